#include "plot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "output_file.h"

extern char** environ;

namespace lockin::analysis {

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string_view rest(path);
  while (true) {
    const size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    // An empty entry, as in "/bin::/usr/bin", stands for the current directory.
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    struct stat info {};
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

std::string CsvPathFor(const std::string& png_path) {
  constexpr std::string_view kPng = ".png";
  // The strict comparison leaves a bare ".png" its name, giving ".png.csv"; the match is
  // case-sensitive, so a.PNG becomes a.PNG.csv.
  if (png_path.size() > kPng.size() &&
      std::string_view(png_path).substr(png_path.size() - kPng.size()) == kPng) {
    return png_path.substr(0, png_path.size() - kPng.size()) + ".csv";
  }
  return png_path + ".csv";
}

std::string GnuplotString(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'";
}

namespace {

// gnuplot reads a data file named "<cmd" as a command's output, writes to
// "|cmd" through a pipe and takes "-" and "+" as special files: a name
// that starts with "./" or "/" is only ever a file.
std::string PlainFileName(const std::string& path) {
  return !path.empty() && path[0] == '/' ? path : "./" + path;
}

// Undoes a mkstemp unless released.
struct TemporaryFile {
  // Empty means there is nothing to remove; RunGnuplot clears it once the rename has succeeded.
  std::string path;
  ~TemporaryFile() {
    if (!path.empty()) unlink(path.c_str());
  }
};

// Runs gnuplot with the script on its standard input; its exit status, or
// -1 with *error set when it could not be run.
int RunScript(const std::string& gnuplot, const std::string& script,
              const std::vector<std::string>& arguments, std::string* error) {
  int pipe_ends[2];
  // Close-on-exec keeps the write end out of gnuplot, which would otherwise never see the end of
  // its script; the copy made on standard input does not inherit the flag.
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
    *error = std::string("cannot start gnuplot: ") + std::strerror(errno);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], STDIN_FILENO);
  std::vector<std::string> words = {gnuplot, "-c", "/dev/stdin"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not change until the spawn is done.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  pid_t child = -1;
  const int spawned =
      posix_spawn(&child, gnuplot.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's read end closed, a write after gnuplot has exited fails instead of blocking
  // on a full pipe.
  close(pipe_ends[0]);
  if (spawned != 0) {
    close(pipe_ends[1]);
    *error = "cannot start " + gnuplot + ": " + std::strerror(spawned);
    return -1;
  }
  // A gnuplot that stops early must not take this process down with SIGPIPE.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  for (size_t done = 0; done < script.size();) {
    const ssize_t n = write(pipe_ends[1], script.data() + done, script.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A failed write only ends the feeding; the exit status below decides the outcome.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // Must come before the wait: gnuplot reads until end of file, and both sides would wait for each
  // other.
  close(pipe_ends[1]);
  sigaction(SIGPIPE, &previous, nullptr);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      *error = std::string("lost gnuplot: ") + std::strerror(errno);
      return -1;
    }
  }
  // A death by signal becomes 128 plus its number, so signal 9 gives 137 and counts as a failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::string RunGnuplot(const std::string& script, const std::string& png_path,
                       const std::string& csv_path) {
  const std::string gnuplot = FindOnPath("gnuplot");
  if (gnuplot.empty()) {
    return "gnuplot not found on PATH; install it (Debian: gnuplot-nox) to draw " +
           png_path;
  }
  if (std::string e = capture::CheckOutputPath(png_path, true); !e.empty()) return e;
  // A link to an image is kept: the new image replaces the file it names.
  std::string target = png_path;
  if (char* resolved = realpath(png_path.c_str(), nullptr)) {
    target = resolved;
    std::free(resolved);
  }
  struct stat old {};
  const bool replacing = stat(target.c_str(), &old) == 0;

  TemporaryFile drawn;
  std::string pattern = capture::FolderOf(target) + "/.lockin-plot-XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return "cannot write beside " + png_path + ": " + std::strerror(errno);
  drawn.path = pattern;
  // mkstemp's 0600 would make every plot private: take the old file's mode,
  // or what the umask gives a new file.
  mode_t mode = 0;
  if (replacing) {
    mode = old.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  fchmod(fd, mode);
  close(fd);

  std::string error;
  const int status =
      RunScript(gnuplot, script, {PlainFileName(drawn.path), PlainFileName(csv_path)}, &error);
  if (status < 0) return error;
  if (status != 0) {
    return "gnuplot failed (status " + std::to_string(status) + ") drawing " + png_path;
  }
  struct stat info {};
  if (stat(drawn.path.c_str(), &info) != 0 || info.st_size == 0) {
    return "gnuplot wrote no image to " + png_path;
  }
  if (rename(drawn.path.c_str(), target.c_str()) != 0) {
    return "cannot put the plot in place at " + png_path + ": " + std::strerror(errno);
  }
  drawn.path.clear();
  return {};
}

}  // namespace lockin::analysis
