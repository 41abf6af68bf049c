// The pixel shader's one definition, made once per render (or per row) with
// the decoding of each view fixed: the public velora::shade_pixel is this
// shader with every view decoded by its own depth, and the row renderer uses
// the same shader with the decodings chosen for the render's views.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/fetch.h"
#include "base/filter_use.h"
#include "base/numeric.h"
#include "base/pixel_filter.h"
#include "base/settings.h"
#include "base/shading_rules.h"
#include "base/views.h"
#include "sampling/ewa_lookup.h"
#include "sampling/footprint.h"
#include "sampling/mip_lookup.h"
#include "sampling/seam.h"
#include "sampling/texture_lookup.h"

namespace velora::detail {

// max(x, lo) where a NaN x gives lo.
inline float floor_at(float x, float lo) { return x > lo ? x : lo; }

inline float clamp_uv(float v) { return std::clamp(v, kUVClampLow, kUVClampHigh); }

// Scratch for PixelShader::seam_candidates: the texel positions of a chunk
// of one pass row and of the seam window's reach either side of it. The row
// renderer owns one per row it renders, so the per-pixel code allocates
// nothing.
inline constexpr int32_t kSeamChunk = 256;
struct SeamRowScratch {
    double t[kSeamChunk + 2 * kSeamReach][2];
    bool has[kSeamChunk + 2 * kSeamReach];
};

// DU decodes the U and V planes, DM the mask plane, DT the texture.
template <Decode DU, Decode DM, Decode DT>
class PixelShader {
    static constexpr int32_t kMaxSamples = 8;
    static constexpr int32_t kWindow = 10;  // pass pixels a side that the fetch window holds

    // The pass pixels and fractions of the samples along one axis: sample k
    // interpolates pixels lo[k] and hi[k] = lo[k] + 1 with weight frac[k] on
    // hi; base and span bound the pixels all samples read.
    struct Axis {
        int32_t lo[kMaxSamples], hi[kMaxSamples];
        double frac[kMaxSamples];
        int32_t base = 0;
        int64_t span = 0;
    };

    // Canonical samples of a rectangle of pass pixels: width x height cells
    // from (base_x, base_y), rows `stride` floats apart.
    struct Cells {
        const float* u = nullptr;
        const float* v = nullptr;
        const float* m = nullptr;
        int64_t stride = 0;
        int64_t base_x = 0, base_y = 0, width = 0, height = 0;
        bool covers(const Axis& ax, const Axis& ay) const {
            return ax.base >= base_x && ax.base + ax.span <= base_x + width && ay.base >= base_y &&
                   ay.base + ay.span <= base_y + height;
        }
        UVSample at(int64_t x, int64_t y) const {
            const int64_t i = (y - base_y) * stride + (x - base_x);
            return {u[i], v[i], m[i]};
        }
    };

    // Storage for the cells of one pixel's samples; left uninitialised, only
    // the cells fill_window writes are read.
    struct Window {
        float u[kWindow * kWindow], v[kWindow * kWindow], m[kWindow * kWindow];
    };

    // The canonical samples of three pass rows around a row of output pixels
    // at unit steps, kChunk pixels (and one column either side) at a time:
    // every sample of those pixels reads only these cells.
    static constexpr int32_t kChunk = 128;
    struct RowCells {
        float u[3 * (kChunk + 2)], v[3 * (kChunk + 2)], m[3 * (kChunk + 2)];
    };

public:
    PixelShader(const UVSource& source, const Texture& texture, const Settings& settings)
        : source_(source), texture_(texture), settings_(settings), direct_(texture, settings), mip_(texture, settings),
          ewa_(texture, settings), n_(settings.samples >= 2 ? settings.samples : 1),
          use_mip_(filter_use(settings, texture.mips != nullptr).lookup == Lookup::Mipmap),
          use_ewa_(filter_use(settings, texture.mips != nullptr).lookup == Lookup::Elliptical),
          seams_(filter_use(settings, texture.mips != nullptr).seams_to_shader),
          level_(floor_at(settings.mask_level, kMaskLevelFloor)),
          seam_floor_(seams_ ? seam_floor(source, texture, mip_.mapping()) : 0.0) {}

    // Straight colour of output pixel (x, y).
    Rgba shade(int32_t x, int32_t y) const {
        // The UV-pass pixel under the output pixel's centre.
        const int32_t px = floor_index((x + 0.5) * source_.step_x);
        const int32_t py = floor_index((y + 0.5) * source_.step_y);
        return shade_at(x, y, px, py, fetch_as<DU, DM>(source_, settings_, px, py));
    }

