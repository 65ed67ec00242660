// Where the tools' files go, and whether they can: a path, or "-" for
// standard output, the way Unix tools take it (a path to standard output's
// own file counts as "-"). Standard output is flushed,
// never closed: the tool's own lines may follow it. Every check of an
// output path is here, so that the tools and the plots refuse alike.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace lockin::capture {

// "-", or a path to the file that standard output already is (/dev/stdout,
// /proc/self/fd/1, the file the shell redirected it to): a stream of its
// own there would write over what standard output writes. A character
// device that is no terminal (/dev/null) takes each write as it comes, so
// its name stays a file's.
inline bool IsStandardOutput(const std::string& path) {
  if (path == "-") return true;
  struct stat out {}, named {};
  if (fstat(STDOUT_FILENO, &out) != 0 || stat(path.c_str(), &named) != 0) return false;
  if (out.st_dev != named.st_dev || out.st_ino != named.st_ino) return false;
  return !S_ISCHR(out.st_mode) || isatty(STDOUT_FILENO);
}

// The output as a message names it.
inline std::string OutputName(const std::string& path) {
  return IsStandardOutput(path) ? "standard output" : path;
}

// The file opened for writing from its start; nullptr when it cannot be.
inline std::FILE* OpenOutput(const std::string& path) {
  return IsStandardOutput(path) ? stdout : std::fopen(path.c_str(), "w");
}

// Ends what OpenOutput gave; false when anything written did not get there.
inline bool CloseOutput(std::FILE* f) {
  const bool written = !std::ferror(f);
  if (f == stdout) return std::fflush(f) == 0 && written;
  return std::fclose(f) == 0 && written;
}

// A text file written as a run goes ("-": standard output).
class StreamedOutput {
 public:
  StreamedOutput() = default;
  ~StreamedOutput() {
    if (file_) CloseOutput(file_);
  }
  StreamedOutput(const StreamedOutput&) = delete;
  StreamedOutput& operator=(const StreamedOutput&) = delete;

  // Creates the file; opened again, the file starts over. An empty string
  // or the reason.
  std::string Open(const std::string& path) {
    if (file_) CloseOutput(file_);
    name_ = OutputName(path);
    file_ = OpenOutput(path);
    return file_ ? std::string() : "cannot write " + path;
  }
  // nullptr unless open.
  std::FILE* file() const { return file_; }
  // An empty string, or the reason the file is not complete.
  std::string Close() {
    if (!file_) return "cannot write " + name_;
    const bool ok = CloseOutput(file_);
    file_ = nullptr;
    return ok ? std::string() : "write error on " + name_;
  }

 private:
  std::FILE* file_ = nullptr;
  std::string name_;
};

// The folder that holds path's file: "." for a bare name.
std::string FolderOf(const std::string& path);

// Why a file cannot be written at path, or empty. An existing directory
// never can; with replaced_whole (the file is renamed into place, as a plot
// is) nothing but a regular file is, and the folder must take new files.
std::string CheckOutputPath(const std::string& path, bool replaced_whole);

// Whether two paths name one existing file.
bool SameFile(const std::string& a, const std::string& b);

struct OutputFile {
  std::string option;  // as the user wrote it: "--csv"
  std::string path;    // "-" is standard output, for one text output
  bool replaced_whole = false;  // drawn elsewhere and renamed into place: never "-"
  // Outputs with the same non-empty content tag write the same bytes and
  // may share a file (--csv FILE.csv beside --plot FILE.png).
  std::string content;
  bool read_back = false;  // read again once written (a plot's data): never "-"
};

// The complaint, naming the option, when a file cannot be written or two
// outputs would land in one file (the same file by identity where it
// exists, by normalised path where it does not; standard output by "-" or
// by being its file);
// empty when all can be written.
std::string CheckOutputs(const std::vector<OutputFile>& outputs);

}  // namespace lockin::capture
