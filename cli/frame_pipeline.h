// The frames of a run on their way through three stages: read, render and
// write, overlapped so that while one frame renders the next one is read and
// the one before it written. The pipeline keeps the run's order, its log and
// progress, the cancel and the policy for a frame that fails.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/layer_readers.h"
#include "cli/progress.h"
#include "cli/render_plan.h"

namespace velora::cli {

struct RenderSummary {
    int frames = 0;  // written
    int skipped = 0;
    std::vector<int> failed;  // with continue_on_error, the frames that failed
    int failure_status = 0;   // the exit status of the first failure
    int32_t width = 0;
    int32_t height = 0;
    PixelDepth depth = PixelDepth::Float32;
    double seconds = 0.0;
    std::string first_output;
    int64_t peak_bytes = 0;                 // the process's peak resident set at the end
    std::vector<std::string> frame_errors;  // with continue_on_error, why each failed frame failed
    // What the run said as warnings, in order.
    std::vector<std::string> warnings;
    // The first frame's choice of the pass's channels; `from_pixels` when the
    // pass was read from its pixels (a format without named channels).
    ChannelChoice channels;
    bool from_pixels = false;
};

// What a run tells on standard error: warnings, and either a progress bar
// (on a terminal) or one line per frame (in a log, a farm's or a file's);
// --quiet turns the bar and the frame lines off. Shared by the threads of
// the stages.
class RunLog {
public:
    RunLog(const RenderPlan& plan, std::FILE* out);
    // "torvia: TEXT" on a line of its own, past the bar.
    void say(const std::string& text);
    void warn(const std::string& text);
    // Every warning said so far.
    std::vector<std::string> warnings();
    void frame_done();
    // Moves past the bar, so that what follows starts on a fresh line.
    void interrupt();
    // Whether each frame gets a line.
    bool frame_lines() const { return frame_lines_; }

private:
    std::mutex mutex_;
    std::FILE* out_;
    bool frame_lines_;
    Progress progress_;
    std::vector<std::string> warnings_;
};

// The work of each stage for one frame. `read` and `write` run on threads of
// their own, `render` on the caller's; each stage handles one frame at a
// time, so a frame sees exactly what it would see rendered alone.
struct FrameStages {
    // The inputs of a frame.
    std::function<FrameInputs(const std::optional<int>& frame)> read;
    // The result of a frame from its inputs (which it may take).
    std::function<Image(FrameInputs& inputs)> render;
    // Writes a result; the inputs hold what the result file takes from them
    // (the kept channels), their pictures already let go of.
    std::function<void(const std::string& out_name, Image&& result, const FrameInputs& inputs)> write;
};

// Runs every frame of the plan through the stages, in frame order, with at
// most three frames in memory. A frame whose output exists is skipped under
// --skip-existing. Every frame is counted, logged and reported in order once
// its file is in place. A frame that fails ends the run with its error;
// under --continue-on-error a frame's FileError or EffectError is logged and
// the run goes on. A cancel throws Interrupted saying how many frames were
// written.
RenderSummary run_frames(const RenderPlan& plan, const FrameStages& stages, RunLog& log);

// Under --continue-on-error, the line that lists the frames that failed.
void report_failures(const RenderSummary& summary, const RenderPlan& plan, RunLog& log);

}  // namespace velora::cli
