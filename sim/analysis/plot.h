// Plots through gnuplot (Debian's gnuplot-nox): the numbers stay in a CSV
// file and the plot is drawn from it, so both always agree.
//
// File names never become gnuplot code: the script names the image ARG1 and
// the data file ARG2, gnuplot's script arguments, which it holds as strings.
// The image is drawn into a temporary file beside the target and renamed
// into place, so a failed draw leaves what was there.
#pragma once

#include <string>

namespace lockin::analysis {

// The script's names for the files handed to RunGnuplot.
inline constexpr const char* kPlotImage = "ARG1";
inline constexpr const char* kPlotData = "ARG2";

// Full path of an executable found on PATH, or empty.
std::string FindOnPath(const std::string& name);

// The CSV written beside a plot: FILE.png -> FILE.csv.
std::string CsvPathFor(const std::string& png_path);

// A gnuplot string literal holding text (single-quoted, quotes doubled);
// for the program's own texts such as titles.
std::string GnuplotString(const std::string& text);

// Runs gnuplot on script, which reads csv_path as kPlotData and draws into
// kPlotImage. Empty on success, else a one-line reason (gnuplot missing,
// gnuplot failed, no image written, a target that is not a regular file;
// the target is checked by capture::CheckOutputPath).
std::string RunGnuplot(const std::string& script, const std::string& png_path,
                       const std::string& csv_path);

}  // namespace lockin::analysis
