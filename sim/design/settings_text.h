// The instrument's settings and figures as text: NAME=VALUE settings (the
// names of the firmware build's cache variables) into the designer's
// Settings, a refusal as its one line, the realised figures as a table,
// and the settings as the header the configured firmware build includes.
// Shared by the configure step's check and the host tools, so that each
// says the same thing in the same words.
#pragma once

#include <string>
#include <string_view>

#include "instrument_design.h"

namespace lockin::design {

// Every setting the build takes, in the order the figures list them.
inline constexpr const char* kSettingNames[] = {
    "LOCKIN_REFERENCE_HZ", "LOCKIN_SAMPLE_HZ",   "LOCKIN_TIME_CONSTANT_S", "LOCKIN_SLOPE_DB_OCT",
    "LOCKIN_FILTER",       "LOCKIN_CUTOFF_HZ",   "LOCKIN_FILTER_ORDER"};

// Sets one setting from its text; an empty value leaves it at the default.
// False with error set (one line naming the setting) when the name is not a
// setting or the value is not a plain decimal number (or, for
// LOCKIN_FILTER, a filter's name).
bool SetSetting(Settings& settings, std::string_view name, std::string_view value,
                std::string& error);
// NAME=VALUE.
bool SetSettingText(Settings& settings, std::string_view text, std::string& error);

// The refusal of a design that is not ok, as one line.
std::string RefusalLine(const Design& design);
// The warnings of an accepted design, one line each (empty: none).
std::string WarningLines(const Design& design);
// The realised figures, one "name  value" row each.
std::string FiguresText(const Design& design);
// The header a configured firmware build includes: kSettings, exactly.
std::string SettingsHeader(const Settings& settings);

// "butterworth", "time-constant" or "default".
const char* FilterName(FilterKind kind);

}  // namespace lockin::design
