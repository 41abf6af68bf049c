// Whether a pass looks like texture coordinates at all. A UV pass is smooth:
// over a few pixels U and V lie close to a plane, and they differ from each
// other. A beauty render or a photograph given as the pass is not: its
// values scatter about any plane, stay flat, run grey (U equal to V), or lie
// far outside any texture.
#pragma once

#include <cstdint>
#include <string>

#include "base/settings.h"
#include "base/views.h"

namespace velora {

struct UVLikeness {
    int64_t windows = 0;       // 3 x 3 windows of covered pixels measured
    double slope = 0;          // median length of the U and V gradients, per grid step
    double scatter = 0;        // median deviation of U and V from each window's plane
    double grey_share = 0;     // share of covered pixels where U and V are nearly equal
    double outside_share = 0;  // share of covered pixels with U or V beyond -10 to 11
    // Why the pass does not look like UV, in a few words for a message
    // ("no smooth gradients: ..."); empty when it does, or when too little
    // is covered to tell.
    std::string not_uv;
};

// Judges the pass on a grid of at most about 256 x 256 points over the U
// plane's rectangle (every pixel of a small pass), reading it through the
// effect's fetch with `mask_from`, so the same pixels count as covered.
UVLikeness judge_uv_likeness(const UVSource& source, MaskFrom mask_from);

}  // namespace velora
