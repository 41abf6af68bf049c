// Shell quoting of the words in suggested commands, printed commands and farm
// scripts. Narrow a failure with --gtest_filter='Cases/ShellQuote.*'.
#include <gtest/gtest.h>

#include <string>

#include "inspect/shell_quote.h"

namespace velora {
namespace {

// Runs shell_quote over a table of words, one generated test per row, and compares the result with
// the exact text expected. In these rows WhenNeeded leaves a plain path bare and otherwise uses
// single quotes, Readable uses double quotes for a space but single quotes for a $, which double
// quotes would still expand, and Always quotes even a plain word.
struct QuoteCase {
    // Becomes the end of the generated test's name, so it must be unique and use only letters,
    // digits and underscores.
    const char* name;
    std::string word;
    Quoting quoting;
    std::string expected;
};

class ShellQuote : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(ShellQuote, ReadsBackAsTheWord) {
    EXPECT_EQ(shell_quote(GetParam().word, GetParam().quoting), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellQuote,
    ::testing::Values(QuoteCase{"plain", "out/frame_01.exr", Quoting::WhenNeeded, "out/frame_01.exr"},
                      QuoteCase{"plain_readable", "a=b,c:d%e@f+g", Quoting::Readable, "a=b,c:d%e@f+g"},
                      QuoteCase{"empty", "", Quoting::WhenNeeded, "''"},
                      QuoteCase{"space", "my pass.exr", Quoting::WhenNeeded, "'my pass.exr'"},
                      QuoteCase{"space_readable", "Filter=Mipmap x", Quoting::Readable, "\"Filter=Mipmap x\""},
                      QuoteCase{"dollar_readable", "$HOME.png", Quoting::Readable, "'$HOME.png'"},
                      QuoteCase{"single_quote", "it's", Quoting::WhenNeeded, "'it'\\''s'"},
                      // A leading # would start a comment; a # anywhere is quoted.
                      QuoteCase{"hash", "#out.png", Quoting::WhenNeeded, "'#out.png'"},
                      QuoteCase{"hash_inside", "shot_####.exr", Quoting::WhenNeeded, "'shot_####.exr'"},
                      QuoteCase{"always", "plain", Quoting::Always, "'plain'"},
                      QuoteCase{"always_newline", "a\nb", Quoting::Always, "'a\nb'"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velora
