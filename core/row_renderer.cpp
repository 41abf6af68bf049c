#include "core/row_renderer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "base/filter_use.h"
#include "base/numeric.h"
#include "base/shading_rules.h"
#include "core/pixel_shader.h"
#include "lanes/lanes.h"

namespace velora {

namespace {

// Channel encoders by output depth. The integer depths round to nearest with
// halves up and saturate: negative values and NaN give 0, 1.0 and above give
// white (32768 at 16 bits, not 65535). Float channels pass unchanged.
template <PixelDepth D>
struct Encoder;

template <>
struct Encoder<PixelDepth::Float32> {
    using Channel = float;
    static Channel encode(float v) { return v; }
};

template <>
struct Encoder<PixelDepth::Bits16> {
    using Channel = uint16_t;
    static Channel encode(float v) {
        if (!(v >= 0.0f)) return 0;
        return static_cast<Channel>(std::min(v, 1.0f) * static_cast<float>(kWhite16) + 0.5f);
    }
};

template <>
struct Encoder<PixelDepth::Bits8> {
    using Channel = uint8_t;
    static Channel encode(float v) {
        if (!(v >= 0.0f)) return 0;
        return static_cast<Channel>(std::min(v, 1.0f) * static_cast<float>(kWhite8) + 0.5f);
    }
};

// Writes one pixel in the host's memory order A, R, G, B.
template <PixelDepth D>
inline void store_pixel(unsigned char* dst, const Rgba& c) {
    using E = Encoder<D>;
    const typename E::Channel argb[4] = {E::encode(c.a), E::encode(c.r), E::encode(c.g), E::encode(c.b)};
    std::memcpy(dst, argb, sizeof argb);
}

// What a render without a UV pass shows: opaque magenta in the diagnostic
// modes, so the missing pass is obvious, and nothing otherwise.
inline Rgba constant_pixel(OutputMode mode) {
    if (mode == OutputMode::DiagnosticUV || mode == OutputMode::DiagnosticMask) return {1.0f, 0.0f, 1.0f, 1.0f};
    return {};
}

// Adds the glare pixel, weighted by its own alpha and the amount, to the
// straight colour of a shaded pixel. A fully transparent pixel stays dark, and
// alpha is kept: glare is light on the screen, not coverage.
inline void add_glare(Rgba& p, const Argb& g, float amount) {
    if (!(amount > 0.0f) || !(p.a > 0.0f)) return;
    const float k = g.a * amount;
    p.r = p.r + k * g.r;
    p.g = p.g + k * g.g;
    p.b = p.b + k * g.b;
}

// Adds the glare to one shaded pixel of the row and stores it. The glare
// view normally has the output's depth and is then decoded as the output; a
// view of another depth is decoded by its own.
template <PixelDepth D>
struct PixelSink {
    const RowJob& ctx;
    unsigned char* dst;
    int32_t y;
    int64_t x0;
    bool glare_as_output;

    PixelSink(const RowJob& c, unsigned char* d, int32_t row_y)
        : ctx(c), dst(d), y(row_y), x0(c.output.origin_x),
          glare_as_output(c.glare != nullptr && decode_of(c.glare->depth) == static_cast<Decode>(D)) {}

