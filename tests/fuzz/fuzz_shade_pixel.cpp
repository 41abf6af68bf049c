// Fuzzes the pixel path: arbitrary settings (NaN, infinities and huge values
// included), UV passes and textures at every depth over small buffers, with
// origins, negative row strides, texel grids that disagree with the views,
// and arbitrary pixel coordinates. The shader must never crash or hit
// undefined behaviour, and an empty centre must give the mode's empty result.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/fetch.h"
#include "core/shader.h"
#include "fuzz_input.h"

namespace {

using namespace velora;

constexpr int32_t kMaxSide = 6;

// A buffer of up to kMaxSide x kMaxSide four-channel pixels, filled from the
// input, and a view of a sub-rectangle of it, possibly bottom-up.
struct FuzzBuffer {
    std::vector<unsigned char> bytes;
    PixelView view;

    void fill(fuzz::Input& in) {
        const PixelDepth depth = static_cast<PixelDepth>(in.range(-1, 3));
        const int64_t c = channel_size(depth);
        const int32_t w = in.range(0, kMaxSide), h = in.range(0, kMaxSide);
        const int64_t row = w * 4 * c + in.range(0, 3) * c;  // padding at the row end
        bytes.resize(static_cast<size_t>(row * (h > 0 ? h : 1)) + 1);
        size_t n = 0;
        const uint8_t* src = in.rest(n);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = n ? src[i % n] ^ static_cast<uint8_t>(i) : 0;
        for (size_t i = 0; i < bytes.size() / 16; ++i) in.take<uint8_t>();
        const bool bottom_up = in.flag();
        view.data = in.range(0, 15) == 0 ? nullptr
                                          : bytes.data() + (bottom_up && h > 0 ? (h - 1) * row : 0);
        view.row_bytes = bottom_up ? -row : row;
        view.width = w;
        view.height = h;
        view.origin_x = in.flag() ? in.take<int32_t>() : in.range(-3, 3);
        view.origin_y = in.flag() ? in.take<int32_t>() : in.range(-3, 3);
        view.depth = depth;
    }

    PlaneView plane(int channel) const {
        PlaneView p;
        const int64_t c = channel_size(view.depth);
        p.data = view.data ? view.data + channel * c : nullptr;
        p.pixel_stride = 4 * c;
        p.row_bytes = view.row_bytes;
        p.width = view.width;
        p.height = view.height;
        p.origin_x = view.origin_x;
        p.origin_y = view.origin_y;
        p.depth = view.depth;
        return p;
    }
};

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

    FuzzBuffer pass, tex;
    pass.fill(in);
    tex.fill(in);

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

    const Rgba c = shade_pixel(source, texture, settings, x, y);

    // An empty centre gives the mode's empty result, whatever else holds.
    const double cx = std::floor((x + 0.5) * source.step_x), cy = std::floor((y + 0.5) * source.step_y);
    if (cx >= -2147483648.0 && cx <= 2147483647.0 && cy >= -2147483648.0 && cy <= 2147483647.0) {
        const UVSample centre =
            detail::fetch(source, settings, static_cast<int32_t>(cx), static_cast<int32_t>(cy));
        if (!(centre.mask > 0.0f) && settings.output != OutputMode::DiagnosticMask) {
            const float a = settings.output == OutputMode::DiagnosticUV ? 1.0f : 0.0f;
            if (c.r != 0.0f || c.g != 0.0f || c.b != 0.0f || c.a != a) std::abort();
        }
    }
    if (settings.output == OutputMode::DiagnosticMask && !(c.a == 1.0f)) std::abort();
    return 0;
}
