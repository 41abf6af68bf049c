#include "imageio/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

#include "imageio/errors.h"

namespace velora::imageio {
namespace {

namespace fs = std::filesystem;

std::string error_text(int err) {
    if (err == EACCES || err == EPERM) return "permission denied";
    return std::strerror(err);
}

// The kind of a file that is not a regular one, as a message says it.
std::string kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "it is a directory";
    if (S_ISFIFO(mode)) return "it is a FIFO, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file";
    if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
    return "it is not a regular file";
}

// OpenImageIO's view of an input: positioned reads on our descriptor, which
// need no lock, so the library's threads may read at once.
class ReadProxy final : public OIIO::Filesystem::IOProxy {
public:
    ReadProxy(const std::string& path, int fd, int64_t size) : IOProxy(path, Read), fd_(fd), size_(size) {}
    const char* proxytype() const override { return "torvia-input"; }
    bool seek(int64_t offset) override {
        if (offset < 0) return false;
        m_pos = offset;
        return true;
    }
    // Sequential reads go through a block of the file: a decoder reading a
    // header a few bytes at a time (OpenEXR reads each character of a string
    // attribute alone) then costs one system call per block, not per byte.
    // Reads of a block or more go to the file directly. Like the position it
    // moves, this serves one reader at a time; pread() is for the threads.
    size_t read(void* buf, size_t size) override {
        char* out = static_cast<char*>(buf);
        size_t done = 0;
        while (done < size) {
            const int64_t block_end = block_start_ + static_cast<int64_t>(block_length_);
            if (m_pos >= block_start_ && m_pos < block_end) {
                const size_t n = std::min(size - done, static_cast<size_t>(block_end - m_pos));
                std::memcpy(out + done, block_.get() + (m_pos - block_start_), n);
                done += n;
                m_pos += static_cast<int64_t>(n);
                continue;
            }
            if (size - done >= kBlock) {
                const size_t n = pread(out + done, size - done, m_pos);
                done += n;
                m_pos += static_cast<int64_t>(n);
                break;
            }
            if (!block_) block_ = std::make_unique<char[]>(kBlock);
            block_start_ = m_pos;
            block_length_ = pread(block_.get(), kBlock, m_pos);
            if (block_length_ == 0) break;  // the end of the file
        }
        return done;
    }
    size_t pread(void* buf, size_t size, int64_t offset) override {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(fd_, static_cast<char*>(buf) + done, size - done, offset + done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        return done;
    }
    size_t size() const override { return static_cast<size_t>(size_); }

private:
    static constexpr size_t kBlock = 64 * 1024;
    int fd_;
    int64_t size_;
    std::unique_ptr<char[]> block_;  // the file's bytes from block_start_
    int64_t block_start_ = 0;
    size_t block_length_ = 0;
};

// The path of the write in progress, for the interrupt handler to remove. A
// fixed buffer, because a signal handler may not allocate.
char g_partial_path[4096];
std::atomic<bool> g_partial_active{false};

void set_partial(const std::string& path) {
    if (path.size() >= sizeof g_partial_path) return;
    std::memcpy(g_partial_path, path.c_str(), path.size() + 1);
    g_partial_active.store(true);
}

void clear_partial() { g_partial_active.store(false); }

constexpr const char* kTempPrefix = ".torvia-";

// The process id in the name of one of our temporary files, or 0 for any
// other name. Ours are ".torvia-PID-XXXXXX"; earlier versions of the tool
// named them ".TARGET.torvia-PID", and those are cleaned up as well.
long temp_owner(const std::string& name) {
    if (name.empty() || name[0] != '.') return 0;
    const auto number = [](std::string_view digits) -> long {
        long pid = 0;
        const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
        return r.ec == std::errc() && r.ptr == digits.data() + digits.size() && pid > 0 ? pid : 0;
    };
    const std::string_view s(name);
    if (s.starts_with(kTempPrefix)) {
        const std::string_view rest = s.substr(std::strlen(kTempPrefix));
        const size_t dash = rest.find('-');
        if (dash == std::string_view::npos || rest.size() - dash - 1 != 6) return 0;
        return number(rest.substr(0, dash));
    }
    const size_t tag = s.rfind(".torvia-");
    if (tag == std::string_view::npos || tag == 0) return 0;
    return number(s.substr(tag + 8));
}

bool process_gone(long pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

std::mutex g_cleaned_mutex;
std::set<std::string> g_cleaned;  // folders already cleaned by this process

}  // namespace

InputFile::InputFile(const std::string& path, const std::string& what) {
    // O_NONBLOCK so that opening a FIFO returns at once; the descriptor is
    // refused before anything is read from it.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) {
        const int err = errno;
        throw FileError(what + (err == ENOENT ? std::string("no such file") : error_text(err)));
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        const std::string why = S_ISREG(st.st_mode) ? error_text(errno) : kind_of(st.st_mode);
        ::close(fd_);
        fd_ = -1;
        throw FileError(what + why);
    }
    size_ = st.st_size;
    proxy_ = std::make_unique<ReadProxy>(path, fd_, size_);
}

InputFile::~InputFile() {
    proxy_.reset();
    if (fd_ >= 0) ::close(fd_);
}

size_t InputFile::read_at(void* buffer, size_t n, int64_t offset) const { return proxy_->pread(buffer, n, offset); }

// The writer's side of a temporary file: positioned writes on the descriptor
// that report success to the encoder whatever happens, keeping the first
// error for commit(). After an error nothing more is written.
class OutputFile::Writer final : public OIIO::Filesystem::IOProxy {
public:
    Writer(const std::string& path, int fd) : IOProxy(path, Write), fd_(fd) {}
    const char* proxytype() const override { return "torvia-output"; }
    bool seek(int64_t offset) override {
        if (offset < 0) return false;
        m_pos = offset;
        return true;
    }
    size_t write(const void* buf, size_t size) override {
        pwrite(buf, size, m_pos);
        m_pos += static_cast<int64_t>(size);
        return size;
    }
    size_t pwrite(const void* buf, size_t size, int64_t offset) override {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t done = 0;
        while (error_ == 0 && done < size) {
            const ssize_t n = ::pwrite(fd_, static_cast<const char*>(buf) + done, size - done, offset + done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error_ = errno;
            if (n == 0) error_ = EIO;
            if (n > 0) done += static_cast<size_t>(n);
        }
        if (offset + static_cast<int64_t>(size) > extent_) extent_ = offset + static_cast<int64_t>(size);
        return size;
    }
    size_t size() const override { return static_cast<size_t>(extent_); }

    int error() const { return error_; }
    int64_t extent() const { return extent_; }

private:
    int fd_;
    std::mutex mutex_;
    int error_ = 0;
    int64_t extent_ = 0;
};

OutputFile::OutputFile(const std::string& target, const std::string& what) : target_(target), what_(what) {
    const fs::path t(target);
    const fs::path dir = t.has_parent_path() ? t.parent_path() : fs::path(".");
    remove_stale_temporaries(dir.string());

    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        unsigned char random[6];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            for (unsigned char& r : random) r = static_cast<unsigned char>(std::rand());
        std::string name = kTempPrefix + std::to_string(::getpid()) + "-";
        for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
        const std::string path = (dir / name).string();
        // The name must not exist (O_EXCL refuses a planted file or link).
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            temp_ = path;
        } else if (errno != EEXIST) {
            throw FileError(what_ + error_text(errno));
        }
    }
    if (fd_ < 0) throw FileError(what_ + "no unused temporary name in " + dir.string());
    // Held for as long as the file exists under this name, so that a cleaner
    // in another process can tell a live temporary from a dead one.
    ::flock(fd_, LOCK_EX | LOCK_NB);
    set_partial(temp_);
    writer_ = std::make_unique<Writer>(temp_, fd_);
}

