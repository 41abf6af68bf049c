// The mipmapped lookup path allocates nothing; narrow with --gtest_filter='*MipLookupPath*'.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/shader.h"
#include "sampling/mip_chain.h"
#include "sampling/mip_lookup.h"
#include "support/allocation_count.h"
#include "support/test_image.h"

// Allocations are counted through the program's own allocation functions
// (tests/support/allocation_count.cpp).

namespace velora {
namespace {

using test::TestImage;

// Shading with a chain, every footprint regime (fall-back, one probe, blended
// levels, 16 probes, clamped to the chain, probes outside under Black) and
// every outside mode: not one allocation.
TEST(MipLookupPath, AllocatesNothing) {
    TestImage tex(32, 16, PixelDepth::Bits8);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) tex.set_argb(x, y, 1.0, (x ^ y) & 1, 0.5, 0.25);
    MipChain chain;
    chain.build(tex.texture());
    Texture t = tex.texture();
    t.mips = &chain;

    // A 6 x 6 pass that squeezes the texture into a corner, steeply along x.
    TestImage pass(6, 6, PixelDepth::Float32);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) pass.set_argb(x, y, 1.0, x * x / 25.0, y / 12.0, x == 0 ? 0.0 : 1.0);
    const UVSource source = pass.uv_source();

    const double footprints[][4] = {{0.5, 0, 0, 0.5}, {1.5, 0, 0, 1.5}, {3, 1, 1, 3},
                                    {64, 0, 0, 1},    {1e4, 0, 0, 1e4}, {0, 7, 2, 0}};
    int64_t before = test::allocations();
    float sink = 0.0f;
    for (Outside o : {Outside::Black, Outside::Repeat, Outside::Mirror, Outside::ExtendEdge}) {
        Settings s;
        s.filter = Filter::Mipmap;
        s.outside = o;
        for (int32_t n : {1, 3, 8}) {
            s.samples = n;
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 6; ++x) sink += shade_pixel(source, t, s, x, y).a;
        }
        for (const auto& f : footprints)
            for (double u = -0.2; u < 1.25; u += 0.3)
                sink += sample_texture_mip(t, s, u, 1.0 - u, f[0], f[1], f[2], f[3]).a;
    }
    EXPECT_EQ(test::allocations() - before, 0);
    EXPECT_GT(sink, 0.0f);

    // The counter itself works.
    before = test::allocations();
    MipChain other;
    other.build(tex.texture());
    EXPECT_GT(test::allocations() - before, 0);
}

}  // namespace
}  // namespace velora
