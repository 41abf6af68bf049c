// Memory for frame-sized buffers (pictures, channels, file samples), kept
// between the frames of a sequence. Every frame of a sequence asks for the
// same few sizes again; taking them from blocks the frame before gave back
// spares the system calls, the page faults and the cross-thread TLB flushes
// of mapping and unmapping them each frame, while the resident set stays
// that of the frames in flight. Small blocks go straight to the heap.
#pragma once

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace velora::minihost {

// Blocks of this many bytes and more are kept for reuse.
inline constexpr size_t kFrameBlockBytes = size_t{1} << 20;

// A block of at least `bytes` bytes, aligned for any scalar or SIMD type: a
// spare block of a fitting size when one is kept, else a fresh one. Throws
// std::bad_alloc.
void* frame_allocate(size_t bytes);
// Gives a block of frame_allocate back: kept as a spare while the spares stay
// within the limit, else freed.
void frame_release(void* block, size_t bytes) noexcept;

// How many bytes of spare blocks are kept at most (0, the default, keeps
// none: every block is freed when given back). Lowering it frees the spares
// beyond it at once.
void set_spare_frame_memory(size_t bytes);
size_t spare_frame_memory();
// The bytes of the spare blocks kept now.
size_t spare_frame_bytes();

// A standard allocator over frame_allocate.
template <typename T>
struct FrameAllocator {
    using value_type = T;
    FrameAllocator() noexcept = default;
    template <typename U>
    FrameAllocator(const FrameAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(frame_allocate(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { frame_release(p, n * sizeof(T)); }
    template <typename U>
    friend bool operator==(const FrameAllocator&, const FrameAllocator<U>&) noexcept {
        return true;
    }
};

// The same, whose growth leaves new elements unwritten: buffers that are
// about to be overwritten whole need not be zeroed first.
template <typename T>
struct UnwrittenAllocator : FrameAllocator<T> {
    template <typename U>
    struct rebind {
        using other = UnwrittenAllocator<U>;
    };
    UnwrittenAllocator() noexcept = default;
    template <typename U>
    UnwrittenAllocator(const UnwrittenAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Bytes of a picture or of a file's samples.
using UnwrittenBytes = std::vector<unsigned char, UnwrittenAllocator<unsigned char>>;
// The values of a channel.
using FrameFloats = std::vector<float, FrameAllocator<float>>;

}  // namespace velora::minihost
