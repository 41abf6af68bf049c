#include "cli/param_assignments.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "cli/errors.h"

namespace velora::cli {
namespace {

std::string_view trim(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_text(std::string_view a, std::string_view b) {
    a = trim(a);
    b = trim(b);
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string join(const std::vector<std::string>& items, const char* sep) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += sep;
        out += items[i];
    }
    return out;
}

// A number written the way the user would: no trailing zeros.
std::string plain_number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

std::string fixed_number(double v, int precision) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", std::clamp(precision, 0, 10), v);
    return buf;
}

// A decimal number, all of the text; a leading '+' is allowed.
// `s` as a number. A number too large for a double (1e309) sets `overflow`
// and is not read; one too close to zero for it (1e-400) reads as 0.
bool parse_number(std::string_view s, double& out, bool& overflow) {
    overflow = false;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    if (r.ptr != s.data() + s.size()) return false;
    if (r.ec == std::errc::result_out_of_range) {
        // The exponent's sign tells a number too large from one too small.
        const size_t e = s.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
        overflow = !tiny;
        out = 0.0;
        return tiny;
    }
    return r.ec == std::errc();
}

// A limit as the number a user types for it: a value a float holds exactly
// (the host declares float ranges) is read back from its shortest decimal
// form, 0.1f as 0.1, so the limit printed is a value accepted.
double as_typed(double limit) {
    const float f = static_cast<float>(limit);
    if (!std::isfinite(limit) || static_cast<double>(f) != limit) return limit;
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, f);
    double typed = limit;
    std::from_chars(buf, r.ptr, typed);
    return typed;
}

std::string range_text(const ParamInfo& p) {
    switch (p.kind) {
        case ParamKind::Slider: return plain_number(p.valid_min) + " to " + plain_number(p.valid_max);
        case ParamKind::FloatSlider: {
            const char* unit = p.percent ? "%" : "";
            return fixed_number(p.valid_min, p.precision) + unit + " to " + fixed_number(p.valid_max, p.precision) +
                   unit;
        }
        case ParamKind::Angle: return "degrees";
        default: return "";
    }
}

const char* kind_name(ParamKind kind) {
    switch (kind) {
        case ParamKind::Layer: return "layer";
        case ParamKind::Slider: return "integer";
        case ParamKind::FloatSlider: return "number";
        case ParamKind::Angle: return "angle";
        case ParamKind::Checkbox: return "checkbox";
        case ParamKind::Popup: return "choice";
        case ParamKind::GroupStart: return "group";
        case ParamKind::GroupEnd: return "group end";
        case ParamKind::Other: return "other";
    }
    return "other";
}

std::vector<std::string> settable_names(const std::vector<ParamInfo>& params) {
    std::vector<std::string> names;
    for (const ParamInfo& p : params)
        if (is_settable(p.kind)) names.push_back(p.name);
    return names;
}

UsageError out_of_range(const ParamInfo& p, std::string_view value) {
    return UsageError(p.name + ": " + std::string(value) + " is out of range (valid: " +
                      (p.kind == ParamKind::Angle
                           ? "-" + plain_number(kMaxAngle) + " to " + plain_number(kMaxAngle) + " degrees"
                           : range_text(p)) +
                      ")");
}

}  // namespace

bool is_settable(ParamKind kind) {
    switch (kind) {
        case ParamKind::Slider:
        case ParamKind::FloatSlider:
        case ParamKind::Angle:
        case ParamKind::Checkbox:
        case ParamKind::Popup: return true;
        default: return false;
    }
}

const ParamInfo* find_param(const std::vector<ParamInfo>& params, std::string_view name) {
    for (const ParamInfo& p : params)
        if (!p.name.empty() && same_text(p.name, name)) return &p;
    return nullptr;
}

