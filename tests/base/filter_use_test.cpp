// What a render's filter does, and the partly covered test; narrow with --gtest_filter='*FilterUse*' (or
// PartlyCovered).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "base/filter_use.h"

namespace velora {
namespace {

constexpr auto kUnlisted = static_cast<OutputMode>(7);

struct FilterUseCase {
    const char* name;
    Filter filter;
    OutputMode output;
    bool has_chain;
    bool chain;
    Lookup lookup;
    bool maps_texture, edges_to_shader;
};

constexpr FilterUseCase kFilterUses[] = {
    {"nearest", Filter::Nearest, OutputMode::MappedTexture, true, false, Lookup::Direct, true, false},
    {"bilinear", Filter::Bilinear, OutputMode::MappedTexture, true, false, Lookup::Direct, true, false},
    {"mipmap", Filter::Mipmap, OutputMode::MappedTexture, true, true, Lookup::Mipmap, true, false},
    {"elliptical", Filter::Elliptical, OutputMode::MappedTexture, true, true, Lookup::Elliptical, true, true},
    // Without the chain the filtered lookups are the bilinear one, and no
    // pixel goes back to the pixel shader.
    {"mipmap_no_chain", Filter::Mipmap, OutputMode::MappedTexture, false, true, Lookup::Direct, true, false},
    {"elliptical_no_chain", Filter::Elliptical, OutputMode::MappedTexture, false, true, Lookup::Direct, true, false},
    // Outputs that are not the texture need no chain and shade no edge.
    {"clean_uv", Filter::Elliptical, OutputMode::CleanUV, true, false, Lookup::Elliptical, false, false},
    {"diagnostic_uv", Filter::Elliptical, OutputMode::DiagnosticUV, true, false, Lookup::Elliptical, false, false},
    {"diagnostic_mask", Filter::Mipmap, OutputMode::DiagnosticMask, true, false, Lookup::Mipmap, false, false},
    // An unlisted output is shaded as the mapped texture but builds no chain.
    {"unlisted_output", Filter::Elliptical, kUnlisted, false, false, Lookup::Direct, true, false},
    {"unlisted_output_with_chain", Filter::Elliptical, kUnlisted, true, false, Lookup::Elliptical, true, true},
};

class FilterUseTable : public ::testing::TestWithParam<FilterUseCase> {};

TEST_P(FilterUseTable, Decides) {
    const FilterUseCase& c = GetParam();
    Settings s;
    s.filter = c.filter;
    s.output = c.output;
    const FilterUse u = filter_use(s, c.has_chain);
    EXPECT_EQ(u.chain, c.chain);
    EXPECT_EQ(u.lookup, c.lookup);
    EXPECT_EQ(u.maps_texture, c.maps_texture);
    EXPECT_EQ(u.edges_to_shader, c.edges_to_shader);
}

INSTANTIATE_TEST_SUITE_P(FilterUse, FilterUseTable, ::testing::ValuesIn(kFilterUses),
                         [](const auto& info) { return std::string(info.param.name); });

// Seam pixels go to the pixel shader with the elliptical lookup at one
// sample, the texture mapped and the setting on; nowhere else.
TEST(FilterUse, SeamsToShader) {
    const struct {
        const char* name;
        Filter filter;
        int32_t samples;
        bool seams, has_chain;
        OutputMode output;
        bool to_shader;
    } cases[] = {
        {"elliptical_one_sample", Filter::Elliptical, 1, true, true, OutputMode::MappedTexture, true},
        {"unlisted_output", Filter::Elliptical, 1, true, true, kUnlisted, true},
        {"setting_off", Filter::Elliptical, 1, false, true, OutputMode::MappedTexture, false},
        {"supersampled", Filter::Elliptical, 2, true, true, OutputMode::MappedTexture, false},
        {"no_chain", Filter::Elliptical, 1, true, false, OutputMode::MappedTexture, false},
        {"mipmap", Filter::Mipmap, 1, true, true, OutputMode::MappedTexture, false},
        {"bilinear", Filter::Bilinear, 1, true, true, OutputMode::MappedTexture, false},
        {"clean_uv", Filter::Elliptical, 1, true, true, OutputMode::CleanUV, false},
    };
    for (const auto& c : cases) {
        Settings s;
        s.filter = c.filter;
        s.samples = c.samples;
        s.seams = c.seams;
        s.output = c.output;
        EXPECT_EQ(filter_use(s, c.has_chain).seams_to_shader, c.to_shader) << c.name;
    }
}

struct CoveredCase {
    const char* name;
    float mask, level;
    bool partly;
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

constexpr CoveredCase kCovered[] = {
    {"half", 0.5f, 1.0f, true},
    {"just_below_level", 0.999f, 1.0f, true},
    {"at_level", 1.0f, 1.0f, false},
    {"above_level", 2.0f, 1.0f, false},
    {"zero", 0.0f, 1.0f, false},
    {"negative", -0.5f, 1.0f, false},
    {"nan", kNaN, 1.0f, false},
    {"infinite", kInf, 1.0f, false},
    {"half_of_low_level", 0.25f, 0.5f, true},
    {"at_low_level", 0.5f, 0.5f, false},
    {"at_level_floor", 1e-7f, 1e-6f, true},
};

class PartlyCovered : public ::testing::TestWithParam<CoveredCase> {};

TEST_P(PartlyCovered, Decides) {
    const CoveredCase& c = GetParam();
    EXPECT_EQ(partly_covered(c.mask, c.level), c.partly);
    // Partly covered is a coverage below 1 of a pixel that shows.
    if (c.mask > 0.0f) {
        EXPECT_EQ(screen_coverage(c.mask, c.level) < 1.0f, c.partly);
    }
}

INSTANTIATE_TEST_SUITE_P(Masks, PartlyCovered, ::testing::ValuesIn(kCovered),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velora
