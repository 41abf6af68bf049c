// The UV grain cleaner: three row passes (seed, median, plane fit) over a
// padded region of the UV pass that produce cleaned U and V for the region.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/buffer.h"
#include "base/settings.h"
#include "base/views.h"

namespace velora {

// Owns three concentric grids around a region of the UV pass, each stored row
// by row without gaps:
//
//   seed grid    from (left - radius - 1, top - radius - 1),
//                (width + 2 radius + 2) x (height + 2 radius + 2) cells;
//   median grid  from (left - radius, top - radius),
//                (width + 2 radius) x (height + 2 radius) cells;
//   region       from (left, top), width x height cells.
//
// So UV-pass pixel (X, Y) is seed cell (X - seed_left, Y - seed_top), median
// cell (X - left + radius, Y - top + radius) and region cell (X - left,
// Y - top). The median pass reads the eight neighbours of each median cell
// (one more ring of seeds); the fit pass reads a (2 radius + 1)-cell square of
// medians around each region pixel (radius more rings of medians).
//
// Use: prepare, then every row of seed_row, then every row of median_row, then
// every row of fit_row; each pass must be finished before the next starts.
// Rows of one pass may run on any threads in any order: each writes only its
// own row of its own grid and reads only what earlier passes finished.
// clean_u and clean_v then hold the region's U and V in the storage form of
// the pass (premultiplied when settings.uv_premultiplied is set).
//
// Or, for a render: prepare_bands, then every band of clean_band, in any
// order on any threads. A band runs all three passes over its rows while
// they are in cache, in a small scratch of seed and median rows instead of
// the whole grids, and writes the same clean_u and clean_v bit for bit.
class GrainCleaner {
public:
    UVSource source;
    Settings settings;
    int32_t radius = 2;
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t seed_left = 0;
    int32_t seed_top = 0;
    int32_t seed_width = 0;
    int32_t seed_height = 0;
    int32_t median_width = 0;
    int32_t median_height = 0;
    detail::Buffer<float> seed_u;  // straight U of each seeded pixel
    detail::Buffer<float> seed_v;
    detail::Buffer<float> median_u;  // meaningful only where the same pixel's seed is valid
    detail::Buffer<float> median_v;
    detail::UninitBuffer<float> clean_u;  // the output, one value per region pixel
    detail::UninitBuffer<float> clean_v;
    detail::Buffer<uint8_t> seed_valid;  // 1 where the seed pass stored a seed
    int32_t band_rows = 0;               // region rows per band (after prepare_bands)
    int32_t bands = 0;                   // bands covering the region

    GrainCleaner() = default;
    ~GrainCleaner();
    GrainCleaner(const GrainCleaner&) = delete;
    GrainCleaner& operator=(const GrainCleaner&) = delete;

    // Lays the grids out around the region [left, right) x [top, bottom) in
    // UV-pass buffer coordinates, with the radius clamped to the grain
    // radius parameter's valid range (model/params.h), and sizes every array
    // to its grid filled with zeros; copies the views and the settings. A region with right <= left or bottom <= top is
    // empty (the seed and median grids keep their margins). Whatever a previous prepare left is discarded.
    //
    // Throws std::bad_alloc when memory runs out, and std::length_error when
    // a grid does not fit an array or its cells do not all have 32-bit
    // buffer coordinates.
    void prepare(const UVSource& uv, const Settings& s, int32_t requested_radius, int32_t region_left,
                 int32_t region_top, int32_t region_right, int32_t region_bottom);

    // prepare for a render, which runs all three passes to the end: the same
    // geometry and copies, but an array keeps its old contents where its
    // size allows instead of being zeroed (one that must grow is allocated
    // afresh, zeroed, except the two outputs, left uninitialised), so a
    // cleaner reused from frame to frame neither faults in nor clears its
    // grids on the caller's thread. The passes write every
    // cell of their grids, zeros included, so once all three are done every
    // grid holds exactly what it would after prepare. Throws as prepare.
    void prepare_for_passes(const UVSource& uv, const Settings& s, int32_t requested_radius, int32_t region_left,
                            int32_t region_top, int32_t region_right, int32_t region_bottom);

