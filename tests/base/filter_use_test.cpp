// What a render's filter does, and the partly covered test; narrow with --gtest_filter='*FilterUse*'.
#include <gtest/gtest.h>

#include <limits>

#include "base/filter_use.h"

namespace velora {
namespace {

Settings with(Filter f, OutputMode o) {
    Settings s;
    s.filter = f;
    s.output = o;
    return s;
}

TEST(FilterUse, EachFilterAndOutput) {
    const auto unlisted = static_cast<OutputMode>(7);
    struct Case {
        Filter filter;
        OutputMode output;
        bool has_chain;
        bool chain;
        Lookup lookup;
        bool maps_texture, edges_to_shader;
    };
    const Case cases[] = {
        {Filter::Nearest, OutputMode::MappedTexture, true, false, Lookup::Direct, true, false},
        {Filter::Bilinear, OutputMode::MappedTexture, true, false, Lookup::Direct, true, false},
        {Filter::Mipmap, OutputMode::MappedTexture, true, true, Lookup::Mipmap, true, false},
        {Filter::Elliptical, OutputMode::MappedTexture, true, true, Lookup::Elliptical, true, true},
        // Without the chain the filtered lookups are the bilinear one, and
        // no pixel goes back to the pixel shader.
        {Filter::Mipmap, OutputMode::MappedTexture, false, true, Lookup::Direct, true, false},
        {Filter::Elliptical, OutputMode::MappedTexture, false, true, Lookup::Direct, true, false},
        // Outputs that are not the texture need no chain and shade no edge.
        {Filter::Elliptical, OutputMode::CleanUV, true, false, Lookup::Elliptical, false, false},
        {Filter::Elliptical, OutputMode::DiagnosticUV, true, false, Lookup::Elliptical, false, false},
        {Filter::Mipmap, OutputMode::DiagnosticMask, true, false, Lookup::Mipmap, false, false},
        // An unlisted output is shaded as the mapped texture but builds no
        // chain.
        {Filter::Elliptical, unlisted, false, false, Lookup::Direct, true, false},
        {Filter::Elliptical, unlisted, true, false, Lookup::Elliptical, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "filter " << static_cast<int>(c.filter) << " output "
                                        << static_cast<int>(c.output) << " chain " << c.has_chain);
        const FilterUse u = filter_use(with(c.filter, c.output), c.has_chain);
        EXPECT_EQ(u.chain, c.chain);
        EXPECT_EQ(u.lookup, c.lookup);
        EXPECT_EQ(u.maps_texture, c.maps_texture);
        EXPECT_EQ(u.edges_to_shader, c.edges_to_shader);
    }
}

TEST(FilterUse, PartlyCovered) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        float mask, level;
        bool partly;
    };
    const Case cases[] = {
        {0.5f, 1.0f, true},  {0.999f, 1.0f, true}, {1.0f, 1.0f, false},  {2.0f, 1.0f, false},
        {0.0f, 1.0f, false}, {-0.5f, 1.0f, false}, {kNaN, 1.0f, false},  {kInf, 1.0f, false},
        {0.25f, 0.5f, true}, {0.5f, 0.5f, false},  {1e-7f, 1e-6f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << c.mask << " level " << c.level);
        EXPECT_EQ(partly_covered(c.mask, c.level), c.partly);
    }
    EXPECT_EQ(screen_coverage(0.25f, 0.5f), 0.5f);
    EXPECT_EQ(screen_coverage(3.0f, 0.5f), 1.0f);
}

}  // namespace
}  // namespace velora
