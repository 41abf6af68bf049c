// Fuzzes the grain cleaner: a UV pass over small planes at every depth (with
// origins, bottom-up rows, absent planes, NaN and infinities), the settings
// the cleaner reads, a region anywhere in the 32-bit plane (empty, inverted,
// huge, at the limits) and any radius. prepare must refuse exactly the
// regions whose grids cannot be addressed, leaving the cleaner as it was; the
// three passes must never crash or hit undefined behaviour; and the output
// must keep the pass's stored values bit for bit where no seed was stored,
// and stay within the clamp range (times the mask when premultiplied)
// elsewhere. Every grid must also match, bit for bit, the passes run with the
// vector lanes off, and a cleaner that cleaned another region first and is
// laid out again for a render (prepare_for_passes, its grids not cleared);
// and the output must match a banded run's, in bands of any height and order.
// A failure replays from its saved input: build-fuzz/tests/fuzz/fuzz_grain_cleaner <input> (scripts/fuzz builds it).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "base/fetch.h"
#include "base/lane_targets.h"
#include "fuzz_buffer.h"
#include "fuzz_input.h"
#include "grain/grain_cleaner.h"
#include "grain/grain_lanes.h"

namespace {

using namespace velora;

constexpr int32_t kMaxSide = 8;
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();

// Regions whose grids would need more than this many seed cells are not
// prepared: an addressable region of any size is a valid request, but the
// harness keeps each run small and fast. Refusals are always exercised.
constexpr int64_t kMaxSeedCells = 128 * 128;
constexpr int64_t kMaxRegionSide = 256;

// Values that stress the seed test and the fit: NaN, infinities, the float
// extremes, a denormal, and masks on either side of the seeding threshold.
constexpr float kSpecial[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::max(),
                              -std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::denorm_min(),
                              0.999f,
                              0.9989f,
                              1.0f,
                              0.0f,
                              -0.0f,
                              1.5f};

// Overwrites a few float samples of a 32-bit buffer with special values.
void sprinkle(fuzz::Input& in, fuzz::FuzzBuffer& b) {
    if (b.view.depth != PixelDepth::Float32 || b.bytes.size() < 4) return;
    const int32_t count = in.range(0, 6);
    const int32_t slots = static_cast<int32_t>(b.bytes.size() / 4);
    for (int32_t i = 0; i < count; ++i) {
        const float f = kSpecial[in.range(0, sizeof kSpecial / sizeof kSpecial[0] - 1)];
        std::memcpy(b.bytes.data() + 4 * static_cast<size_t>(in.range(0, slots - 1)), &f, 4);
    }
}

// One edge pair of the region along an axis: near the pass, anywhere, or at
// either end of the 32-bit range.
void fuzz_span(fuzz::Input& in, int32_t& lo, int32_t& hi) {
    // An edge past the range is pinned to its end.
    auto add = [](int32_t a, int32_t b) {
        return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} + b, kInt32Min, kInt32Max));
    };
    switch (in.range(0, 3)) {
        case 0:
            lo = in.range(-12, 12);
            hi = add(lo, in.range(-3, 20));
            break;
        case 1:
            lo = in.take<int32_t>();
            hi = in.take<int32_t>();
            break;
        case 2:
            hi = kInt32Max - in.range(0, 24);
            lo = add(hi, -in.range(-2, 12));
            break;
        default:
            lo = kInt32Min + in.range(0, 24);
            hi = add(lo, in.range(-2, 12));
            break;
    }
}

struct Region {
    int32_t radius, left, top, right, bottom;
};

Region fuzz_region(fuzz::Input& in) {
    Region g;
    g.radius = in.flag() ? in.take<int32_t>() : in.range(-1, 10);
    fuzz_span(in, g.left, g.right);
    fuzz_span(in, g.top, g.bottom);
    return g;
}

// What prepare will do with a region, worked out from its documented limits:
// refuse it (every grid cell needs a 32-bit coordinate and every grid a
// 32-bit size and an array that can hold it), or lay out grids of this many
// seed cells.
struct Plan {
    bool refused = false;
    int64_t width = 0, height = 0, seed_cells = 0;
};

