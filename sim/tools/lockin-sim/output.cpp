#include "output.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "plot.h"

namespace lockin::sim {

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(static_cast<size_t>(length > 0 ? length : 0), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  return text;
}

std::string LogFrequencyAxis(double from_hz, double to_hz) {
  std::string tics;
  for (double decade = std::pow(10.0, std::floor(std::log10(from_hz))); decade <= to_hz;
       decade *= 10.0) {
    for (const double mantissa : {1.0, 2.0, 5.0}) {
      const double tic = mantissa * decade;
      if (tic < from_hz * (1 - 1e-9) || tic > to_hz * (1 + 1e-9)) continue;
      tics += (tics.empty() ? "" : ", ") + Format("'%g' %.17g", tic, tic);
    }
  }
  std::string axis = "set logscale x\nset mxtics 10\n";
  if (!tics.empty()) axis += "set xtics (" + tics + ")\n";
  return axis;
}

void WriteTextFile(const std::string& path, const std::string& text) {
  if (path == "-") {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return;
  }
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    throw cli::UsageError("cannot write " + path + ": " + std::strerror(errno));
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) throw cli::UsageError("cannot write " + path);
}

namespace {
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}
}  // namespace

int PlotFromCsv(const std::string& png_path, const std::string& csv,
                const std::string& script) {
  const std::string csv_path = analysis::CsvPathFor(png_path);
  WriteTextFile(csv_path, csv);
  std::string filled = script;
  ReplaceAll(filled, "@CSV@", analysis::GnuplotString(csv_path));
  ReplaceAll(filled, "@PNG@", analysis::GnuplotString(png_path));
  const std::string error = analysis::RunGnuplot(filled, png_path);
  if (!error.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "lockin-sim: %s\n", error.c_str());
    return kExitFailure;
  }
  return cli::kExitOk;
}

}  // namespace lockin::sim
