/*
 * Reads frame-range and chunk texts, builds per-frame file names, and compares the frames a run
 * asks for with the files on disk. Frame lists stay as runs throughout; a change that may break
 * their order goes through normalise(), which sorts and merges them and rebuilds reach_ and
 * disjoint_, the two summaries that counting and searching rely on. The check for missing input
 * starts in missing_frames(), which shifts the frames to the input's numbering and subtracts a
 * folder listing, and missing_message() words the result. Malformed option text ends in a
 * UsageError, while a file system error counts as a file that is not there.
 */
#include "cli/frames.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string_view>

namespace velora::cli {
namespace {

namespace fs = std::filesystem;

// Compared directly, since std::isdigit is undefined for a negative char, which a byte of a
// non-ASCII file name can be.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One field found in a name: where it starts, how long it is, its padding.
struct Field {
    size_t pos;
    size_t len;
    // 0 for a plain "%d"; for a run of marks, the same as len.
    int width;
};

// The printf-style field starting at s[i] == '%': "%d", or "%0Nd" for N
// digits padded with zeros. "%Nd", which printf pads with spaces, and a field
// wider than 32 digits are refused rather than read some other way.
std::optional<Field> printf_field(const std::string& s, size_t i) {
    size_t j = i + 1;
    while (j < s.size() && is_digit(s[j])) ++j;
    // A '%' that does not reach a 'd' through digits alone is ordinary text, so "50%.exr" stays a
    // plain name.
    if (j >= s.size() || s[j] != 'd') return std::nullopt;
    int width = 0;
    if (j > i + 1) {
        const std::string field = s.substr(i, j + 1 - i);
        if (s[i + 1] != '0')
            throw UsageError("'" + s + "': printf pads " + field + " with spaces; write %0" + field.substr(1) +
                             " for a frame number padded with zeros");
        // The leading zero is read as part of the number: "%04d" gives 4, and "%0d" gives 0, the
        // same as no padding. A width too large for int sets r.ec and is refused with the same
        // message as 33.
        const auto r = std::from_chars(s.data() + i + 1, s.data() + j, width);
        if (r.ec != std::errc() || width > 32)
            throw UsageError("'" + s + "': " + field + " asks for more than 32 digits of frame number");
    }
    return Field{i, j + 1 - i, width};
}

}  // namespace

std::string FramePattern::name(int frame) const {
    // Widened before it is negated, because the lowest int has no positive counterpart in int.
    std::string digits = std::to_string(frame < 0 ? -static_cast<long long>(frame) : frame);
    // The size is tested first because width - digits.size() is unsigned and would wrap for a
    // number longer than the field.
    if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
    return prefix + (frame < 0 ? "-" : "") + digits + suffix;
}

std::optional<FramePattern> find_pattern(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::vector<Field> fields;
    for (size_t i = start; i < path.size();) {
        if (path[i] == '#' || path[i] == '@') {
            // A run of one mark: each '#' or '@' one digit of padding.
            size_t j = i;
            while (j < path.size() && path[j] == path[i]) ++j;
            // A run ends where the mark changes, so "##@@" makes two fields and is refused below.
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

// Expects each run to have first <= last, with last a frame its step reaches; after() counts on
// the same. Everything else the class keeps about its runs is rebuilt here, so code that pushes to
// runs_ out of order must call this before the list is used.
void FrameList::normalise() {
    // A single frame has no real step; with step 1 it can merge with its neighbours or be absorbed
    // by a run around it.
    for (Run& r : runs_)
        if (r.first == r.last) r.step = 1;
    std::sort(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
    // Runs of every frame that touch or overlap become one, and a run inside
    // one of them adds nothing: overlaps that remain are between stepped runs.
    std::vector<Run> whole, kept;
    for (const Run& r : runs_) {
        if (r.step != 1) continue;
        // With the runs sorted, comparing with the last merged one is enough: 1-5 and 6-9 become
        // 1-9. The sum is taken in 64 bits because a run may end at the highest int.
        if (!whole.empty() && int64_t{r.first} <= int64_t{whole.back().last} + 1)
            whole.back().last = std::max(whole.back().last, r.last);
        else whole.push_back(r);
    }
    for (const Run& r : runs_) {
        if (r.step == 1) continue;
        // The one run of every frame that could hold it starts at or before it.
        const auto w =
            std::upper_bound(whole.begin(), whole.end(), r.first, [](int f, const Run& x) { return f < x.first; });
        // Runs in `whole` neither touch nor overlap, so only the one just before w needs testing.
        // With 1-10 in the list, 2-8x2 is dropped and 2-14x2 is kept.
        const bool inside = w != whole.begin() && r.last <= std::prev(w)->last;
        if (!inside) kept.push_back(r);
    }
    kept.insert(kept.end(), whole.begin(), whole.end());
    // Sorted again because the stepped runs were gathered ahead of the whole ones.
    std::sort(kept.begin(), kept.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
    runs_ = std::move(kept);
    // Sorted by first frame, runs are disjoint when each ends before the next
    // begins.
    disjoint_ = true;
    reach_.clear();
    for (size_t i = 0; i < runs_.size(); ++i) {
        // This compares spans, not frames: 1-9x2 and 2-10x2 share no frame but still clear the
        // flag, since walking them run by run would not give increasing order.
        if (i > 0 && runs_[i].first <= reach_.back()) disjoint_ = false;
        // A running maximum, so reach_ never decreases even when a long stepped run is followed by
        // a short one; the binary search in after() needs that.
        reach_.push_back(i == 0 ? runs_[i].last : std::max(reach_.back(), runs_[i].last));
    }
}

FrameList FrameList::of(std::vector<int> frames) {
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    FrameList list;
    for (size_t i = 0; i < frames.size();) {
        // The + 1 in the scan cannot overflow: a larger distinct frame follows whenever it is
        // evaluated.
        size_t j = i;
        while (j + 1 < frames.size() && frames[j + 1] == frames[j] + 1) ++j;
        list.runs_.push_back({frames[i], frames[j], 1});
        i = j + 1;
    }
    list.normalise();
    return list;
}

void FrameList::append(int first, int last) {
    if (last < first) return;
    // reach_.back() is the highest frame of the whole list, which the last run need not hold when
    // runs overlap.
    if (!runs_.empty() && first <= reach_.back()) {
        // Not above the list: placed among its runs.
        runs_.push_back({first, last, 1});
        normalise();
        return;
    }
    // Only a run of step 1 can grow. After 1-9x2, frame 11 becomes a run of its own. Here and
    // below the new frames lie above all others, so order and disjoint_ hold without normalise().
    if (!runs_.empty() && runs_.back().step == 1 && int64_t{first} == int64_t{runs_.back().last} + 1) {
        runs_.back().last = last;
        reach_.back() = last;
        return;
    }
    runs_.push_back({first, last, 1});
    reach_.push_back(last);
}

FrameList FrameList::clipped(int lo, int hi) const {
    FrameList out;
    for (const Run& r : runs_) {
        int64_t first = r.first, last = r.last;
        // Rounds up to the next frame on the run: 1-9x2 clipped from 4 starts at 1 + (3 + 1) / 2 *
        // 2 = 5. The line below rounds down, so a limit of 8 ends it at 7.
        if (lo > r.first) first = r.first + (int64_t{lo} - r.first + r.step - 1) / r.step * r.step;
        if (hi < r.last) last = r.first + (int64_t{hi} - r.first) / r.step * r.step;
        // Needed because division truncates towards zero: for 10-20x5 and hi 8 the line above
        // gives 10, which is past hi.
        if (hi < r.first) continue;
        if (first <= last) out.runs_.push_back({static_cast<int>(first), static_cast<int>(last), r.step});
    }
    out.normalise();
    return out;
}

std::optional<int> FrameList::at(int64_t position) const {
    if (position < 0) return std::nullopt;
    if (disjoint_) {
        for (const Run& r : runs_) {
            const int64_t n = (int64_t{r.last} - r.first) / r.step + 1;
            // Within a disjoint list, positions map to frames by arithmetic, one step per run
            // rather than per frame.
            if (position < n) return static_cast<int>(r.first + position * r.step);
            position -= n;
        }
        return std::nullopt;
    }
    // Overlapping runs interleave and may share frames, so the position is reached by stepping
    // through distinct frames.
    std::optional<int> f = first();
    for (; f && position > 0; --position) f = after(*f);
    return f;
}

// Cuts 1-9x2 by 3, 4 and 7 into 1, 5 and 9: 4 is not on the run and is passed over. `present` must
// be sorted for the binary search.
FrameList FrameList::without(const std::vector<int>& present) const {
    FrameList out;
    for (const Run& r : runs_) {
        int64_t from = r.first;
        for (auto p = std::lower_bound(present.begin(), present.end(), r.first); p != present.end() && *p <= r.last;
             ++p) {
            if ((int64_t{*p} - r.first) % r.step != 0) continue;
            // Nothing is pushed when *p equals `from`, as for a present first frame or two present
            // frames in a row on the run.
            if (*p > from) out.runs_.push_back({static_cast<int>(from), static_cast<int>(*p - r.step), r.step});
            // Kept in 64 bits, since one step past the last frame may not fit an int.
            from = int64_t{*p} + r.step;
        }
        if (from <= r.last) out.runs_.push_back({static_cast<int>(from), r.last, r.step});
    }
    out.normalise();
    return out;
}

// Moving everything by the same amount keeps the order and the overlaps, so reach_ is moved along
// and normalise() is not needed.
FrameList FrameList::shifted(int offset) const {
    FrameList out = *this;
    for (Run& r : out.runs_) r.first += offset, r.last += offset;
    for (int& f : out.reach_) f += offset;
    return out;
}

int64_t FrameList::count() const {
    if (disjoint_) {
        int64_t n = 0;
        for (const Run& r : runs_) n += (int64_t{r.last} - r.first) / r.step + 1;
        return n;
    }
    // Overlapping runs share frames: count each frame once.
    int64_t n = 0;
    // 1-9x2 with 1-7x3 counts 6, where adding the runs' sizes would give 8 by counting 1 and 7
    // twice.
    for (std::optional<int> f = first(); f; f = after(*f)) ++n;
    return n;
}

std::optional<int> FrameList::first() const {
    if (runs_.empty()) return std::nullopt;
    return runs_.front().first;
}

std::optional<int> FrameList::after(int frame) const {
    // Runs before the first whose reach passes `frame` end at or before it.
    const size_t from = std::upper_bound(reach_.begin(), reach_.end(), frame) - reach_.begin();
    std::optional<int> best;
    for (size_t i = from; i < runs_.size(); ++i) {
        const Run& r = runs_[i];
        if (best && r.first > *best) break;  // later runs start later still
        // reach_ is a maximum over earlier runs, so a run from here on may itself end before
        // `frame`.
        if (r.last <= frame) continue;
        // The next step past `frame`: after 4 in 1-9x2 it is 1 + (3 / 2 + 1) * 2 = 5. It cannot
        // pass r.last, which lies on the run and above `frame`.
        const int64_t next = frame < r.first ? r.first : r.first + ((int64_t{frame} - r.first) / r.step + 1) * r.step;
        if (!best || next < *best) best = static_cast<int>(next);
    }
    return best;
}

FrameList parse_frames(const std::string& text) {
    // The item at fault is named when the list has more than one.
    const auto bad = [&](const std::string& item, const std::string& why) {
        return UsageError("--frames '" + text + "': " + (item == text ? "" : "'" + item + "': ") + why);
    };
    const std::string form =
        "expected FIRST-LAST, FIRST-LASTxSTEP or a frame, or a list of them, such as 1001-1100x2 or "
        "1001,1005,1010-1020 (frames 0 and up)";
    if (text.empty()) throw bad(text, form);
    FrameList list;
    size_t begin = 0;
    while (true) {
        const size_t comma = text.find(',', begin);
        const std::string item = text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
        // Also catches a comma at the end, which leaves an empty last item.
        if (item.empty()) throw bad(text, "an item of the list is empty");
        const char* p = item.data();
        const char* end = item.data() + item.size();
        // A number of digits only: from_chars alone would take a sign.
        const auto number = [&](int& out) {
            if (p == end || !is_digit(*p)) return false;
            const auto r = std::from_chars(p, end, out);
            if (r.ec == std::errc::result_out_of_range) throw bad(item, "frames go up to " + std::to_string(INT32_MAX));
            p = r.ptr;
            return r.ec == std::errc();
        };
        FrameList::Run run;
        if (!number(run.first)) throw bad(item, form);
        run.last = run.first;
        if (p != end && *p == '-') {
            ++p;
            if (!number(run.last)) throw bad(item, form);
            if (p != end && *p == 'x') {
                ++p;
                if (!number(run.step)) throw bad(item, form);
                if (run.step < 1) throw bad(item, "the step must be 1 or more");
            }
        }
        // Text left over is refused here, including a step on a single frame such as "10x2",
        // because a step is read only after a span.
        if (p != end) throw bad(item, form);
        if (run.last < run.first) throw bad(item, "the last frame comes before the first");
        // The last frame of the run is one the step reaches.
        run.last = static_cast<int>(run.first + (int64_t{run.last} - run.first) / run.step * run.step);
        list.runs_.push_back(run);
        if (comma == std::string::npos) break;
        begin = comma + 1;
    }
    list.normalise();
    return list;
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
    // A folder that cannot be opened sets ec and yields an empty list; an error part way ends the
    // listing with the names found so far.
    for (fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Leaves at least one character for the number and keeps the two ends from sharing any:
        // "shot.exr" starts with "shot." and ends with ".exr", yet it is too short for both.
        if (name.size() <= head.size() + pattern.suffix.size()) continue;
        if (name.compare(0, head.size(), head) != 0) continue;
        if (name.compare(name.size() - pattern.suffix.size(), pattern.suffix.size(), pattern.suffix) != 0) continue;
        const std::string digits = name.substr(head.size(), name.size() - head.size() - pattern.suffix.size());
        if (!std::all_of(digits.begin(), digits.end(), is_digit)) continue;
        int frame = 0;
        const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), frame);
        if (r.ec != std::errc()) continue;
        // Only names the pattern itself would produce: "12" is not frame 12
        // of "####", and "012" is not frame 12 of "%d".
        if (fs::path(pattern.name(frame)).filename().string() != name) continue;
        frames.push_back(frame);
    }
    // A folder is listed in no set order, and without() searches this result by halves. No frame
    // repeats, as each has exactly one accepted name.
    std::sort(frames.begin(), frames.end());
    return frames;
}

std::string name_for_frame(const std::string& path, int frame) {
    const auto pattern = find_pattern(path);
    return pattern ? pattern->name(frame) : path;
}

std::string frames_text(const FrameList& frames) {
    std::string out;
    for (const FrameList::Run& r : frames.runs()) {
        if (!out.empty()) out += ",";
        out += std::to_string(r.first);
        if (r.last != r.first) out += "-" + std::to_string(r.last);
        if (r.step != 1 && r.last != r.first) out += "x" + std::to_string(r.step);
    }
    return out;
}

Chunk parse_chunk(const std::string& text) {
    const auto bad = [&](const std::string& why) { return UsageError("--chunk '" + text + "': " + why); };
    const size_t slash = text.find('/');
    if (slash == std::string::npos) throw bad("give K/N, the K-th of N chunks (1 <= K <= N)");
    const auto number = [&](std::string_view digits, const char* what) {
        int value = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // Requiring the whole text to be used refuses "1/2/3", whose second part is "2/3". A minus
        // sign is read as a number and left to the range checks below.
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
            throw bad(std::string(what) + " is not a whole number");
        return value;
    };
    const std::string_view all(text);
    Chunk c;
    c.index = number(all.substr(0, slash), "K");
    c.count = number(all.substr(slash + 1), "N");
    if (c.count < 1) throw bad("N must be at least 1");
    if (c.index < 1 || c.index > c.count)
        throw bad("K must be from 1 to " + std::to_string(c.count) + " (chunks are counted from 1)");
    return c;
}

FrameList chunk_frames(const FrameList& frames, Chunk chunk) {
    const int64_t total = frames.count();
    // Ten frames in three chunks fall at positions 0-2, 3-5 and 6-9. The products are taken in 64
    // bits, and chunk.count must not be zero.
    const int64_t begin = (chunk.index - int64_t{1}) * total / chunk.count;
    const int64_t end = chunk.index * total / chunk.count;
    if (begin >= end) return {};
    // Both positions are below the total, so at() has a value for each. Clipping by frame value
    // selects exactly the chunk because positions follow increasing frames.
    return frames.clipped(*frames.at(begin), *frames.at(end - 1));
}

std::string frames_words(const FrameList& frames) {
    std::string out;
    for (const FrameList::Run& r : frames.runs()) {
        if (!out.empty()) out += ", ";
        out += std::to_string(r.first);
        // "-4 to -3" where a dash would read as a sign.
        if (r.last != r.first) out += (r.first < 0 ? " to " : "-") + std::to_string(r.last);
        if (r.step != 1 && r.last != r.first) out += "x" + std::to_string(r.step);
    }
    return out;
}

FrameList gaps(const FrameList& found) {
    FrameList out;
    int64_t reach = INT64_MIN;  // the last frame of the runs so far
    for (const FrameList::Run& r : found.runs()) {
        // After a run ending at 5, one starting at 9 adds 6-8. Nothing is added ahead of the first
        // run.
        if (reach != INT64_MIN && r.first > reach + 1) out.append(static_cast<int>(reach + 1), r.first - 1);
        // Inside a stepped run the frames it steps over are gaps too.
        if (r.step > 1)
            for (int64_t f = r.first; f < r.last; f += r.step)
                if (f > reach) out.append(static_cast<int>(f + 1), static_cast<int>(f + r.step - 1));
        reach = std::max<int64_t>(reach, r.last);
    }
    return out;
}

FrameList missing_frames(const FrameList& frames, const SequenceInput& input, const std::vector<int>& skip) {
    if (input.path.empty()) return {};
    // `skip` is in the shot's numbering, so it is removed before the offset is applied.
    const FrameList looked_at = frames.without(skip).shifted(input.offset);
    const std::optional<FramePattern> pattern = find_pattern(input.path);
    if (!pattern) {
        std::error_code ec;
        // A still serves every frame, so either nothing is missing or everything looked at is.
        return fs::exists(input.path, ec) ? FrameList() : looked_at;
    }
    // Frames below 0 (a texture offset can reach them) are looked up one by
    // one: a listing finds only the names of frames 0 and up.
    FrameList missing = looked_at.clipped(0, INT32_MAX).without(existing_frames(*pattern));
    if (const std::optional<int> lowest = looked_at.first(); lowest && *lowest < 0) {
        const FrameList below = looked_at.clipped(*lowest, -1);
        std::error_code ec;
        for (std::optional<int> f = below.first(); f; f = below.after(*f))
            if (!fs::exists(pattern->name(*f), ec)) missing.append(*f);
    }
    return missing;
}

std::string missing_message(const FrameList& frames, const SequenceInput& input, const FrameList& missing,
                            const std::string& offset_option) {
    const std::string what = "cannot read " + input.role + " '" + input.path + "': ";
    const std::optional<FramePattern> pattern = find_pattern(input.path);
    if (!pattern) return what + "no such file";
    const int64_t n = missing.count();
    std::string text = what + (n == 1 ? "frame " : "frames ") + frames_words(missing) + (n == 1 ? " is" : " are") +
                       " missing (" + std::to_string(n) + " of " + std::to_string(frames.count()) + ")";
    if (offset_option.empty() || frames.empty()) return text;
    // An offset that lines the shot's first frame up with the first file
    // there is, where every frame then has its file.
    const FrameList there = FrameList::of(existing_frames(*pattern));
    if (there.empty()) return text;
    const int64_t offset = int64_t{*there.first()} - *frames.first();
    // An offset already in use is not suggested again.
    bool all = offset != input.offset;
    for (std::optional<int> f = frames.first(); f && all; f = frames.after(*f)) {
        const int64_t own = *f + offset;
        // Tests membership: the first frame above own - 1 is own only if that file exists. The
        // lower bound above is strict so that own - 1 still fits an int.
        all = own > INT32_MIN && own <= INT32_MAX && there.after(static_cast<int>(own - 1)) == own;
    }
    text += "; its files hold frames " + frames_words(there);
    if (all) text += ": " + offset_option + " " + std::to_string(offset) + " matches them";
    return text;
}

}  // namespace velora::cli
