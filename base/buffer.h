// The growable arrays that own the render's large buffers (mip levels, the
// grain cleaner's grids). They are std::vector with an allocator that, in the
// fault-injection build only (VELORA_ALLOCATION_FAULTS), can be told to fail
// the n-th allocation on the calling thread, so tests can prove that every
// out-of-memory path frees what it holds. In the production build the
// allocator is std::allocator in all but name and has no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace velora::detail {

#ifdef VELORA_ALLOCATION_FAULTS
// Allocations through Allocator on this thread before the failing one: 0 means
// never fail; n > 0 makes the n-th allocation from now throw std::bad_alloc.
struct AllocationFaults {
    static inline thread_local int64_t fail_at = 0;
    static inline thread_local int64_t count = 0;  // allocations made since the last arm()
    static void arm(int64_t n) {
        fail_at = n;
        count = 0;
    }
};
#endif

template <typename T>
struct Allocator {
    using value_type = T;
    Allocator() noexcept = default;
    template <typename U>
    Allocator(const Allocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
#ifdef VELORA_ALLOCATION_FAULTS
        if (++AllocationFaults::count == AllocationFaults::fail_at) throw std::bad_alloc();
#endif
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>().deallocate(p, n); }

    template <typename U>
    bool operator==(const Allocator<U>&) const noexcept {
        return true;
    }
};

template <typename T>
using Buffer = std::vector<T, Allocator<T>>;

// The same allocator, except that growing an array leaves new elements of a
// trivial type uninitialised instead of zeroing them: for arrays whose every
// element is written before it is read, where zeroing would be a serial pass
// over megabytes (and the first touch of every page) before the parallel
// fill.
template <typename T>
struct UninitAllocator : Allocator<T> {
    using value_type = T;
    UninitAllocator() noexcept = default;
    template <typename U>
    UninitAllocator(const UninitAllocator<U>&) noexcept {}

    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// An array whose new elements are left uninitialised (see UninitAllocator).
template <typename T>
using UninitBuffer = std::vector<T, UninitAllocator<T>>;

}  // namespace velora::detail
