// Shared command-line conventions of the host tools: --help exits 0, a usage
// error prints one line on stderr and exits 2.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace lockin::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 2;

// The highest frequency any option of the tools takes: far past every use,
// and low enough that phases, ratios and steps stay finite.
inline constexpr double kMaxFrequencyHz = 1e9;

// A whole number of at least `least`, written in decimal digits: CLI11 would
// take "-1" for an unsigned option as its wrapped value.
inline CLI::Validator WholeNumber(unsigned least) {
  return CLI::Validator(
      [least](std::string& text) {
        const bool digits = !text.empty() && text.size() <= 19 &&
                            text.find_first_not_of("0123456789") == std::string::npos;
        if (digits && std::stoull(text) >= least) return std::string();
        return "must be a whole number of at least " + std::to_string(least) + ", not " + text;
      },
      "N>=" + std::to_string(least));
}

// A number from lowest to highest; unlike CLI::Range, NaN is refused.
inline CLI::Validator FiniteRange(double lowest, double highest) {
  char range[64];
  std::snprintf(range, sizeof range, "%g to %g", lowest, highest);
  return CLI::Validator(
      [lowest, highest, range = std::string(range)](std::string& text) {
        double value = 0;
        if (CLI::detail::lexical_cast(text, value) && value >= lowest && value <= highest) {
          return std::string();
        }
        return "must be a number from " + range + ", not " + text;
      },
      "NUMBER " + std::string(range));
}

// Raised by a command's handler for bad input; caught by Run.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses and runs the app. Handlers return their exit status through *status.
inline int Run(CLI::App& app, int argc, char** argv, const int* status) {
  const std::string name = app.get_name();
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return kExitOk;
  } catch (const CLI::CallForAllHelp&) {
    std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "%s: %s (try --help)\n", name.c_str(), e.what());
    return kExitUsage;
  } catch (const UsageError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
    return kExitUsage;
  }
  return *status;
}

// For a program whose work follows its parse (a benchmark): parses with
// Run's conventions; true when the work should go on, else *exit is the
// status to leave with (0 after --help, 2 for bad usage).
inline bool Parse(CLI::App& app, int argc, char** argv, int* exit) {
  bool parsed = false;
  app.callback([&parsed] { parsed = true; });
  const int ok = kExitOk;
  *exit = Run(app, argc, argv, &ok);
  return parsed && *exit == kExitOk;
}

}  // namespace lockin::cli
