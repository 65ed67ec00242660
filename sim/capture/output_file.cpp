#include "output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace lockin::capture {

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
  return "path " + (error ? path : normal.string());
}

}  // namespace

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string CheckOutputPath(const std::string& path, bool replaced_whole) {
  if (path.empty()) return "an empty file name";
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return path + " is a directory";
    if (replaced_whole && !S_ISREG(info.st_mode)) {
      return path + " exists and is not a regular file";
    }
    if (access(path.c_str(), W_OK) != 0) {
      return "cannot write " + path + ": " + std::strerror(errno);
    }
    if (!replaced_whole) return {};
  } else if (errno != ENOENT) {
    return "cannot write " + path + ": " + std::strerror(errno);
  } else if (struct stat link {}; lstat(path.c_str(), &link) == 0) {
    return path + " is a symbolic link to nothing";
  }
  const std::string folder = FolderOf(path);
  struct stat folder_info {};
  if (stat(folder.c_str(), &folder_info) != 0) {
    return "cannot write " + path + ": " + std::strerror(errno);
  }
  if (!S_ISDIR(folder_info.st_mode)) {
    return "cannot write " + path + ": " + folder + " is not a directory";
  }
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    return "cannot write " + path + ": " + std::strerror(errno);
  }
  return {};
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat x {}, y {};
  return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
         x.st_ino == y.st_ino;
}

std::string CheckOutputs(const std::vector<OutputFile>& outputs) {
  std::vector<std::string> identities;
  for (const OutputFile& out : outputs) {
    const bool standard_output = IsStandardOutput(out.path);
    if (standard_output && out.replaced_whole) {
      return out.option + ": standard output (" + out.path +
             ") takes text, not an image; give a file name (./- for a file named -)";
    }
    if (standard_output && out.read_back) {
      return out.option + ": " + out.path + " is standard output, which gnuplot cannot read "
             "back; give another name";
    }
    if (!standard_output) {
      if (const std::string e = CheckOutputPath(out.path, out.replaced_whole); !e.empty()) {
        return out.option + ": " + e;
      }
    }
    identities.push_back(standard_output ? "standard output" : Identity(out.path));
    for (size_t i = 0; i + 1 < identities.size(); ++i) {
      const OutputFile& other = outputs[i];
      if (identities[i] != identities.back()) continue;
      if (!out.content.empty() && out.content == other.content) continue;
      return other.option + " and " + out.option + " would both write " +
             (standard_output ? "standard output" : out.path);
    }
  }
  return {};
}

}  // namespace lockin::capture