bool in_int32(int64_t v) { return v >= kInt32Min && v <= kInt32Max; }

Plan plan(const Region& g) {
    Plan p;
    const int64_t r = std::clamp(g.radius, 1, 8);
    p.width = std::max<int64_t>(0, int64_t{g.right} - g.left);
    p.height = std::max<int64_t>(0, int64_t{g.bottom} - g.top);
    const int64_t sw = p.width + 2 * r + 2, sh = p.height + 2 * r + 2;
    const int64_t sl = int64_t{g.left} - r - 1, st = int64_t{g.top} - r - 1;
    p.refused = !in_int32(sl) || !in_int32(st) || !in_int32(sl + sw - 1) || !in_int32(st + sh - 1) || sw > kInt32Max ||
                sh > kInt32Max;
    if (!p.refused) {
        p.seed_cells = sw * sh;  // both at most 2^31 - 1: no overflow
        const uint64_t float_limit = detail::Buffer<float>().max_size();
        if (static_cast<uint64_t>(p.seed_cells) > float_limit) p.refused = true;
    }
    return p;
}

bool affordable(const Plan& p) {
    return p.width <= kMaxRegionSide && p.height <= kMaxRegionSide && p.seed_cells <= kMaxSeedCells;
}

void run_passes(GrainCleaner& c) {
    for (int32_t row = 0; row < c.seed_height; ++row) c.seed_row(row);
    for (int32_t row = 0; row < c.median_height; ++row) c.median_row(row);
    for (int32_t row = 0; row < c.height; ++row) c.fit_row(row);
}

// The layout fields and array sizes, to see that a refusal changed nothing.
struct Layout {
    int32_t f[12];
    size_t sizes[7];
    bool operator==(const Layout& o) const {
        return std::memcmp(f, o.f, sizeof f) == 0 && std::memcmp(sizes, o.sizes, sizeof sizes) == 0;
    }
};