    // Shades `count` pixels of row y from x_first on, handing each to
    // out(column, colour). With unit steps the pass pixel under output pixel
    // (x, y) is (x, y) itself, so the centre samples are read along one row
    // of each plane; the colours are those shade() gives.
    template <typename Out>
    void shade_span(int64_t x_first, int32_t count, int32_t y, Out&& out) const {
        if (source_.step_x != 1.0 || source_.step_y != 1.0) {
            for (int32_t c = 0; c < count; ++c) out(c, shade(saturate_index(x_first + c), y));
            return;
        }
        const PlaneRow<DU> u(source_.u, y), v(source_.v, y);
        const PlaneRow<DM> mask(source_.mask, y);
        const bool no_mask = settings_.mask_from == MaskFrom::None;
        // With supersampling, the samples of pixel x read pass columns x - 1
        // to x + 1 of rows y - 1 to y + 1: those rows are sampled once per
        // chunk of pixels instead of once per pixel.
        const bool rows = n_ >= 2 && n_ <= kMaxSamples && settings_.output == OutputMode::MappedTexture &&
                          y > std::numeric_limits<int32_t>::min() && y < std::numeric_limits<int32_t>::max();
        RowCells row_cells;
        Cells cells;
        for (int32_t c0 = 0; c0 < count; c0 += kChunk) {
            const int32_t len = std::min(kChunk, count - c0);
            const int64_t first = x_first + c0 - 1;  // the chunk's leftmost pass column
            const bool chunk_cached = rows && first >= std::numeric_limits<int32_t>::min() &&
                                      first + len + 1 <= std::numeric_limits<int32_t>::max();
            if (chunk_cached) {
                fill_cells(row_cells.u, row_cells.v, row_cells.m, kChunk + 2, first, int64_t{y} - 1, len + 2, 3);
                cells = Cells{row_cells.u, row_cells.v, row_cells.m, kChunk + 2, first, int64_t{y} - 1, len + 2, 3};
            }
            for (int32_t c = c0; c < c0 + len; ++c) {
                const int32_t x = saturate_index(x_first + c);
                const UVSample centre = canonical_sample(settings_, u.at(x), v.at(x), no_mask ? 1.0f : mask.at(x));
                out(c, shade_at(x, y, x, y, centre, chunk_cached ? &cells : nullptr));
            }
        }
    }

    // Output pixel (x, y) drawn as both sides of a UV seam, as shade() draws
    // it, where it is one: the Elliptical filter at one sample with "Draw
    // seams as both sides", a pixel the screen covers whole, and a seam
    // found around it. False for any other pixel, `out` untouched.
    bool shade_seam(int32_t x, int32_t y, Rgba& out) const {
        if (!seams_) return false;
        const int32_t px = floor_index((x + 0.5) * source_.step_x);
        const int32_t py = floor_index((y + 0.5) * source_.step_y);
        const UVSample c = fetch_as<DU, DM>(source_, settings_, px, py);
        if (!(c.mask > 0.0f) || partly_covered(c.mask, level_)) return false;
        SeamWindow win;
        const SeamSides seam = find_seam_at(px, py, win);
        if (!seam.found) return false;
        const float inv_m = 1.0f / std::max(c.mask, kMaskFloor);
        Rgba parts;
        if (!seam_parts(px, py, clamp_uv(c.u * inv_m), clamp_uv(c.v * inv_m), seam, win, parts)) return false;
        out = finish(parts.r, parts.g, parts.b, parts.a, 1.0f);
        return true;
    }

