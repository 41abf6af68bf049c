/*
 * Formats a one-line progress bar and redraws it in place on a terminal. Construction draws it at
 * zero, finished frames advance and redraw it, and an interruption or destruction ends the line.
 * Nothing here locks the shared state, so callers on several threads must take turns.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <cmath>

namespace velora::cli {
namespace {

std::string clock_text(double seconds) {
    // Rounding before the split carries over: 59.6 gives 1:00, not 0:60.
    const long s = std::lround(seconds);
    char buf[32];
    if (s >= 3600) std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

}  // namespace

std::string progress_line(int done, int total, double seconds, int bar_width) {
    // The product is widened so that a large count cannot overflow int; a total of 0 leaves the
    // bar empty.
    const int filled = total > 0 ? static_cast<int>(static_cast<long long>(done) * bar_width / total) : 0;
    std::string line = "[" + std::string(filled, '#') + std::string(bar_width - filled, '-') + "]";
    char buf[96];
    const int digits = static_cast<int>(std::to_string(total).size());
    std::snprintf(buf, sizeof buf, " %*d/%d frames", digits, done, total);
    line += buf;
    if (done > 0 && seconds > 0.0) {
        const double fps = done / seconds;
        std::snprintf(buf, sizeof buf, "  %.*f fps", fps < 10.0 ? 2 : 1, fps);
        line += buf;
        line += "  " + clock_text((total - done) / fps) + " left";
    }
    return line;
}

Progress::Progress(int total, bool enabled, std::FILE* out)
    : total_(total), active_(enabled && ::isatty(::fileno(out))), out_(out), start_(std::chrono::steady_clock::now()) {
    draw();
}

Progress::~Progress() { interrupt(); }

void Progress::frame_done() {
    ++done_;
    draw();
}

void Progress::interrupt() {
    // Clearing drawn_ makes a repeated call write nothing until the next draw.
    if (!drawn_) return;
    std::fputc('\n', out_);
    std::fflush(out_);
    drawn_ = false;
}

void Progress::draw() {
    // Inactive bars never set drawn_, so interrupt() stays silent too.
    if (!active_) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // \r returns to the line's start and \033[K clears what a longer line left.
    std::fprintf(out_, "\r%s\033[K", progress_line(done_, total_, seconds).c_str());
    std::fflush(out_);
    drawn_ = true;
}

}  // namespace velora::cli
