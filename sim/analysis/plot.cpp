#include "plot.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace lockin::analysis {

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string_view rest(path);
  while (true) {
    const size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    struct stat info {};
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

std::string CsvPathFor(const std::string& png_path) {
  constexpr std::string_view kPng = ".png";
  if (png_path.size() > kPng.size() &&
      std::string_view(png_path).substr(png_path.size() - kPng.size()) == kPng) {
    return png_path.substr(0, png_path.size() - kPng.size()) + ".csv";
  }
  return png_path + ".csv";
}

std::string GnuplotString(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'";
}

namespace {
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}
}  // namespace

std::string RunGnuplot(const std::string& script, const std::string& png_path) {
  const std::string gnuplot = FindOnPath("gnuplot");
  if (gnuplot.empty()) {
    return "gnuplot not found on PATH; install it (Debian: gnuplot-nox) to draw " +
           png_path;
  }
  std::remove(png_path.c_str());  // so a stale image cannot pass for a new one
  std::fflush(stdout);
  std::FILE* pipe = popen(ShellQuote(gnuplot).c_str(), "w");
  if (pipe == nullptr) return "cannot start " + gnuplot;
  std::fwrite(script.data(), 1, script.size(), pipe);
  const int status = pclose(pipe);
  if (status != 0) {
    return "gnuplot failed (status " + std::to_string(WEXITSTATUS(status)) +
           ") drawing " + png_path;
  }
  struct stat info {};
  if (stat(png_path.c_str(), &info) != 0 || info.st_size == 0) {
    return "gnuplot wrote no image to " + png_path;
  }
  return {};
}

}  // namespace lockin::analysis