    // Marks in maybe[c] whether output pixel x_first + c of row y may be one
    // shade_seam draws, for `count` pixels: false only where shade_seam
    // returns false. The first test of the seam search, whether the outer
    // pixels of the window along x or along y disagree by a jump, is made
    // here for the whole run: the texel positions of the pixel's own pass row
    // are worked out once per column instead of once per window, and the
    // rows above and below are read along the row. Almost every pixel of a
    // pass fails it, and the full search is left to the few that pass. Where
    // the pass pixels are not the output pixels (steps other than 1) or the
    // window reaches past the coordinate range, every pixel is marked.
    void seam_candidates(int64_t x_first, int32_t count, int32_t y, SeamRowScratch& row, bool* maybe) const {
        if (!seams_) {
            std::fill(maybe, maybe + std::max(count, 0), false);
            return;
        }
        constexpr int64_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
        constexpr int32_t r = kSeamReach;
        const bool unit = source_.step_x == 1.0 && source_.step_y == 1.0;
        if (!unit || x_first - r < kMin || x_first + count - 1 + r > kMax || int64_t{y} - r < kMin ||
            int64_t{y} + r > kMax) {
            std::fill(maybe, maybe + std::max(count, 0), true);
            return;
        }
        const bool no_mask = settings_.mask_from == MaskFrom::None;
        struct Rows {
            PlaneRow<DU> u, v;
            PlaneRow<DM> m;
        };
        const auto rows_at = [&](int32_t q) {
            return Rows{PlaneRow<DU>(source_.u, q), PlaneRow<DU>(source_.v, q), PlaneRow<DM>(source_.mask, q)};
        };
        const auto position = [&](const Rows& w, int32_t x, double(&t)[2]) {
            return seam_position(canonical_sample(settings_, w.u.at(x), w.v.at(x), no_mask ? 1.0f : w.m.at(x)), t);
        };
        // The rows of the window along y, top to bottom: y - 3, y - 2, y + 2, y + 3.
        const Rows centre = rows_at(y);
        const Rows across[4] = {rows_at(y - r), rows_at(y - r + 1), rows_at(y + r - 1), rows_at(y + r)};
        for (int32_t c0 = 0; c0 < count; c0 += kSeamChunk) {
            const int32_t len = std::min(kSeamChunk, count - c0);
            const int64_t left = x_first + c0 - r;  // the pass column of row.t[0]
            for (int32_t i = 0; i < len + 2 * r; ++i)
                row.has[i] = position(centre, static_cast<int32_t>(left + i), row.t[i]);
            for (int32_t c = 0; c < len; ++c) {
                // Along x: columns x - 3, x - 2, x + 2, x + 3 of the row.
                bool hit = row.has[c] && row.has[c + 1] && row.has[c + 2 * r - 1] && row.has[c + 2 * r] &&
                           seam_jump(row.t[c], row.t[c + 1], row.t[c + 2 * r - 1], row.t[c + 2 * r], seam_floor_).jump;
                if (!hit) {
                    const int32_t x = static_cast<int32_t>(x_first + c0 + c);
                    double p[4][2];
                    bool all = true;
                    for (int32_t k = 0; k < 4 && all; ++k) all = position(across[k], x, p[k]);
                    hit = all && seam_jump(p[0], p[1], p[2], p[3], seam_floor_).jump;
                }
                maybe[c0 + c] = hit;
            }
        }
    }

private:
    // The smallest jump between the sides of a seam, in texels: beyond what
    // the pass's own quantisation can put between two extrapolations (an
    // 8-bit pass's step is 1/255 of the UV range; a 16-bit one's 1/32768),
    // and never under a few texels, which a drawn seam could not show.
    static double seam_floor(const UVSource& source, const Texture& texture, const UVMapping& mapping) {
        constexpr double kMinJump = 4.0, kQuantSteps = 8.0;
        const auto quant = [](PixelDepth d) {
            return d == PixelDepth::Bits8 ? 1.0 / 255.0 : d == PixelDepth::Bits16 ? 1.0 / 32768.0 : 0.0;
        };
        const double q = std::max(quant(source.u.depth), quant(source.v.depth));
        const TexCoord o = mapping.map(0.0, 0.0), du = mapping.map(q, 0.0), dv = mapping.map(0.0, q);
        const double step =
            std::max(std::hypot((du.t_u - o.t_u) * texture.extent_x, (du.t_v - o.t_v) * texture.extent_y),
                     std::hypot((dv.t_u - o.t_u) * texture.extent_x, (dv.t_v - o.t_v) * texture.extent_y));
        return std::isfinite(step) ? kMinJump + kQuantSteps * step : kMinJump;
    }

    // The texel position of pass pixel (p, q) as the footprint takes it,
    // when its mask reaches half the mask level (a coordinate beyond the
    // 32-bit range lies in no view and does not count).
    bool seam_probe(int64_t p, int64_t q, double (&t)[2]) const {
        if (!fits_index(static_cast<double>(p)) || !fits_index(static_cast<double>(q))) return false;
        return seam_position(fetch_as<DU, DM>(source_, settings_, static_cast<int32_t>(p), static_cast<int32_t>(q)), t);
    }

    // The texel position of pass sample s, when its mask counts.
    bool seam_position(const UVSample& s, double (&t)[2]) const {
        if (s.mask / level_ < kFootprintMaskShare) return false;
        const float inv_m = 1.0f / std::max(s.mask, kMaskFloor);
        const TexCoord tc = mip_.mapping().map(clamp_uv(s.u * inv_m), clamp_uv(s.v * inv_m));
        t[0] = texture_.extent_x * tc.t_u;
        t[1] = tc.t_v * texture_.extent_y;
        return true;
    }

