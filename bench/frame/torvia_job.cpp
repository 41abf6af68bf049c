// The Kesto Torvia side: whole frames rendered by the module as a host runs
// it (minihost loads it with dlopen, sends pre-render and smart render, and
// runs the rows on its pool), and the mip chain build timed on its own.
#include <algorithm>
#include <cstring>

#include "bench/frame/jobs.h"

#ifdef VELORA_BENCH_MINIHOST
#include "minihost/minihost.h"
#endif

#if __has_include("sampling/mip_chain.h")
// Defined only when the compiler finds the header on its include path; it decides which of the two
// make_mip_build definitions below is built, so callers link either way.
#define VELORA_BENCH_MIPCHAIN 1
#include "sampling/mip_chain.h"
#endif

namespace velora::bench {

#ifdef VELORA_BENCH_MINIHOST
namespace {

namespace mh = velora::minihost;

// Two depths only: whatever is not Bits8 becomes Float32. card_image picks its source array by the
// same test, so the bytes it copies match the depth of the image it makes.
mh::Depth host_depth(Depth d) { return d == Depth::Bits8 ? mh::Depth::Bits8 : mh::Depth::Float32; }

// The card's stored numbers as a host image at the frame's depth.
mh::Image card_image(const TestCard& card, Depth depth) {
    mh::Image img(card.width, card.height, host_depth(depth));
    // One row serves as both copy length and source stride, so a host pixel must be as large as
    // the card's four channels: 1920 pixels take 7680 bytes at 8 bits and 30720 in float.
    const size_t row = static_cast<size_t>(card.width) * img.pixel_bytes();
    const unsigned char* src =
        depth == Depth::Bits8 ? card.argb8.data() : reinterpret_cast<const unsigned char*>(card.argb32.data());
    // The card's rows are packed, but each destination row is looked up through pixel(), so
    // nothing is assumed about the image's own stride.
    for (int32_t y = 0; y < card.height; ++y) std::memcpy(img.pixel(0, y), src + row * y, row);
    return img;
}

// The input layer as an EXR of the pass loads: its own channels R, G, B, A
// hold the float pass, and its pixels the same values at the frame's depth.
mh::Layer pass_layer(const UVPass& pass, Depth depth) {
    mh::Image image(pass.width, pass.height, host_depth(depth));
    const double white = mh::white(image.depth());
    for (int32_t y = 0; y < pass.height; ++y) {
        for (int32_t x = 0; x < pass.width; ++x) {
            const size_t i = pass.index(x, y);
            // Alpha goes first, then R, G, B. U and V already carry the coverage, so they are only
            // scaled: with a white of 255, a stored 0.4 goes in as 102.
            image.set_pixel(x, y, pass.mask[i] * white, pass.u[i] * white, pass.v[i] * white, pass.mask[i] * white);
        }
    }
    mh::Layer layer(std::move(image));
    // Must stay in step with `names`. The mask appears twice because it serves as both blue and
    // alpha, and each channel gets its own copy.
    const std::vector<float>* planes[4] = {&pass.u, &pass.v, &pass.mask, &pass.mask};
    const char* names[4] = {"R", "G", "B", "A"};
    for (int k = 0; k < 4; ++k) {
        mh::Channel c = mh::Channel::make(names[k], pass.width, pass.height);
        c.values.assign(planes[k]->begin(), planes[k]->end());
        layer.channels.push_back(std::move(c));
    }
    return layer;
}

class TorviaFrame final : public FrameJob {
public:
    std::string prepare(const std::string& module_path, const UVPass& pass, const TestCard& card,
                        const FrameConfig& config) {
        std::string why = host_.open(module_path);
        if (!why.empty()) return why;
        const char* filter = config.method == Method::Nearest                                      ? "Nearest"
                             : config.method == Method::Mipmap || config.method == Method::Mipmap3 ? "Mipmap"
                             : config.method == Method::Elliptical                                 ? "Elliptical"
                                                                                                   : "Bilinear";
        const char* samples = config.method == Method::Supersample3 || config.method == Method::Mipmap3 ? "3x3" : "1";
        struct Choice {
            const char* name;
            const char* value;
        };
        for (const Choice& c : {Choice{"UV source", "EXR channels (R, G, B)"}, Choice{"Filter", filter},
                                Choice{"Samples per pixel", samples},
                                Choice{"Outside the texture", repeats(config) ? "Repeat" : "Black"}}) {
            if (host_.set_choice(host_.find_param(c.name), c.value) != 0)
                return std::string("cannot set ") + c.name + " to " + c.value;
        }
        // A pass stored shrunk into 0..1 takes the range that stretches it
        // back over its many repeats.
        if (pass.uv_scale != 1.0 &&
            (host_.set_value("U max", 1.0 / pass.uv_scale) != 0 || host_.set_value("V max", 1.0 / pass.uv_scale) != 0))
            return "cannot set the UV range";
        if (host_.set_value("Clean UV grain", config.clean_grain ? 1 : 0) != 0 ||
            host_.set_value("Grain radius", 2) != 0)
            return "cannot set the grain cleaner";
        const int32_t texture = host_.find_param("Texture layer");
        if (texture < 0) return "the module declares no texture layer";
        host_.set_layer(0, pass_layer(pass, config.depth));
        host_.set_layer(texture, mh::Layer{card_image(card, config.depth), {}});
        request_.depth = host_depth(config.depth);
        return {};
    }

