// Names printed to a terminal: control characters shown as escapes, text of
// any script left as it is.
#include <gtest/gtest.h>

#include <string>

#include "cli/terminal_text.h"

namespace velora::cli {
namespace {

struct EscapeCase {
    const char* name;
    std::string text;
    LineBreaks breaks;
    std::string shown;
};

class TerminalText : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(TerminalText, EscapesControlCharacters) {
    const EscapeCase& c = GetParam();
    EXPECT_EQ(terminal_text(c.text, c.breaks), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TerminalText,
    ::testing::Values(EscapeCase{"plain", "uv.R, uv.G", LineBreaks::Escape, "uv.R, uv.G"},
                      EscapeCase{"window_title", "a\x1b]0;owned\x07z", LineBreaks::Escape, "a\\x1b]0;owned\\x07z"},
                      EscapeCase{"clear_screen", "\x1b[2J", LineBreaks::Escape, "\\x1b[2J"},
                      EscapeCase{"carriage_return_and_del", "a\rb\x7f", LineBreaks::Escape, "a\\x0db\\x7f"},
                      EscapeCase{"nul", std::string("a\0b", 3), LineBreaks::Escape, "a\\x00b"},
                      EscapeCase{"line_break_in_a_name", "a\nb\tc", LineBreaks::Escape, "a\\x0ab\tc"},
                      EscapeCase{"line_breaks_of_a_report", "a\nb\x1b", LineBreaks::Keep, "a\nb\\x1b"},
                      EscapeCase{"utf8_kept", "Bildschirm \xc3\xa4 \xe7\x94\xbb \xf0\x9f\x8e\xac", LineBreaks::Escape,
                                 "Bildschirm \xc3\xa4 \xe7\x94\xbb \xf0\x9f\x8e\xac"},
                      // U+009B is CSI in terminals that take C1 controls.
                      EscapeCase{"c1_csi_as_utf8",
                                 "a\xc2\x9b"
                                 "2J",
                                 LineBreaks::Escape, "a\\xc2\\x9b2J"},
                      EscapeCase{"lone_csi_byte",
                                 "a\x9b"
                                 "2J",
                                 LineBreaks::Escape, "a\\x9b2J"},
                      EscapeCase{"cut_sequence", "a\xe7\x94", LineBreaks::Escape, "a\\xe7\\x94"},
                      EscapeCase{"overlong_slash", "\xc0\xaf", LineBreaks::Escape, "\\xc0\\xaf"},
                      EscapeCase{"surrogate", "\xed\xa0\x80", LineBreaks::Escape, "\\xed\\xa0\\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velora::cli
