#include "imageio/colour.h"

#include <OpenImageIO/color.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>

#include "imageio/errors.h"
#include "imageio/file_io.h"

namespace velora::imageio {
namespace {

namespace fs = std::filesystem;

// A config is a few kilobytes of text; a LUT at most some tens of megabytes
// (a 65-point cube as text is about 10 MB).
constexpr int64_t kMaxConfigBytes = int64_t{16} << 20;
constexpr int64_t kMaxLutBytes = int64_t{512} << 20;

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Opens `path` as InputFile does (a regular file only, opened without
// blocking, so a FIFO or a device is refused at once) and holds it to
// `limit` bytes.
void check_file(const std::string& path, const std::string& what, int64_t limit) {
    const InputFile file(path, what);
    if (file.size() > limit)
        throw FileError(what + "it is " + std::to_string(file.size()) + " bytes, more than the " +
                        std::to_string(limit >> 20) + " MB a colour config or its files may be");
}

std::string text_of(const std::string& path, const std::string& what) {
    const InputFile file(path, what);
    if (file.size() > kMaxConfigBytes)
        throw FileError(what + "it is " + std::to_string(file.size()) + " bytes, more than the " +
                        std::to_string(kMaxConfigBytes >> 20) + " MB a colour config may be");
    std::string text(static_cast<size_t>(file.size()), '\0');
    text.resize(file.read_at(text.data(), text.size(), 0));
    return text;
}

std::string unquoted(std::string v) {
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.pop_back();
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}

// $NAME and ${NAME} from the environment, as the config's context reads them.
std::string expanded(const std::string& v) {
    static const std::regex var(R"(\$\{?([A-Za-z_][A-Za-z0-9_]*)\}?)");
    std::string out;
    auto at = v.cbegin();
    for (std::sregex_iterator it(v.begin(), v.end(), var), end; it != end; ++it) {
        out.append(at, v.cbegin() + it->position());
        const char* value = std::getenv((*it)[1].str().c_str());
        out += value ? value : "";
        at = v.cbegin() + it->position() + it->length();
    }
    out.append(at, v.cend());
    return out;
}

// Every file the config at `path` names that exists, where the config's
// search path would find it: the "src" of each file transform, looked up in
// each folder of "search_path" (relative to the config's folder), or taken
// as it is when absolute.
std::vector<std::string> files_named(const std::string& path, const std::string& text) {
    const fs::path base = fs::path(path).parent_path();
    std::vector<fs::path> folders;
    const auto add_folders = [&](const std::string& list) {
        size_t begin = 0;
        for (;;) {
            const size_t colon = list.find(':', begin);
            const std::string one = expanded(unquoted(list.substr(begin, colon - begin)));
            if (!one.empty()) folders.push_back(fs::path(one).is_absolute() ? fs::path(one) : base / one);
            if (colon == std::string::npos) break;
            begin = colon + 1;
        }
    };
    // "search_path: a:b", or a YAML list of folders below the key.
    static const std::regex search(R"((?:^|\n)search_path\s*:[ \t]*([^\n]*))");
    static const std::regex item(R"(^\s*-\s*(.+)$)");
    std::smatch m;
    if (std::regex_search(text, m, search)) {
        const std::string inline_value = unquoted(m[1].str());
        if (!inline_value.empty() && inline_value != "[]") {
            add_folders(inline_value);
        } else {
            size_t line = static_cast<size_t>(m.position() + m.length());
            while (line < text.size()) {
                const size_t next = text.find('\n', line + 1);
                const std::string l =
                    text.substr(line + 1, next == std::string::npos ? std::string::npos : next - line - 1);
                std::smatch im;
                if (!std::regex_match(l, im, item)) break;
                add_folders(im[1].str());
                if (next == std::string::npos) break;
                line = next;
            }
        }
    }
    if (folders.empty()) folders.push_back(base);

    std::vector<std::string> files;
    std::set<std::string> seen;
    static const std::regex src(R"(\bsrc\s*:\s*("[^"]*"|'[^']*'|[^,}\s]+))");
    for (std::sregex_iterator it(text.begin(), text.end(), src), end; it != end; ++it) {
        const std::string name = expanded(unquoted((*it)[1].str()));
        if (name.empty()) continue;
        std::vector<fs::path> candidates;
        if (fs::path(name).is_absolute()) candidates.push_back(name);
        else
            for (const fs::path& f : folders) candidates.push_back(f / name);
        for (const fs::path& c : candidates) {
            std::error_code ec;
            // A name that leads nowhere is the config's error to report; a
            // link is judged by what it leads to.
            if (!fs::exists(fs::symlink_status(c, ec)) || ec) continue;
            if (seen.insert(c.string()).second) files.push_back(c.string());
        }
    }
    return files;
}

// The config at `path` and every file it names are regular files of a
// bounded size; throws FileError naming the one that is not.
void check_config(const std::string& path) {
    if (path.rfind("ocio://", 0) == 0) return;  // a config built into the library
    const std::string what = "cannot read colour config " + quoted(path) + ": ";
    const std::string text = text_of(path, what);
    for (const std::string& f : files_named(path, text))
        check_file(f, what + "the file " + quoted(f) + " it names: ", kMaxLutBytes);
}

}  // namespace

struct ColourSpaces::Impl {
    explicit Impl(const std::string& path) : config(path) {}
    OIIO::ColorConfig config;
};

void ColourConversion::apply(float* pixels, int64_t count, int stride) const {
    if (!impl_ || count <= 0) return;
    const auto* p = static_cast<const OIIO::ColorProcessor*>(impl_.get());
    // In runs that an int width can describe, one row of pixels each.
    constexpr int64_t kRun = int64_t{1} << 30;
    for (int64_t done = 0; done < count; done += kRun) {
        const int n = static_cast<int>(std::min(kRun, count - done));
        p->apply(pixels + done * stride, n, 1, 3, sizeof(float), stride * sizeof(float),
                 static_cast<OIIO::stride_t>(n) * stride * sizeof(float));
    }
}

ColourSpaces::ColourSpaces(const std::string& config_path) {
    // Without $OCIO the built-in config stands in and reports the missing
    // OpenColorIO config as an error; a config asked for, by option or by
    // $OCIO, must load. It and the files it names are checked first: the
    // library opens them by name and would block on a FIFO, or read a device
    // without end.
    const char* env = std::getenv("OCIO");
    const std::string asked = !config_path.empty() ? config_path : env ? env : "";
    if (!asked.empty()) check_config(asked);
    {
        // Loading may take a while on a slow disk and cannot stop halfway: an
        // interrupt meanwhile ends the run at once.
        const UninterruptibleRead reading;
        impl_ = std::make_unique<Impl>(config_path);
    }
    if (!asked.empty() && (impl_->config.has_error() || impl_->config.getNumColorSpaces() == 0)) {
        std::string why = impl_->config.geterror();
        if (const auto nl = why.find('\n'); nl != std::string::npos) why.resize(nl);
        throw FileError("cannot read colour config '" + asked +
                        "': " + (why.empty() ? std::string("it defines no colour spaces") : why));
    }
    const char* linear = impl_->config.getColorSpaceNameByRole("scene_linear");
    working_ = linear && *linear ? linear : "linear";
}

ColourSpaces::~ColourSpaces() = default;

std::vector<std::string> ColourSpaces::names() const { return impl_->config.getColorSpaceNames(); }

std::string ColourSpaces::own_name(const std::string& name) const {
    const std::vector<std::string> all = names();
    if (std::find(all.begin(), all.end(), name) != all.end()) return name;
    const auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return s;
    };
    for (const std::string& n : all)
        if (lower(n) == lower(name)) return n;
    if (const char* role = impl_->config.getColorSpaceNameByRole(name); role && *role) return role;
    return name;
}

ColourConversion ColourSpaces::make(const std::string& from, const std::string& to, const std::string& name,
                                    const std::string& option) const {
    ColourConversion c;
    if (name.empty()) return c;
    // The LUTs a conversion uses are read here.
    OIIO::ColorProcessorHandle p;
    {
        const UninterruptibleRead reading;
        p = impl_->config.createColorProcessor(from, to);
    }
    if (!p) {
        std::string known;
        for (const std::string& n : names()) known += (known.empty() ? "" : ", ") + n;
        throw UnknownName(option + " '" + name + "': no such colour space in the colour config (known: " + known + ")");
    }
    if (!p->isNoOp()) c.impl_ = std::shared_ptr<const void>(p, p.get());
    return c;
}

ColourConversion ColourSpaces::into_working(const std::string& name, const std::string& option) const {
    return make(name, working_, name, option);
}

ColourConversion ColourSpaces::out_of_working(const std::string& name, const std::string& option) const {
    return make(working_, name, name, option);
}

}  // namespace velora::imageio
