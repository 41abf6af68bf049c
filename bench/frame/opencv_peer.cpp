// The OpenCV peers: cv::remap with float maps built from the UV pass, the way
// a compositor would map a texture through a UV pass with OpenCV. OpenCV
// cannot read a premultiplied UV pass, so building the maps (divide by the
// mask, apply the UV range and the V flip, convert to texel coordinates with
// centres at integers) is part of every timed frame. The 3 x 3 configuration
// is OpenCV's nearest equivalent of supersampling: the pass resized x3
// bilinearly, maps built and remapped at x3, then area-averaged down.
#include <algorithm>

#include "bench/frame/jobs.h"

#ifdef VELORA_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace velora::bench {

#ifdef VELORA_BENCH_OPENCV
namespace {

// Map value for pixels with no coverage: far enough outside the texture that
// every interpolation tap lands on the constant border.
constexpr float kOutside = -16.0f;

// Fills mapx, mapy from premultiplied U, V and the mask, rows spread over
// OpenCV's threads. The centre-UV rule of the effect: U and V divided by
// max(mask, 0.0001) and clamped to [-0.25, 1.25]; then the range 0..1, V up,
// times the texture's size, minus the half texel.
void build_maps(const cv::Mat& u, const cv::Mat& v, const cv::Mat& m, int tex_w, int tex_h, cv::Mat& mapx,
                cv::Mat& mapy) {
    mapx.create(u.size(), CV_32FC1);
    mapy.create(u.size(), CV_32FC1);
    const float fw = static_cast<float>(tex_w), fh = static_cast<float>(tex_h);
    cv::parallel_for_(cv::Range(0, u.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const float* pu = u.ptr<float>(y);
            const float* pv = v.ptr<float>(y);
            const float* pm = m.ptr<float>(y);
            float* mx = mapx.ptr<float>(y);
            float* my = mapy.ptr<float>(y);
            for (int x = 0; x < u.cols; ++x) {
                const float mk = pm[x];
                const float inv = 1.0f / std::max(mk, 0.0001f);
                const float uc = std::clamp(pu[x] * inv, -0.25f, 1.25f);
                const float vc = std::clamp(pv[x] * inv, -0.25f, 1.25f);
                const bool covered = mk > 0.0f;
                mx[x] = covered ? uc * fw - 0.5f : kOutside;
                my[x] = covered ? (1.0f - vc) * fh - 0.5f : kOutside;
            }
        }
    });
}

class OpenCvPeer final : public FrameJob {
public:
    OpenCvPeer(const UVPass& pass, const TestCard& card, const FrameConfig& config) : config_(config) {
        // The pass's planes and the card are wrapped, not copied: the peer
        // reads the same bytes the effect reads.
        const cv::Size size(pass.width, pass.height);
        u_ = cv::Mat(size, CV_32FC1, const_cast<float*>(pass.u.data()));
        v_ = cv::Mat(size, CV_32FC1, const_cast<float*>(pass.v.data()));
        m_ = cv::Mat(size, CV_32FC1, const_cast<float*>(pass.mask.data()));
        const cv::Size tsize(card.width, card.height);
        texture_ = config.depth == Depth::Bits8 ? cv::Mat(tsize, CV_8UC4, const_cast<uint8_t*>(card.argb8.data()))
                                                : cv::Mat(tsize, CV_32FC4, const_cast<float*>(card.argb32.data()));
        tex_w_ = card.width;
        tex_h_ = card.height;
        out_.create(size, texture_.type());
    }

    void set_threads(unsigned threads) override { cv::setNumThreads(static_cast<int>(threads)); }

    std::string run() override {
        const int interp = config_.method == Method::Nearest ? cv::INTER_NEAREST : cv::INTER_LINEAR;
        if (config_.method != Method::Supersample3) {
            build_maps(u_, v_, m_, tex_w_, tex_h_, mapx_, mapy_);
            cv::remap(texture_, out_, mapx_, mapy_, interp, cv::BORDER_CONSTANT, cv::Scalar::all(0));
            return {};
        }
        const cv::Size big(u_.cols * 3, u_.rows * 3);
        cv::resize(u_, u3_, big, 0, 0, cv::INTER_LINEAR);
        cv::resize(v_, v3_, big, 0, 0, cv::INTER_LINEAR);
        cv::resize(m_, m3_, big, 0, 0, cv::INTER_LINEAR);
        build_maps(u3_, v3_, m3_, tex_w_, tex_h_, mapx_, mapy_);
        cv::remap(texture_, big_out_, mapx_, mapy_, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
        cv::resize(big_out_, out_, out_.size(), 0, 0, cv::INTER_AREA);
        return {};
    }

private:
    FrameConfig config_;
    cv::Mat u_, v_, m_, texture_;
    int tex_w_ = 0, tex_h_ = 0;
    // Kept between runs so a run reuses, never allocates, its buffers.
    cv::Mat u3_, v3_, m3_, mapx_, mapy_, big_out_, out_;
};

}  // namespace

std::unique_ptr<FrameJob> make_opencv_peer(const UVPass& pass, const TestCard& card, const FrameConfig& config,
                                           std::string& why) {
    if (config.method == Method::Mipmap || config.clean_grain || repeats(config)) {
        why = "no OpenCV equivalent";
        return nullptr;
    }
    return std::make_unique<OpenCvPeer>(pass, card, config);
}

#else

std::unique_ptr<FrameJob> make_opencv_peer(const UVPass&, const TestCard&, const FrameConfig&, std::string& why) {
    why = "built without OpenCV";
    return nullptr;
}

#endif

}  // namespace velora::bench
