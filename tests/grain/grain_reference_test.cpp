// The cleaner against a slow reference written pixel by pixel from the rules,
// in buffer coordinates with running double sums and no pointer stepping:
// every grid must match bit for bit.
// Narrow a failure with --gtest_filter='AgainstReference.*'.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/fetch.h"
#include "grain/grain_cleaner.h"
#include "grain/grain_reference.h"
#include "grain/uv_pass.h"

namespace velora {
namespace {

struct ReferenceCase {
    const char* name;
    int32_t radius, left, top, right, bottom;
    bool premultiplied;
    MaskFrom mask_from;
    float mask_level;
};

class AgainstReference : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(AgainstReference, EveryGridBitForBit) {
    const ReferenceCase& c = GetParam();
    const test::UVPass pass = test::grainy_pass();  // pixels (-7, 5) to (152, 124)
    Settings s;
    s.uv_premultiplied = c.premultiplied;
    s.mask_from = c.mask_from;
    s.mask_level = c.mask_level;
    GrainCleaner g;
    g.prepare(pass.source(), s, c.radius, c.left, c.top, c.right, c.bottom);
    for (int32_t r = 0; r < g.seed_height; ++r) g.seed_row(r);
    for (int32_t r = 0; r < g.median_height; ++r) g.median_row(r);
    for (int32_t r = 0; r < g.height; ++r) g.fit_row(r);

    const test::GrainReference ref(g);
    EXPECT_TRUE(test::same_bits(g.seed_valid, ref.seed_valid));
    EXPECT_TRUE(test::same_bits(g.seed_u, ref.seed_u));
    EXPECT_TRUE(test::same_bits(g.seed_v, ref.seed_v));
    EXPECT_TRUE(test::same_bits(g.median_u, ref.median_u));
    EXPECT_TRUE(test::same_bits(g.median_v, ref.median_v));
    EXPECT_TRUE(test::same_bits(g.clean_u, ref.clean_u));
    EXPECT_TRUE(test::same_bits(g.clean_v, ref.clean_v));
}

const ReferenceCase kReference[] = {
    {"Radius1", 1, 0, 10, 140, 118, true, MaskFrom::BlueChannel, 1.0f},
    {"Radius2", 2, 0, 10, 140, 118, true, MaskFrom::BlueChannel, 1.0f},
    {"Radius5", 5, 20, 30, 100, 90, true, MaskFrom::BlueChannel, 1.0f},
    {"Radius8", 8, 0, 10, 140, 118, true, MaskFrom::BlueChannel, 1.0f},
    {"OverlapsThePassEdges", 3, -20, -4, 170, 140, true, MaskFrom::BlueChannel, 1.0f},
    {"Unpremultiplied", 2, 0, 10, 140, 118, false, MaskFrom::BlueChannel, 1.0f},
    {"SoftPixelsSeedAtLowLevel", 4, 0, 10, 140, 118, true, MaskFrom::Alpha, 0.6f},
    {"MaskFromNone", 2, 0, 10, 140, 118, true, MaskFrom::None, 1.0f},
    {"OneRow", 6, 10, 60, 130, 61, true, MaskFrom::BlueChannel, 1.0f},
};

INSTANTIATE_TEST_SUITE_P(GrainCleaner, AgainstReference, ::testing::ValuesIn(kReference),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velora
