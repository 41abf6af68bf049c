// The progress bar of a sequence render on standard error: frames done,
// frames per second and the time left. It draws only on a terminal.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace velora::cli {

// The bar's text for `done` of `total` frames after `seconds`, e.g.
// "[########------------]  12/30 frames  2.4 fps  0:07 left". The rate and
// the time left appear once a frame is done.
std::string progress_line(int done, int total, double seconds, int bar_width = 30);

class Progress {
public:
    // Draws to `out` only when it is a terminal and `enabled` is set.
    Progress(int total, bool enabled, std::FILE* out = stderr);
    ~Progress();
    void frame_done();
    // Moves past the bar so that a message starts on a fresh line.
    void interrupt();

private:
    void draw();
    int total_;
    int done_ = 0;
    bool active_;
    bool drawn_ = false;
    std::FILE* out_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace velora::cli