    VELORA_INLINE void operator()(int32_t c, Rgba p) const {
        constexpr int64_t kPixelBytes = 4 * static_cast<int64_t>(sizeof(typename Encoder<D>::Channel));
        constexpr Decode kOut = static_cast<Decode>(D);
        if (ctx.glare != nullptr) {
            const int32_t x = detail::saturate_index(x0 + c);
            const Argb g = glare_as_output ? read_pixel_as<kOut>(*ctx.glare, x, y) : read_pixel(*ctx.glare, x, y);
            add_glare(p, g, ctx.glare_amount);
        }
        store_pixel<D>(dst + c * kPixelBytes, p);
    }
};

// Shades, lights and stores the pixels of one row with a shader made for the
// row.
template <PixelDepth D, typename Shader>
void shade_row(const RowJob& job, const Shader& shader, unsigned char* dst, int32_t y) {
    shader.shade_span(job.output.origin_x, job.output.width, y, PixelSink<D>(job, dst, y));
}

// Raw samples of pass columns x_first .. x_first + count - 1 along one row
// of a plane, as PlaneRow::at reads them; the columns stay inside the 32-bit
// range.
template <Decode D>
void read_run(const detail::PlaneRow<D>& p, int64_t x_first, int32_t count, float* out) {
    const int64_t lo = std::clamp<int64_t>(p.origin_x - x_first, 0, count);
    const int64_t hi = std::clamp<int64_t>(p.origin_x + p.width - x_first, 0, count);
    if (p.row == nullptr || lo >= hi) {
        std::fill(out, out + count, 0.0f);
        return;
    }
    std::fill(out, out + lo, 0.0f);
    const unsigned char* q = p.row + (x_first + lo - p.origin_x) * p.stride;
    if (D == Decode::Float32 && p.stride == sizeof(float)) {
        // A plane of packed floats (a channel of its own, a cleaned plane):
        // its values are the samples as stored.
        std::memcpy(out + lo, q, static_cast<size_t>(hi - lo) * sizeof(float));
    } else {
        for (int64_t c = lo; c < hi; ++c, q += p.stride) out[c] = decode_as<D>(q, p.depth);
    }
    std::fill(out + hi, out + count, 0.0f);
}

// Asks for the cache line holding p. GCC leaves out __builtin_prefetch in
// this file's loops (the built object had none), so on x86 the instruction
// is written out.
inline void prefetch_line(const unsigned char* p) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 %0" : : "m"(*p));
#else
    __builtin_prefetch(p);
#endif
}

// Asks for the cache lines of pass columns x_first .. x_first + count - 1
// along one row of a plane, where the plane has them. While a row is shaded,
// the row renderer asks for the pass rows the next row reads, so that their
// memory arrives under this row's texture lookups instead of stalling the
// next row's first read.
template <Decode D>
void prefetch_run(const detail::PlaneRow<D>& p, int64_t x_first, int32_t count) {
    const int64_t lo = std::clamp<int64_t>(p.origin_x - x_first, 0, count);
    const int64_t hi = std::clamp<int64_t>(p.origin_x + p.width - x_first, 0, count);
    if (p.row == nullptr || lo >= hi) return;
    constexpr int64_t kLine = 64;
    const unsigned char* q = p.row + (x_first + lo - p.origin_x) * p.stride;
    const unsigned char* end = q + (hi - lo) * p.stride;
    for (; q < end; q += kLine) prefetch_line(q);
    prefetch_line(end - 1);
}

// One row's runs as the lanes read and shade them: the centre samples, the
// cells of the pass rows around a run or each pixel's neighbours, and the
// colours.
struct RunBuffers {
    static constexpr int32_t kCellStride = detail::kLaneSpan + 16;  // a run and a column either side, padded
    alignas(64) float su[detail::kLaneSpan], sv[detail::kLaneSpan], sm[detail::kLaneSpan];
    alignas(64) float r[detail::kLaneSpan], g[detail::kLaneSpan], b[detail::kLaneSpan], a[detail::kLaneSpan];
    alignas(64) float cu[3 * kCellStride], cv[3 * kCellStride], cm[3 * kCellStride];
    alignas(64) float nu[4][detail::kLaneSpan], nv[4][detail::kLaneSpan], nm[4][detail::kLaneSpan];
    detail::LaneCells cells;
    detail::LaneNeighbours neighbours;
};

// The centre samples of the run of `len` pixels from `first` on row y, pass
// row py, in canonical form; the lanes past the run read empty samples.
template <Decode DU, Decode DM>
bool read_centres(const UVSource& src, const Settings& s, int64_t first, int32_t len, int32_t padded, int32_t y,
                  int32_t py, RunBuffers& B) {
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    const bool unit = src.step_x == 1.0 && src.step_y == 1.0;
    const bool no_mask = s.mask_from == MaskFrom::None;
    if (unit && first + len - 1 <= kMax) {
        read_run(detail::PlaneRow<DU>(src.u, y), first, len, B.su);
        read_run(detail::PlaneRow<DU>(src.v, y), first, len, B.sv);
        if (!no_mask) read_run(detail::PlaneRow<DM>(src.mask, y), first, len, B.sm);
        if (y < kMax) {
            prefetch_run(detail::PlaneRow<DU>(src.u, y + 1), first, len);
            prefetch_run(detail::PlaneRow<DU>(src.v, y + 1), first, len);
            if (!no_mask) prefetch_run(detail::PlaneRow<DM>(src.mask, y + 1), first, len);
        }
    } else {
        for (int32_t c = 0; c < len; ++c) {
            const int32_t x = detail::saturate_index(first + c);
            const int32_t px = unit ? x : detail::floor_index((x + 0.5) * src.step_x);
            B.su[c] = read_plane_as<DU>(src.u, px, py);
            B.sv[c] = read_plane_as<DU>(src.v, px, py);
            if (!no_mask) B.sm[c] = read_plane_as<DM>(src.mask, px, py);
        }
    }
    if (no_mask) std::fill(B.sm, B.sm + len, 1.0f);
    std::fill(B.su + len, B.su + padded, 0.0f);
    std::fill(B.sv + len, B.sv + padded, 0.0f);
    std::fill(B.sm + len, B.sm + padded, 0.0f);
    return detail::canonical_in_lanes(s, B.su, B.sv, B.sm, padded);
}

// The canonical samples of pass rows y - 1 to y + 1, columns first - 1 to
// first + len, at unit steps (the run's neighbours inside the 32-bit range),
// and the run's centres from the middle row; the lanes past the run hold an
// empty sample in canonical form.
template <Decode DU, Decode DM>
bool read_cells(const UVSource& src, const Settings& s, int32_t samples, int64_t first, int32_t len, int32_t padded,
                int32_t y, RunBuffers& B) {
    constexpr int32_t kStride = RunBuffers::kCellStride;
    const bool no_mask = s.mask_from == MaskFrom::None;
    const int32_t width = len + 2;
    const int32_t cells = std::min(kStride, (width + 15) / 16 * 16);
    for (int32_t k = 0; k < 3; ++k) {
        const int32_t row = y - 1 + k;
        float* ru = B.cu + k * kStride;
        float* rv = B.cv + k * kStride;
        float* rm = B.cm + k * kStride;
        read_run(detail::PlaneRow<DU>(src.u, row), first - 1, width, ru);
        read_run(detail::PlaneRow<DU>(src.v, row), first - 1, width, rv);
        if (no_mask) std::fill(rm, rm + width, 1.0f);
        else read_run(detail::PlaneRow<DM>(src.mask, row), first - 1, width, rm);
        std::fill(ru + width, ru + cells, 0.0f);
        std::fill(rv + width, rv + cells, 0.0f);
        std::fill(rm + width, rm + cells, 0.0f);
        if (!detail::canonical_in_lanes(s, ru, rv, rm, cells)) return false;
    }
    std::memcpy(B.su, B.cu + kStride + 1, sizeof(float) * static_cast<size_t>(len));
    std::memcpy(B.sv, B.cv + kStride + 1, sizeof(float) * static_cast<size_t>(len));
    std::memcpy(B.sm, B.cm + kStride + 1, sizeof(float) * static_cast<size_t>(len));
    std::fill(B.su + len, B.su + padded, 0.0f);
    std::fill(B.sv + len, B.sv + padded, 0.0f);
    std::fill(B.sm + len, B.sm + padded, no_mask ? 1.0f : 0.0f);
    detail::LaneCells& lc = B.cells;
    lc.n = samples;
    lc.u = B.cu;
    lc.v = B.cv;
    lc.m = B.cm;
    lc.stride = kStride;
    lc.width = width;
    lc.x_first = first;
    lc.y = y;
    lc.step_x = src.step_x;
    lc.step_y = src.step_y;
    return true;
}

// The footprint's neighbours of a run of pixels at steps other than 1, in
// canonical form: the pass pixels ox to the right and left of each pixel's
// centre pixel (px, py), then oy below and above it, as the footprint reads
// them; one outside the 32-bit range is given mask 0, so that it does not
// count. The lanes past the run read empty samples.
template <Decode DU, Decode DM>
bool read_neighbours(const UVSource& src, const Settings& s, int64_t first, int32_t len, int32_t padded, int32_t py,
                     RunBuffers& B) {
    const int64_t ox = detail::neighbour_offset(src.step_x).pixels, oy = detail::neighbour_offset(src.step_y).pixels;
    const bool no_mask = s.mask_from == MaskFrom::None;
    const auto fits = [](int64_t i) {
        return i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max();
    };
    bool far = false;
    for (int32_t c = 0; c < len; ++c) {
        const int32_t x = detail::saturate_index(first + c);
        const int64_t px = detail::floor_index((x + 0.5) * src.step_x);
        const int64_t cols[4] = {px + ox, px - ox, px, px};
        const int64_t rows[4] = {py, py, int64_t{py} + oy, int64_t{py} - oy};
        for (int k = 0; k < 4; ++k) {
            if (!fits(cols[k]) || !fits(rows[k])) {
                B.nu[k][c] = B.nv[k][c] = B.nm[k][c] = 0.0f;
                far = true;
                continue;
            }
            const int32_t col = static_cast<int32_t>(cols[k]), row = static_cast<int32_t>(rows[k]);
            B.nu[k][c] = read_plane_as<DU>(src.u, col, row);
            B.nv[k][c] = read_plane_as<DU>(src.v, col, row);
            B.nm[k][c] = no_mask ? 1.0f : read_plane_as<DM>(src.mask, col, row);
        }
    }
    for (int k = 0; k < 4; ++k) {
        std::fill(B.nu[k] + len, B.nu[k] + padded, 0.0f);
        std::fill(B.nv[k] + len, B.nv[k] + padded, 0.0f);
        std::fill(B.nm[k] + len, B.nm[k] + padded, 0.0f);
        if (!detail::canonical_in_lanes(s, B.nu[k], B.nv[k], B.nm[k], padded)) return false;
    }
    if (far) {
        for (int32_t c = 0; c < len; ++c) {
            const int32_t x = detail::saturate_index(first + c);
            const int64_t px = detail::floor_index((x + 0.5) * src.step_x);
            const int64_t cols[4] = {px + ox, px - ox, px, px};
            const int64_t rows[4] = {py, py, int64_t{py} + oy, int64_t{py} - oy};
            for (int k = 0; k < 4; ++k)
                if (!fits(cols[k]) || !fits(rows[k])) B.nm[k][c] = 0.0f;
        }
    }
    detail::LaneNeighbours& near = B.neighbours;
    for (int k = 0; k < 4; ++k) {
        near.u[k] = B.nu[k];
        near.v[k] = B.nv[k];
        near.m[k] = B.nm[k];
    }
    near.step_x = src.step_x;
    near.step_y = src.step_y;
    return true;
}

// The row through the lane shader: the samples under a run of pixels (and
// what the lookup reads besides) are read as the scalar shader reads them,
// brought to canonical form, shaded and (without glare) encoded together.
// False when the lanes declined the first run (nothing written); a run
// declined later is shaded by the scalar shader.
template <PixelDepth D, Decode DU, Decode DM, Decode DT>
bool shade_row_lanes(const RowJob& ctx, const detail::LaneLookup& lanes, unsigned char* dst, int32_t y) {
    using detail::kLaneSpan;
    using detail::LaneInput;
    constexpr int64_t kPixelBytes = 4 * static_cast<int64_t>(sizeof(typename Encoder<D>::Channel));
    constexpr int64_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
    const OutputRows& out = ctx.output;
    const UVSource& src = *ctx.source;
    const Settings& s = *ctx.settings;
    const FilterUse use = filter_use(s, ctx.texture->mips != nullptr);
    // The cells around a row are read for rows whose neighbours have 32-bit
    // coordinates only.
    if (lanes.input == LaneInput::Cells && (y == kMin || y == kMax)) return false;
    const bool unit = src.step_x == 1.0 && src.step_y == 1.0;
    const int32_t py = unit ? y : detail::floor_index((y + 0.5) * src.step_y);
    const PixelSink<D> sink(ctx, dst, y);

    RunBuffers B;
    for (int32_t c0 = 0; c0 < out.width; c0 += kLaneSpan) {
        const int32_t len = std::min(kLaneSpan, out.width - c0);
        const int32_t padded = std::min(kLaneSpan, (len + 15) / 16 * 16);
        const int64_t first = int64_t{out.origin_x} + c0;
        detail::LaneRun run;
        run.u = B.su;
        run.v = B.sv;
        run.m = B.sm;
        run.count = len;
        bool read = false;
        switch (lanes.input) {
            case LaneInput::Cells:
                read = first - 1 >= kMin && first + len <= kMax &&
                       read_cells<DU, DM>(src, s, lanes.samples, first, len, padded, y, B);
                run.cells = &B.cells;
                break;
            case LaneInput::Neighbours:
                read = read_centres<DU, DM>(src, s, first, len, padded, y, py, B) &&
                       read_neighbours<DU, DM>(src, s, first, len, padded, py, B);
                run.neighbours = &B.neighbours;
                break;
            case LaneInput::Centres: read = read_centres<DU, DM>(src, s, first, len, padded, y, py, B); break;
        }
        if (!read || !detail::shade_in_lanes(lanes, run, B.r, B.g, B.b, B.a)) {
            if (c0 == 0) return false;
            const detail::PixelShader<DU, DM, DT> shader(src, *ctx.texture, s);
            shader.shade_span(first, len, y, [&](int32_t c, Rgba p) { sink(c0 + c, p); });
            continue;
        }
        // The screen's partly covered pixels (its outline) and the pixels
        // the pass blends across a UV seam, where the filter leaves them to
        // the pixel shader.
        if (use.edges_to_shader || use.seams_to_shader) {
            std::optional<detail::PixelShader<DU, DM, DT>> shader;
            for (int32_t c = 0; c < len; ++c) {
                const bool edge = use.edges_to_shader && partly_covered(B.sm[c], lanes.level);
                if (!edge && !use.seams_to_shader) continue;
                if (!shader) shader.emplace(src, *ctx.texture, s);
                const int32_t x = detail::saturate_index(first + c);
                Rgba p;
                if (edge) p = shader->shade(x, y);
                else if (!shader->shade_seam(x, y, p)) continue;
                B.r[c] = p.r;
                B.g[c] = p.g;
                B.b[c] = p.b;
                B.a[c] = p.a;
            }
        }
        if (ctx.glare == nullptr && detail::encode_in_lanes(B.r, B.g, B.b, B.a, len, D, dst + c0 * kPixelBytes))
            continue;
        for (int32_t c = 0; c < len; ++c) sink(c0 + c, Rgba{B.r[c], B.g[c], B.b[c], B.a[c]});
    }
    return true;
}

template <PixelDepth D, Decode DU, Decode DM, Decode DT>
void shade_row_with(const RowJob& ctx, unsigned char* dst, int32_t y) {
    detail::LaneLookup lanes;
    const UVSource& src = *ctx.source;
    if (detail::make_lane_lookup(*ctx.texture, *ctx.settings, src.step_x, src.step_y, lanes) &&
        shade_row_lanes<D, DU, DM, DT>(ctx, lanes, dst, y))
        return;
    const detail::PixelShader<DU, DM, DT> shader(src, *ctx.texture, *ctx.settings);
    shade_row<D>(ctx, shader, dst, y);
}

template <PixelDepth D>
void render_row_at(const RowJob& ctx, int32_t row) {
    const OutputRows& out = ctx.output;
    if (out.width <= 0) return;
    constexpr int64_t kPixelBytes = 4 * static_cast<int64_t>(sizeof(typename Encoder<D>::Channel));
    unsigned char* dst = out.data + out.row_bytes * row;

    if (ctx.uv_missing) {
        const Rgba k = constant_pixel(ctx.settings->output);
        for (int32_t c = 0; c < out.width; ++c) store_pixel<D>(dst + c * kPixelBytes, k);
        return;
    }

    // Buffer coordinates are formed in 64 bits: a world placed at the very end
    // of the coordinate range must not overflow, it only reads as outside.
    const int32_t y = detail::saturate_index(static_cast<int64_t>(out.origin_y) + row);

    // The decodings of the views, fixed for the row so the per-pixel code
    // does not choose per read. The UV pass comes as the render's own pixels
    // (all at the output depth), as float channels or cleaned float planes
    // with the mask at either depth; any other mix decodes each view by its
    // own depth, with the same results.
    constexpr Decode O = static_cast<Decode>(D);
    constexpr Decode F = Decode::Float32;
    const UVSource& src = *ctx.source;
    const Decode du = decode_of(src.u.depth) == decode_of(src.v.depth) ? decode_of(src.u.depth) : Decode::Dynamic;
    const Decode dm = decode_of(src.mask.depth);
    const Decode dt = decode_of(ctx.texture->depth);
    if (dt == O && du == O && dm == O) {
        shade_row_with<D, O, O, O>(ctx, dst, y);
    } else if (dt == O && du == F && dm == F) {
        shade_row_with<D, F, F, O>(ctx, dst, y);
    } else if (dt == O && du == F && dm == O) {
        shade_row_with<D, F, O, O>(ctx, dst, y);
    } else {
        shade_row_with<D, Decode::Dynamic, Decode::Dynamic, Decode::Dynamic>(ctx, dst, y);
    }
}

}  // namespace

void render_row(const RowJob& job, int32_t row) noexcept {
    switch (job.output.depth) {
        case PixelDepth::Bits16: render_row_at<PixelDepth::Bits16>(job, row); break;
        case PixelDepth::Float32: render_row_at<PixelDepth::Float32>(job, row); break;
        default: render_row_at<PixelDepth::Bits8>(job, row); break;
    }
}

}  // namespace velora