    // The seam window around pass pixel (px, py), its neighbours one
    // footprint step apart, and the seam found in it. The four outer pixels
    // of each axis are read first: where neither axis' sides disagree by a
    // jump (almost every pixel) there is no seam, as find_seam would find,
    // and the rest of the window is not read.
    SeamSides find_seam_at(int32_t px, int32_t py, SeamWindow& win) const {
        const int64_t ox = neighbour_offset(source_.step_x).pixels, oy = neighbour_offset(source_.step_y).pixels;
        constexpr int32_t kOuter[4] = {0, 1, kSeamWindow - 2, kSeamWindow - 1};
        const auto outer = [&](double(&p)[kSeamWindow][2], bool(&has)[kSeamWindow], int64_t sx, int64_t sy) {
            for (int32_t k : kOuter) {
                const int64_t d = k - kSeamReach;
                has[k] = seam_probe(px + d * sx, py + d * sy, p[k]);
                if (!has[k]) return false;
            }
            return seam_jump(p[0], p[1], p[kSeamWindow - 2], p[kSeamWindow - 1], seam_floor_).jump;
        };
        const bool along_x = outer(win.x, win.has_x, ox, 0);
        const bool along_y = outer(win.y, win.has_y, 0, oy);
        if (!along_x && !along_y) return {};
        for (int32_t k = 1; k < kSeamWindow - 1; ++k) {
            if (k == 1 || k == kSeamWindow - 2) continue;
            const int64_t d = k - kSeamReach;
            win.has_x[k] = seam_probe(px + d * ox, py, win.x[k]);
            win.has_y[k] = d == 0 ? win.has_x[k] : seam_probe(px, py + d * oy, win.y[k]);
        }
        win.y[kSeamReach][0] = win.x[kSeamReach][0];
        win.y[kSeamReach][1] = win.x[kSeamReach][1];
        return find_seam(win, seam_floor_);
    }

    // The colour of output pixel (x, y) whose centre falls on pass pixel
    // (px, py), with that pixel's sample c.
    // `shared`, when given, holds the canonical samples around the pixel.
    Rgba shade_at(int32_t x, int32_t y, int32_t px, int32_t py, const UVSample& c,
                  const Cells* shared = nullptr) const {
        const Settings& s = settings_;
        const float m = c.mask;

        if (s.output == OutputMode::DiagnosticMask) {
            if (m > kMaskAboveOne) return {1.0f, 0.0f, 0.0f, 1.0f};
            const float g = std::min(m, 1.0f);
            return {g, g, g, 1.0f};
        }
        if (!(m > 0.0f)) {
            if (s.output == OutputMode::DiagnosticUV) return {0.0f, 0.0f, 0.0f, 1.0f};
            return {};
        }

        // Straight centre UV; the floor on the mask bounds the division.
        const float inv_m = 1.0f / std::max(m, kMaskFloor);
        const float uc = clamp_uv(c.u * inv_m);
        const float vc = clamp_uv(c.v * inv_m);

        if (s.output == OutputMode::DiagnosticUV) return diagnostic_uv(uc, vc);

        const float coverage = screen_coverage(m, level_);
        if (s.output == OutputMode::CleanUV) return {uc, vc, 0.0f, coverage};

        // Mapped texture: the sum of the pixel's samples' lookups.
        SampleSteps d = sample_steps(px, py);
        const bool edge = use_ewa_ && partly_covered(m, level_);
        if (edge) d = thin_footprint(d, px, py);
        float sum_r = 0.0f, sum_g = 0.0f, sum_b = 0.0f, sum_a = 0.0f;
        const auto add = [&](double su, double sv) {
            const Rgba t = use_mip_   ? mip_.sample(su, sv, d.ddx_x, d.ddx_y, d.ddy_x, d.ddy_y)
                           : use_ewa_ ? ewa_.sample(su, sv, d.ddx_x, d.ddx_y, d.ddy_x, d.ddy_y)
                                      : direct_.sample(su, sv);
            sum_r += t.r;
            sum_g += t.g;
            sum_b += t.b;
            sum_a += t.a;
        };
        Rgba parts;
        if (n_ == 1 && edge && edge_lookup(d, px, py, coverage, uc, vc, parts)) {
            sum_r = parts.r;
            sum_g = parts.g;
            sum_b = parts.b;
            sum_a = parts.a;
        } else if (seams_ && !partly_covered(m, level_) && seam_lookup(px, py, uc, vc, parts)) {
            sum_r = parts.r;
            sum_g = parts.g;
            sum_b = parts.b;
            sum_a = parts.a;
        } else if (n_ == 1) {
            // One sample at the centre UV: the pass is not interpolated.
            add(uc, vc);
        } else {
            add_supersamples(x, y, uc, vc, shared, add);
        }

        return finish(sum_r, sum_g, sum_b, sum_a, coverage);
    }

