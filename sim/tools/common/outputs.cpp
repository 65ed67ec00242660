#include "outputs.h"

#include "plot.h"

namespace lockin::cli {

std::vector<OutputFile> PlotOutputs(const std::string& option, const std::string& png_path,
                                    const std::string& csv_content) {
  return {{option, png_path, true, ""},
          {option + "'s data file", analysis::CsvPathFor(png_path), false, csv_content, true}};
}

}  // namespace lockin::cli