    // Lays the region out as prepare does, with the radius clamped the same
    // way, for a banded run: clean_u and clean_v sized to the region and not
    // cleared (every band writes every cell of its rows), the whole seed and
    // median grids freed and left empty, and scratch for as many bands as may
    // run at once. Bands are `rows_per_band` region rows (the last may be
    // shorter), or when that is 0 or less a height that keeps the number of
    // bands near a few per core of a large machine while their overlap stays
    // small. An empty region has no bands. Throws as prepare.
    void prepare_bands(const UVSource& uv, const Settings& s, int32_t requested_radius, int32_t region_left,
                       int32_t region_top, int32_t region_right, int32_t region_bottom, int32_t rows_per_band = 0);

    // Band `band` (0 <= band < bands) of a banded run: region rows
    // [band * band_rows, (band + 1) * band_rows) of clean_u and clean_v,
    // exactly as the three whole passes would leave them. It seeds and
    // filters the rows its windows need (its own and the rings around them)
    // one row at a time in a scratch that holds only the rows the windows
    // still need; neighbouring bands make their shared rows twice, unless
    // one scratch serves them one after the other, top band first. Bands
    // may run at once on any threads: each takes a free scratch for its
    // duration, trying the one of `worker` first (a thread that passes its
    // own index tends to find its last scratch still in cache; any value is
    // safe). It allocates nothing and never waits.
    void clean_band(int32_t band, int32_t worker);

    // Seed pass over seed-grid row `row`: every fully covered pixel (mask at
    // least 0.999 of the mask level) stores its straight U and V and a valid
    // flag; every other cell is set to the zeros prepare leaves.
    void seed_row(int32_t row);

    // Median pass over median-grid row `row`: each seeded pixel gets the
    // median of itself and those opposite pairs of its eight neighbours whose
    // two members are both seeded, U and V ranked independently. Cells of
    // unseeded pixels are set to the zeros prepare leaves; they are never
    // read.
    void median_row(int32_t row);

    // Fit pass over region row `row`: each seeded pixel gets the centre value
    // of the least-squares plane through the seeded medians of its window
    // (their mean below 6 samples or when the samples are nearly collinear),
    // clamped to -0.25..1.25 and premultiplied by its mask when the pass is
    // premultiplied. Unseeded pixels keep the pass's stored U and V exactly.
    void fit_row(int32_t row);

private:
    enum class Grids { Zeroed, Kept, None };
    void lay_out(const UVSource& uv, const Settings& s, int32_t requested_radius, int32_t region_left,
                 int32_t region_top, int32_t region_right, int32_t region_bottom, Grids grids);
    void seed_cells(int32_t row, float* su, float* sv, uint8_t* ok) const;

    // One scratch of a banded run per band that may run at once, each
    // claimed through its flag: rings of seed rows (U, V, validity) and of
    // median rows, slot_floats floats and slot_bytes bytes a scratch.
    detail::UninitBuffer<float> band_floats_;
    detail::UninitBuffer<uint8_t> band_valid_;
    detail::Buffer<std::atomic<uint8_t>> band_busy_;
    detail::Buffer<int32_t> band_next_;  // per scratch: the band its rings are ready for, or -1
    int64_t slot_floats_ = 0;
    int64_t slot_bytes_ = 0;
};

namespace detail {

// The element of rank (n - 1) / 2 of p[0 .. n), n odd from 1 to 9, by a fixed
// selection network of compare-exchanges in place: the value a full sort would
// put in the middle (for values without NaN), found with no data-dependent
// branches, where a general selection mispredicts on noisy coordinates.
float median_in_place(float* p, int n);

}  // namespace detail

}  // namespace velora
