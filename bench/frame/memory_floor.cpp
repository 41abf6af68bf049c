// The memory floor and the byte counts it is sized by.
#include <algorithm>
#include <cstring>
#include <memory>

#include "bench/frame/jobs.h"
#include "minihost/thread_pool.h"

namespace velora::bench {
namespace {

// Chunks large enough that handing them out costs nothing next to moving
// them, small enough to balance over 15 threads on a 1080p frame.
constexpr size_t kChunk = size_t{1} << 20;

struct Piece {
    const unsigned char* data;
    size_t size;
};

std::vector<Piece> chunked(const std::vector<ByteSpan>& spans) {
    std::vector<Piece> out;
    for (const ByteSpan& s : spans)
        for (size_t at = 0; at < s.size; at += kChunk) out.push_back({s.data + at, std::min(kChunk, s.size - at)});
    return out;
}

// Reads every byte; the folded word is kept so the reads cannot be dropped.
uint64_t fold(const unsigned char* p, size_t n) {
    uint64_t acc = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        acc ^= w;
    }
    for (; i < n; ++i) acc ^= p[i];
    return acc;
}

class MemoryFloor final : public FrameJob {
public:
    MemoryFloor(std::vector<ByteSpan> reads, size_t write_bytes)
        : reads_(chunked(reads)), target_(write_bytes, 0), pool_(std::make_unique<minihost::ThreadPool>(1)) {
        writes_ = chunked({{target_.data(), target_.size()}});
        sinks_.assign(std::max(reads_.size(), writes_.size()), 0);
    }

    // The pool's threads are made here, outside the timed runs, as minihost's,
    // OpenCV's and OpenImageIO's are made before theirs.
    void set_threads(unsigned threads) override {
        if (static_cast<unsigned>(pool_->threads()) != threads)
            pool_ = std::make_unique<minihost::ThreadPool>(static_cast<int>(threads));
    }

    std::string run() override {
        const size_t tasks = std::max(reads_.size(), writes_.size());
        pool_->run(static_cast<int32_t>(tasks), [this](int32_t, int32_t task) {
            const auto i = static_cast<size_t>(task);
            const Piece r = i < reads_.size() ? reads_[i] : Piece{nullptr, 0};
            const Piece w = i < writes_.size() ? writes_[i] : Piece{nullptr, 0};
            unsigned char* out = const_cast<unsigned char*>(w.data);
            const size_t both = std::min(r.size, w.size);
            if (both) std::memcpy(out, r.data, both);
            uint64_t acc = 0;
            if (r.size > both) acc = fold(r.data + both, r.size - both);
            if (w.size > both) std::memset(out + both, static_cast<int>(acc & 0x7f), w.size - both);
            sinks_[i] = acc;
            return 0;
        });
        return {};
    }

private:
    std::vector<Piece> reads_;
    std::vector<unsigned char> target_;  // touched once here, so no page is first faulted in a run
    std::vector<Piece> writes_;
    std::vector<uint64_t> sinks_;
    std::unique_ptr<minihost::ThreadPool> pool_;
};

}  // namespace

std::unique_ptr<FrameJob> make_memory_floor(std::vector<ByteSpan> reads, size_t write_bytes) {
    return std::make_unique<MemoryFloor>(std::move(reads), write_bytes);
}

size_t mip_level_bytes(int32_t width, int32_t height) {
    size_t bytes = 0;
    int64_t w = std::max(width, 0), h = std::max(height, 0);
    if (w <= 1 && h <= 1) return 0;
    do {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        bytes += static_cast<size_t>(w * h) * 16;
    } while (w > 1 || h > 1);
    return bytes;
}

size_t texture_bytes(const TestCard& card, Depth depth) { return frame_bytes(card.width, card.height, depth); }

size_t frame_bytes(int32_t width, int32_t height, Depth depth) {
    return static_cast<size_t>(std::max(width, 0)) * std::max(height, 0) * (depth == Depth::Bits8 ? 4 : 16);
}

}  // namespace velora::bench
