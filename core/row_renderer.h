// The final render's rows: shades every pixel of one output row, adds the
// screen glare and encodes the result at the output's depth.
#pragma once

#include <cstdint>

#include "base/settings.h"
#include "base/views.h"

namespace velora {

// The buffer the rows are written to: `width` pixels a row at `depth`, row r
// at data + r * row_bytes, its pixel c at buffer coordinates
// (origin_x + c, origin_y + r).
struct OutputRows {
    unsigned char* data = nullptr;
    int64_t row_bytes = 0;
    int32_t width = 0;
    int32_t origin_x = 0, origin_y = 0;
    PixelDepth depth = PixelDepth::Bits8;
};

// Everything a row needs, filled once per render and only read by the row
// calls, from any number of threads at once.
struct RowJob {
    OutputRows output;
    const UVSource* source = nullptr;
    const Texture* texture = nullptr;
    const Settings* settings = nullptr;
    bool uv_missing = false;           // no UV pass: every pixel is the constant pixel
    const PixelView* glare = nullptr;  // null when there is no glare to add
    float glare_amount = 0.0f;         // "Glare amount" / 100
};

// Renders output row `row` (0-based, in the output buffer) of the job. Pure
// per-pixel work: never fails, allocates nothing.
void render_row(const RowJob& job, int32_t row) noexcept;

}  // namespace velora
