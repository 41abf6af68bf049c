// The vector instruction sets the lane code runs on: one list of them, one
// rule for where a family of lanes declines (handing its work back to the
// scalar code), and each family's own choice among them. Targets are
// Highway's target bits, one bit a target, a lower bit a better set.
#pragma once

#include <cstdint>
#include <vector>

namespace velora::detail {

// The families of lane code. Each dispatches through its own choice, so
// that forcing one family's instruction set leaves the others' alone.
enum class LaneFamily : uint8_t {
    Shading,   // the lane shaders and the row renderer's run helpers (lanes/)
    Grain,     // the grain cleaner's passes (grain/)
    MipChain,  // the mip chain's level rows (sampling/)
};
constexpr int kLaneFamilies = 3;

// Every instruction set this build has code for and this machine runs, best
// first, the emulated and scalar ones included.
std::vector<int64_t> lane_targets();

// Whether `family`'s lanes decline at `target`: there its entries hand the
// work back to the scalar code. Every family declines at the scalar and
// emulated targets; the shading lanes, whose texel indices need an exact
// vector floor, also decline at the SSE-class targets that have none.
bool lane_target_declines(LaneFamily family, int64_t target);

// The instruction sets `family`'s lanes run on here, best first:
// lane_targets() without those where the family declines.
std::vector<int64_t> lane_targets(LaneFamily family);

// A target's name ("AVX2"), "Unknown" for a value that is no target.
const char* lane_target_name(int64_t target);

// The instruction set `family`'s lanes run on now, 0 where they are off and
// the scalar code runs: the best of lane_targets(family) unless a test or
// bench forced another. Safe to call from any thread.
int64_t chosen_lane_target(LaneFamily family);

// For tests and benches: runs `family`'s lanes at `target` (one of
// lane_targets(family)), turns them off for any other non-zero value, and
// returns to the best with 0. The other families keep their choice. Not for
// use while that family's lanes run on other threads.
void force_lane_target(LaneFamily family, int64_t target);

}  // namespace velora::detail
