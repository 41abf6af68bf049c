// The text and JSON reports and the suggested command; narrow with --gtest_filter='*Report*'.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "inspect/inspect.h"
#include "screen_pass.h"

namespace velora {
namespace {

using test::ScreenPass;
using test::ScreenSpec;

// The defaults stay otherwise, so the pass is float and its U and V run from 0 to 1. The command
// and JSON tests both build on these two departures, which surface as "UV is premultiplied=off"
// and "V goes up=off".
InspectReport straight_v_down_report() {
    ScreenSpec s;
    s.premultiplied = false;
    s.v_up = false;
    // The temporary pass lives until the end of this full expression, so its image still exists
    // while inspect_pass reads the input.
    return inspect_pass(ScreenPass(s).layer_input());
}

// Every line a person reads stays short; only the command may run long.
TEST(Report, ShortLinesEndingWithTheCommand) {
    // A named object, because exr_input hands out planes that point into the pass's own vectors.
    const ScreenPass pass(ScreenSpec{});
    InspectInput in = pass.exr_input("uv.");
    in.texture_width = 1024;
    in.texture_height = 1024;
    const std::string text = format_report(inspect_pass(in), {"shot-uv.exr", "card.png"});
    std::istringstream lines(text);
    std::string line, last;
    while (std::getline(lines, line)) {
        // rfind with position 0 is a prefix test, so only the command's first line is exempt; its
        // continuation lines must fit in 72 as well.
        if (line.rfind("  torvia render", 0) != 0) {
            EXPECT_LE(line.size(), 72u) << line;
        }
        if (!line.empty()) last = line;
    }
    EXPECT_NE(text.find("  torvia render --uv shot-uv.exr --texture card.png -o out.png \\\n"
                        "    --set \"Filter=Elliptical\" \\\n    --set \"Samples per pixel=1\"\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(last, "    --set \"Samples per pixel=1\"");
    // The long axis follows V here: the screen is 43.2 - 4.6 = 38.6 pixels high, and 1024 / 38.6 =
    // 26.5 texels a pixel, against 1024 / 52.4 = 19.5 across. Both exceed one texel a pixel, hence
    // 100 % minified.
    for (const char* words : {"U = uv.R, V = uv.G.", "premultiplied by the mask", "V grows up (90 deg)",
                              "texels per pixel, long axis:\n    median 26.5, 95 % up to", "99 % up to", ", max ",
                              "minified: 100 % of covered pixels"})
        EXPECT_NE(text.find(words), std::string::npos) << words << "\n" << text;
}

// The footprint's spread in the JSON: the 99th percentile and the maximum
// beside the median and the 95th, for each of the three measures.
TEST(Report, JsonFootprintSpread) {
    const ScreenPass pass(ScreenSpec{});
    InspectInput in = pass.layer_input();
    in.texture_width = 1024;
    // Half the height makes the axes clearly differ: about 19.5 texels a pixel along U and 512 /
    // 38.6 = 13.3 along V, an anisotropy near 1.47.
    in.texture_height = 512;
    const InspectReport r = inspect_pass(in);
    const std::string json = format_json(r, {"pass.png", "card.png"});
    for (const char* key :
         {"\"long_axis\":{\"median\":", "\"short_axis\":{\"median\":", "\"anisotropy\":{\"median\":"}) {
        const size_t at = json.find(key);
        ASSERT_NE(at, std::string::npos) << key << "\n" << json;
        // Cutting at the first closing brace keeps the search inside one measure, so a percentile
        // of the next measure cannot satisfy it. This relies on the object holding no nested one.
        const std::string object = json.substr(at, json.find('}', at) - at);
        EXPECT_NE(object.find(",\"p95\":"), std::string::npos) << object;
        EXPECT_NE(object.find(",\"p99\":"), std::string::npos) << object;
        EXPECT_NE(object.find(",\"max\":"), std::string::npos) << object;
    }
    char max[64];
    // The maximum must appear in the JSON with the same nine significant digits.
    std::snprintf(max, sizeof max, "\"max\":%.9g", r.texels.long_max);
    EXPECT_NE(json.find(max), std::string::npos) << max << "\n" << json;
}

// A seam gets advice on the two settings a user reaches for there, in the
// text and in the JSON; a pass without one gets none.
TEST(Report, SeamAdvice) {
    ScreenSpec s;
    // U climbs to about 0.46 at column 29 and falls to 0.5 / 52.4 = 0.01 at column 30.
    s.seam_x = 30;
    const InspectReport seam = inspect_pass(ScreenPass(s).layer_input());
    const std::string text = format_report(seam, {"pass.png", ""});
    for (const char* words : {"\"Outside the texture\" does not change it", "\"Samples per pixel\" from 2x2 on"})
        EXPECT_NE(text.find(words), std::string::npos) << words << "\n" << text;
    EXPECT_NE(format_json(seam, {"pass.png", ""}).find("\"advice\":\"  U or V jumps there."), std::string::npos);
    const InspectReport plain = inspect_pass(ScreenPass(ScreenSpec{}).layer_input());
    // The closing quote and "from" tie this to the advice; a command's "Samples per pixel=1" would
    // not match.
    EXPECT_EQ(format_report(plain, {"pass.png", ""}).find("Samples per pixel\" from"), std::string::npos);
    EXPECT_EQ(format_json(plain, {"pass.png", ""}).find("\"advice\""), std::string::npos);
}

// The other sections' lines stay as short, whatever the pass: a layout with
// four-decimal ends, a range beyond the texture, a seam, 8-bit grain, a
// straight pass.
TEST(Report, ShortLinesForEveryKindOfPass) {
    using Change = void (*)(ScreenSpec&);
    // Lambdas without captures convert to plain function pointers. The grain of 0.004 is about one
    // 8-bit step, 1 / 255.
    const Change specs[] = {
        [](ScreenSpec& s) { s.u_lo = 0.1234, s.u_hi = 0.8765, s.v_lo = 0.1111, s.v_hi = 0.8888; },
        [](ScreenSpec& s) { s.u_lo = -0.4321, s.u_hi = 1.4321, s.v_lo = -0.25, s.v_hi = 1.25; },
        [](ScreenSpec& s) { s.seam_x = 30; },
        [](ScreenSpec& s) { s.depth = PixelDepth::Bits8, s.grain = 0.004; },
        [](ScreenSpec& s) { s.premultiplied = false, s.binary_blue = true; },
    };
    for (Change change : specs) {
        // A fresh spec each time, so one case's changes never reach the next.
        ScreenSpec s;
        change(s);
        const ScreenPass pass(s);
        InspectInput in = pass.layer_input();
        in.texture_width = in.texture_height = 512;
        const std::string text = format_report(inspect_pass(in), {"pass.png", "card.png"});
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("  torvia render", 0) != 0) {
                EXPECT_LE(line.size(), 72u) << line << "\n" << text;
            }
        }
    }
}

TEST(Report, SaysWhyTheMaskComesFromAlpha) {
    ScreenSpec s;
    s.premultiplied = false;
    // Column 5 is covered from 5.3 on: away from the top and bottom edges its blue is 1 while its
    // alpha keeps 0.7.
    s.binary_blue = true;
    const std::string text = format_report(inspect_pass(ScreenPass(s).layer_input()), {"pass.png", ""});
    // The expected text includes the report's line breaks, so rewrapping that sentence fails here.
    EXPECT_NE(text.find("mask from \"Alpha\".\n  (the blue channel is a hard mask; the soft coverage is in\n  alpha"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("U and V are straight (not premultiplied)."), std::string::npos) << text;
}

TEST(Report, CommandQuotesForTheShell) {
    const InspectReport r = straight_v_down_report();
    // A space in the name brings double quotes, and the empty texture name becomes the word
    // TEXTURE.
    EXPECT_EQ(suggested_command(r, {"my pass.png", ""}, false),
              "torvia render --uv \"my pass.png\" --texture TEXTURE -o out.png --set \"UV source=Layer pixels\" "
              "--set \"UV is premultiplied=off\" --set \"V goes up=off\"");
    // A shell expands $HOME inside double quotes, so this name takes single quotes, and its
    // apostrophe closes them, stands escaped and reopens them. The 46 characters are 19 up to the
    // name, 19 for the quoted name and 8 of the next option.
    EXPECT_EQ(suggested_command(r, {"it's $HOME.png", "card.png"}, false).substr(0, 46),
              "torvia render --uv 'it'\\''s $HOME.png' --textu");
}

TEST(Report, JsonCarriesTheSameAnswers) {
    const std::string json = format_json(straight_v_down_report(), {"pass.png", ""});
    EXPECT_EQ(json.front(), '{');
    EXPECT_EQ(json.substr(json.size() - 2), "}\n");
    // The empty texture name is null as a value but TEXTURE inside the command, whose own quotes
    // arrive escaped.
    for (const char* part : {"\"uv_source\":\"Layer pixels\"", "\"verdict\":\"straight\"", "\"texture\":null",
                             "\"v_grows_up\":false", "\"quantisation\":\"float\"",
                             "\"set\":[\"UV source=Layer pixels\",\"UV is premultiplied=off\",\"V goes up=off\"]",
                             "\"command\":\"torvia render --uv pass.png --texture TEXTURE -o out.png --set "
                             "\\\"UV source=Layer pixels\\\""})
        EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
    EXPECT_EQ(json.find('\n'), json.size() - 1);  // one line
}

}  // namespace
}  // namespace velora
