// Frame sequences: file names that hold a frame number pattern ("####",
// "@@@@" or "%04d"), the frame range of a run, and finding the frames of a
// sequence on disk, and the frames missing from it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/errors.h"

namespace velora::cli {

// A file name with one frame number field. "shot.####.exr" has the field
// "####" (zero-padded to 4 digits, one '#' a digit); "shot.@@@@.exr" and
// "shot.%04d.exr" the same; "shot.%d.exr" a field without padding.
struct FramePattern {
    std::string prefix;
    std::string suffix;
    int width = 0;  // digits the number is zero-padded to

    // The file name of one frame: 12 in "####" gives "0012", 12345 gives
    // "12345"; negative frames keep their sign before the padded digits.
    std::string name(int frame) const;
};

// The frame field of a file name, or nothing for a plain name. A run of '#',
// a run of '@' or a "%d" / "%0Nd" field counts, and only in the file name,
// not in a directory. Throws UsageError for a name with two fields.
std::optional<FramePattern> find_pattern(const std::string& path);

// The frames of a run, each once and in increasing order. A list is kept as
// the runs it was written with ("1001-1100x2" is one run of 50 frames), never
// expanded, so its size follows the text and not the frame count.
class FrameList {
public:
    // "first-last" every `step`-th frame; `last` lies on the run.
    struct Run {
        int first = 0;
        int last = 0;
        int step = 1;
    };

    FrameList() = default;
    // Frames given one by one (any order, repeats allowed); consecutive ones
    // become runs.
    static FrameList of(std::vector<int> frames);

    bool empty() const { return runs_.empty(); }
    // The number of distinct frames.
    int64_t count() const;
    std::optional<int> first() const;
    // The smallest frame of the list above `frame`.
    std::optional<int> after(int frame) const;
    const std::vector<Run>& runs() const { return runs_; }
    // Adds the frames `first` to `last`; above every frame of the list they
    // extend its last run where they follow it, so frames added one by one
    // in increasing order stay runs.
    void append(int first, int last);
    void append(int frame) { append(frame, frame); }
    // The frames of the list from `lo` to `hi`, as runs.
    FrameList clipped(int lo, int hi) const;
    // The frame at 0-based `position` in increasing order; nothing past the end.
    std::optional<int> at(int64_t position) const;
    // The frames of the list that `present` (increasing, each once) lacks,
    // as runs: a run is cut only where a frame of `present` lies on it.
    FrameList without(const std::vector<int>& present) const;
    // Every frame moved by `offset`; the caller keeps them within int.
    FrameList shifted(int offset) const;

private:
    friend FrameList parse_frames(const std::string& text);
    std::vector<Run> runs_;   // sorted by first frame
    std::vector<int> reach_;  // the last frame of runs_[0..i], for each i
    bool disjoint_ = true;    // no two runs share a span of frames
    // Sorts the runs, merges runs of every frame that touch, drops runs that
    // lie inside one, and notes whether any overlaps remain.
    void normalise();
};

// "--frames" text: items separated by commas, each a frame "A", a span "A-B"
// (A <= B) or a span with a step "A-BxS" (every S-th frame from A), such as
// "1001-1100x2" or "1001,1005,1010-1020". Frames are 0 and up and within int
// range. Throws UsageError naming the item at fault.
FrameList parse_frames(const std::string& text);

// A list as --frames text that parses back to the same frames.
std::string frames_text(const FrameList& frames);

// A list for a message: "1004-1006, 1010" (steps as "1001-1009x2").
std::string frames_words(const FrameList& frames);

// The frames between the first and the last of `found` that it lacks: between
// its runs, and those a stepped run steps over.
FrameList gaps(const FrameList& found);

// One of the contiguous chunks a render farm splits a frame list into:
// chunk `index` of `count`, counted from 1 (Slurm's --array=1-N gives each
// task its index in $SLURM_ARRAY_TASK_ID).
struct Chunk {
    int index = 1;
    int count = 1;
};

// "K/N" with 1 <= K <= N. Throws UsageError saying what is wrong.
Chunk parse_chunk(const std::string& text);

// The frames of one chunk: of the M frames of the list in order, chunk K of
// N holds those at positions floor((K-1)M/N) up to floor(KM/N)-1, so the
// chunks are contiguous, cover the list once and differ in size by at most
// one frame. A chunk of a list shorter than N may be empty. The chunk is
// runs of the list's own, never its frames one by one.
FrameList chunk_frames(const FrameList& frames, Chunk chunk);

// The frames whose files exist, in increasing order: names in the pattern's
// directory that match its prefix and suffix with a frame number of at least
// the pattern's width between them.
std::vector<int> existing_frames(const FramePattern& pattern);

// The name to use for one frame: a pattern follows the frame, a plain name is
// the same for every frame.
std::string name_for_frame(const std::string& path, int frame);

// One input of a sequence: a file name (with a pattern, or plain for a
// still), the role it plays in messages, and the offset from the shot's
// frame to its own.
struct SequenceInput {
    std::string role;  // "UV pass", "texture", ...
    std::string path;
    int offset = 0;
};

// The frames whose file of `input` does not exist, in the input's own
// numbering (the shot's frame plus its offset), as runs; the frames of the
// shot in `skip` (increasing, each once) are not looked at. The files of
// frames 0 and up are found by listing their folder once, so the work
// follows the files there and the list's runs, not the frame count.
FrameList missing_frames(const FrameList& frames, const SequenceInput& input, const std::vector<int>& skip);

// The message for an input's missing frames: every one named, as a compact
// list, and for a texture with a frame pattern, the offset that would match
// the frames its files have, where one would.
std::string missing_message(const FrameList& frames, const SequenceInput& input, const FrameList& missing,
                            const std::string& offset_option);

}  // namespace velora::cli
