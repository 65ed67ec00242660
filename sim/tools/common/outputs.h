// The files a run will write, checked before it starts: a run that cannot
// write what it was asked for should not spend minutes first.
#pragma once

#include <string>
#include <vector>

namespace lockin::cli {

struct OutputFile {
  std::string option;  // as the user wrote it: "--csv"
  std::string path;    // "-" is standard output, for one text output
  bool replaced_whole = false;  // drawn elsewhere and renamed into place: never "-"
  // Outputs with the same non-empty content tag write the same bytes and
  // may share a file (--csv FILE.csv beside --plot FILE.png).
  std::string content;
};

// The outputs of --plot PATH: the image and the CSV it is drawn from.
std::vector<OutputFile> PlotOutputs(const std::string& option, const std::string& png_path,
                                    const std::string& csv_content = "");

// Throws UsageError naming the option when a file cannot be written or two
// outputs would land in one file (the same file by identity where it
// exists, by normalised path where it does not; standard output by "-").
void CheckOutputs(const std::vector<OutputFile>& outputs);

}  // namespace lockin::cli