    // Straight colour from the sum of a pixel's lookups: divided by its
    // alpha, which is the samples' mean, times the coverage when the mask
    // goes to alpha.
    Rgba finish(float sum_r, float sum_g, float sum_b, float sum_a, float coverage) const {
        Rgba out;
        if (sum_a > kAlphaSumMin) {
            const float inv_a = 1.0f / sum_a;
            out.r = sum_r * inv_a;
            out.g = sum_g * inv_a;
            out.b = sum_b * inv_a;
        }
        out.a = std::clamp(sum_a / static_cast<float>(n_ * n_), 0.0f, 1.0f);
        if (settings_.mask_to_alpha) out.a *= coverage;
        return out;
    }

    // The texel steps between neighbouring samples of a pixel along output x
    // (ddx) and y (ddy): the pixel's footprint, estimated once and shared by
    // all its samples, divided by n; zero where no filter reads them.
    struct SampleSteps {
        double ddx_x = 0.0, ddx_y = 0.0, ddy_x = 0.0, ddy_y = 0.0;
    };

    // The elliptical lookup of a pixel the screen covers in part: the
    // covered share of its pixel filter, cut by the edge into parts
    // (edge_strata), each looked up beside the centre with its own spread
    // across the edge, weighted by its share. The edge comes from the
    // coverage of the four neighbouring pass pixels (a neighbour beyond the
    // pass's planes leaves a one-sided difference on its axis), in pass
    // pixels; offsets go to output pixels by the steps. False where no edge
    // is read: the pixel takes the plain lookup.
    bool edge_lookup(const SampleSteps& d, int32_t px, int32_t py, float coverage, double u, double v,
                     Rgba& out) const {
        const PlaneView& mask = source_.mask;
        const auto inside = [&mask](int64_t x, int64_t y) {
            return x >= mask.origin_x && x < int64_t{mask.origin_x} + mask.width && y >= mask.origin_y &&
                   y < int64_t{mask.origin_y} + mask.height;
        };
        const double c = coverage;
        const auto cov = [&](int64_t x, int64_t y) {
            const float m = fetch_as<DU, DM>(source_, settings_, static_cast<int32_t>(x), static_cast<int32_t>(y)).mask;
            return std::clamp(static_cast<double>(m / level_), 0.0, 1.0);
        };
        const auto diff = [&](int64_t ox, int64_t oy) {
            const bool f = inside(int64_t{px} + ox, int64_t{py} + oy), b = inside(int64_t{px} - ox, int64_t{py} - oy);
            const double cf = f ? cov(int64_t{px} + ox, int64_t{py} + oy) : c;
            const double cb = b ? cov(int64_t{px} - ox, int64_t{py} - oy) : c;
            return f && b ? 0.5 * (cf - cb) : cf - cb;
        };
        const double sigma = pixel_filter_sigma(settings_.pixel_filter, settings_.pixel_filter_width);
        const EdgeStrata e = edge_strata(c, diff(1, 0), diff(0, 1), sigma);
        if (e.count == 0) return false;
        // The normal in output pixels: a pass pixel is 1 / step output pixels.
        const double sx = source_.step_x, sy = source_.step_y;
        double ox = e.nx * sx, oy = e.ny * sy;
        const double on = std::hypot(ox, oy);
        ox /= on;
        oy /= on;
        float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
        for (int32_t k = 0; k < e.count; ++k) {
            // The part's centre: its offset along the normal, in output
            // pixels, carried into texels by the footprint.
            const double tx = e.nx * e.offset[k] / sx, ty = e.ny * e.offset[k] / sy;
            const double shift_x = d.ddx_x * tx + d.ddy_x * ty, shift_y = d.ddx_y * tx + d.ddy_y * ty;
            // Its spread: the footprint times I + (spread - 1) n n^T.
            const double q = e.spread[k] - 1.0;
            const double s00 = 1.0 + q * ox * ox, s01 = q * ox * oy, s11 = 1.0 + q * oy * oy;
            const Rgba t = ewa_.sample_shifted(u, v, shift_x, shift_y, s00 * d.ddx_x + s01 * d.ddy_x,
                                               s00 * d.ddx_y + s01 * d.ddy_y, s01 * d.ddx_x + s11 * d.ddy_x,
                                               s01 * d.ddx_y + s11 * d.ddy_y);
            const float w = static_cast<float>(e.weight[k]);
            r += w * t.r;
            g += w * t.g;
            b += w * t.b;
            a += w * t.a;
        }
        out = {r, g, b, a};
        return true;
    }

    // The elliptical lookup of a pixel the pass blends across a UV seam:
    // each side is looked up at its own coordinate (its neighbours' mapping
    // extrapolated to the pixel's centre) through its own footprint (that
    // of its pass pixel two steps out, clear of the blend), over its share
    // of the pixel filter. The seam is taken as an edge between the sides,
    // the high side's share as its coverage: each side's share is cut into
    // parts as at the screen's edges (edge_strata), each at the share's mean
    // along the normal toward the side plus the part's offset from it. The
    // pixel's lookups sum to its whole filter. False where there is no seam, or no
    // edge to read between the sides: the pixel takes the plain lookup.
    bool seam_lookup(int32_t px, int32_t py, double u, double v, Rgba& out) const {
        SeamWindow win;
        const SeamSides seam = find_seam_at(px, py, win);
        return seam.found && seam_parts(px, py, u, v, seam, win, out);
    }

