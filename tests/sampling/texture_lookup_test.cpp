// UV to texture coordinates, folding by outside mode and direct sampling; narrow with --gtest_filter='*UvToTexture*'
// (or FoldIndex, SampleTexture, ...).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sampling/texture_lookup.h"
#include "support/test_image.h"

namespace velora {
namespace {

using test::TestImage;

// A W x H opaque texture whose texels name themselves: red = column / 255,
// green = row / 255.
TestImage identity_texture(int32_t w, int32_t h, PixelDepth d = PixelDepth::Float32) {
    TestImage img(w, h, d);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) img.set_argb(c, r, 1.0, c / 255.0, r / 255.0, 0.0);
    return img;
}

// A sample's colour is premultiplied, so dividing by alpha recovers the stored value; alpha must
// therefore be non-zero. lround absorbs the coarser codes: at 16 bits column 3 is stored as 386 of
// 32768, which scales back to 3.004.
int column_of(const Rgba& t) { return static_cast<int>(std::lround(t.r / t.a * 255.0f)); }
int row_of(const Rgba& t) { return static_cast<int>(std::lround(t.g / t.a * 255.0f)); }

// Settings under which normalised texture coordinates equal (u, v).
Settings plain(Outside o, Filter f) {
    Settings s;
    // The mapping turns v into 1 - v when v_up is set, so it is cleared here to keep row 0 at v =
    // 0.
    s.v_up = false;
    s.outside = o;
    s.filter = f;
    return s;
}

// ---- UV to texture coordinates -------------------------------------------

struct MapCase {
    // Cases are filled by position, so the field order must match the initialisers below. The name
    // becomes part of the test name and must be unique, with only letters, digits and underscores.
    const char* name;
    double u_min, u_max;
    bool flip_u, v_up, fine;
    double move_x, scale_x, rot_cos, rot_sin;
    double ext_x, ext_y;
    double u, v;
    double tu, tv;
};

class UvToTexture : public ::testing::TestWithParam<MapCase> {};

TEST_P(UvToTexture, Maps) {
    const MapCase& c = GetParam();
    Settings s;
    s.u_min = c.u_min;
    s.u_max = c.u_max;
    s.flip_u = c.flip_u;
    s.v_up = c.v_up;
    s.fine_tune = c.fine;
    s.move_x = c.move_x;
    s.scale_x = c.scale_x;
    s.rot_cos = c.rot_cos;
    s.rot_sin = c.rot_sin;
    Texture t;
    t.extent_x = c.ext_x;
    t.extent_y = c.ext_y;
    const TexCoord r = detail::uv_to_texture(t, s, c.u, c.v);
    EXPECT_DOUBLE_EQ(r.t_u, c.tu);
    EXPECT_DOUBLE_EQ(r.t_v, c.tv);
}

// Each expected value follows by hand. Scaling works about the centre: (0.75 - 0.5) * 0.5 + 0.5 =
// 0.625. A zero-length range divides by 1e-12, so 5e-13 gives 0.5. Rotation works in extent units:
// 0.25 of 200 is 50, which a quarter turn moves onto v as 50 / 100, giving 0.5 - 0.5 = 0; rotating
// the normalised values would give 0.25.
INSTANTIATE_TEST_SUITE_P(
    Cases, UvToTexture,
    ::testing::Values(
        MapCase{"v_up_flips_v", 0, 1, false, true, false, 0, 1, 1, 0, 10, 10, 0.25, 0.25, 0.25, 0.75},
        MapCase{"flip_u", 0, 1, true, false, false, 0, 1, 1, 0, 10, 10, 0.25, 0.25, 0.75, 0.25},
        MapCase{"range", 0.5, 1.5, false, false, false, 0, 1, 1, 0, 10, 10, 1.0, 0.5, 0.5, 0.5},
        MapCase{"reversed_range_mirrors", 1, 0, false, false, false, 0, 1, 1, 0, 10, 10, 0.25, 0.5, 0.75, 0.5},
        MapCase{"degenerate_range", 0, 0, false, false, false, 0, 1, 1, 0, 10, 10, 5e-13, 0.5, 0.5, 0.5},
        MapCase{"move_x", 0, 1, false, false, true, 0.1, 1, 1, 0, 10, 10, 0.6, 0.5, 0.5, 0.5},
        MapCase{"scale_half", 0, 1, false, false, true, 0, 0.5, 1, 0, 10, 10, 0.75, 0.5, 0.625, 0.5},
        MapCase{"rotate_quarter_non_square", 0, 1, false, false, true, 0, 1, 0, 1, 200, 100, 0.75, 0.5, 0.5, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UvToTexture, NaNRangeUsesTinyPositiveDivisor) {
    Settings s;
    s.v_up = false;
    // A NaN upper bound makes the range length NaN, which is handled like a zero length: 1e-12 /
    // 1e-12 = 1. The numerator uses only u_min, so it stays finite.
    s.u_max = std::numeric_limits<double>::quiet_NaN();
    const TexCoord r = detail::uv_to_texture(Texture{}, s, 1e-12, 0.5);
    EXPECT_DOUBLE_EQ(r.t_u, 1.0);
}

// ---- index folding --------------------------------------------------------

struct FoldCase {
    Outside mode;
    int32_t i, n, expected;
};

TEST(FoldIndex, Table) {
    // Repeat takes a non-negative remainder, so -9 becomes 3 for n = 4. Mirror has period 2n and
    // reflects its upper half: 5 gives 8 - 1 - 5 = 2. Black clamps like ExtendEdge, as does an
    // unknown mode. The last two rows need arithmetic wider than 32 bits, since 2n reaches 4e9.
    const FoldCase cases[] = {
        {Outside::Repeat, -1, 4, 3},
        {Outside::Repeat, 4, 4, 0},
        {Outside::Repeat, -9, 4, 3},
        {Outside::Repeat, 2, 1, 0},
        {Outside::Mirror, -1, 4, 0},
        {Outside::Mirror, -2, 4, 1},
        {Outside::Mirror, 4, 4, 3},
        {Outside::Mirror, 5, 4, 2},
        {Outside::Mirror, 8, 4, 0},
        {Outside::Mirror, -5, 4, 3},
        {Outside::ExtendEdge, -5, 4, 0},
        {Outside::ExtendEdge, 9, 4, 3},
        {Outside::Black, -1, 4, 0},
        {Outside::Black, 4, 4, 3},
        {static_cast<Outside>(9), 7, 4, 3},
        {Outside::Mirror, std::numeric_limits<int32_t>::min(), 3, 1},
        {Outside::Mirror, 2000000000, 2000000000, 1999999999},
    };
    for (const FoldCase& c : cases)
        EXPECT_EQ(detail::fold_index(c.i, c.n, c.mode), c.expected)
            << "mode " << static_cast<int>(c.mode) << " i " << c.i << " n " << c.n;
}

// 1e12 does not fit in int32_t, so the coordinate has to be folded before it is narrowed. A double
// holds 1e12 exactly, which makes the expected remainders exact too.
TEST(FoldCoord, BeyondIntRangeFoldsExactly) {
    // 1e12 = 7 * 142857142857 + 1; -1e12 ≡ 6 (mod 7).
    EXPECT_EQ(detail::fold_coord(1e12, 7, Outside::Repeat), 1);
    EXPECT_EQ(detail::fold_coord(-1e12, 7, Outside::Repeat), 6);
    // 1e12 mod 14 = 8 -> mirrored 14 - 1 - 8 = 5.
    EXPECT_EQ(detail::fold_coord(1e12, 7, Outside::Mirror), 5);
    EXPECT_EQ(detail::fold_coord(1e12, 7, Outside::ExtendEdge), 6);
    EXPECT_EQ(detail::fold_coord(-1e300, 7, Outside::Black), 0);
    // Converting NaN to an integer is undefined in C++, so it needs a fixed result of its own.
    EXPECT_EQ(detail::fold_coord(std::numeric_limits<double>::quiet_NaN(), 7, Outside::Repeat), 0);
    // Where the value fits an int, both folding functions must agree; here each gives 4.
    EXPECT_EQ(detail::fold_coord(-3.0, 7, Outside::Repeat), detail::fold_index(-3, 7, Outside::Repeat));
}

// ---- direct lookup --------------------------------------------------------

TEST(SampleTexture, TexelGridFromExtent) {
    TestImage img = identity_texture(3, 1);
    // The texture is a view of img's bytes, so img must outlive it. The view stays 3 texels wide
    // while the extent changes, which shows that the grid size W comes from the extent.
    Texture t = img.texture();
    const Settings s = plain(Outside::ExtendEdge, Filter::Nearest);
    t.extent_x = 1e-7;  // W = 0: nothing
    Rgba r = sample_texture(t, s, 0.5, 0.5);
    EXPECT_EQ(r.a, 0.0f);
    t.extent_x = 0.5;  // W = 1
    r = sample_texture(t, s, 0.9, 0.5);
    EXPECT_EQ(r.a, 1.0f);
    EXPECT_EQ(column_of(r), 0);
    // An excess of 1e-7 adds no texel. With W = 3 this lookup would read column 2.
    t.extent_x = 2.0000001;  // W = 2, so u = 1 clamps to column 1, not 2
    r = sample_texture(t, s, 1.0, 0.5);
    EXPECT_EQ(column_of(r), 1);
}

struct NearestEdgeCase {
    Outside mode;
    int expected_column;
};

class NearestAtOne : public ::testing::TestWithParam<PixelDepth> {};

TEST_P(NearestAtOne, EachModeAtAllDepths) {
    TestImage img = identity_texture(4, 2, GetParam());
    const Texture t = img.texture();
    // At u = 1 the position is 4, one past the last column. Repeat wraps it to 0 and Mirror
    // reflects it to 8 - 1 - 4 = 3, while the other two modes clamp it to 3.
    const NearestEdgeCase cases[] = {
        {Outside::Black, 3}, {Outside::ExtendEdge, 3}, {Outside::Repeat, 0}, {Outside::Mirror, 3}};
    for (const auto& c : cases) {
        const Rgba r = sample_texture(t, plain(c.mode, Filter::Nearest), 1.0, 0.75);
        EXPECT_EQ(column_of(r), c.expected_column) << static_cast<int>(c.mode);
        EXPECT_EQ(row_of(r), 1);
        EXPECT_EQ(r.a, 1.0f);
    }
    // Interior: the texel whose cell contains the point, no half-texel shift.
    const Rgba r = sample_texture(t, plain(Outside::Black, Filter::Nearest), 0.49, 0.49);
    // 0.49 * 4 = 1.96 and 0.49 * 2 = 0.98 are floored; rounding to nearest would give column 2 and
    // row 1.
    EXPECT_EQ(column_of(r), 1);
    EXPECT_EQ(row_of(r), 0);
}

INSTANTIATE_TEST_SUITE_P(Depths, NearestAtOne,
                         ::testing::Values(PixelDepth::Float32, PixelDepth::Bits16, PixelDepth::Bits8),
                         [](const auto& info) { return std::string(test::depth_name(info.param)); });

TEST(SampleTexture, BlackOutsideTestOnTransformedCoordinates) {
    TestImage img = identity_texture(4, 4);
    const Texture t = img.texture();
    const Settings s = plain(Outside::Black, Filter::Bilinear);
    // u = -0.001 is only 0.004 of a texel outside, yet the result is fully transparent: the test
    // is on the coordinate, with no fade across the edge.
    EXPECT_EQ(sample_texture(t, s, -0.001, 0.5).a, 0.0f);
    EXPECT_EQ(sample_texture(t, s, 0.5, 1.001).a, 0.0f);
    EXPECT_EQ(sample_texture(t, s, 0.0, 0.0).a, 1.0f);  // 0 and 1 are inside
    EXPECT_EQ(sample_texture(t, s, 1.0, 1.0).a, 1.0f);
    // Other modes make no outside test.
    EXPECT_EQ(sample_texture(t, plain(Outside::Repeat, Filter::Bilinear), -0.3, 0.5).a, 1.0f);
}

TEST(SampleTexture, DegenerateRangeUnderBlack) {
    TestImage img = identity_texture(4, 4);
    const Texture t = img.texture();
    Settings s = plain(Outside::Black, Filter::Nearest);
    // The zero-length range divides by 1e-12, so only u from 0.5 to about 0.5 + 1e-12 lands inside
    // 0..1. 0.4999 maps to about -1e8 and 0.5 + 2e-12 to about 2, while 0.5 + 0.5e-12 maps to
    // about 0.5, which is column 2.
    s.u_min = s.u_max = 0.5;
    EXPECT_EQ(sample_texture(t, s, 0.4999, 0.5).a, 0.0f);
    EXPECT_EQ(sample_texture(t, s, 0.5 + 2e-12, 0.5).a, 0.0f);
    EXPECT_EQ(column_of(sample_texture(t, s, 0.5 + 0.5e-12, 0.5)), 2);
    // Repeat folds the huge texel position instead of converting it unsafely.
    s.outside = Outside::Repeat;
    const Rgba r = sample_texture(t, s, 1.25, 0.5);  // x = 0.75e12 * 4 = 3e12 ≡ 0 (mod 4)
    EXPECT_EQ(column_of(r), 0);
}

TEST(SampleTexture, BilinearAtLeftEdge) {
    TestImage img = identity_texture(4, 1);
    const Texture t = img.texture();
    // x = 0.25: x' = -0.25, i0 = -1, fx = 0.75.
    for (Outside mode : {Outside::Black, Outside::ExtendEdge, Outside::Mirror}) {
        // These modes fold index -1 to 0, so both reads hit column 0 and their weights 0.25 and
        // 0.75 still sum to an alpha of 1.
        const Rgba r = sample_texture(t, plain(mode, Filter::Bilinear), 0.0625, 0.5);
        EXPECT_FLOAT_EQ(r.r, 0.0f) << static_cast<int>(mode);  // column 0 read twice
        EXPECT_FLOAT_EQ(r.a, 1.0f);
    }
    const Rgba r = sample_texture(t, plain(Outside::Repeat, Filter::Bilinear), 0.0625, 0.5);
    EXPECT_FLOAT_EQ(r.r, 0.25f * (3.0f / 255.0f));  // column 3 at weight 0.25
}

TEST(SampleTexture, BlackJustInsideUsesEdgeColumn) {
    TestImage img(100, 1, PixelDepth::Float32);
    for (int c = 0; c < 100; ++c) img.set_argb(c, 0, 1.0, 0.5, 0.0, 0.0);
    // x = 0.1 gives i0 = -1 with weight 0.4, but u itself is inside, so that read folds to column
    // 0. Treating it as black would give red 0.3 and alpha 0.6.
    const Rgba r = sample_texture(img.texture(), plain(Outside::Black, Filter::Bilinear), 0.001, 0.5);
    EXPECT_FLOAT_EQ(r.r, 0.5f);
    EXPECT_FLOAT_EQ(r.a, 1.0f);
}

TEST(SampleTexture, TransparentTexelsAddNoColour) {
    TestImage img(2, 2, PixelDepth::Float32);
    img.set_argb(0, 0, 1.0, 1.0, 0.0, 0.0);
    img.set_argb(1, 0, 0.0, 0.0, 1.0, 0.0);
    img.set_argb(0, 1, 0.0, 0.0, 0.0, 1.0);
    img.set_argb(1, 1, 0.0, 1.0, 1.0, 1.0);
    // The centre weights all four texels by 0.25. Colour is multiplied by alpha before blending,
    // so only the opaque red texel counts; unweighted colours would give red 0.5 and green 0.5.
    const Rgba r = sample_texture(img.texture(), plain(Outside::ExtendEdge, Filter::Bilinear), 0.5, 0.5);
    EXPECT_FLOAT_EQ(r.r, 0.25f);
    EXPECT_FLOAT_EQ(r.g, 0.0f);
    EXPECT_FLOAT_EQ(r.b, 0.0f);
    EXPECT_FLOAT_EQ(r.a, 0.25f);
}

TEST(SampleTexture, GridLargerThanViewReadsBlackBeyondIt) {
    TestImage img = identity_texture(2, 1);
    Texture t = img.texture();
    t.extent_x = 4;  // texel columns 2 and 3 lie outside the view
    const Settings s = plain(Outside::ExtendEdge, Filter::Nearest);
    EXPECT_EQ(sample_texture(t, s, 0.99, 0.5).a, 0.0f);  // clamped to column 3
    // 1.6 * 4 = 6.4 folds to column 2 of the 4-wide grid, which has no pixel. Folding by the
    // view's width of 2 would hit the opaque column 0 instead.
    EXPECT_EQ(sample_texture(t, plain(Outside::Repeat, Filter::Nearest), 1.6, 0.5).a, 0.0f);
    EXPECT_EQ(column_of(sample_texture(t, s, 0.3, 0.5)), 1);
}

TEST(SampleTexture, NonFiniteSettingsGiveTransparentBlack) {
    TestImage img = identity_texture(4, 4);
    const Texture t = img.texture();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (Outside mode : {Outside::Black, Outside::Repeat, Outside::Mirror, Outside::ExtendEdge}) {
        for (Filter f : {Filter::Nearest, Filter::Bilinear}) {
            Settings s = plain(mode, f);
            // NaN reaches the coordinate through u_min. Folding alone would turn it into index 0,
            // an opaque texel here, so non-finite coordinates have to be rejected separately.
            s.u_min = nan;
            EXPECT_EQ(sample_texture(t, s, 0.5, 0.5).a, 0.0f);
            // Fresh settings, so the NaN above cannot account for the next result.
            s = plain(mode, f);
            s.fine_tune = true;
            s.scale_y = inf;
            // v is off centre so that (0.7 - 0.5) * inf is infinite; at v = 0.5 the product would
            // be 0 * inf, which is NaN.
            EXPECT_EQ(sample_texture(t, s, 0.5, 0.7).a, 0.0f);
        }
    }
}

TEST(SampleTexture, HonoursViewOrigin) {
    TestImage img = identity_texture(4, 4);
    img.origin_x = 2;  // texel (i, j) is the pixel at buffer coordinates (i, j)
    const Rgba r = sample_texture(img.texture(), plain(Outside::ExtendEdge, Filter::Nearest), 0.9, 0.1);
    EXPECT_EQ(column_of(r), 1);  // texel 3 is buffer column 3 = image column 1
    // 0.1 * 4 = 0.4 selects texel 0, left of the view's first column 2. ExtendEdge clamps to the
    // grid, not to the view, so the read stays transparent.
    EXPECT_EQ(sample_texture(img.texture(), plain(Outside::ExtendEdge, Filter::Nearest), 0.1, 0.1).a, 0.0f);
}

}  // namespace
}  // namespace velora
