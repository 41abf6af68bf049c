#include "inspect/uv_likeness.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/fetch.h"
#include "inspect/pass_stats.h"

namespace velora {
namespace {

double median(std::vector<double>& v) {
    if (v.empty()) return 0.0;
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// One storage step of a plane's depth: what quantisation alone scatters.
double storage_step(PixelDepth d) {
    switch (d) {
        case PixelDepth::Bits8: return 1.0 / 255.0;
        case PixelDepth::Bits16: return 1.0 / 32768.0;
        default: return 0.0;
    }
}

std::string share_text(double share) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f %%", share * 100.0);
    return buf;
}

}  // namespace

UVLikeness judge_uv_likeness(const UVSource& source, MaskFrom mask_from) {
    UVLikeness r;
    const PlaneView& p = source.u;
    if (p.data == nullptr || p.width < 3 || p.height < 3) return r;
    Settings s;
    s.mask_from = mask_from;
    s.uv_premultiplied = true;
    const int32_t step = std::max<int32_t>(1, (std::max(p.width, p.height) + 255) / 256);
    const int32_t gw = p.width / step, gh = p.height / step;
    if (gw < 3 || gh < 3) return r;
    // Straight U, V and the mask at grid point (i, j); mask 0 where empty.
    struct Point {
        double u = 0, v = 0, m = 0;
    };
    std::vector<Point> grid(static_cast<size_t>(gw) * gh);
    int64_t covered = 0, grey = 0, outside = 0;
    for (int32_t j = 0; j < gh; ++j)
        for (int32_t i = 0; i < gw; ++i) {
            const UVSample a = detail::fetch(source, s, p.origin_x + i * step, p.origin_y + j * step);
            Point& g = grid[static_cast<size_t>(j) * gw + i];
            if (!(a.mask >= kCoveredMask)) continue;
            g = {a.u / a.mask, a.v / a.mask, a.mask};
            ++covered;
            if (std::fabs(g.u - g.v) < 0.02) ++grey;
            // A pass may tile a texture a few times over; ten times over
            // and more is no texture's coordinates.
            if (!(g.u >= -10.0 && g.u <= 11.0 && g.v >= -10.0 && g.v <= 11.0)) ++outside;
        }
    // Too little covered to tell.
    if (covered < 64) return r;
    r.grey_share = static_cast<double>(grey) / covered;
    r.outside_share = static_cast<double>(outside) / covered;

    // A plane a + b x + c y fitted to each 3 x 3 window of covered points
    // (straight values, so soft edges count too, and a picture whose blue
    // is no mask is still judged): b and c from the column and row sums, the
    // scatter from the residual over its 6 degrees of freedom.
    std::vector<double> slopes, scatters;
    for (int32_t j = 1; j + 1 < gh; ++j)
        for (int32_t i = 1; i + 1 < gw; ++i) {
            bool covered_window = true;
            for (int dy = -1; dy <= 1 && covered_window; ++dy)
                for (int dx = -1; dx <= 1 && covered_window; ++dx)
                    covered_window = grid[static_cast<size_t>(j + dy) * gw + i + dx].m >= kCoveredMask;
            if (!covered_window) continue;
            double slope = 0, scatter = 0;
            for (int k = 0; k < 2; ++k) {
                double sum = 0, sum2 = 0, sx = 0, sy = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const Point& g = grid[static_cast<size_t>(j + dy) * gw + i + dx];
                        const double f = k == 0 ? g.u : g.v;
                        sum += f;
                        sum2 += f * f;
                        sx += dx * f;
                        sy += dy * f;
                    }
                const double b = sx / 6.0, c = sy / 6.0;
                const double residual = sum2 - sum * sum / 9.0 - 6.0 * b * b - 6.0 * c * c;
                slope += std::hypot(b, c);
                scatter += std::sqrt(std::max(0.0, residual / 6.0));
            }
            slopes.push_back(slope / 2.0);
            scatters.push_back(scatter / 2.0);
        }
    r.windows = static_cast<int64_t>(slopes.size());
    if (r.windows < 16) return r;
    r.slope = median(slopes);
    r.scatter = median(scatters);
    const double quantum = std::max(storage_step(source.u.depth), storage_step(source.v.depth));

    if (r.slope + r.scatter <= 1e-9) r.not_uv = "no gradients at all: U and V stay constant where the pass is covered";
    else if (r.scatter > 0.35 * r.slope + quantum)
        r.not_uv = "no smooth gradients: U and V scatter about any plane as a picture's colours do";
    else if (r.grey_share > 0.9)
        r.not_uv =
            "U and V are equal in " + share_text(r.grey_share) + " of the covered pixels, as a grey picture's are";
    else if (r.outside_share > 0.05)
        r.not_uv = "U or V lies beyond -10 to 11 in " + share_text(r.outside_share) + " of the covered pixels";
    return r;
}

}  // namespace velora
