#include "cli/frames.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>

namespace velora::cli {
namespace {

namespace fs = std::filesystem;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One field found in a name: where it starts, how long it is, its padding.
struct Field {
    size_t pos;
    size_t len;
    int width;
};

// The printf-style field starting at s[i] == '%': "%d" or "%0Nd" / "%Nd".
std::optional<Field> printf_field(const std::string& s, size_t i) {
    size_t j = i + 1;
    while (j < s.size() && is_digit(s[j])) ++j;
    if (j >= s.size() || s[j] != 'd') return std::nullopt;
    int width = 0;
    if (j > i + 1) {
        const auto r = std::from_chars(s.data() + i + 1, s.data() + j, width);
        if (r.ec != std::errc() || width > 32) return std::nullopt;
    }
    return Field{i, j + 1 - i, width};
}

}  // namespace

std::string FramePattern::name(int frame) const {
    std::string digits = std::to_string(frame < 0 ? -static_cast<long long>(frame) : frame);
    if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
    return prefix + (frame < 0 ? "-" : "") + digits + suffix;
}

std::optional<FramePattern> find_pattern(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::vector<Field> fields;
    for (size_t i = start; i < path.size();) {
        if (path[i] == '#') {
            size_t j = i;
            while (j < path.size() && path[j] == '#') ++j;
            fields.push_back({i, j - i, static_cast<int>(j - i)});
            i = j;
        } else if (path[i] == '%') {
            if (auto f = printf_field(path, i)) {
                fields.push_back(*f);
                i += f->len;
            } else {
                ++i;
            }
        } else {
            ++i;
        }
    }
    if (fields.empty()) return std::nullopt;
    if (fields.size() > 1) throw UsageError("'" + path + "' has more than one frame number field");
    const Field& f = fields.front();
    return FramePattern{path.substr(0, f.pos), path.substr(f.pos + f.len), f.width};
}

FrameRange parse_frame_range(const std::string& text) {
    const auto bad = [&] {
        return UsageError("--frames '" + text + "': expected FIRST-LAST, such as 1-100");
    };
    FrameRange r;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    auto res = std::from_chars(p, end, r.first);
    if (res.ec != std::errc() || r.first < 0) throw bad();
    if (res.ptr == end) {
        r.last = r.first;
        return r;
    }
    if (*res.ptr != '-') throw bad();
    res = std::from_chars(res.ptr + 1, end, r.last);
    if (res.ec != std::errc() || res.ptr != end || r.last < 0) throw bad();
    if (r.last < r.first) throw UsageError("--frames '" + text + "': the last frame comes before the first");
    return r;
}

std::vector<int> existing_frames(const FramePattern& pattern) {
    const fs::path prefix(pattern.prefix);
    // "dir/shot." splits into the directory and the start of the file name;
    // a prefix ending in '/' has an empty start.
    const bool ends_in_slash = !pattern.prefix.empty() && pattern.prefix.back() == '/';
    const fs::path dir = ends_in_slash ? prefix : prefix.parent_path();
    const std::string head = ends_in_slash ? std::string() : prefix.filename().string();
    std::vector<int> frames;
    std::error_code ec;
    for (fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= head.size() + pattern.suffix.size()) continue;
        if (name.compare(0, head.size(), head) != 0) continue;
        if (name.compare(name.size() - pattern.suffix.size(), pattern.suffix.size(), pattern.suffix) != 0)
            continue;
        const std::string digits =
            name.substr(head.size(), name.size() - head.size() - pattern.suffix.size());
        if (!std::all_of(digits.begin(), digits.end(), is_digit)) continue;
        int frame = 0;
        const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), frame);
        if (r.ec != std::errc()) continue;
        // Only names the pattern itself would produce: "12" is not frame 12
        // of "####", and "012" is not frame 12 of "%d".
        if (fs::path(pattern.name(frame)).filename().string() != name) continue;
        frames.push_back(frame);
    }
    std::sort(frames.begin(), frames.end());
    return frames;
}

std::string name_for_frame(const std::string& path, int frame) {
    const auto pattern = find_pattern(path);
    return pattern ? pattern->name(frame) : path;
}

}  // namespace velora::cli
