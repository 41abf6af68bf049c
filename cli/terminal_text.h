// Text from files and command lines made safe to print to a terminal or a
// log: a name holding ESC, BEL or another control character would otherwise
// reach the terminal as a command (set the window title, clear the screen).
#pragma once

#include <string>
#include <string_view>

namespace velora::cli {

// Whether a line break in the text is kept as one (a report of several
// lines) or shown as "\n" (a message of one line).
enum class LineBreaks { Escape, Keep };

// `text` with every control character (C0, DEL and the C1 range, also
// written as UTF-8) shown as "\xNN" ("\x1b" for ESC), and every byte that is
// not part of valid UTF-8 likewise. Printable text, UTF-8 included, is left
// as it is. Tabs are kept.
std::string terminal_text(std::string_view text, LineBreaks breaks = LineBreaks::Escape);

}  // namespace velora::cli