    void set_threads(unsigned threads) override { host_.set_threads(static_cast<int>(threads)); }

    std::string run() override {
        mh::FrameResult r = host_.render(request_);
        if (r.error != 0) return "the effect returned error " + std::to_string(r.error) + " " + r.message;
        // Checked until one frame passes, so later runs skip the scan. The loop stops at the first
        // row with a nonzero byte in any channel, so opaque black counts as rendered. It has to
        // come before the output is moved away below.
        if (!checked_) {
            // A frame of nothing but zeros means smart render did not render:
            // timing it would time an empty command.
            const mh::Image& out = r.output;
            bool any = false;
            for (int32_t y = 0; y < out.height() && !any; ++y) {
                const unsigned char* p = out.pixel(0, y);
                any = std::any_of(p, p + static_cast<size_t>(out.width()) * out.pixel_bytes(),
                                  [](unsigned char b) { return b != 0; });
            }
            if (!any) return "smart render wrote no pixels";
            checked_ = true;
        }
        // As a host's buffer pool does, the next frame writes into this one.
        host_.recycle(std::move(r.output));
        return {};
    }

private:
    mh::Host host_;
    mh::FrameRequest request_;
    bool checked_ = false;
};

}  // namespace

// On failure returns null with the reason in `why`; on success `why` is cleared. The layers hold
// copies, so the job does not refer to `pass` or `card` afterwards.
std::unique_ptr<FrameJob> make_torvia_frame(const std::string& module_path, const UVPass& pass, const TestCard& card,
                                            const FrameConfig& config, std::string& why) {
    auto job = std::make_unique<TorviaFrame>();
    why = job->prepare(module_path, pass, card, config);
    if (!why.empty()) return nullptr;
    return job;
}

#else

std::unique_ptr<FrameJob> make_torvia_frame(const std::string&, const UVPass&, const TestCard&, const FrameConfig&,
                                            std::string& why) {
    why = "built without minihost";
    return nullptr;
}

#endif

#ifdef VELORA_BENCH_MIPCHAIN
namespace {

// Unlike TorviaFrame it copies no pixels: the texture points into the card's own array, so the
// card must outlive the job and its vectors must not be resized meanwhile.
class MipBuild final : public FrameJob {
public:
    MipBuild(const TestCard& card, Depth depth) {
        texture_.data =
            depth == Depth::Bits8 ? card.argb8.data() : reinterpret_cast<const unsigned char*>(card.argb32.data());
        texture_.depth = depth == Depth::Bits8 ? PixelDepth::Bits8 : PixelDepth::Float32;
        // Widened to 64 bits before multiplying. Rows are packed: a 1920-pixel card gives 1920 x 4
        // x 1 = 7680 bytes at 8 bits.
        texture_.row_bytes = static_cast<int64_t>(card.width) * 4 * channel_size(texture_.depth);
        texture_.width = card.width;
        texture_.height = card.height;
        texture_.extent_x = card.width;
        texture_.extent_y = card.height;
    }
    // The count is ignored, since build() is handed nothing but the texture.
    void set_threads(unsigned) override {}
    std::string run() override {
        chain_.build(texture_);
        return {};
    }

private:
    Texture texture_;
    MipChain chain_;
};

}  // namespace

// Leaves `why` untouched, so a caller should test the returned pointer rather than the string.
std::unique_ptr<FrameJob> make_mip_build(const TestCard& card, Depth depth, std::string&) {
    return std::make_unique<MipBuild>(card, depth);
}

#else

std::unique_ptr<FrameJob> make_mip_build(const TestCard&, Depth, std::string& why) {
    why = "no mip chain in this tree";
    return nullptr;
}

#endif

}  // namespace velora::bench
