#include "core/shader.h"

#include <algorithm>
#include <cmath>

#include "core/fetch.h"
#include "core/footprint.h"
#include "core/numeric.h"
#include "sampling/mip_lookup.h"
#include "sampling/texture_lookup.h"

namespace velora {

namespace {

// max(x, lo) where a NaN x gives lo.
inline float floor_at(float x, float lo) { return x > lo ? x : lo; }

inline float clamp_uv(float v) { return std::clamp(v, -0.25f, 1.25f); }

// The normalised UV diagnostic: the centre UV through the UV range and
// flip U only (no V flip, no fine-tune); blue flags a point outside [0, 1].
Rgba diagnostic_uv(const Settings& s, float uc, float vc) {
    double du = s.u_max - s.u_min;
    double dv = s.v_max - s.v_min;
    if (!(std::fabs(du) > 1e-12)) du = 1e-12;
    if (!(std::fabs(dv) > 1e-12)) dv = 1e-12;
    double nu = (static_cast<double>(uc) - s.u_min) / du;
    const double nv = (static_cast<double>(vc) - s.v_min) / dv;
    if (s.flip_u) nu = 1.0 - nu;
    const bool out = nu < 0.0 || nu > 1.0 || nv < 0.0 || nv > 1.0;
    return {std::clamp(static_cast<float>(nu), 0.0f, 1.0f), std::clamp(static_cast<float>(nv), 0.0f, 1.0f),
            out ? 1.0f : 0.0f, 1.0f};
}

}  // namespace

Rgba shade_pixel(const UVSource& source, const Texture& texture, const Settings& settings, int32_t x, int32_t y) {
    // The UV-pass pixel under the output pixel's centre.
    const int32_t px = detail::floor_index((x + 0.5) * source.step_x);
    const int32_t py = detail::floor_index((y + 0.5) * source.step_y);
    const UVSample c = detail::fetch(source, settings, px, py);
    const float m = c.mask;

    if (settings.output == OutputMode::DiagnosticMask) {
        if (m > 1.001f) return {1.0f, 0.0f, 0.0f, 1.0f};
        const float g = std::min(m, 1.0f);
        return {g, g, g, 1.0f};
    }
    if (!(m > 0.0f)) {
        if (settings.output == OutputMode::DiagnosticUV) return {0.0f, 0.0f, 0.0f, 1.0f};
        return {};
    }

    // Straight centre UV; the floor on the mask bounds the division.
    const float inv_m = 1.0f / std::max(m, 0.0001f);
    const float uc = clamp_uv(c.u * inv_m);
    const float vc = clamp_uv(c.v * inv_m);

    if (settings.output == OutputMode::DiagnosticUV) return diagnostic_uv(settings, uc, vc);

    const float coverage = std::min(1.0f, m / floor_at(settings.mask_level, 0.000001f));
    if (settings.output == OutputMode::CleanUV) return {uc, vc, 0.0f, coverage};

    // Mapped texture: an n x n grid of samples inside the pixel.
    const int32_t n = settings.samples >= 2 ? settings.samples : 1;
    const bool use_mip = settings.filter == Filter::Mipmap && texture.mips != nullptr;

    // The pixel's footprint, estimated once and shared by all its samples;
    // divided by n it is the step between neighbouring samples.
    double ddx_x = 0.0, ddx_y = 0.0, ddy_x = 0.0, ddy_y = 0.0;
    if (use_mip) {
        double dx[2], dy[2];
        detail::footprint(source, texture, settings, px, py, dx, dy);
        ddx_x = dx[0] / n;
        ddx_y = dx[1] / n;
        ddy_x = dy[0] / n;
        ddy_y = dy[1] / n;
    }

    float sum_r = 0.0f, sum_g = 0.0f, sum_b = 0.0f, sum_a = 0.0f;
    for (int32_t j = 0; j < n; ++j) {
        for (int32_t i = 0; i < n; ++i) {
            double su = uc, sv = vc;
            if (n >= 2) {
                // Interpolate the pass bilinearly at the sample, pass pixel
                // centres at integer + 0.5. Fetched U and V are premultiplied,
                // so dividing by the weighted mask gives the coverage-weighted
                // mean of the straight coordinates.
                const double X = (x + (i + 0.5) / n) * source.step_x - 0.5;
                const double Y = (y + (j + 0.5) / n) * source.step_y - 0.5;
                const double fx0 = std::floor(X), fy0 = std::floor(Y);
                const double fx = X - fx0, fy = Y - fy0;
                const int32_t x0 = detail::saturate_index(fx0), y0 = detail::saturate_index(fy0);
                const int32_t x1 = detail::saturate_index(static_cast<int64_t>(x0) + 1);
                const int32_t y1 = detail::saturate_index(static_cast<int64_t>(y0) + 1);
                const UVSample s00 = detail::fetch(source, settings, x0, y0);
                const UVSample s10 = detail::fetch(source, settings, x1, y0);
                const UVSample s01 = detail::fetch(source, settings, x0, y1);
                const UVSample s11 = detail::fetch(source, settings, x1, y1);
                const double w00 = (1.0 - fx) * (1.0 - fy), w10 = fx * (1.0 - fy);
                const double w01 = (1.0 - fx) * fy, w11 = fx * fy;
                const double W = w00 * s00.mask + w10 * s10.mask + w01 * s01.mask + w11 * s11.mask;
                if (W > 1e-6) {
                    const double U = (w00 * s00.u + w10 * s10.u + w01 * s01.u + w11 * s11.u) / W;
                    const double V = (w00 * s00.v + w10 * s10.v + w01 * s01.v + w11 * s11.v) / W;
                    su = clamp_uv(static_cast<float>(U));
                    sv = clamp_uv(static_cast<float>(V));
                }
            }
            const Rgba t = use_mip ? sample_texture_mip(texture, settings, su, sv, ddx_x, ddx_y, ddy_x, ddy_y)
                                   : sample_texture(texture, settings, su, sv);
            sum_r += t.r;
            sum_g += t.g;
            sum_b += t.b;
            sum_a += t.a;
        }
    }

    Rgba out;
    if (sum_a > 1e-8f) {
        const float inv_a = 1.0f / sum_a;
        out.r = sum_r * inv_a;
        out.g = sum_g * inv_a;
        out.b = sum_b * inv_a;
    }
    out.a = std::clamp(sum_a / static_cast<float>(n * n), 0.0f, 1.0f);
    if (settings.mask_to_alpha) out.a *= coverage;
    return out;
}

}  // namespace velora
