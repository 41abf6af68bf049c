// --set assignments against declared parameters and the params listing; narrow with --gtest_filter='*Assignments*' or
// '*DescribeParams*'.
#include <gtest/gtest.h>

#include "cli/errors.h"
#include "cli/param_assignments.h"

namespace velora::cli {
namespace {

// A few parameters as the effect declares them, one of each kind.
std::vector<ParamInfo> table() {
    std::vector<ParamInfo> t;
    // The returned reference points into 't', so it is good only until the next add, whose
    // push_back may move the elements. Limits and choices are therefore set before another
    // parameter is added.
    auto add = [&](int index, const char* name, ParamKind kind, double def) -> ParamInfo& {
        ParamInfo p;
        // The indexes have gaps, as in 1, 2, 4, 7, so 'index' cannot be taken for a position in
        // the vector.
        p.index = index, p.name = name, p.kind = kind, p.default_value = def;
        t.push_back(p);
        return t.back();
    };
    // Popup values count from 1, so a default of 1 is the first choice.
    add(1, "UV source", ParamKind::Popup, 1).choices = {"EXR channels (R, G, B)", "Layer pixels"};
    add(2, "UV is premultiplied", ParamKind::Checkbox, 1);
    ParamInfo& level = add(4, "Mask level", ParamKind::FloatSlider, 1.0);
    // 0.01f widened to double lies just below 0.01, so a typed 0.01 is already in range and comes
    // back unchanged.
    level.valid_min = static_cast<double>(0.01f), level.valid_max = 10, level.precision = 3;
    add(7, "Texture", ParamKind::GroupStart, 0);
    add(8, "Texture layer", ParamKind::Layer, 0);
    add(13, "Outside the texture", ParamKind::Popup, 1).choices = {"Black", "Repeat", "Mirror", "Extend edge"};
    add(14, "", ParamKind::GroupEnd, 0);
    ParamInfo& scale = add(18, "Scale X", ParamKind::FloatSlider, 100);
    scale.valid_min = 1, scale.valid_max = 10000, scale.precision = 2, scale.percent = true;
    add(20, "Rotation", ParamKind::Angle, 0);
    add(24, "Samples per pixel", ParamKind::Popup, 3).choices = {"1", "2x2", "3x3", "4x4", "6x6", "8x8"};
    ParamInfo& radius = add(26, "Grain radius", ParamKind::Slider, 2);
    radius.valid_min = 1, radius.valid_max = 8;
    return t;
}

struct SetCase {
    const char* name;
    const char* text;
    int index;
    double value;
};

class Assignments : public ::testing::TestWithParam<SetCase> {};

TEST_P(Assignments, Parse) {
    const SetCase& c = GetParam();
    const ParamValue v = parse_assignment(table(), c.text);
    EXPECT_EQ(v.index, c.index);
    EXPECT_EQ(v.value, c.value);
}

// Names and choices match in any letter case, with spaces around the equals sign ignored, and a
// choice yields its position counted from 1: 'extend EDGE' is fourth, so 4. A percentage stays in
// percent, 150 and 150% both giving 150 and not 1.5. The integer slider takes 3.0 because the
// value is whole, and 1e-400, too small for a double, becomes 0 rather than an error.
INSTANTIATE_TEST_SUITE_P(
    Valid, Assignments,
    ::testing::Values(
        SetCase{"choice", "Outside the texture=Repeat", 13, 2},
        SetCase{"choice_any_case", "outside THE texture = extend EDGE", 13, 4},
        SetCase{"choice_with_punctuation", "UV source=exr channels (r, g, b)", 1, 1},
        SetCase{"choice_that_looks_like_a_number", "Samples per pixel=1", 24, 1},
        SetCase{"choice_4x4", "Samples per pixel=4X4", 24, 4}, SetCase{"check_off", "UV is premultiplied=off", 2, 0},
        SetCase{"check_true", "uv is premultiplied=TRUE", 2, 1}, SetCase{"check_zero", "UV is premultiplied=0", 2, 0},
        SetCase{"float", "Mask level=0.5", 4, 0.5}, SetCase{"float_at_min", "Mask level=0.01", 4, 0.01},
        SetCase{"float_at_max", "Mask level=10", 4, 10}, SetCase{"percent", "Scale X=150", 18, 150},
        SetCase{"percent_sign", "Scale X=150%", 18, 150}, SetCase{"angle_negative", "Rotation=-12.5", 20, -12.5},
        SetCase{"angle_plus", "Rotation=+720", 20, 720}, SetCase{"integer", "Grain radius=8", 26, 8},
        SetCase{"integer_written_as_float", "Grain radius=3.0", 26, 3},
        SetCase{"too_small_for_a_double", "Rotation=1e-400", 20, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
    const char* name;
    const char* text;
    std::string message;  // the whole message
};

class BadAssignments : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(BadAssignments, Message) {
    const ErrorCase& c = GetParam();
    try {
        parse_assignment(table(), c.text);
        FAIL() << "accepted " << c.text;
    } catch (const UsageError& e) {
        EXPECT_EQ(e.what(), c.message);
    }
}

// Layers and groups are left out, since --set cannot give them a value; the rest keep the order of
// the table.
constexpr const char* kNames =
    "valid names: UV source, UV is premultiplied, Mask level, Outside the texture, Scale X, Rotation, "
    "Samples per pixel, Grain radius";

// Messages show the typed text, not the parsed value: 1e309 overflows a double yet is reported as
// 1e309 out of range, while a typed 'inf' or 'nan' is not a number. A range test of the form
// below-minimum or above-maximum would let NaN through, because both comparisons are false for it.
// Limits print with the parameter's precision, so 0.01 at 3 digits reads 0.010, and a percent sign
// is accepted for Scale X but not for Mask level.
INSTANTIATE_TEST_SUITE_P(
    Invalid, BadAssignments,
    ::testing::Values(
        ErrorCase{"no_equals", "Filter", "--set 'Filter': expected NAME=VALUE"},
        ErrorCase{"unknown_name", "Colour=red", std::string("unknown parameter 'Colour'; ") + kNames},
        ErrorCase{"unknown_choice", "Outside the texture=Wrap",
                  "Outside the texture: unknown choice 'Wrap'; valid choices: Black, Repeat, Mirror, Extend edge"},
        ErrorCase{"empty_choice", "Samples per pixel=",
                  "Samples per pixel: unknown choice ''; valid choices: 1, 2x2, 3x3, 4x4, 6x6, 8x8"},
        ErrorCase{"checkbox_word", "UV is premultiplied=maybe",
                  "UV is premultiplied: 'maybe' is not a checkbox value (use on or off)"},
        ErrorCase{"below_range", "Mask level=0.001", "Mask level: 0.001 is out of range (valid: 0.010 to 10.000)"},
        ErrorCase{"above_range", "Scale X=10001", "Scale X: 10001 is out of range (valid: 1.00% to 10000.00%)"},
        ErrorCase{"not_a_number", "Mask level=lots", "Mask level: 'lots' is not a number"},
        ErrorCase{"nan", "Mask level=nan", "Mask level: 'nan' is not a number"},
        ErrorCase{"infinite", "Rotation=inf", "Rotation: 'inf' is not a number"},
        ErrorCase{"angle_too_big", "Rotation=1e9", "Rotation: 1e9 is out of range (valid: -32767 to 32767 degrees)"},
        ErrorCase{"beyond_a_double", "Scale X=1e309", "Scale X: 1e309 is out of range (valid: 1.00% to 10000.00%)"},
        ErrorCase{"beyond_a_double_negative", "Rotation=-1e309",
                  "Rotation: -1e309 is out of range (valid: -32767 to 32767 degrees)"},
        ErrorCase{"fraction_for_integer", "Grain radius=2.5", "Grain radius: '2.5' is not a whole number"},
        ErrorCase{"integer_range", "Grain radius=9", "Grain radius: 9 is out of range (valid: 1 to 8)"},

        ErrorCase{"percent_sign_elsewhere", "Mask level=50%", "Mask level: '50%' is not a number"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BadAssignments, LayersAndGroupsAreNotValues) {
    // Both names are in the table, yet they are refused with the message for an unknown name.
    for (const char* text : {"Texture layer=card.png", "Texture=on"}) {
        try {
            parse_assignment(table(), text);
            FAIL() << text;
        } catch (const UsageError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("unknown parameter '", 0), 0u) << e.what();
        }
    }
}

// The cells of one listing line: text separated by runs of two or more spaces.
std::vector<std::string> cells(const std::string& line) {
    // Single spaces stay inside a cell, so '1  UV source  choice' splits into '1', 'UV source' and
    // 'choice'. Leading spaces are dropped, which is why indentation has to be checked on the raw
    // line. A blank line gives no cells.
    std::vector<std::string> out;
    size_t i = line.find_first_not_of(' ');
    while (i != std::string::npos && i < line.size()) {
        size_t end = line.find("  ", i);
        // The last cell has no gap after it and runs to the end of the line.
        if (end == std::string::npos) end = line.size();
        out.push_back(line.substr(i, end - i));
        i = line.find_first_not_of(' ', end);
    }
    return out;
}

TEST(DescribeParams, OneLinePerParameterWithDefaultsAndRanges) {
    const std::string text = describe_params(table());
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> lines;
    // Each pass takes the text up to the next newline, so a last line without one would not be
    // counted.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
        rows.push_back(cells(lines.back()));
    }
    // Guards the fixed row numbers below, up to rows[11]. The heading is row 0, so the first
    // parameter of the table is in row 1.
    ASSERT_EQ(rows.size(), 12u);  // heading + 11 parameters
    using Row = std::vector<std::string>;
    EXPECT_EQ(rows[0], (Row{"index", "name", "type", "default", "valid range / choices"}));
    // The default is printed as the choice's text, not as its number 1.
    EXPECT_EQ(rows[1],
              (Row{"1", "UV source", "choice", "EXR channels (R, G, B)", "EXR channels (R, G, B) | Layer pixels"}));
    EXPECT_EQ(rows[2], (Row{"2", "UV is premultiplied", "checkbox", "on"}));
    EXPECT_EQ(rows[3], (Row{"4", "Mask level", "number", "1.000", "0.010 to 10.000"}));
    // A group end has neither default nor range, so the row stops after three cells; its label is
    // taken from the group it closes.
    EXPECT_EQ(rows[7], (Row{"14", "(end of Texture)", "group end"}));
    EXPECT_EQ(rows[8], (Row{"18", "Scale X", "number", "100.00%", "1.00% to 10000.00%"}));
    EXPECT_EQ(rows[11], (Row{"26", "Grain radius", "integer", "2", "1 to 8"}));
    // Members of a group are indented under it.
    EXPECT_NE(lines[5].find("    Texture layer"), std::string::npos) << lines[5];
    // Scale X comes after the group end, so the indentation must have stopped.
    EXPECT_EQ(lines[8].find("    Scale X"), std::string::npos) << lines[8];
}

// Limits as the host holds them, in float (0.1f lies above 0.1, 0.7f below
// 0.7), accept the numbers they print as, and nothing beyond them.
TEST(Assignments, FloatLimitsTakeTheNumbersTheyPrintAs) {
    ParamInfo sharpness;
    sharpness.index = 30, sharpness.name = "Filter sharpness", sharpness.kind = ParamKind::FloatSlider;
    // 0.1f is about 0.1000000015 and 0.7f about 0.6999999881, so a plain comparison of doubles
    // would refuse the typed 0.1 and 0.7.
    sharpness.valid_min = static_cast<double>(0.1f), sharpness.valid_max = static_cast<double>(0.7f);
    sharpness.precision = 2, sharpness.default_value = 1;
    const std::vector<ParamInfo> params = {sharpness};
    const struct {
        const char* text;
        double value;  // the limit as declared, for a value typed as it prints
    } rows[] = {{"Filter sharpness=0.1", static_cast<double>(0.1f)},
                {"Filter sharpness=0.10", static_cast<double>(0.1f)},
                {"Filter sharpness=0.7", static_cast<double>(0.7f)},
                {"Filter sharpness=0.5", 0.5}};
    for (const auto& r : rows) EXPECT_EQ(parse_assignment(params, r.text).value, r.value) << r.text;
    // Both numbers would print as a limit at two digits, 0.10 and 0.70, yet must be refused:
    // matching on the rounded text would let them in.
    for (const char* text : {"Filter sharpness=0.0999999", "Filter sharpness=0.7000001"})
        EXPECT_THROW(parse_assignment(params, text), UsageError) << text;
    try {
        parse_assignment(params, "Filter sharpness=0.05");
    } catch (const UsageError& e) {
        EXPECT_STREQ(e.what(), "Filter sharpness: 0.05 is out of range (valid: 0.10 to 0.70)");
    }
}

// A small bare number for a percentage whose default is 100 reads as percent,
// with a warning that gives both readings; "%" or a larger number says what
// was meant, and other parameters never warn.
TEST(Assignments, SmallPercentagesWarn) {
    const struct {
        const char* text;
        bool warns;
    } rows[] = {{"Scale X=1.5", true},  {"Scale X=10", true},      {"Scale X=1.5%", false}, {"Scale X=11", false},
                {"Scale X=150", false}, {"Mask level=1.5", false}, {"Rotation=2", false},   {"Grain radius=2", false}};
    // For Scale X the rows put the change between 10, which warns, and 11, which does not. Mask
    // level=1.5 is small too, but that parameter is no percentage.
    for (const auto& r : rows) EXPECT_EQ(!parse_assignment(table(), r.text).warning.empty(), r.warns) << r.text;
    // The second reading is the typed number times 100: 1.5 read as a factor is 150 %.
    EXPECT_EQ(parse_assignment(table(), "Scale X=1.5").warning,
              "Scale X=1.5 is 1.5 %, not 150 % (1.5 times); percentages are in percent: give 150 for that");
}

}  // namespace
}  // namespace velora::cli
