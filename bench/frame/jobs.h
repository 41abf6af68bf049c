// The timed units of the frame benchmark: one job renders (or copies) one
// whole frame per run. Kesto Torvia through minihost, the OpenCV and
// OpenImageIO peers doing the same work on the same inputs, and the memory
// floor all share this shape, so the harness times them alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/frame/scene.h"

namespace velora::bench {

enum class Depth { Bits8, Float32 };

// What the effect is asked to compute, and so what a peer must match.
enum class Method {
    Bilinear,      // samples 1, filter Bilinear
    Nearest,       // samples 1, filter Nearest
    Supersample3,  // the defaults: 3 x 3 samples, filter Bilinear
    Mipmap,        // samples 1, filter Mipmap
    Elliptical,    // samples 1, filter Elliptical
    Mipmap3,       // 3 x 3 samples, filter Mipmap (no peer: beside Elliptical)
};

// V up, mask level 1 and no fine-tune (the effect's defaults) hold for
// every configuration; outside Black on the bench screen, Repeat on every
// other view (scene.h); the UV range 0..1, or 0 to 1 / uv_scale for a pass
// stored shrunk. The peers build their coordinates by the same rules.
struct FrameConfig {
    Method method = Method::Bilinear;
    Depth depth = Depth::Float32;
    bool clean_grain = false;  // "Clean UV grain" on, "Grain radius" 2
    View view = View::Bench;   // the pass
};

// Whether a configuration's texture repeats outside 0..1.
inline bool repeats(const FrameConfig& c) { return c.view != View::Bench; }

class FrameJob {
public:
    virtual ~FrameJob() = default;
    // Threads for the following runs (the library's own thread setting).
    virtual void set_threads(unsigned threads) = 0;
    // One frame; "" on success, else what went wrong (the row shows n/a).
    virtual std::string run() = 0;
};

// A span of memory the memory floor reads or writes.
struct ByteSpan {
    const unsigned char* data = nullptr;
    size_t size = 0;
};

// The floor: one read of every byte in `reads` and one write of `write_bytes`
// bytes (into a buffer of its own), spread over the threads in chunks, as a
// copy from the reads into the writes with the surplus of either side read
// or written alone.
std::unique_ptr<FrameJob> make_memory_floor(std::vector<ByteSpan> reads, size_t write_bytes);

// Bytes of the levels MipChain::build stores for a width x height grid: every
// halving, rounded up, down to 1 x 1, at four floats per texel.
size_t mip_level_bytes(int32_t width, int32_t height);

// The texture's bytes at a depth, and an output frame's.
size_t texture_bytes(const TestCard& card, Depth depth);
size_t frame_bytes(int32_t width, int32_t height, Depth depth);

// The peers; each returns null (with `why` set) where its library was not
// built in.
std::unique_ptr<FrameJob> make_opencv_peer(const UVPass& pass, const TestCard& card, const FrameConfig& config,
                                           std::string& why);
std::unique_ptr<FrameJob> make_oiio_peer(const UVPass& pass, const TestCard& card, const FrameConfig& config,
                                         std::string& why);

// Kesto Torvia: the module loaded by minihost as a host would, one frame per
// run through pre-render and smart render on minihost's pool.
std::unique_ptr<FrameJob> make_torvia_frame(const std::string& module_path, const UVPass& pass, const TestCard& card,
                                            const FrameConfig& config, std::string& why);

// The mip chain build over the texture at a depth (one thread: the effect
// builds it on the render thread).
std::unique_ptr<FrameJob> make_mip_build(const TestCard& card, Depth depth, std::string& why);

}  // namespace velora::bench
