// The OpenImageIO peer of "Mipmap": TextureSystem::texture() per output
// pixel on a tiled, mipmapped copy of the texture, black or periodic
// outside it as the configuration's outside mode is (made in memory with
// ImageBufAlgo::make_texture into a temporary .tx file before timing), with
// anisotropic filtering of at most 16 probes, bilinear within a level and
// blended between two levels. Its derivatives are the effect's footprint:
// finite differences of the texel position to the neighbouring UV-pass
// pixels, of two usable neighbours the one giving the smaller step, and none
// from a neighbour whose mask is below half coverage.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <unistd.h>

#include "bench/frame/jobs.h"

#ifdef VELORA_BENCH_OIIO
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/parallel.h>
#include <OpenImageIO/texture.h>
#endif

namespace velora::bench {

#ifdef VELORA_BENCH_OIIO
namespace {

constexpr int64_t kRowsPerTask = 4;

class OiioPeer final : public FrameJob {
public:
    OiioPeer(const UVPass& pass, const TestCard& card, Depth depth, bool repeat)
        : pass_(pass), depth_(depth), repeat_(repeat) {
        tex_w_ = card.width;
        tex_h_ = card.height;
        pos_.assign(static_cast<size_t>(pass.width) * pass.height * 2, 0.0f);
        probe_ok_.assign(static_cast<size_t>(pass.width) * pass.height, 0);
        rgba_.assign(static_cast<size_t>(pass.width) * pass.height * 4, 0.0f);
        if (depth == Depth::Bits8) rgba8_.assign(rgba_.size(), 0);
    }

    ~OiioPeer() override {
        if (ts_) OIIO::TextureSystem::destroy(ts_);
        if (!path_.empty()) std::filesystem::remove(path_);
    }

    std::string prepare(const TestCard& card) {
        // OpenImageIO keeps channels in R, G, B, A order; the card is stored
        // A, R, G, B as host pixels are.
        const OIIO::TypeDesc type = depth_ == Depth::Bits8 ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::FLOAT;
        OIIO::ImageSpec spec(card.width, card.height, 4, type);
        spec.alpha_channel = 3;
        OIIO::ImageBuf src(spec);
        const size_t n = static_cast<size_t>(card.width) * card.height;
        if (depth_ == Depth::Bits8) {
            auto* p = static_cast<uint8_t*>(src.localpixels());
            for (size_t i = 0; i < n; ++i)
                for (int c = 0; c < 4; ++c) p[i * 4 + c] = card.argb8[i * 4 + (c + 1) % 4];
        } else {
            auto* p = static_cast<float*>(src.localpixels());
            for (size_t i = 0; i < n; ++i)
                for (int c = 0; c < 4; ++c) p[i * 4 + c] = card.argb32[i * 4 + (c + 1) % 4];
        }
        path_ = (std::filesystem::temp_directory_path() /
                 ("torvia-bench-" + std::to_string(::getpid()) + (depth_ == Depth::Bits8 ? "-8" : "-32") + ".tx"))
                    .string();
        OIIO::ImageSpec config;
        config.set_format(type);
        config.tile_width = config.tile_height = 64;
        if (!OIIO::ImageBufAlgo::make_texture(OIIO::ImageBufAlgo::MakeTxTexture, src, path_, config))
            return "make_texture failed: " + OIIO::geterror();
        ts_ = OIIO::TextureSystem::create(false);
        ts_->attribute("max_memory_MB", 4096.0f);
        handle_ = ts_->get_texture_handle(OIIO::ustring(path_));
        if (!handle_ || !ts_->good(handle_)) return "the texture system cannot open " + path_;
        opt_.mipmode = OIIO::TextureOpt::MipModeAniso;
        opt_.interpmode = OIIO::TextureOpt::InterpBilinear;
        opt_.anisotropic = 16;
        opt_.swrap = opt_.twrap = repeat_ ? OIIO::TextureOpt::WrapPeriodic : OIIO::TextureOpt::WrapBlack;
        return {};
    }

    void set_threads(unsigned threads) override {
        threads_ = static_cast<int>(std::max(1u, threads));
        OIIO::attribute("threads", threads_);
    }

