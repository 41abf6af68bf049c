// Fuzzes the choice of the U, V and mask channels by name: arbitrary channel
// lists (names from an alphabet that makes the exact names and the suffixes
// likely, any types and dimensions, undescribed channels) are scanned and the
// choice compared with a plainly written reference of the two scans.
// A failure replays from its saved input: build-fuzz/tests/fuzz/fuzz_channel_scan <input> (scripts/fuzz builds it).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "effect/exr_channels.h"
#include "fuzz_input.h"

namespace {

using namespace velora;

constexpr char kAlphabet[] = "RGB.redgrnblux";

bool Usable(const ChannelEntry& e) { return e.found && e.data_type != 0 && e.dimension == 1; }

bool EndsWith(const std::string& s, const std::string& suffix) {
    return s.size() > suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The first usable channel whose name passes `test`, or -1.
template <typename Test>
A_long First(const std::vector<ChannelEntry>& list, const std::vector<std::string>& names, Test test) {
    for (size_t i = 0; i < list.size(); ++i)
        if (Usable(list[i]) && test(names[i])) return static_cast<A_long>(i);
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const int32_t count = in.range(0, 8);
    std::vector<std::string> names(static_cast<size_t>(count));
    std::vector<ChannelEntry> list(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const int32_t len = in.range(0, 8);
        for (int32_t k = 0; k < len; ++k) names[i] += kAlphabet[in.range(0, sizeof kAlphabet - 2)];
        list[i].found = in.range(0, 7) != 0;
        list[i].data_type = in.range(0, 3) == 0 ? 0 : PF_DataType_FLOAT;
        list[i].dimension = in.range(0, 3) == 0 ? in.range(-1, 4) : 1;
    }
    for (int32_t i = 0; i < count; ++i) list[i].name = names[i];

    const ChannelRoles got = ChooseChannels(list);

    const char* exact[3] = {"R", "G", "B"};
    const char* short_suffix[3] = {".R", ".G", ".B"};
    const char* long_suffix[3] = {".red", ".green", ".blue"};
    A_long want[3];
    for (int r = 0; r < 3; ++r) want[r] = First(list, names, [&](const std::string& n) { return n == exact[r]; });
    if (want[0] < 0 || want[1] < 0 || want[2] < 0) {
        for (int r = 0; r < 3; ++r)
            if (want[r] < 0)
                want[r] = First(list, names, [&](const std::string& n) {
                    return EndsWith(n, short_suffix[r]) || EndsWith(n, long_suffix[r]);
                });
    }
    for (int r = 0; r < 3; ++r)
        if (got.index[r] != want[r]) std::abort();
    return 0;
}
