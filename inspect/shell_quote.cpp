/*
 * Turns one word into shell text, returned bare, in double quotes or in single quotes as the mode
 * and its characters allow.
 */
#include "inspect/shell_quote.h"

namespace velora {
namespace {

bool safe_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("/._-+,:=%@").find(c) != std::string_view::npos;
}

std::string single_quoted(std::string_view word) {
    std::string out = "'";
    for (char c : word) {
        // Closes the quotes, adds an escaped quote and reopens them, so a'b becomes 'a'\''b'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

}  // namespace

std::string shell_quote(std::string_view word, Quoting quoting) {
    if (quoting == Quoting::Always) return single_quoted(word);
    // An empty word needs quotes, or the shell would drop the argument.
    bool safe = !word.empty();
    for (char c : word) safe = safe && safe_char(c);
    if (safe) return std::string(word);
    if (quoting == Quoting::Readable && word.find_first_of("\"$`\\!") == std::string_view::npos)
        return "\"" + std::string(word) + "\"";
    return single_quoted(word);
}

}  // namespace velora