ParamValue parse_assignment(const std::vector<ParamInfo>& params, std::string_view text) {
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) throw UsageError("--set '" + std::string(text) + "': expected NAME=VALUE");
    const std::string_view name = trim(text.substr(0, eq));
    const std::string_view value = trim(text.substr(eq + 1));

    const ParamInfo* p = find_param(params, name);
    if (!p || !is_settable(p->kind)) {
        std::string hint;
        if (p && p->kind == ParamKind::Layer) hint = " (a layer: give its file with --texture or --glare)";
        if (p && p->kind == ParamKind::GroupStart) hint = " (a group heading, not a value)";
        throw UsageError("unknown parameter '" + std::string(name) + "'" + hint +
                         "; valid names: " + join(settable_names(params), ", "));
    }

    ParamValue out{p->index, 0.0};
    switch (p->kind) {
        case ParamKind::Popup: {
            for (size_t i = 0; i < p->choices.size(); ++i)
                if (same_text(p->choices[i], value)) {
                    out.value = static_cast<double>(i + 1);
                    return out;
                }
            throw UsageError(p->name + ": unknown choice '" + std::string(value) +
                             "'; valid choices: " + join(p->choices, ", "));
        }
        case ParamKind::Checkbox: {
            static const char* const kOn[] = {"on", "true", "yes", "1"};
            static const char* const kOff[] = {"off", "false", "no", "0"};
            for (int i = 0; i < 4; ++i) {
                if (same_text(kOn[i], value)) out.value = 1.0;
                if (same_text(kOn[i], value) || same_text(kOff[i], value)) return out;
            }
            throw UsageError(p->name + ": '" + std::string(value) + "' is not a checkbox value (use on or off)");
        }
        case ParamKind::Slider:
        case ParamKind::FloatSlider:
        case ParamKind::Angle: {
            std::string_view number = value;
            const bool marked = p->percent && !number.empty() && number.back() == '%';
            if (marked) number = trim(number.substr(0, number.size() - 1));
            double v = 0.0;
            bool overflow = false;
            const bool parsed = parse_number(number, v, overflow);
            if (overflow) throw out_of_range(*p, value);
            if (!parsed || !std::isfinite(v))
                throw UsageError(p->name + ": '" + std::string(value) + "' is not a number");
            if (p->kind == ParamKind::Slider && v != std::floor(v))
                throw UsageError(p->name + ": '" + std::string(value) + "' is not a whole number");
            const bool inside = p->kind == ParamKind::Angle
                                    ? std::fabs(v) <= kMaxAngle
                                    : (v >= as_typed(p->valid_min) && v <= as_typed(p->valid_max));
            if (!inside) throw out_of_range(*p, value);
            // A value typed as the printed limit is the declared limit itself,
            // which the host's own check of the float range takes.
            out.value = p->kind == ParamKind::Angle ? v : std::clamp(v, p->valid_min, p->valid_max);
            if (p->percent && !marked && p->default_value == 100.0 && v != 0.0 && std::fabs(v) <= 10.0)
                out.warning = p->name + "=" + std::string(value) + " is " + plain_number(v) + " %, not " +
                              plain_number(v * 100.0) + " % (" + plain_number(v) +
                              " times); percentages are in percent: give " + plain_number(v * 100.0) + " for that";
            return out;
        }
        default: break;
    }
    throw UsageError("unknown parameter '" + std::string(name) + "'");
}

std::string format_value(const ParamInfo& p, double value) {
    switch (p.kind) {
        case ParamKind::Popup: {
            const double i = value - 1.0;
            if (i >= 0.0 && i < static_cast<double>(p.choices.size())) return p.choices[static_cast<size_t>(i)];
            return plain_number(value);
        }
        case ParamKind::Checkbox: return value != 0.0 ? "on" : "off";
        case ParamKind::Slider: return plain_number(value);
        case ParamKind::FloatSlider: return fixed_number(value, p.precision) + (p.percent ? "%" : "");
        case ParamKind::Angle: return plain_number(value);
        default: return "";
    }
}

std::string describe_params(const std::vector<ParamInfo>& params) {
    struct Row {
        std::string cells[5];
    };
    std::vector<Row> rows;
    rows.push_back({{"index", "name", "type", "default", "valid range / choices"}});
    std::vector<std::string> groups;
    for (const ParamInfo& p : params) {
        Row r;
        r.cells[0] = std::to_string(p.index);
        std::string indent(2 * groups.size(), ' ');
        if (p.kind == ParamKind::GroupEnd) {
            const std::string group = groups.empty() ? std::string() : groups.back();
            if (!groups.empty()) groups.pop_back();
            r.cells[1] = std::string(2 * groups.size(), ' ') + "(end of " + group + ")";
        } else {
            r.cells[1] = indent + p.name;
        }
        if (p.kind == ParamKind::GroupStart) groups.push_back(p.name);
        r.cells[2] = kind_name(p.kind);
        if (is_settable(p.kind)) r.cells[3] = format_value(p, p.default_value);
        if (p.kind == ParamKind::Layer) r.cells[3] = "none";
        r.cells[4] = p.kind == ParamKind::Popup ? join(p.choices, " | ") : range_text(p);
        rows.push_back(std::move(r));
    }
    size_t width[5] = {};
    for (const Row& r : rows)
        for (int c = 0; c < 5; ++c) width[c] = std::max(width[c], r.cells[c].size());
    std::string out;
    for (const Row& r : rows) {
        std::string line;
        line += std::string(width[0] - r.cells[0].size(), ' ') + r.cells[0];
        for (int c = 1; c < 5; ++c) {
            line += "  " + r.cells[c];
            if (c < 4) line += std::string(width[c] - r.cells[c].size(), ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

}  // namespace velora::cli
