// Writing results: formatted text, files, and plots drawn from CSV.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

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

// A text file written as it is produced, so long runs need no memory for
// their output. "-" is standard output. Errors throw cli::UsageError; the
// destructor only closes, so a run that stops early reports its own error.
class TextSink {
 public:
  explicit TextSink(const std::string& path);
  ~TextSink();
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;

  void Write(std::string_view text);
  // Flushes and closes; throws if anything could not be written.
  void Close();

 private:
  void Fail();  // keeps the first failure's errno

  std::string path_;
  std::FILE* file_;
  int error_ = 0;  // errno of the first failed write, 0 while all went well
};

// Has gnuplot draw png_path with script from the CSV already written at
// CsvPathFor(png_path); placeholders as for PlotFromCsv.
int DrawPlot(const std::string& png_path, const std::string& script);

// Writes csv beside png_path (FILE.png -> FILE.csv) and has gnuplot draw
// png_path from it with script, in which the placeholders @CSV@ and @PNG@
// stand for the two files (as gnuplot variables: names are never code). Returns the exit status: 0, or
// kExitFailure after a one-line message on stderr.
int PlotFromCsv(const std::string& png_path, const std::string& csv,
                const std::string& script);

}  // namespace lockin::sim
