// Files opened with care. An input is read only when it is a regular file,
// through the one descriptor opened for it. An output goes to a fresh
// temporary file beside its target, and is renamed over the target only once
// every byte is known to be on disk, so a failed write leaves the earlier file
// as it was.
#pragma once

#include <OpenImageIO/filesystem.h>

#include <cstdint>
#include <memory>
#include <string>

namespace velora::imageio {

// A regular file opened for reading. `what` starts every message ("cannot
// read texture 'x.png': "). Throws FileError for a missing file, a
// directory, a FIFO, a device or a socket (refused without reading, so none
// can block), and says so when permission is denied.
class InputFile {
public:
    InputFile(const std::string& path, const std::string& what);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    int64_t size() const { return size_; }
    // Reads up to `n` bytes at `offset`; the number read (short at the end).
    size_t read_at(void* buffer, size_t n, int64_t offset) const;
    // The file as OpenImageIO reads it, through this descriptor. Reads are
    // thread-safe, as the library's decoding threads need.
    OIIO::Filesystem::IOProxy* proxy() { return proxy_.get(); }

private:
    int fd_ = -1;
    int64_t size_ = 0;
    std::unique_ptr<OIIO::Filesystem::IOProxy> proxy_;
};

// The temporary file of one output, created beside the target under a
// unique name (O_EXCL, never through a symbolic link, short whatever the
// target's name), held locked while it is written. Temporaries left in the
// same folder by processes that no longer run are removed first. Until
// commit() succeeds the target is untouched; a temporary not committed is
// removed, also on an interrupt.
class OutputFile {
public:
    OutputFile(const std::string& target, const std::string& what);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& temp_path() const { return temp_; }
    // Where the writer puts its bytes. It never reports a failed write to
    // the writer (some encoders end the process on one); the failure is kept
    // and reported by commit().
    OIIO::Filesystem::IOProxy* proxy();
    // Checks that every byte was written, flushes the file to disk, checks its
    // size and renames it over the target. Throws FileError naming the target.
    void commit();

private:
    class Writer;
    std::string target_;
    std::string what_;
    std::string temp_;
    int fd_ = -1;
    std::unique_ptr<Writer> writer_;
    bool committed_ = false;
};

// Removes the temporary file of a write in progress, if any; safe to call from
// a signal handler.
void remove_partial_output();

// While one lives, a read that cannot stop to look for a cancel is in
// progress (a colour config and its LUTs, loaded by the library): an
// interrupt then ends the process at once rather than asking the run to
// stop at its next check.
class UninterruptibleRead {
public:
    UninterruptibleRead();
    ~UninterruptibleRead();
    UninterruptibleRead(const UninterruptibleRead&) = delete;
    UninterruptibleRead& operator=(const UninterruptibleRead&) = delete;
};
// Whether such a read is in progress; safe to call from a signal handler.
bool in_uninterruptible_read();

// The temporary files of dead processes in `folder` are removed (done by
// OutputFile once per folder and process; exposed for tests).
void remove_stale_temporaries(const std::string& folder);

}  // namespace velora::imageio
