// The files a run will write, checked before it starts: a run that cannot
// write what it was asked for should not spend minutes first. The checks
// themselves are capture::CheckOutputs (output_file.h).
#pragma once

#include <string>
#include <vector>

#include "cli.h"
#include "output_file.h"

namespace lockin::cli {

using capture::OutputFile;

// The outputs of --plot PATH: the image and the CSV it is drawn from.
std::vector<OutputFile> PlotOutputs(const std::string& option, const std::string& png_path,
                                    const std::string& csv_content = "");

// Throws UsageError with capture::CheckOutputs's complaint.
inline void CheckOutputs(const std::vector<OutputFile>& outputs) {
  if (const std::string e = capture::CheckOutputs(outputs); !e.empty()) throw UsageError(e);
}

}  // namespace lockin::cli