Layout layout(const GrainCleaner& c) {
    return {{c.radius, c.left, c.top, c.width, c.height, c.seed_left, c.seed_top, c.seed_width, c.seed_height,
             c.median_width, c.median_height, 0},
            {c.seed_u.size(), c.seed_v.size(), c.median_u.size(), c.median_v.size(), c.clean_u.size(), c.clean_v.size(),
             c.seed_valid.size()}};
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

template <typename T, typename A, typename B>
bool same_grid(const std::vector<T, A>& a, const std::vector<T, B>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

bool same_grids(const GrainCleaner& a, const GrainCleaner& b) {
    return same_grid(a.seed_u, b.seed_u) && same_grid(a.seed_v, b.seed_v) && same_grid(a.seed_valid, b.seed_valid) &&
           same_grid(a.median_u, b.median_u) && same_grid(a.median_v, b.median_v) && same_grid(a.clean_u, b.clean_u) &&
           same_grid(a.clean_v, b.clean_v);
}

// A seeded pixel's cleaned value: NaN only if the fit met one (seeds may
// overflow to infinity when divided by a tiny mask), else inside the clamp
// range, scaled by the mask in a premultiplied pass.
bool within_clamp(float value, float m, bool premultiplied) {
    if (std::isnan(value)) return true;
    const float lo = premultiplied ? -0.25f * m : -0.25f;
    const float hi = premultiplied ? 1.25f * m : 1.25f;
    return value >= lo && value <= hi;
}

void check_output(const GrainCleaner& c) {
    const int64_t r = c.radius;
    for (int32_t y = 0; y < c.height; ++y)
        for (int32_t x = 0; x < c.width; ++x) {
            const int32_t px = c.left + x, py = c.top + y;
            const size_t cell = static_cast<size_t>(y) * c.width + x;
            const size_t seed = static_cast<size_t>((y + r + 1) * c.seed_width + x + r + 1);
            const float u = c.clean_u[cell], v = c.clean_v[cell];
            if (!c.seed_valid[seed]) {
                if (!same_bits(u, read_plane(c.source.u, px, py)) || !same_bits(v, read_plane(c.source.v, px, py)))
                    std::abort();
                continue;
            }
            const float m = detail::fetch(c.source, c.settings, px, py).mask;
            if (!within_clamp(u, m, c.settings.uv_premultiplied) || !within_clamp(v, m, c.settings.uv_premultiplied))
                std::abort();
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);

    Settings settings;
    settings.uv_premultiplied = in.flag();
    settings.mask_from = static_cast<MaskFrom>(in.range(-1, 3));
    settings.mask_level = static_cast<float>(in.number(0.0, 2.0));

    fuzz::FuzzBuffer pass, mask;
    pass.fill(in, kMaxSide);
    sprinkle(in, pass);
    const bool own_mask = in.flag();
    if (own_mask) {
        mask.fill(in, kMaxSide);
        sprinkle(in, mask);
    }
    UVSource source;
    source.u = pass.plane(1);
    source.v = pass.plane(2);
    source.mask = (own_mask ? mask : pass).plane(in.flag() ? 0 : 3);
    if (in.range(0, 7) == 0) source.v.data = nullptr;

    GrainCleaner cleaner, reused;
    // Sometimes a first, small region, so the second prepare starts from
    // grids already laid out and filled.
    if (in.flag()) {
        const Region first = fuzz_region(in);
        const Plan p = plan(first);
        if (!p.refused && affordable(p)) {
            for (GrainCleaner* c : {&cleaner, &reused}) {
                c->prepare(source, settings, first.radius, first.left, first.top, first.right, first.bottom);
                run_passes(*c);
            }
        }
    }

    const Region g = fuzz_region(in);
    const Plan p = plan(g);
    if (!p.refused && !affordable(p)) return 0;
    const Layout before = layout(cleaner);
    try {
        cleaner.prepare(source, settings, g.radius, g.left, g.top, g.right, g.bottom);
    } catch (const std::length_error&) {
        if (!p.refused || !(layout(cleaner) == before)) std::abort();
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;  // a valid refusal of a region too large for memory
    }
    if (p.refused) std::abort();

    // The grids the passes index into must have exactly their documented sizes.
    const int64_t mw = int64_t{cleaner.median_width}, mh = cleaner.median_height;
    const size_t seeds = static_cast<size_t>(p.seed_cells);
    if (cleaner.width != p.width || cleaner.height != p.height || cleaner.seed_u.size() != seeds ||
        cleaner.seed_v.size() != seeds || cleaner.seed_valid.size() != seeds ||
        cleaner.median_u.size() != static_cast<size_t>(mw * mh) ||
        cleaner.median_v.size() != static_cast<size_t>(mw * mh) ||
        cleaner.clean_u.size() != static_cast<size_t>(p.width * p.height) ||
        cleaner.clean_v.size() != static_cast<size_t>(p.width * p.height))
        std::abort();

    run_passes(cleaner);
    check_output(cleaner);

    reused.prepare_for_passes(source, settings, g.radius, g.left, g.top, g.right, g.bottom);
    run_passes(reused);
    if (!same_grids(cleaner, reused)) std::abort();

    GrainCleaner scalar;
    detail::force_lane_target(detail::LaneFamily::Grain, -1);  // no such instruction set: the lanes are off
    scalar.prepare(source, settings, g.radius, g.left, g.top, g.right, g.bottom);
    run_passes(scalar);
    detail::force_lane_target(detail::LaneFamily::Grain, 0);
    if (!same_grids(cleaner, scalar)) std::abort();

    // A render's banded run, in bands of any height (the default too) taken
    // top down through one scratch, bottom up, or each in a scratch of its
    // own, must write the whole passes' output bit for bit.
    const int32_t rows = in.range(0, 40);
    const int32_t order = in.range(0, 2);
    GrainCleaner banded;
    banded.prepare_bands(source, settings, g.radius, g.left, g.top, g.right, g.bottom, rows);
    for (int32_t k = 0; k < banded.bands; ++k)
        banded.clean_band(order == 1 ? banded.bands - 1 - k : k, order == 2 ? k : 0);
    if (!same_grid(cleaner.clean_u, banded.clean_u) || !same_grid(cleaner.clean_v, banded.clean_v)) std::abort();
    return 0;
}
