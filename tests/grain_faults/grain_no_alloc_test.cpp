// The three passes allocate nothing at all, counted by replacing the global
// allocation functions in this program.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "grain/grain_cleaner.h"
#include "grain/uv_pass.h"

namespace {
thread_local int64_t g_allocations = 0;

void* counted(std::size_t n) {
    ++g_allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace velora {
namespace {

TEST(GrainPasses, AllocateNothing) {
    const test::UVPass pass = test::grainy_pass();
    for (const int32_t radius : {1, 8}) {
        GrainCleaner g;
        g.prepare(pass.source(), Settings{}, radius, -10, 0, 150, 130);
        const int64_t before = g_allocations;
        for (int32_t r = 0; r < g.seed_height; ++r) g.seed_row(r);
        for (int32_t r = 0; r < g.median_height; ++r) g.median_row(r);
        for (int32_t r = 0; r < g.height; ++r) g.fit_row(r);
        EXPECT_EQ(g_allocations, before) << "radius " << radius;
        EXPECT_NE(g.clean_u[70 * 160 + 80], 0.0f);
    }
}

}  // namespace
}  // namespace velora
