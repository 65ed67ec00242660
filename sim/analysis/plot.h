// Plots through gnuplot (Debian's gnuplot-nox): the numbers stay in a CSV
// file and the plot is drawn from it, so both always agree.
#pragma once

#include <string>

namespace lockin::analysis {

// Full path of an executable found on PATH, or empty.
std::string FindOnPath(const std::string& name);

// The CSV written beside a plot: FILE.png -> FILE.csv.
std::string CsvPathFor(const std::string& png_path);

// A gnuplot string literal holding text (single-quoted, quotes doubled).
std::string GnuplotString(const std::string& text);

// Runs gnuplot on script. Empty on success, else a one-line reason
// (gnuplot missing, gnuplot failed, no image written).
std::string RunGnuplot(const std::string& script, const std::string& png_path);

}  // namespace lockin::analysis
