// The effect's parameters as the command line sees them: their declared
// definitions, "NAME=VALUE" assignments checked against them, and the listing
// that `torvia params` prints.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velora::cli {

enum class ParamKind { Layer, Slider, FloatSlider, Angle, Checkbox, Popup, GroupStart, GroupEnd, Other };

// One parameter as the module declared it. Values are in the units the user
// sees: popups as 1-based choice numbers, checkboxes 0 or 1, angles in
// degrees, percentages as percent.
struct ParamInfo {
    int index = 0;
    std::string name;
    ParamKind kind = ParamKind::Other;
    double default_value = 0.0;
    double valid_min = 0.0;
    double valid_max = 0.0;
    double slider_min = 0.0;
    double slider_max = 0.0;
    int precision = 0;
    bool percent = false;
    std::vector<std::string> choices;
};

// A value to give one parameter before rendering, and a warning where the
// text may not mean what its writer meant (empty when none).
struct ParamValue {
    int index = 0;
    double value = 0.0;
    std::string warning = {};
};

// The largest angle in degrees the host's 16.16 fixed-point angle holds.
inline constexpr double kMaxAngle = 32767.0;

// Whether a kind carries a value the user can set.
bool is_settable(ParamKind kind);

// The parameter a name refers to, compared without regard to case and to
// spaces around it; null if none.
const ParamInfo* find_param(const std::vector<ParamInfo>& params, std::string_view name);

// Parses "NAME=VALUE" against the definitions. Names and choice texts match
// without regard to case; checkboxes take on/off, true/false, yes/no or 1/0;
// numbers must lie within the declared valid range (a percentage may carry
// a trailing '%'). A limit is compared as the number it prints as, so that
// a limit held as a float (0.1 as 0.100000001) accepts the value typed,
// which then becomes the limit as declared.
// A bare number of at most 10 for a percentage whose default is 100 (Scale
// X=1.5: 1.5 %, not 150 %) is taken as written, with a warning giving both
// readings. Throws UsageError naming the parameter, with the valid names,
// choices or range.
ParamValue parse_assignment(const std::vector<ParamInfo>& params, std::string_view text);

// The value as the user would type it back: a choice text, on/off, or a
// number at the parameter's precision.
std::string format_value(const ParamInfo& p, double value);

// The table of `torvia params`: index, name, type, default, valid range and
// choices, one parameter per line, groups shown as headings.
std::string describe_params(const std::vector<ParamInfo>& params);

}  // namespace velora::cli