    bool seam_parts(int32_t px, int32_t py, double u, double v, const SeamSides& seam, const SeamWindow& win,
                    Rgba& out) const {
        const double sigma = pixel_filter_sigma(settings_.pixel_filter, settings_.pixel_filter_width);
        struct Side {
            double c, gx, gy;
            const double* at;
            int64_t step;       // toward the side's own pass pixel
            const double* own;  // that pass pixel's texel position
            EdgeStrata strata;
        };
        const double(&line)[kSeamWindow][2] = seam.axis == 0 ? win.x : win.y;
        Side sides[2] = {{1.0 - seam.share, -seam.gx, -seam.gy, seam.low, -2, line[kSeamReach - 2], {}},
                         {seam.share, seam.gx, seam.gy, seam.high, 2, line[kSeamReach + 2], {}}};
        for (Side& s : sides) {
            s.strata = edge_strata(s.c, s.gx, s.gy, sigma);
            if (s.strata.count == 0) return false;
        }
        const double* centre = win.x[kSeamReach];
        const double sx = source_.step_x, sy = source_.step_y;
        const int64_t ox = neighbour_offset(sx).pixels, oy = neighbour_offset(sy).pixels;
        float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
        for (const Side& s : sides) {
            // The side's own footprint, from its pass pixel two steps out.
            const int64_t qx = seam.axis == 0 ? px + s.step * ox : px, qy = seam.axis == 1 ? py + s.step * oy : py;
            const SampleSteps d = sample_steps(static_cast<int32_t>(qx), static_cast<int32_t>(qy));
            const EdgeStrata& e = s.strata;
            double nx = e.nx * sx, ny = e.ny * sy;
            const double on = std::hypot(nx, ny);
            nx /= on;
            ny /= on;
            const double mean = e.mean;
            // Under Black a side whose own pixels lie on the texture stays
            // on it: its centre, extrapolated to a seam at the texture's
            // edge (a cylinder's U = 1), may land a fraction of a texel
            // beyond, where the lookup would read nothing.
            const double ex = texture_.extent_x, ey = texture_.extent_y;
            const bool hold = ewa_.black && s.own[0] >= 0.0 && s.own[0] <= ex && s.own[1] >= 0.0 && s.own[1] <= ey;
            for (int32_t k = 0; k < e.count; ++k) {
                const double off = mean + e.offset[k];
                const double tx = e.nx * off / sx, ty = e.ny * off / sy;
                double to_x = s.at[0] + d.ddx_x * tx + d.ddy_x * ty;
                double to_y = s.at[1] + d.ddx_y * tx + d.ddy_y * ty;
                if (hold) {
                    to_x = std::clamp(to_x, 0.0, ex);
                    to_y = std::clamp(to_y, 0.0, ey);
                }
                const double shift_x = to_x - centre[0], shift_y = to_y - centre[1];
                const double q = e.spread[k] - 1.0;
                const double s00 = 1.0 + q * nx * nx, s01 = q * nx * ny, s11 = 1.0 + q * ny * ny;
                const Rgba t = ewa_.sample_shifted(u, v, shift_x, shift_y, s00 * d.ddx_x + s01 * d.ddy_x,
                                                   s00 * d.ddx_y + s01 * d.ddy_y, s01 * d.ddx_x + s11 * d.ddy_x,
                                                   s01 * d.ddx_y + s11 * d.ddy_y);
                const float w = static_cast<float>(s.c * e.weight[k]);
                r += w * t.r;
                g += w * t.g;
                b += w * t.b;
                a += w * t.a;
            }
        }
        out = {r, g, b, a};
        return true;
    }

