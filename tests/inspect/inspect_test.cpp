// The analysis of whole passes and what it suggests; narrow with --gtest_filter='*InspectPass*' or '*KnownPass*'.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "inspect/inspect.h"
#include "screen_pass.h"

namespace velora {
namespace {

using test::ScreenPass;
using test::ScreenSpec;

ScreenSpec spec_with(void (*change)(ScreenSpec&)) {
    ScreenSpec s;
    change(s);
    return s;
}

// One known pass and what the report must say about it. `set` is the whole
// list of suggested --set flags, so a suggestion that should not be there
// fails too.
struct PassCase {
    const char* name;
    ScreenSpec spec;
    double texture_w, texture_h;  // 0: no texture
    PremultVerdict verdict;
    Quantisation quantisation;
    bool seams;
    std::vector<std::string> set;
    friend void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<std::string> set_flags(const InspectReport& r) {
    std::vector<std::string> out;
    for (const auto& [name, value] : r.suggest.set) out.push_back(name + "=" + value);
    return out;
}

class KnownPass : public ::testing::TestWithParam<PassCase> {};

TEST_P(KnownPass, ReportsWhatThePassIs) {
    const PassCase& c = GetParam();
    const ScreenPass pass(c.spec);
    InspectInput in = pass.layer_input();
    in.texture_width = c.texture_w;
    in.texture_height = c.texture_h;
    const InspectReport r = inspect_pass(in);
    ASSERT_TRUE(r.uv_found);
    EXPECT_EQ(r.suggest.uv_source, UVSourceChoice::LayerPixels);
    EXPECT_EQ(r.premultiplication.verdict, c.verdict);
    if (c.verdict == PremultVerdict::Premultiplied || c.verdict == PremultVerdict::Straight) {
        EXPECT_GE(r.premultiplication.confidence, 0.9);
    }
    EXPECT_EQ(r.quantisation.kind, c.quantisation);
    EXPECT_EQ(r.seams.seams > 0, c.seams);
    std::vector<std::string> expected = {"UV source=Layer pixels"};
    expected.insert(expected.end(), c.set.begin(), c.set.end());
    EXPECT_EQ(set_flags(r), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Passes, KnownPass,
    ::testing::Values(
        PassCase{
            "premultiplied_v_up", ScreenSpec{}, 0, 0, PremultVerdict::Premultiplied, Quantisation::Float, false, {}},
        PassCase{"straight",
                 spec_with([](ScreenSpec& s) { s.premultiplied = false; }),
                 0,
                 0,
                 PremultVerdict::Straight,
                 Quantisation::Float,
                 false,
                 {"UV is premultiplied=off"}},
        PassCase{"v_down",
                 spec_with([](ScreenSpec& s) { s.v_up = false; }),
                 0,
                 0,
                 PremultVerdict::Premultiplied,
                 Quantisation::Float,
                 false,
                 {"V goes up=off"}},
        PassCase{"u_mirrored",
                 spec_with([](ScreenSpec& s) { s.u_left = true; }),
                 0,
                 0,
                 PremultVerdict::Premultiplied,
                 Quantisation::Float,
                 false,
                 {"Flip U=on"}},
        // 8-bit values fine enough for this screen: a step is 52 / 255 of a pixel.
        PassCase{"eight_bit_fine",
                 spec_with([](ScreenSpec& s) { s.depth = PixelDepth::Bits8; }),
                 0,
                 0,
                 PremultVerdict::Premultiplied,
                 Quantisation::Bits8,
                 false,
                 {}},
        // The screen shows U and V from 0.4 to 0.6: 8-bit steps are 1.2 pixels
        // long along U. The layout is kept; no edge of the screen meets the
        // texture's, so cleaning needs no "Extend edge".
        PassCase{"eight_bit_stairs",
                 spec_with([](ScreenSpec& s) {
                     s.depth = PixelDepth::Bits8;
                     s.u_lo = s.v_lo = 0.4;
                     s.u_hi = s.v_hi = 0.6;
                 }),
                 0,
                 0,
                 PremultVerdict::Premultiplied,
                 Quantisation::Bits8,
                 false,
                 {"Clean UV grain=on", "Grain radius=1"}},
        // The same at 8 bits over the whole texture: the screen's edges meet
        // the texture's, and the cleaned border must not turn black.
        PassCase{"eight_bit_grain",
                 spec_with([](ScreenSpec& s) {
                     s.depth = PixelDepth::Bits8;
                     s.grain = 0.004;
                 }),
                 0,
                 0,
                 PremultVerdict::Premultiplied,
                 Quantisation::Bits8,
                 false,
                 {"Outside the texture=Extend edge", "Clean UV grain=on", "Grain radius=1"}},
        // U runs from 0 to 0.47, then from 0 to 0.53 (the screen's right edge
        // at (57.7 - 30) / 52.4): the texture's left half shows twice, as laid
        // out, so the range stays.
        PassCase{"seam",
                 spec_with([](ScreenSpec& s) { s.seam_x = 30; }),
                 0,
                 0,
                 PremultVerdict::Premultiplied,
                 Quantisation::Float,
                 true,
                 {}},
        // What a compositing app saves: straight U and V, blue 1 wherever the
        // screen is, the coverage in alpha.
        PassCase{"straight_coverage_in_alpha",
                 spec_with([](ScreenSpec& s) {
                     s.premultiplied = false;
                     s.binary_blue = true;
                 }),
                 0,
                 0,
                 PremultVerdict::Straight,
                 Quantisation::Float,
                 false,
                 {"UV is premultiplied=off", "Mask from=Alpha"}},
        // U from 0 to 2: the texture twice across, beyond the texture's
        // range: the command maps it back.
        PassCase{"beyond_one",
                 spec_with([](ScreenSpec& s) { s.u_hi = 2.0; }),
                 0,
                 0,
                 PremultVerdict::Premultiplied,
                 Quantisation::Float,
                 false,
                 {"U max=2"}},
        // Wherever a texture gives the footprint, "Elliptical" at one sample
        // a pixel: 1024 texels over a 52-pixel screen, about 20 texels per
        // pixel; 8192 x 64 texels, 156 texels per pixel across and 1.7 down;
        // 16 texels, magnified.
        PassCase{"minified",
                 ScreenSpec{},
                 1024,
                 1024,
                 PremultVerdict::Premultiplied,
                 Quantisation::Float,
                 false,
                 {"Filter=Elliptical", "Samples per pixel=1"}},
        PassCase{"anisotropic",
                 ScreenSpec{},
                 8192,
                 64,
                 PremultVerdict::Premultiplied,
                 Quantisation::Float,
                 false,
                 {"Filter=Elliptical", "Samples per pixel=1"}},
        // The screen starts 10 pixels left of the frame: the U seen at the
        // frame's edge (about 0.19) is not the screen's end, so U min stays 0.
        PassCase{"off_frame",
                 spec_with([](ScreenSpec& s) { s.x0 = -10.3; }),
                 0,
                 0,
                 PremultVerdict::Premultiplied,
                 Quantisation::Float,
                 false,
                 {}},
        PassCase{"magnified",
                 ScreenSpec{},
                 16,
                 16,
                 PremultVerdict::Premultiplied,
                 Quantisation::Float,
                 false,
                 {"Filter=Elliptical", "Samples per pixel=1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InspectPass, MeasuresGrainAndSuggestsCleaning) {
    ScreenSpec s;
    s.grain = 0.005;
    const InspectReport r = inspect_pass(ScreenPass(s).layer_input());
    EXPECT_NEAR(r.surface.u_grain, 0.005, 0.001);
    EXPECT_NEAR(r.surface.v_grain, 0.005, 0.001);
    // 0.005 against a slope of 1/52.4 per pixel along U: 0.26 pixels.
    EXPECT_NEAR(r.grain_pixels, 0.26, 0.05);
    EXPECT_TRUE(r.suggest.clean_grain);
    EXPECT_EQ(r.premultiplication.verdict, PremultVerdict::Premultiplied);

    const InspectReport clean = inspect_pass(ScreenPass(ScreenSpec{}).layer_input());
    EXPECT_LT(clean.surface.u_grain, 1e-5);
    EXPECT_FALSE(clean.suggest.clean_grain);
}

// Half-float rounding moves the texture by a few hundredths of a pixel: too
// little to see as grain, enough to cost the picture, so a half-float pass
// is cleaned, at a radius of at least 2; the same screen in float is not.
TEST(InspectPass, HalfFloatPassCleanedAtARadiusOfItsOwn) {
    ScreenSpec s;
    s.width = 640, s.height = 480;
    s.x0 = 5.3, s.x1 = 635.7, s.y0 = 4.6, s.y1 = 475.2;
    s.half = true;
    const InspectReport r = inspect_pass(ScreenPass(s).exr_input());
    EXPECT_EQ(r.quantisation.kind, Quantisation::Half);
    EXPECT_GT(r.grain_pixels, 0.008);
    EXPECT_LT(r.grain_pixels, 0.1);
    EXPECT_TRUE(r.suggest.clean_grain);
    EXPECT_GE(r.suggest.grain_radius, 2);
    EXPECT_LE(r.suggest.grain_radius, 4);
    s.half = false;
    EXPECT_FALSE(inspect_pass(ScreenPass(s).exr_input()).suggest.clean_grain);
}

TEST(InspectPass, LayoutInsideTheTextureKeptWithFillingAsAnAlternative) {
    ScreenSpec s;
    s.u_lo = 0.25;
    s.u_hi = 0.75;
    const InspectReport r = inspect_pass(ScreenPass(s).layer_input());
    // Pixel centres of covered pixels stop short of the screen's edges by up
    // to a pixel; the alternative snaps to the range the screen really spans.
    EXPECT_GT(r.range.u_min, 0.25);
    EXPECT_LT(r.range.u_min, 0.25 + 0.5 / 52.4 * 1.5);
    EXPECT_EQ(r.suggest.u_min, 0.0);
    EXPECT_EQ(r.suggest.u_max, 1.0);
    ASSERT_TRUE(r.suggest.fill.any);
    EXPECT_EQ(r.suggest.fill.u_min, 0.25);
    EXPECT_EQ(r.suggest.fill.u_max, 0.75);
    EXPECT_EQ(r.suggest.fill.v_min, 0.0);
    EXPECT_EQ(r.suggest.fill.v_max, 1.0);
    EXPECT_EQ(r.suggest.fill.set,
              (std::vector<std::pair<std::string, std::string>>{{"U min", "0.25"}, {"U max", "0.75"}}));
    const std::string text = format_report(r, {"pass.png", ""});
    EXPECT_NE(text.find("Layout: the screen shows U 0.25 to 0.75 and V 0 to 1\n  of the texture."), std::string::npos)
        << text;
    EXPECT_NE(text.find("--set \"U min=0.25\" --set \"U max=0.75\""), std::string::npos) << text;
    const std::string json = format_json(r, {"pass.png", ""});
    EXPECT_NE(json.find("\"fill_texture\":{\"U min\":0.25,\"U max\":0.75,\"V min\":0,\"V max\":1,"
                        "\"set\":[\"U min=0.25\",\"U max=0.75\"]}"),
              std::string::npos)
        << json;
    EXPECT_EQ(json.find("--set \\\"U min"), std::string::npos) << json;
}

// The ends of a full-texture layout stay 0 and 1 whatever the slivers of
// edge pixels and the storage precision make of the values seen; so does a
// screen's edge a few texels inside the texture's.
TEST(InspectPass, EndsNearTheTextureEdgeSnapToIt) {
    for (PixelDepth depth : {PixelDepth::Float32, PixelDepth::Bits16, PixelDepth::Bits8}) {
        for (double inset : {0.0, 0.002}) {
            ScreenSpec s;
            s.depth = depth;
            s.u_lo = s.v_lo = inset;
            s.u_hi = s.v_hi = 1.0 - inset;
            const ScreenPass pass(s);
            InspectInput in = pass.layer_input();
            in.texture_width = in.texture_height = 1024;  // 0.002 is 2 texels
            const InspectReport r = inspect_pass(in);
            EXPECT_EQ(r.suggest.u_min, 0.0) << static_cast<int>(depth) << " " << inset;
            EXPECT_EQ(r.suggest.u_max, 1.0) << static_cast<int>(depth) << " " << inset;
            EXPECT_EQ(r.suggest.v_min, 0.0) << static_cast<int>(depth) << " " << inset;
            EXPECT_EQ(r.suggest.v_max, 1.0) << static_cast<int>(depth) << " " << inset;
            EXPECT_FALSE(r.suggest.fill.any) << static_cast<int>(depth) << " " << inset;
            EXPECT_TRUE(r.suggest.screen_meets_texture_edge) << static_cast<int>(depth) << " " << inset;
        }
    }
}

TEST(InspectPass, DirectionOnScreen) {
    const InspectReport up = inspect_pass(ScreenPass(ScreenSpec{}).layer_input());
    ASSERT_TRUE(up.direction.known);
    EXPECT_NEAR(up.direction.v_angle, 90.0, 1.0);
    EXPECT_NEAR(up.direction.u_angle, 0.0, 1.0);
    ScreenSpec s;
    s.v_up = false;
    const InspectReport down = inspect_pass(ScreenPass(s).layer_input());
    EXPECT_NEAR(down.direction.v_angle, 270.0, 1.0);
    EXPECT_FALSE(down.suggest.v_up);
}

TEST(InspectPass, HardEdgedMaskHasNoPremultiplicationQuestion) {
    ScreenSpec s;
    s.x0 = 5, s.x1 = 57, s.y0 = 4, s.y1 = 43;  // on pixel boundaries: coverage 0 or 1
    const InspectReport r = inspect_pass(ScreenPass(s).layer_input());
    EXPECT_EQ(r.premultiplication.verdict, PremultVerdict::NoSoftEdges);
    EXPECT_TRUE(r.suggest.uv_premultiplied);
}

TEST(InspectPass, SeamBoxSpansTheJump) {
    ScreenSpec s;
    s.seam_x = 30;
    const InspectReport r = inspect_pass(ScreenPass(s).layer_input());
    // The jump lies between columns 29 and 30; both see it, in every covered
    // row (rows 5 to 42 are at least half covered).
    EXPECT_EQ(r.seams.left, 29);
    EXPECT_EQ(r.seams.right, 31);
    EXPECT_EQ(r.seams.top, 5);
    EXPECT_EQ(r.seams.bottom, 43);
    EXPECT_EQ(r.seams.seams, 2 * 38);
}

TEST(InspectPass, FootprintInTexels) {
    const ScreenPass pass(ScreenSpec{});
    InspectInput in = pass.layer_input();
    in.texture_width = 1024;
    in.texture_height = 512;
    const InspectReport r = inspect_pass(in);
    // U spans 1024 texels over 52.4 pixels, V 512 over 38.6.
    EXPECT_NEAR(r.texels.long_median, 1024 / 52.4, 0.05);
    EXPECT_NEAR(r.texels.short_median, 512 / 38.6, 0.05);
    EXPECT_NEAR(r.texels.aniso_median, (1024 / 52.4) / (512 / 38.6), 0.01);
    EXPECT_EQ(r.texels.minified_share, 1.0);
    // Edge pixels see the footprint of the whole pixel from only part of
    // it; the spread above the median stays ordered.
    EXPECT_GE(r.texels.long_p99, r.texels.long_p95);
    EXPECT_GE(r.texels.long_max, r.texels.long_p99);
    EXPECT_GE(r.texels.aniso_max, r.texels.aniso_p99);
}

TEST(InspectPass, FootprintMaximumOfAFewMinifiedPixels) {
    // A texel map where 2 % of the pixels span 40 texels: the 95th
    // percentile misses them, the 99th and the maximum do not.
    TexelMap map;
    map.width = 100;
    map.height = 1;
    map.long_axis.assign(100, 2.0f);
    map.short_axis.assign(100, 1.0f);
    map.long_axis[10] = map.long_axis[20] = 40.0f;
    const TexelStats t = summarise_texels(map);
    EXPECT_EQ(t.long_p95, 2.0);
    EXPECT_EQ(t.long_p99, 40.0);
    EXPECT_EQ(t.long_max, 40.0);
    EXPECT_EQ(t.aniso_max, 40.0);
}

TEST(InspectPass, EightBitStepsSeen) {
    ScreenSpec s;
    s.depth = PixelDepth::Bits8;
    const InspectReport r = inspect_pass(ScreenPass(s).layer_input());
    EXPECT_EQ(r.quantisation.kind, Quantisation::Bits8);
    EXPECT_NEAR(r.quantisation.step, 1.0 / 255.0, 1e-12);
    EXPECT_NEAR(r.quantisation.smallest_step, 1.0 / 255.0, 1e-6);
}

// The mask the report picks for layer pixels, and the channel roles each
// "UV source" would fill.
TEST(InspectPass, MaskFromAlphaWhenBlueIsEmpty) {
    ScreenPass pass(ScreenSpec{});
    for (int32_t y = 0; y < pass.spec.height; ++y)
        for (int32_t x = 0; x < pass.spec.width; ++x) pass.image.set_unit(x, y, 3, 0.0);
    const InspectReport r = inspect_pass(pass.layer_input());
    EXPECT_EQ(r.suggest.mask_from, MaskFrom::Alpha);
    EXPECT_EQ(r.premultiplication.verdict, PremultVerdict::Premultiplied);
}

TEST(InspectPass, MaskFromAlphaWhenBlueIsConstant) {
    ScreenPass pass(ScreenSpec{});
    for (int32_t y = 0; y < pass.spec.height; ++y)
        for (int32_t x = 0; x < pass.spec.width; ++x) pass.image.set_unit(x, y, 3, 1.0);
    EXPECT_EQ(inspect_pass(pass.layer_input()).suggest.mask_from, MaskFrom::Alpha);
}

TEST(InspectPass, ExrChannelsPreferred) {
    const ScreenPass pass(ScreenSpec{});
    const InspectReport r = inspect_pass(pass.exr_input("uv."));
    EXPECT_TRUE(r.exr.found);
    EXPECT_EQ(r.exr.u, "uv.R");
    EXPECT_EQ(r.exr.mask, "uv.B");
    EXPECT_EQ(r.suggest.uv_source, UVSourceChoice::ExrChannels);
    EXPECT_TRUE(r.suggest.set.empty());
    const auto& blue = r.exr.mask_coverage[static_cast<int>(MaskFrom::BlueChannel)];
    ASSERT_TRUE(blue.has_value());
    EXPECT_EQ(blue->covered_any, 53 * 40);  // columns 5..57, rows 4..43
}

TEST(InspectPass, ExrWithoutUVNamesFallsBackToLayerPixels) {
    const ScreenPass pass(ScreenSpec{});
    InspectInput in = pass.exr_input();
    in.channels[1].name = "uv.green";
    in.channels[2].name = "depth";
    const InspectReport r = inspect_pass(in);
    EXPECT_FALSE(r.exr.found);
    EXPECT_EQ(r.exr.missing, (std::vector<std::string>{"mask"}));
    EXPECT_EQ(r.suggest.uv_source, UVSourceChoice::LayerPixels);
}

TEST(InspectPass, NothingToRead) {
    const InspectReport r = inspect_pass(InspectInput{});
    EXPECT_FALSE(r.uv_found);
    const std::string text = format_report(r, {"empty.exr", ""});
    EXPECT_NE(text.find("No UV pass found"), std::string::npos);
}

TEST(InspectPass, CountsInvalidValues) {
    ScreenPass pass(ScreenSpec{});
    pass.image.set_raw(20, 20, 1, std::numeric_limits<double>::quiet_NaN());
    pass.image.set_raw(21, 20, 3, -1.0);
    const InspectReport r = inspect_pass(pass.layer_input());
    EXPECT_EQ(r.coverage.invalid, 2);
}

TEST(InspectPass, MaskAboveOneFlagged) {
    ScreenPass pass(ScreenSpec{});
    pass.image.set_raw(20, 20, 3, 1.5);
    const InspectReport r = inspect_pass(pass.layer_input());
    EXPECT_FLOAT_EQ(r.coverage.max_mask, 1.5f);
    EXPECT_TRUE(r.coverage.mask_above_one());
}

}  // namespace
}  // namespace velora
