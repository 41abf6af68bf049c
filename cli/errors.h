// The kinds of failure the command line reports, each as one line on
// standard error with its own exit status. A file that cannot be read or
// written and a picture beyond the memory limit are the file layer's own
// errors (imageio/errors.h), reported here with their statuses.
#pragma once

#include <stdexcept>

namespace velora::cli {

// A wrong command line: an unusable option value, an unknown parameter or
// choice, a value out of range.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The module could not be loaded, or it returned an error code for a frame.
class EffectError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The user stopped the run (Ctrl-C, SIGTERM): the frame in progress was
// cancelled and its partial file removed.
class Interrupted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A render farm's scheduler could not be reached or refused the job.
class FarmError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Exit statuses.
inline constexpr int kExitUsage = 2;
inline constexpr int kExitFile = 3;
inline constexpr int kExitEffect = 4;
inline constexpr int kExitMemory = 5;
// The farm: the job could not be submitted, or frames of it were not written.
inline constexpr int kExitFarm = 6;

}  // namespace velora::cli
