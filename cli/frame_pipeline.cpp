#include "cli/frame_pipeline.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <future>

#include "cli/terminal_text.h"
#include "minihost/frame_memory.h"

namespace velora::cli {

using imageio::FileError;

RunLog::RunLog(const RenderPlan& plan, std::FILE* out)
    : out_(out), frame_lines_(!plan.options.quiet && !::isatty(::fileno(out))),
      progress_(static_cast<int>(std::min<int64_t>(plan.total, INT32_MAX)), !plan.options.quiet && plan.total > 1,
                out) {}

void RunLog::say(const std::string& text) {
    const std::lock_guard lock(mutex_);
    progress_.interrupt();
    std::fprintf(out_, "torvia: %s\n", terminal_text(text).c_str());
    std::fflush(out_);
}

void RunLog::warn(const std::string& text) {
    {
        const std::lock_guard lock(mutex_);
        warnings_.push_back(text);
    }
    say("warning: " + text);
}

std::vector<std::string> RunLog::warnings() {
    const std::lock_guard lock(mutex_);
    return warnings_;
}

void RunLog::frame_done() {
    const std::lock_guard lock(mutex_);
    progress_.frame_done();
}

void RunLog::interrupt() {
    const std::lock_guard lock(mutex_);
    progress_.interrupt();
}

namespace {

using Clock = std::chrono::steady_clock;

// One frame on its way through the run: what it is called, and once read,
// its inputs.
struct Frame {
    std::optional<int> frame;  // none for a single picture without a number
    std::string label;         // "frame 12", or the output's name
    std::string out_name;
    Clock::time_point started;
    bool skip = false;  // its output exists and is kept
    FrameInputs inputs;
    int32_t width = 0;  // of the result
    int32_t height = 0;
};

class Pipeline {
public:
    Pipeline(const RenderPlan& plan, const FrameStages& stages, RunLog& log)
        : plan_(plan), o_(plan.options), stages_(stages), log_(log) {}
    RenderSummary run();

private:
    bool cancelled() const { return o_.cancel && o_.cancel->load(); }
    Interrupted stop();
    std::optional<Frame> next_frame();
    Frame read(Frame f) const;
    std::future<Frame> start_read(const std::optional<Frame>& f) const;
    void failed(const Frame& f, const std::exception_ptr& error);
    void written(const Frame& f);
    void finish_write();
    void start_write(Frame f, Image result);

    const RenderPlan& plan_;
    const RenderOptions& o_;
    const FrameStages& stages_;
    RunLog& log_;
    RenderSummary summary_;
    std::mutex summary_mutex_;  // the writing thread counts what it wrote
    // The frames are taken from the list one at a time, as they are read.
    std::optional<int> cursor_;
    bool listed_all_ = false;
    // The write in flight, and the frame it belongs to.
    struct Writing {
        Frame frame;
        std::future<void> done;
    };
    std::optional<Writing> writing_;
};

Interrupted Pipeline::stop() {
    log_.interrupt();
    const std::lock_guard lock(summary_mutex_);
    return Interrupted("interrupted; " + std::to_string(summary_.frames) + " of " + std::to_string(plan_.total) +
                       " frames written");
}

std::optional<Frame> Pipeline::next_frame() {
    if (listed_all_) return std::nullopt;
    std::optional<int> frame;
    if (plan_.frames.empty()) {
        listed_all_ = true;  // one picture without a number
    } else {
        cursor_ = cursor_ ? plan_.frames.after(*cursor_) : plan_.frames.first();
        if (!cursor_) {
            listed_all_ = true;
            return std::nullopt;
        }
        frame = cursor_;
    }
    Frame f;
    f.frame = frame;
    f.out_name = frame_name(o_.output, frame);
    f.label = frame ? "frame " + std::to_string(*frame) : "'" + f.out_name + "'";
    return f;
}

Frame Pipeline::read(Frame f) const {
    f.started = Clock::now();
    if (output_kept(o_, f.out_name)) {
        f.skip = true;
        return f;
    }
    f.inputs = stages_.read(f.frame);
    return f;
}

std::future<Frame> Pipeline::start_read(const std::optional<Frame>& f) const {
    if (!f) return std::future<Frame>();
    return std::async(std::launch::async, [this, f = *f] { return read(f); });
}

// A frame that failed: with continue_on_error it is listed and the run goes
// on, otherwise the error ends the run. Called in frame order.
void Pipeline::failed(const Frame& f, const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Interrupted&) {
        throw stop();
    } catch (const std::runtime_error& e) {
        const bool per_frame = dynamic_cast<const FileError*>(&e) || dynamic_cast<const EffectError*>(&e);
        if (!o_.continue_on_error || !per_frame || !f.frame) {
            // In a sequence the effect's message says which frame it was.
            if (f.frame && plan_.total > 1 && dynamic_cast<const EffectError*>(&e))
                throw EffectError(f.label + ": " + e.what());
            throw;
        }
        if (summary_.failed.empty())
            summary_.failure_status = dynamic_cast<const FileError*>(&e) ? kExitFile : kExitEffect;
        summary_.failed.push_back(*f.frame);
        summary_.frame_errors.push_back(f.label + ": " + e.what());
        log_.say(f.label + ": failed: " + e.what());
        log_.frame_done();
    }
}

// Counts a frame once its file is in place, on the thread that wrote it, so
// that the bar and the log follow the files as they land.
void Pipeline::written(const Frame& f) {
    {
        const std::lock_guard lock(summary_mutex_);
        if (summary_.frames == 0) {
            summary_.first_output = f.out_name;
            summary_.width = f.width;
            summary_.height = f.height;
            summary_.depth = f.inputs.depth;
        }
        ++summary_.frames;
    }
    if (log_.frame_lines()) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - f.started).count();
        log_.say(f.label + ": wrote " + f.out_name + " in " + std::to_string(ms) + " ms");
    }
    log_.frame_done();
}

