// The grain cleaner's passes across many pixels of a row at once, in vector
// lanes: float lanes for the seed test and the median's compare-exchanges,
// double lanes for the fit's sums. Every lane does the scalar pass's
// operations in the scalar order (no fused multiply-adds, the same divisions,
// the window visited row by row), except where a chunk's sums are shown to be
// exact in any order and are gathered column by column instead; so the grids
// hold exactly what the scalar passes write, bit for bit. The instruction set
// is chosen at run time.
#pragma once

#include <cstdint>

namespace velora::detail {

// Three consecutive rows of the seed grid around one median-grid row: index 0
// the row above, 1 the row of the median cells, 2 the row below. Each pointer
// is at the seed cell of median column 0, so median column i has its centre
// at [1][i] and its neighbours at [k][i - 1 .. i + 1].
struct SeedRows {
    const uint8_t* ok[3] = {nullptr, nullptr, nullptr};
    const float* u[3] = {nullptr, nullptr, nullptr};
    const float* v[3] = {nullptr, nullptr, nullptr};
};

// The median of median column i from its seed rows, written to mu[i] and
// mv[i] when the centre is seeded, zeros when not (the scalar rule; see
// median_row).
void median_cell(const SeedRows& s, int32_t i, float* mu, float* mv);

// The median of every column 0 .. width - 1 of one median-grid row into mu
// and mv. Runs of pixels whose eight neighbours are all seeded take the
// nine-value network in lanes; the rest go through median_cell. Returns false,
// writing nothing, when the processor offers no vector instruction set the
// lanes are built for.
bool median_row_in_lanes(const SeedRows& s, int32_t width, float* mu, float* mv);

// The most rows a fit window has: 2 r + 1 at the largest radius the lanes
// take (the grain radius parameter's maximum).
constexpr int32_t kMaxFitRows = 17;

// The window of one region row of the fit pass, radius r: for window row k
// (dy = k - r), the row of the seed validity grid and of the two median grids
// that it reads, each pointer at the cell of region column 0's window's left
// column (the seed cell of median cell (0, row + k)); windows of later
// columns start one cell further each. The rows need not be evenly spaced.
struct FitRows {
    const uint8_t* ok[kMaxFitRows] = {};
    const float* mu[kMaxFitRows] = {};
    const float* mv[kMaxFitRows] = {};
    int32_t radius = 1;
    int32_t width = 0;  // region columns
};

// The clamped straight fit (plane or mean) of region columns 0 .. n - 1 of
// the row, into cu and cv, for the largest n the lanes cover (a multiple of
// the lane count, 0 without vector lanes). Columns whose own seed is invalid
// get meaningless values there, which the caller replaces.
int32_t fit_row_in_lanes(const FitRows& f, float* cu, float* cv);

// Float planes U, V and mask over a run of consecutive pixels of one row,
// every pixel inside all three (the mask plane is not read when `no_mask`):
// each pointer is at the run's first pixel, and the steps are in floats.
struct FloatRun {
    const float* u = nullptr;
    const float* v = nullptr;
    const float* m = nullptr;
    int32_t u_step = 1, v_step = 1, m_step = 1;
    bool no_mask = false;       // "Mask from" None: the mask is 1
    bool premultiplied = true;  // the pass's U and V are premultiplied
};

// The seed pass over the first n pixels of a run of `count`, for the largest
// n the lanes cover (a multiple of the lane count, 0 without vector lanes):
// su, sv and ok of each pixel as the scalar seed pass sets them, with k the
// reciprocal of the raised mask level.
int32_t seed_run_in_lanes(const FloatRun& run, int32_t count, float k, float* su, float* sv, uint8_t* ok);

// The fit pass's last step over the first n pixels of a run of `count`, n as
// above: a pixel whose own seed is invalid (`ok` 0) gets the run's stored U
// and V; a seeded one keeps its fitted cu and cv, multiplied by its mask when
// the pass is premultiplied.
int32_t finish_run_in_lanes(const FloatRun& run, int32_t count, const uint8_t* ok, float* cu, float* cv);

}  // namespace velora::detail
