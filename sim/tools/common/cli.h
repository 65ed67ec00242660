// Shared command-line conventions of the host tools: --help exits 0, a usage
// error prints one line on stderr and exits 2.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

namespace lockin::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 2;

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

}  // namespace lockin::cli
