// What reading and writing image files can fail with. Each message names the
// file, or the option the caller named for a choice the file cannot take.
#pragma once

#include <stdexcept>

namespace velora::imageio {

// A file that is missing, unreadable, of a kind or size the reader cannot use,
// or cannot be written. The message names the file.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Not enough memory for the work: a picture above the memory limit, or an
// allocation that failed.
class OutOfMemory : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A name the caller chose that the format or the colour config does not
// have: a compression, a colour space. The message starts with the option
// the caller named and lists the names there are.
class UnknownName : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace velora::imageio
