/*
 * Refuses a command's output files before two of them can overwrite each other. PlotOutputs
 * expands a plot option into its image and data file; CheckOutputs vets each path, reduces it to
 * an identity and compares that with the earlier ones, throwing UsageError at the first conflict.
 */
#include "outputs.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "cli.h"
#include "plot.h"

namespace lockin::cli {

namespace {

// Existing files compare by device and inode, so links and other spellings
// of one file match; new ones by their absolute, normalised path.
std::string Identity(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    return "inode " + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  }
  std::error_code error;
  const auto normal = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
  // The prefixes keep the two kinds of identity from matching each other; if normalising fails,
  // the path counts as written.
  return "path " + (error ? path : normal.string());
}

}  // namespace

std::vector<OutputFile> PlotOutputs(const std::string& option, const std::string& png_path,
                                    const std::string& csv_content) {
  return {{option, png_path, true, ""},
          {option + "'s data file", analysis::CsvPathFor(png_path), false, csv_content}};
}

void CheckOutputs(const std::vector<OutputFile>& outputs) {
  std::vector<std::string> identities;
  for (const OutputFile& out : outputs) {
    const bool standard_output = out.path == "-";
    if (standard_output && out.replaced_whole) {
      throw UsageError(out.option + ": standard output (-) takes text, not an image; give a "
                       "file name (./- for a file named -)");
    }
    if (!standard_output) {
      if (const std::string e = analysis::CheckOutputPath(out.path, out.replaced_whole);
          !e.empty()) {
        throw UsageError(out.option + ": " + e);
      }
    }
    identities.push_back(standard_output ? "standard output" : Identity(out.path));
    // identities[i] belongs to outputs[i], and the bound leaves out the entry just added, so no
    // output is compared with itself.
    for (size_t i = 0; i + 1 < identities.size(); ++i) {
      const OutputFile& other = outputs[i];
      if (identities[i] != identities.back()) continue;
      // Two outputs may share a file when their known text is equal; empty content, as images
      // have, never earns this exception.
      if (!out.content.empty() && out.content == other.content) continue;
      throw UsageError(other.option + " and " + out.option + " would both write " +
                       (standard_output ? "standard output" : out.path));
    }
  }
}

}  // namespace lockin::cli