OutputFile::~OutputFile() {
    writer_.reset();
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) {
        clear_partial();
        ::unlink(temp_.c_str());
    }
}

OIIO::Filesystem::IOProxy* OutputFile::proxy() { return writer_.get(); }

void OutputFile::commit() {
    const auto fail = [&](const std::string& why) { throw FileError(what_ + why); };
    if (writer_->error() != 0) fail(error_text(writer_->error()));
    // Space is sometimes only found missing when the data reaches the disk.
    if (::fsync(fd_) != 0) fail(error_text(errno));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) fail(error_text(errno));
    if (st.st_size != writer_->extent())
        fail("the file holds " + std::to_string(st.st_size) + " bytes of the " + std::to_string(writer_->extent()) +
             " written");
    if (writer_->extent() == 0) fail("the writer wrote nothing");
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(error_text(errno));
    if (::rename(temp_.c_str(), target_.c_str()) != 0) fail(error_text(errno));
    committed_ = true;
    clear_partial();
    // The rename itself reaches the disk with the folder.
    const fs::path t(target_);
    const std::string dir = t.has_parent_path() ? t.parent_path().string() : ".";
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

void remove_partial_output() {
    if (g_partial_active.load()) ::unlink(g_partial_path);
}

namespace {
std::atomic<int> g_uninterruptible{0};
static_assert(std::atomic<int>::is_always_lock_free, "read by the signal handler");
}  // namespace

UninterruptibleRead::UninterruptibleRead() { g_uninterruptible.fetch_add(1); }
UninterruptibleRead::~UninterruptibleRead() { g_uninterruptible.fetch_sub(1); }

bool in_uninterruptible_read() { return g_uninterruptible.load() > 0; }

void remove_stale_temporaries(const std::string& folder) {
    {
        std::lock_guard<std::mutex> lock(g_cleaned_mutex);
        if (!g_cleaned.insert(folder).second) return;
    }
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    DIR* d = ::fdopendir(dfd);
    if (!d) {
        ::close(dfd);
        return;
    }
    const long self = ::getpid();
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        const long pid = temp_owner(name);
        if (pid == 0 || pid == self || !process_gone(pid)) continue;
        // Only our own regular files, opened without following a link; and
        // only when no process holds the file's lock, which a writer in
        // another process namespace (the same id may be alive there) would.
        const int fd = ::openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(dfd, name.c_str(), 0);
        ::close(fd);
    }
    ::closedir(d);
}

}  // namespace velora::imageio