// Waits for the write in flight; a failed write is reported in its turn.
void Pipeline::finish_write() {
    if (!writing_) return;
    Writing w = std::move(*writing_);
    writing_.reset();
    try {
        w.done.get();
    } catch (...) {
        failed(w.frame, std::current_exception());
    }
}

void Pipeline::start_write(Frame f, Image result) {
    // What a failed write is reported with: the frame, not its channels.
    Frame meta;
    meta.frame = f.frame;
    meta.label = f.label;
    meta.out_name = f.out_name;
    Writing w{std::move(meta), {}};
    w.done = std::async(std::launch::async, [this, f = std::move(f), image = std::move(result)]() mutable {
        stages_.write(f.out_name, std::move(image), f.inputs);
        written(f);
    });
    writing_ = std::move(w);
}

// The frames flow through the three stages at once: while one renders (on
// the host's threads), the next one's files are read and converted, and the
// one before it is written. At most three frames are in flight.
RenderSummary Pipeline::run() {
    const auto start = Clock::now();
    std::optional<Frame> coming = next_frame();
    std::future<Frame> next = start_read(coming);
    while (coming) {
        const Frame meta = std::move(*coming);
        if (cancelled()) {
            finish_write();
            throw stop();
        }
        Frame f;
        try {
            f = next.get();
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            if (o_.continue_on_error) next = start_read(coming = next_frame());
            finish_write();
            failed(meta, error);
            continue;
        }
        // Buffers given back are kept for the frames that follow: as many
        // as a frame in flight gives back before the next one asks again,
        // so no frame maps, faults and unmaps its buffers afresh.
        if (const size_t keep = 2 * f.inputs.buffer_bytes; keep > minihost::spare_frame_memory())
            minihost::set_spare_frame_memory(keep);
        next = start_read(coming = next_frame());
        if (f.skip) {
            finish_write();
            ++summary_.skipped;
            if (log_.frame_lines()) log_.say(f.label + ": skipped, " + f.out_name + " exists");
            log_.frame_done();
            continue;
        }
        Image result;
        try {
            result = stages_.render(f.inputs);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            finish_write();
            failed(f, error);
            continue;
        }
        // The frame's inputs are done with; only its result goes on.
        f.inputs.input = Image();
        f.inputs.channels.clear();
        f.inputs.texture.reset();
        f.inputs.glare.reset();
        f.width = result.width();
        f.height = result.height();
        finish_write();
        start_write(std::move(f), std::move(result));
    }
    finish_write();
    if (cancelled()) throw stop();
    summary_.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    struct rusage usage {};
    if (::getrusage(RUSAGE_SELF, &usage) == 0) summary_.peak_bytes = int64_t{usage.ru_maxrss} * 1024;
    return summary_;
}

}  // namespace

RenderSummary run_frames(const RenderPlan& plan, const FrameStages& stages, RunLog& log) {
    return Pipeline(plan, stages, log).run();
}

void report_failures(const RenderSummary& summary, const RenderPlan& plan, RunLog& log) {
    if (summary.failed.empty()) return;
    std::string failed;
    for (size_t i = 0; i < summary.failed.size(); ++i) failed += (i ? ", " : "") + std::to_string(summary.failed[i]);
    log.say(std::to_string(summary.failed.size()) + " of " + std::to_string(plan.total) + " frames failed: " + failed);
}

}  // namespace velora::cli
