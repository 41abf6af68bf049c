// A small scene rendered through the module at each depth and compared, pixel
// by pixel and bit for bit, with values worked out here from the rules alone:
// the decoding of the stored pass, its coverage, the UV mapping with V going
// up, the nearest texel under "Black", the premultiplied read and its
// resolve, the glare and the encoding at the output depth.
// Narrow a failure with --gtest_filter='ReferenceScene.*'.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "effect/param_setup.h"
#include "minihost/minihost.h"
#include "module_fixture.h"
#include "scene.h"

namespace velora {
namespace {

using minihost::Depth;
using minihost::Image;
using namespace test;

constexpr int32_t kW = 7, kH = 5;    // the pass and the output
constexpr int32_t kTw = 4, kTh = 3;  // the texture
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Stores a value given in units of white: integers rounded at 8 and 16 bits.
double Stored(Depth d, double unit) {
    if (d == Depth::Float32) return unit;
    return std::floor(unit * minihost::white(d) + 0.5);
}

// How the effect reads a stored number, in single precision.
float Decode(Depth d, double stored) {
    if (d == Depth::Float32) return static_cast<float>(stored);
    if (d == Depth::Bits16) return static_cast<float>(stored) * 0.000030517578125f;
    return static_cast<float>(stored) * 0.003921569f;
}

// How the effect stores a channel value.
double Encode(Depth d, float v) {
    if (d == Depth::Float32) return v;
    if (!(v >= 0.0f)) return 0;
    const float scale = d == Depth::Bits16 ? 32768.0f : 255.0f;
    return static_cast<double>(static_cast<int32_t>(std::min(v, 1.0f) * scale + 0.5f));
}

// Straight U, V and the mask of pass pixel (x, y): covered, partly covered,
// uncovered, overbright, outside the texture, and (in float) NaN.
void PassValues(int32_t x, int32_t y, double& u, double& v, double& m) {
    u = (x + 0.25) / (kW - 1) - 0.05;  // the first column lies left of the texture
    v = (y + 0.5) / kH;
    m = 1.0;
    if (y == 0) m = 0.5 + 0.1 * x;   // partly covered, then over 1
    if (x == 3 && y == 2) m = 0.0;   // a hole
    if (x == 5 && y == 3) u = kNaN;  // no valid U (float only; 0 at integer depths)
    if (x == 6 && y == 4) v = 1.3;   // clamped to 1.25, outside
}

struct Argb {
    float a, r, g, b;
};

class ReferenceScene : public ModuleTest, public ::testing::WithParamInterface<Depth> {};

TEST_P(ReferenceScene, MatchesTheRules) {
    const Depth d = GetParam();
    Image pass(kW, kH, d), texture(kTw, kTh, d), glare(kW, kH, d);
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            double u, v, m;
            PassValues(x, y, u, v, m);
            pass.set_pixel(x, y, Stored(d, 1.0), Stored(d, u * m), Stored(d, v * m), Stored(d, m));
            glare.set_pixel(x, y, Stored(d, x % 2 ? 1.0 : 0.5), Stored(d, 0.25), Stored(d, 0.5 * (y % 2)),
                            Stored(d, 0.125));
        }
    for (int32_t y = 0; y < kTh; ++y)
        for (int32_t x = 0; x < kTw; ++x)
            texture.set_pixel(x, y, Stored(d, x == 2 && y == 1 ? 0.5 : 1.0), Stored(d, (x + 1) / 5.0),
                              Stored(d, (y + 1) / 4.0), Stored(d, 0.75));
    host.set_layer(kParamInput, MakeLayer(pass));
    host.set_layer(kParamTextureLayer, MakeLayer(texture));
    host.set_layer(kParamGlareLayer, MakeLayer(glare));
    ASSERT_EQ(host.set_value(kParamUvSource, kLayerPixels), PF_Err_NONE);
    ASSERT_EQ(host.set_value(kParamFilter, kNearest), PF_Err_NONE);
    ASSERT_EQ(host.set_value(kParamSamples, kOneSample), PF_Err_NONE);
    ASSERT_EQ(host.set_value(kParamGlareAmount, 50), PF_Err_NONE);

    minihost::FrameRequest req;
    req.depth = d;
    const minihost::FrameResult r = host.render(req);
    ASSERT_EQ(r.error, PF_Err_NONE);
    ASSERT_EQ(r.output.width(), kW);
    ASSERT_EQ(r.output.height(), kH);

    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            // The pass pixel as stored, cleaned: an invalid mask is 0, an
            // invalid U or V empties the pixel.
            float m = Decode(d, pass.get(x, y, 3));
            if (!(m >= 0.0f && std::isfinite(m))) m = 0.0f;
            const float pu = Decode(d, pass.get(x, y, 1)), pv = Decode(d, pass.get(x, y, 2));
            if (!std::isfinite(pu) || !std::isfinite(pv)) m = 0.0f;
            float cr = 0, cg = 0, cb = 0, ca = 0;
            if (m > 0.0f) {
                const float inv = 1.0f / std::max(m, 0.0001f);
                const float uc = std::clamp(pu * inv, -0.25f, 1.25f);
                const float vc = std::clamp(pv * inv, -0.25f, 1.25f);
                const float coverage = std::min(1.0f, m / 1.0f);
                // V goes up: the texture's top row is V = 1.
                const double tu = uc, tv = 1.0 - static_cast<double>(vc);
                float sr = 0, sg = 0, sb = 0, sa = 0;
                if (tu >= 0 && tu <= 1 && tv >= 0 && tv <= 1) {
                    const int32_t i = std::clamp(static_cast<int32_t>(std::floor(tu * kTw)), 0, kTw - 1);
                    const int32_t j = std::clamp(static_cast<int32_t>(std::floor(tv * kTh)), 0, kTh - 1);
                    const float ta = Decode(d, texture.get(i, j, 0));
                    sr = Decode(d, texture.get(i, j, 1)) * ta;
                    sg = Decode(d, texture.get(i, j, 2)) * ta;
                    sb = Decode(d, texture.get(i, j, 3)) * ta;
                    sa = ta;
                }
                if (sa > 1e-8f) {
                    const float k = 1.0f / sa;
                    cr = sr * k;
                    cg = sg * k;
                    cb = sb * k;
                }
                ca = std::clamp(sa, 0.0f, 1.0f) * coverage;
            }
            if (ca > 0.0f) {
                const float k = Decode(d, glare.get(x, y, 0)) * 0.5f;
                cr = cr + k * Decode(d, glare.get(x, y, 1));
                cg = cg + k * Decode(d, glare.get(x, y, 2));
                cb = cb + k * Decode(d, glare.get(x, y, 3));
            }
            const float want[4] = {ca, cr, cg, cb};
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(r.output.get(x, y, c), Encode(d, want[c])) << "pixel " << x << ", " << y << " channel " << c;
        }
}

INSTANTIATE_TEST_SUITE_P(Depths, ReferenceScene, ::testing::Values(Depth::Bits8, Depth::Bits16, Depth::Float32),
                         [](const auto& info) {
                             return info.param == Depth::Bits8    ? "bits8"
                                    : info.param == Depth::Bits16 ? "bits16"
                                                                  : "float";
                         });

}  // namespace
}  // namespace velora
