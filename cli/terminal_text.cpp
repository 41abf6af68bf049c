#include "cli/terminal_text.h"

#include <cstdint>

namespace velora::cli {
namespace {

void hex(std::string& out, unsigned char byte) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
}

// The length of the valid UTF-8 sequence at the start of `s` (overlong forms,
// surrogates and code points past U+10FFFF are not valid); 0 when there is
// none.
size_t utf8_length(std::string_view s) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = b(0);
    size_t n = 0;
    uint32_t cp = 0;
    if (lead >= 0xc2 && lead <= 0xdf) n = 2, cp = lead & 0x1f;
    else if (lead >= 0xe0 && lead <= 0xef) n = 3, cp = lead & 0x0f;
    else if (lead >= 0xf0 && lead <= 0xf4) n = 4, cp = lead & 0x07;
    else return 0;
    if (s.size() < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (b(i) & 0x3f);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0xd800 && cp <= 0xdfff))
        return 0;
    return n;
}

}  // namespace

std::string terminal_text(std::string_view text, LineBreaks breaks) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            const bool keep = c == '\t' || (c == '\n' && breaks == LineBreaks::Keep);
            if ((c < 0x20 || c == 0x7f) && !keep) hex(out, c);
            else out += static_cast<char>(c);
            ++i;
            continue;
        }
        const size_t n = utf8_length(text.substr(i));
        // U+0080..U+009F, the C1 controls, are two bytes C2 80..C2 9F.
        const bool c1 = n == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0;
        if (n == 0 || c1) {
            for (size_t k = 0; k < (n == 0 ? 1 : n); ++k) hex(out, static_cast<unsigned char>(text[i + k]));
            i += n == 0 ? 1 : n;
            continue;
        }
        out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

}  // namespace velora::cli