    std::string run() override {
        const int32_t w = pass_.width, h = pass_.height;
        const OIIO::paropt par(threads_, OIIO::paropt::SplitDir::Y, 1);
        // Texel positions of every pixel by the effect's centre-UV rule, and
        // whether a pixel may serve as a footprint neighbour.
        // Rows go out a few at a time: the screen fills some rows and misses
        // others, so equal bands per thread would leave threads idle.
        OIIO::parallel_for_chunked(
            int64_t{0}, int64_t{h}, kRowsPerTask,
            [&](int64_t y0, int64_t y1) {
                for (int64_t y = y0; y < y1; ++y)
                    for (int32_t x = 0; x < w; ++x) {
                        const size_t i = pass_.index(x, static_cast<int32_t>(y));
                        const float m = pass_.mask[i];
                        const float inv = 1.0f / std::max(m, 0.0001f);
                        const float uc = std::clamp(pass_.u[i] * inv, -0.25f, 1.25f);
                        const float vc = std::clamp(pass_.v[i] * inv, -0.25f, 1.25f);
                        // The UV range 0 to 1 / uv_scale stretches a shrunk
                        // pass back over its repeats.
                        const double k = pass_.uv_scale;
                        pos_[2 * i] = static_cast<float>(uc * k * static_cast<double>(tex_w_));
                        pos_[2 * i + 1] = static_cast<float>((1.0 - vc * k) * static_cast<double>(tex_h_));
                        probe_ok_[i] = m >= 0.5f;
                    }
            },
            par);
        std::atomic<bool> ok{true};
        OIIO::parallel_for_chunked(
            int64_t{0}, int64_t{h}, kRowsPerTask,
            [&](int64_t y0, int64_t y1) {
                OIIO::TextureSystem::Perthread* thread = ts_->get_perthread_info();
                // texture() takes its options by mutable reference: one copy
                // per task, so threads share no written memory.
                OIIO::TextureOpt opt = opt_;
                for (int64_t yy = y0; yy < y1; ++yy) {
                    const int32_t y = static_cast<int32_t>(yy);
                    float* out = rgba_.data() + static_cast<size_t>(y) * w * 4;
                    for (int32_t x = 0; x < w; ++x, out += 4) {
                        const size_t i = pass_.index(x, y);
                        if (!(pass_.mask[i] > 0.0f)) {
                            out[0] = out[1] = out[2] = out[3] = 0.0f;
                            continue;
                        }
                        float dx[2] = {0, 0}, dy[2] = {0, 0};
                        if (probe_ok_[i]) {
                            difference(x, y, 1, 0, dx);
                            difference(x, y, 0, 1, dy);
                        }
                        const float s = pos_[2 * i] / tex_w_, t = pos_[2 * i + 1] / tex_h_;
                        if (!ts_->texture(handle_, thread, opt, s, t, dx[0] / tex_w_, dx[1] / tex_h_, dy[0] / tex_w_,
                                          dy[1] / tex_h_, 4, out))
                            ok.store(false, std::memory_order_relaxed);
                    }
                    if (depth_ == Depth::Bits8) {
                        const float* src = rgba_.data() + static_cast<size_t>(y) * w * 4;
                        uint8_t* dst = rgba8_.data() + static_cast<size_t>(y) * w * 4;
                        for (int32_t k = 0; k < w * 4; ++k)
                            dst[k] = static_cast<uint8_t>(std::clamp(src[k], 0.0f, 1.0f) * 255.0f + 0.5f);
                    }
                }
            },
            par);
        return ok ? std::string() : "texture() failed: " + ts_->geterror();
    }

private:
    // The footprint step along (ax, ay) at pixel (x, y), in texels: forward
    // or backward difference, the shorter when both neighbours are usable.
    void difference(int32_t x, int32_t y, int32_t ax, int32_t ay, float d[2]) const {
        const size_t c = pass_.index(x, y);
        const int32_t fx = x + ax, fy = y + ay, bx = x - ax, by = y - ay;
        const bool f_ok = fx < pass_.width && fy < pass_.height && probe_ok_[pass_.index(fx, fy)];
        const bool b_ok = bx >= 0 && by >= 0 && probe_ok_[pass_.index(bx, by)];
        float f[2] = {0, 0}, b[2] = {0, 0};
        if (f_ok) {
            const size_t i = pass_.index(fx, fy);
            f[0] = pos_[2 * i] - pos_[2 * c];
            f[1] = pos_[2 * i + 1] - pos_[2 * c + 1];
        }
        if (b_ok) {
            const size_t i = pass_.index(bx, by);
            b[0] = pos_[2 * c] - pos_[2 * i];
            b[1] = pos_[2 * c + 1] - pos_[2 * i + 1];
        }
        const bool use_b = b_ok && (!f_ok || std::hypot(f[0], f[1]) > std::hypot(b[0], b[1]));
        d[0] = use_b ? b[0] : f[0];
        d[1] = use_b ? b[1] : f[1];
    }

    const UVPass& pass_;
    Depth depth_;
    bool repeat_ = false;
    int32_t tex_w_ = 0, tex_h_ = 0;
    int threads_ = 1;
    std::string path_;
    OIIO::TextureSystem* ts_ = nullptr;
    OIIO::TextureSystem::TextureHandle* handle_ = nullptr;
    OIIO::TextureOpt opt_;
    std::vector<float> pos_;
    std::vector<uint8_t> probe_ok_;
    std::vector<float> rgba_;
    std::vector<uint8_t> rgba8_;
};

}  // namespace

std::unique_ptr<FrameJob> make_oiio_peer(const UVPass& pass, const TestCard& card, const FrameConfig& config,
                                         std::string& why) {
    if ((config.method != Method::Mipmap && config.method != Method::Elliptical) || config.clean_grain) {
        why = "no OpenImageIO equivalent";
        return nullptr;
    }
    auto peer = std::make_unique<OiioPeer>(pass, card, config.depth, repeats(config));
    why = peer->prepare(card);
    if (!why.empty()) return nullptr;
    return peer;
}

#else

std::unique_ptr<FrameJob> make_oiio_peer(const UVPass&, const TestCard&, const FrameConfig&, std::string& why) {
    why = "built without OpenImageIO";
    return nullptr;
}

#endif

}  // namespace velora::bench
