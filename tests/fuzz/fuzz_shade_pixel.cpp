// Fuzzes the pixel path: arbitrary settings (NaN, infinities and huge values
// included), UV passes and textures at every depth over small buffers, with
// origins, negative row strides, texel grids that disagree with the views,
// and arbitrary pixel coordinates, with or without a mip chain built from the
// texture. The shader must never crash or hit undefined behaviour, an empty
// centre must give the mode's empty result, and a chain must change nothing
// unless the filter is Mipmap. A short row through the row renderer gives
// the same bytes with the vector lanes on and off, at the given steps and
// at unit steps.
// A failure replays from its saved input: build-fuzz/tests/fuzz/fuzz_shade_pixel <input> (scripts/fuzz builds it).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/fetch.h"
#include "base/lane_targets.h"
#include "base/numeric.h"
#include "core/row_renderer.h"
#include "core/shader.h"
#include "fuzz_buffer.h"
#include "fuzz_input.h"
#include "lanes/lanes.h"
#include "sampling/mip_chain.h"

namespace {

using namespace velora;

constexpr int32_t kMaxSide = 6;

// The largest texel grid a chain is built for: the chain allocates a third
// more than the grid, so an extent of any size cannot be let through.
constexpr int64_t kMaxMipTexels = 4096;

bool same_bits(const Rgba& a, const Rgba& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

Settings fuzz_settings(fuzz::Input& in) {
    Settings s;
    s.uv_premultiplied = in.flag();
    s.mask_from = static_cast<MaskFrom>(in.range(-1, 3));
    s.mask_level = static_cast<float>(in.number(0.0, 2.0));
    s.v_up = in.flag();
    s.flip_u = in.flag();
    s.u_min = in.number(-1.0, 1.0);
    s.u_max = in.number(0.0, 2.0);
    s.v_min = in.number(-1.0, 1.0);
    s.v_max = in.number(0.0, 2.0);
    s.fine_tune = in.flag();
    s.move_x = in.number(-10.0, 10.0);
    s.move_y = in.number(-10.0, 10.0);
    s.scale_x = in.number(0.0, 100000.0);
    s.scale_y = in.number(0.0, 100000.0);
    s.rot_cos = in.number(-1.0, 1.0);
    s.rot_sin = in.number(-1.0, 1.0);
    s.outside = static_cast<Outside>(in.range(-1, 4));
    s.filter = static_cast<Filter>(in.range(-1, 3));
    s.samples = in.range(-2, 9);
    s.output = static_cast<OutputMode>(in.range(-1, 4));
    s.mask_to_alpha = in.flag();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const Settings settings = fuzz_settings(in);

    fuzz::FuzzBuffer pass, tex;
    pass.fill(in, kMaxSide);
    tex.fill(in, kMaxSide);

    UVSource source;
    source.u = pass.plane(1);
    source.v = pass.plane(2);
    source.mask = pass.plane(in.flag() ? 0 : 3);
    if (in.range(0, 7) == 0) source.u.data = nullptr;
    source.step_x = in.number(0.0, 4.0);
    source.step_y = in.number(0.0, 4.0);

    Texture texture;
    static_cast<PixelView&>(texture) = tex.view;
    texture.extent_x = in.number(0.0, 2.0 * kMaxSide);
    texture.extent_y = in.number(0.0, 2.0 * kMaxSide);

    const int32_t x = in.flag() ? in.take<int32_t>() : in.range(-4, 8);
    const int32_t y = in.flag() ? in.take<int32_t>() : in.range(-4, 8);

    // Read last, so inputs written before the chain existed keep their meaning.
    MipChain chain;
    if (in.flag()) {
        const int64_t gw = detail::grid_size(texture.extent_x), gh = detail::grid_size(texture.extent_y);
        if (gw <= kMaxMipTexels && gh <= kMaxMipTexels && gw * gh <= kMaxMipTexels) {
            chain.build(texture);
            texture.mips = &chain;
        }
    }

    const Rgba c = shade_pixel(source, texture, settings, x, y);
    // Only Mipmap and Elliptical read the chain; every other filter gives the
    // same bits with it or without it.
    if (texture.mips != nullptr && settings.filter != Filter::Mipmap && settings.filter != Filter::Elliptical) {
        Texture plain = texture;
        plain.mips = nullptr;
        if (!same_bits(c, shade_pixel(source, plain, settings, x, y))) std::abort();
    }

    // An empty centre gives the mode's empty result, whatever else holds.
    const double cx = std::floor((x + 0.5) * source.step_x), cy = std::floor((y + 0.5) * source.step_y);
    if (cx >= -2147483648.0 && cx <= 2147483647.0 && cy >= -2147483648.0 && cy <= 2147483647.0) {
        const UVSample centre = detail::fetch(source, settings, static_cast<int32_t>(cx), static_cast<int32_t>(cy));
        if (!(centre.mask > 0.0f) && settings.output != OutputMode::DiagnosticMask) {
            const float a = settings.output == OutputMode::DiagnosticUV ? 1.0f : 0.0f;
            if (c.r != 0.0f || c.g != 0.0f || c.b != 0.0f || c.a != a) std::abort();
        }
    }
    if (settings.output == OutputMode::DiagnosticMask && !(c.a == 1.0f)) std::abort();

    // The row renderer from pixel (x, y) on, shading in vector lanes at the
    // best instruction set and with the lanes off: the same bytes.
    const int32_t width = in.range(1, 40);
    const PixelDepth depth = static_cast<PixelDepth>(in.range(0, 2));
    const int64_t channel = channel_size(depth);
    RowJob ctx;
    OutputRows& world = ctx.output;
    world.width = width;
    world.row_bytes = width * 4 * channel;
    world.origin_x = x;
    world.origin_y = y;
    world.depth = depth;
    ctx.source = &source;
    ctx.texture = &texture;
    ctx.settings = &settings;
    std::vector<unsigned char> lanes(static_cast<size_t>(world.row_bytes)), scalar(lanes.size());
    const auto compare_row = [&] {
        world.data = lanes.data();
        render_row(ctx, 0);
        detail::force_lane_target(detail::LaneFamily::Shading, -1);
        world.data = scalar.data();
        render_row(ctx, 0);
        detail::force_lane_target(detail::LaneFamily::Shading, 0);
        // Float channels compare bit for bit, except that any NaN matches any
        // NaN: which of two NaN operands an operation passes on is the
        // compiler's choice of operand order, in the scalar code as well.
        for (size_t i = 0; i < lanes.size(); i += static_cast<size_t>(channel)) {
            if (std::memcmp(&lanes[i], &scalar[i], static_cast<size_t>(channel)) == 0) continue;
            float a, b;
            if (depth != PixelDepth::Float32) std::abort();
            std::memcpy(&a, &lanes[i], 4);
            std::memcpy(&b, &scalar[i], 4);
            if (!(std::isnan(a) && std::isnan(b))) std::abort();
        }
    };
    compare_row();

    // Again at unit steps, where supersampled and mipmapped rows shade in
    // the lanes from the pass rows around them.
    if (in.flag() && (source.step_x != 1.0 || source.step_y != 1.0)) {
        source.step_x = source.step_y = 1.0;
        compare_row();
    }
    return 0;
}
