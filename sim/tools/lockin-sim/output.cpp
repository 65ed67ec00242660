#include "output.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "output_file.h"
#include "plot.h"

namespace lockin::sim {

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // The measuring pass uses up the copy, leaving args unread for the pass that writes. A
  // formatting error gives a negative length and so an empty string.
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(static_cast<size_t>(length > 0 ? length : 0), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  return text;
}

std::string LogFrequencyAxis(double from_hz, double to_hz) {
  std::string tics;
  // The logarithm needs from_hz above 0. For 300..3000 the decades are 100 and 1000, and the
  // labels kept are 500, 1000 and 2000.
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
  TextSink sink(path);
  sink.Write(text);
  sink.Close();
}

namespace {
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement is not itself searched.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}
}  // namespace

TextSink::TextSink(const std::string& path)
    : path_(capture::OutputName(path)), file_(capture::OpenOutput(path)) {
  if (file_ == nullptr) {
    throw cli::UsageError("cannot write " + path + ": " + std::strerror(errno));
  }
}

TextSink::~TextSink() {
  if (file_ != nullptr && file_ != stdout) std::fclose(file_);
}

void TextSink::Write(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) Fail();
}

void TextSink::Fail() {
  // A nonzero error_ is what marks failure, so EIO stands in when errno was not set.
  if (error_ == 0) error_ = errno != 0 ? errno : EIO;
}

void TextSink::Close() {
  if (file_ == nullptr) return;
  if (std::fflush(file_) != 0) Fail();
  if (file_ != stdout && std::fclose(file_) != 0) Fail();
  // Cleared before the throw, or the destructor would close the file again.
  file_ = nullptr;
  if (error_ != 0) throw cli::UsageError("cannot write " + path_ + ": " + std::strerror(error_));
}

int DrawPlot(const std::string& png_path, const std::string& script) {
  std::string filled = script;
  ReplaceAll(filled, "@CSV@", analysis::kPlotData);
  ReplaceAll(filled, "@PNG@", analysis::kPlotImage);
  const std::string error =
      analysis::RunGnuplot(filled, png_path, analysis::CsvPathFor(png_path));
  if (!error.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "lockin-sim: %s\n", error.c_str());
    return kExitFailure;
  }
  return cli::kExitOk;
}

int PlotFromCsv(const std::string& png_path, const std::string& csv,
                const std::string& script) {
  WriteTextFile(analysis::CsvPathFor(png_path), csv);
  return DrawPlot(png_path, script);
}

}  // namespace lockin::sim
