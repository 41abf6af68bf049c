#include "base/lane_targets.h"

#include <hwy/highway.h>

#include <algorithm>
#include <array>
#include <atomic>

#include "base/lane_dispatch.h"

namespace velora::detail {
namespace {

int need_of(LaneFamily family) {
    switch (family) {
        case LaneFamily::Shading: return VELORA_SHADING_LANES_NEED;
        case LaneFamily::Grain: return VELORA_GRAIN_LANES_NEED;
        case LaneFamily::MipChain: return VELORA_MIP_CHAIN_LANES_NEED;
    }
    return VELORA_LANES_NEED_EXACT_FLOOR;
}

// A family's forced choice: 0 for the best, kOff for none, else a target of
// its list.
constexpr int64_t kOff = -1;
std::array<std::atomic<int64_t>, kLaneFamilies> g_forced{};

std::atomic<int64_t>& forced(LaneFamily family) { return g_forced[static_cast<size_t>(family)]; }

// The instruction sets this build has code for and this machine runs, one
// bit each.
int64_t available_targets() { return hwy::SupportedTargets() & HWY_TARGETS; }

// The lowest bit of a non-empty set: its best target.
int64_t lowest(int64_t targets) { return targets & ~(targets - 1); }

// The best target of each family (0 where it declines at every one), found
// once, as the machine does not change while the process runs, and without
// allocating, as the first lane call of a render may come from per-pixel
// code.
int64_t best_target(LaneFamily family) {
    static const std::array<int64_t, kLaneFamilies> best = [] {
        std::array<int64_t, kLaneFamilies> b{};
        for (int f = 0; f < kLaneFamilies; ++f)
            for (int64_t t = available_targets(); t != 0 && b[f] == 0; t &= t - 1)
                if (!lane_target_declines(static_cast<LaneFamily>(f), lowest(t))) b[f] = lowest(t);
        return b;
    }();
    return best[static_cast<size_t>(family)];
}

}  // namespace

std::vector<int64_t> lane_targets() {
    std::vector<int64_t> out;
    for (int64_t t = available_targets(); t != 0; t &= t - 1) out.push_back(lowest(t));
    return out;
}

bool lane_target_declines(LaneFamily family, int64_t target) {
    const int need = need_of(family);
    return VELORA_LANES_DECLINE(target, need);
}

std::vector<int64_t> lane_targets(LaneFamily family) {
    std::vector<int64_t> out = lane_targets();
    out.erase(std::remove_if(out.begin(), out.end(), [family](int64_t t) { return lane_target_declines(family, t); }),
              out.end());
    return out;
}

const char* lane_target_name(int64_t target) { return hwy::TargetName(target); }

int64_t chosen_lane_target(LaneFamily family) {
    const int64_t f = forced(family).load(std::memory_order_relaxed);
    if (f == 0) return best_target(family);
    return f == kOff ? 0 : f;
}

void force_lane_target(LaneFamily family, int64_t target) {
    const std::vector<int64_t> listed = lane_targets(family);
    const bool known = std::find(listed.begin(), listed.end(), target) != listed.end();
    forced(family).store(target == 0 || known ? target : kOff, std::memory_order_relaxed);
}

}  // namespace velora::detail