    // A pixel too thinly covered to difference has no footprint of its own
    // (footprint() leaves zero): the elliptical filter takes that of its
    // most covered neighbour, a pixel of the same screen, rather than a
    // point. Where that one is thin too (across the soft edge of an
    // occluder, blurred by defocus or motion, the screen shows at less than
    // half coverage for pixels on end) the pixel differences its own UV
    // against neighbours covered by as little as kThinFootprintShare of the
    // mask level: a point lookup there aliases the texture.
    SampleSteps thin_footprint(const SampleSteps& d, int32_t px, int32_t py) const {
        if (d.ddx_x != 0.0 || d.ddx_y != 0.0 || d.ddy_x != 0.0 || d.ddy_y != 0.0) return d;
        const PlaneView& mask = source_.mask;
        float best = -1.0f;
        int32_t bx = px, by = py;
        const int32_t offsets[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        for (const auto& o : offsets) {
            const int64_t x = int64_t{px} + o[0], y = int64_t{py} + o[1];
            if (x < mask.origin_x || x >= int64_t{mask.origin_x} + mask.width || y < mask.origin_y ||
                y >= int64_t{mask.origin_y} + mask.height)
                continue;
            const float m = fetch_as<DU, DM>(source_, settings_, static_cast<int32_t>(x), static_cast<int32_t>(y)).mask;
            if (m > best) {
                best = m;
                bx = static_cast<int32_t>(x);
                by = static_cast<int32_t>(y);
            }
        }
        const SampleSteps n = bx == px && by == py ? d : sample_steps(bx, by);
        if (n.ddx_x != 0.0 || n.ddx_y != 0.0 || n.ddy_x != 0.0 || n.ddy_y != 0.0) return n;
        return sample_steps(px, py, kThinFootprintShare);
    }

    // `share`: the part of the mask level a neighbour's mask must reach for
    // the footprint to difference against it.
    SampleSteps sample_steps(int32_t px, int32_t py, float share = kFootprintMaskShare) const {
        SampleSteps d;
        if (!use_mip_ && !use_ewa_) return d;
        double dx[2], dy[2];
        footprint_as<DU, DM>(source_, texture_, settings_, mip_.mapping(), px, py, dx, dy, share);
        d.ddx_x = dx[0] / n_;
        d.ddx_y = dx[1] / n_;
        d.ddy_x = dy[0] / n_;
        d.ddy_y = dy[1] / n_;
        return d;
    }

    // Hands add(su, sv) the UV of every sample of output pixel (x, y) in an
    // n x n grid: sample (i, j) at output position
    // (x + (i + 0.5) / n, y + (j + 0.5) / n), rows outer. Its UV is the pass
    // interpolated bilinearly there, pass pixel centres at integer + 0.5;
    // fetched U and V are premultiplied, so dividing by the weighted mask
    // gives the coverage-weighted mean of the straight coordinates. Positions
    // and fractions depend only on the column (or row) of the sample, so they
    // are found once each.
    template <typename Add>
    void add_supersamples(int32_t x, int32_t y, float uc, float vc, const Cells* shared, const Add& add) const {
        const int32_t n = n_;
        Axis ax, ay;
        const bool tabled = n <= kMaxSamples;
        if (tabled) {
            axis(ax, x, source_.step_x, n);
            axis(ay, y, source_.step_y, n);
        }
        // Neighbouring samples share pass pixels: when the pixels they read
        // fit a small window (or the row's cells, handed in), each is fetched
        // once.
        Window win;
        Cells cells;
        bool cached = false;
        if (tabled && shared != nullptr && shared->covers(ax, ay)) {
            cells = *shared;
            cached = true;
        } else if (tabled) {
            cached = fill_window(win, cells, ax, ay);
        }
        for (int32_t j = 0; j < n; ++j) {
            int32_t y0, y1;
            double fy;
            sample_of(ay, tabled, y, source_.step_y, n, j, y0, y1, fy);
            for (int32_t i = 0; i < n; ++i) {
                int32_t x0, x1;
                double fx;
                sample_of(ax, tabled, x, source_.step_x, n, i, x0, x1, fx);
                UVSample s00, s10, s01, s11;
                if (cached) {
                    s00 = cells.at(x0, y0);
                    s10 = cells.at(int64_t{x0} + 1, y0);
                    s01 = cells.at(x0, int64_t{y0} + 1);
                    s11 = cells.at(int64_t{x0} + 1, int64_t{y0} + 1);
                } else {
                    s00 = fetch_as<DU, DM>(source_, settings_, x0, y0);
                    s10 = fetch_as<DU, DM>(source_, settings_, x1, y0);
                    s01 = fetch_as<DU, DM>(source_, settings_, x0, y1);
                    s11 = fetch_as<DU, DM>(source_, settings_, x1, y1);
                }
                const double w00 = (1.0 - fx) * (1.0 - fy), w10 = fx * (1.0 - fy);
                const double w01 = (1.0 - fx) * fy, w11 = fx * fy;
                const double W = w00 * s00.mask + w10 * s10.mask + w01 * s01.mask + w11 * s11.mask;
                if (W > kSampleCoverageMin) {
                    const double U = (w00 * s00.u + w10 * s10.u + w01 * s01.u + w11 * s11.u) / W;
                    const double V = (w00 * s00.v + w10 * s10.v + w01 * s01.v + w11 * s11.v) / W;
                    add(clamp_uv(static_cast<float>(U)), clamp_uv(static_cast<float>(V)));
                } else {
                    add(uc, vc);  // no coverage around the sample: the centre UV
                }
            }
        }
    }

    // Sample k along an axis through output pixel o, from the axis' table
    // when there is one.
    static void sample_of(const Axis& a, bool tabled, int32_t o, double step, int32_t n, int32_t k, int32_t& lo,
                          int32_t& hi, double& frac) {
        if (tabled) {
            lo = a.lo[k], hi = a.hi[k], frac = a.frac[k];
        } else {
            sample_axis(o, step, n, k, lo, hi, frac);
        }
    }

    // Sample k of n along an axis through output pixel o: the pass pixels
    // below and above its position and the weight of the upper one.
    static void sample_axis(int32_t o, double step, int32_t n, int32_t k, int32_t& lo, int32_t& hi, double& frac) {
        const double X = (o + (k + 0.5) / n) * step - 0.5;
        const double f = floor_exact(X);
        frac = X - f;
        lo = saturate_index(f);
        hi = saturate_index(static_cast<int64_t>(lo) + 1);
    }

    static void axis(Axis& a, int32_t o, double step, int32_t n) {
        int32_t lo = 0, hi = 0;
        for (int32_t k = 0; k < n; ++k) {
            sample_axis(o, step, n, k, a.lo[k], a.hi[k], a.frac[k]);
            lo = k == 0 ? a.lo[k] : std::min(lo, a.lo[k]);
            hi = k == 0 ? a.lo[k] : std::max(hi, a.lo[k]);
        }
        a.base = lo;
        a.span = static_cast<int64_t>(hi) - lo + 2;
    }

    // Fetches every pass pixel the samples read into the window; false when
    // they do not fit it (large steps) or sit at the very end of the
    // coordinate range, where a neighbour saturates.
    bool fill_window(Window& w, Cells& cells, const Axis& ax, const Axis& ay) const {
        if (ax.span > kWindow || ay.span > kWindow) return false;
        if (static_cast<int64_t>(ax.base) + ax.span > 2147483648LL ||
            static_cast<int64_t>(ay.base) + ay.span > 2147483648LL)
            return false;
        fill_cells(w.u, w.v, w.m, ax.span, ax.base, ay.base, ax.span, ay.span);
        cells = Cells{w.u, w.v, w.m, ax.span, ax.base, ay.base, ax.span, ay.span};
        return true;
    }

    // Canonical samples of the pass pixels (x0 + cx, y0 + cy), cx < width,
    // cy < height, into rows `stride` floats apart. The caller keeps every
    // coordinate within the 32-bit range.
    void fill_cells(float* u_out, float* v_out, float* m_out, int64_t stride, int64_t x0, int64_t y0, int64_t width,
                    int64_t height) const {
        const bool no_mask = settings_.mask_from == MaskFrom::None;
        for (int64_t cy = 0; cy < height; ++cy) {
            const int32_t y = static_cast<int32_t>(y0 + cy);
            const PlaneRow<DU> u(source_.u, y), v(source_.v, y);
            const PlaneRow<DM> mask(source_.mask, y);
            for (int64_t cx = 0; cx < width; ++cx) {
                const int32_t x = static_cast<int32_t>(x0 + cx);
                const UVSample s = canonical_sample(settings_, u.at(x), v.at(x), no_mask ? 1.0f : mask.at(x));
                const int64_t i = cy * stride + cx;
                u_out[i] = s.u;
                v_out[i] = s.v;
                m_out[i] = s.mask;
            }
        }
    }

    // The normalised UV diagnostic: the centre UV through the UV range and
    // flip U only (no V flip, no fine-tune); blue flags a point outside [0, 1].
    Rgba diagnostic_uv(float uc, float vc) const {
        const TexCoord r = direct_.mapping.in_range(uc, vc);
        double nu = r.t_u;
        const double nv = r.t_v;
        if (settings_.flip_u) nu = 1.0 - nu;
        const bool out = nu < 0.0 || nu > 1.0 || nv < 0.0 || nv > 1.0;
        return {std::clamp(static_cast<float>(nu), 0.0f, 1.0f), std::clamp(static_cast<float>(nv), 0.0f, 1.0f),
                out ? 1.0f : 0.0f, 1.0f};
    }

    const UVSource& source_;
    const Texture& texture_;
    const Settings& settings_;
    DirectSampler<DT> direct_;
    MipSampler<DT> mip_;
    EwaSampler<DT> ewa_;
    int32_t n_;
    bool use_mip_;
    bool use_ewa_;
    bool seams_;  // seam pixels drawn as both sides
    float level_;
    double seam_floor_;  // the smallest jump a seam's sides show, texels
};

}  // namespace velora::detail
