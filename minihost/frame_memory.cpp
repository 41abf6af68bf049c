#include "minihost/frame_memory.h"

#include <mutex>

namespace velora::minihost {
namespace {

// Aligned for the widest vector loads of the pixel code.
constexpr std::align_val_t kAlignment{64};

struct Spares {
    std::mutex mutex;
    size_t limit = 0;
    size_t bytes = 0;
    // Oldest first; a sequence's sizes repeat, so a block fits a request of
    // exactly its own size.
    std::vector<std::pair<void*, size_t>> blocks;

    // Frees the oldest spares until at most `keep` bytes remain; the caller
    // holds the lock.
    void shrink_to(size_t keep) {
        size_t drop = 0;
        while (drop < blocks.size() && bytes > keep) {
            bytes -= blocks[drop].second;
            ::operator delete(blocks[drop].first, kAlignment);
            ++drop;
        }
        blocks.erase(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(drop));
    }
};

Spares& spares() {
    // Never destroyed: blocks may come back from static objects' destructors.
    static Spares* s = new Spares;
    return *s;
}

}  // namespace

void* frame_allocate(size_t bytes) {
    if (bytes >= kFrameBlockBytes) {
        Spares& s = spares();
        std::lock_guard lock(s.mutex);
        for (size_t i = s.blocks.size(); i-- > 0;)
            if (s.blocks[i].second == bytes) {
                void* block = s.blocks[i].first;
                s.blocks.erase(s.blocks.begin() + static_cast<std::ptrdiff_t>(i));
                s.bytes -= bytes;
                return block;
            }
    }
    return ::operator new(bytes == 0 ? 1 : bytes, kAlignment);
}

void frame_release(void* block, size_t bytes) noexcept {
    if (!block) return;
    if (bytes >= kFrameBlockBytes) {
        Spares& s = spares();
        std::lock_guard lock(s.mutex);
        if (bytes <= s.limit) {
            try {
                s.blocks.emplace_back(block, bytes);
                s.bytes += bytes;
                s.shrink_to(s.limit);
                return;
            } catch (...) {
                // No room to note the spare: free the block instead.
            }
        }
    }
    ::operator delete(block, kAlignment);
}

void set_spare_frame_memory(size_t bytes) {
    Spares& s = spares();
    std::lock_guard lock(s.mutex);
    s.limit = bytes;
    s.shrink_to(bytes);
}

size_t spare_frame_memory() {
    Spares& s = spares();
    std::lock_guard lock(s.mutex);
    return s.limit;
}

size_t spare_frame_bytes() {
    Spares& s = spares();
    std::lock_guard lock(s.mutex);
    return s.bytes;
}

}  // namespace velora::minihost
