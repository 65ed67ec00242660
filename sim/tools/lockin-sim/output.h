// Writing results: formatted text, files, and plots drawn from CSV.
#pragma once

#include <string>

namespace lockin::sim {

// Exit status when the work could not be finished for a reason outside the
// user's input, such as gnuplot missing.
inline constexpr int kExitFailure = 1;

// printf into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// gnuplot commands for a logarithmic frequency axis from..to, labelled at
// 1, 2 and 5 times each power of ten (gnuplot's default labels only the
// powers, which leaves a short range bare).
std::string LogFrequencyAxis(double from_hz, double to_hz);

// Writes text to path ("-": standard output); throws cli::UsageError when
// the file cannot be written.
void WriteTextFile(const std::string& path, const std::string& text);

// Writes csv beside png_path (FILE.png -> FILE.csv) and has gnuplot draw
// png_path from it with script, in which the placeholders @CSV@ and @PNG@
// stand for the two quoted file names. Returns the exit status: 0, or
// kExitFailure after a one-line message on stderr.
int PlotFromCsv(const std::string& png_path, const std::string& csv,
                const std::string& script);

}  // namespace lockin::sim
