/*
 * Routes plain and array operator new through one counting malloc wrapper, with deletes that free
 * to match; tests compare the per-thread count before and after a code path.
 */
#include "support/allocation_count.h"

#include <cstdlib>
#include <new>

namespace {

thread_local int64_t g_allocations = 0;

void* counted(std::size_t n) {
    ++g_allocations;
    // malloc(0) may return null, which would read as failure.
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

namespace velora::test {

int64_t allocations() { return g_allocations; }

}  // namespace velora::test
