// Frame sequences: file names that hold a frame number pattern ("####" or
// "%04d"), the frame range of a run, and finding the frames of a sequence on
// disk.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/errors.h"

namespace velora::cli {

// A file name with one frame number field. "shot.####.exr" has the field
// "####" (zero-padded to 4 digits); "shot.%04d.exr" the same; "shot.%d.exr" a
// field without padding.
struct FramePattern {
    std::string prefix;
    std::string suffix;
    int width = 0;  // digits the number is zero-padded to

    // The file name of one frame: 12 in "####" gives "0012", 12345 gives
    // "12345"; negative frames keep their sign before the padded digits.
    std::string name(int frame) const;
};

// The frame field of a file name, or nothing for a plain name. A run of '#'
// or a "%d" / "%0Nd" field counts, and only in the file name, not in a
// directory. Throws UsageError for a name with two fields.
std::optional<FramePattern> find_pattern(const std::string& path);

// "A-B" (A <= B) or a single "A", frames 0 and up.
struct FrameRange {
    int first = 0;
    int last = 0;
    int count() const { return last - first + 1; }
};
FrameRange parse_frame_range(const std::string& text);

// The frames whose files exist, in increasing order: names in the pattern's
// directory that match its prefix and suffix with a frame number of at least
// the pattern's width between them.
std::vector<int> existing_frames(const FramePattern& pattern);

// The name to use for one frame: a pattern follows the frame, a plain name is
// the same for every frame.
std::string name_for_frame(const std::string& path, int frame);

}  // namespace velora::cli
