// The --plot targets both tools are tried with: paths that must be refused
// untouched, and names built to break out of gnuplot's strings or to be
// read by gnuplot as commands, which must simply be drawn.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <ostream>
#include <set>
#include <string>

#include "png.h"
#include "run_tool.h"

namespace lockin::test {

struct PlotTarget {
  const char* name;
  std::string file;  // relative to the folder the tool runs in
  enum class Make { kNothing, kDirectory, kDeviceNode, kOldImage } make;
  bool drawn;  // else refused with status 2, before anything is written
};
inline void PrintTo(const PlotTarget& t, std::ostream* os) { *os << t.name; }

inline const PlotTarget kPlotTargets[] = {
    {"EmptyDirectory", "dir.png", PlotTarget::Make::kDirectory, false},
    {"DeviceNode", "node.png", PlotTarget::Make::kDeviceNode, false},
    {"NewlineAndShellEscape", "x\n!touch pwned\n.png", PlotTarget::Make::kNothing, true},
    {"Quote", "it's \"here\".png", PlotTarget::Make::kNothing, true},
    {"DataFileAsCommand", "<touch pwned.png", PlotTarget::Make::kNothing, true},
    {"OutputAsPipe", "|touch pwned.png", PlotTarget::Make::kNothing, true},
    {"OldImageIsReplaced", "old.png", PlotTarget::Make::kOldImage, true},
    // "-" is standard output, which takes text: a PNG is refused, and no
    // file of that name is made either.
    {"StandardOutput", "-", PlotTarget::Make::kNothing, false},
};

inline std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(d);
  }
  return names;
}

inline mode_t FileType(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? info.st_mode & S_IFMT : 0;
}

// Makes the target in a fresh folder; returns the folder.
inline std::string MakePlotTarget(const PlotTarget& t) {
  const std::string dir = MakeTempDir("plot-target");
  const std::string path = dir + "/" + t.file;
  switch (t.make) {
    case PlotTarget::Make::kDirectory:
      mkdir(path.c_str(), 0755);
      break;
    case PlotTarget::Make::kDeviceNode:
      // A character device like /dev/null where allowed, else a FIFO.
      if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) mkfifo(path.c_str(), 0666);
      break;
    case PlotTarget::Make::kOldImage:
      WriteFile(path, "an old image");
      break;
    case PlotTarget::Make::kNothing:
      break;
  }
  return dir;
}

// What the tool's run left in dir, against what it was asked to do.
inline void ExpectPlotOutcome(const PlotTarget& t, const std::string& dir,
                              const mode_t type_before, const ToolResult& r, uint32_t width) {
  const std::string path = dir + "/" + t.file;
  EXPECT_EQ(Entries(dir).count("pwned") + Entries(dir).count("pwned.png") +
                Entries(dir).count("pwned.csv"),
            0u)
      << "a command in the name ran";
  if (!t.drawn) {
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("--plot"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "refused before the run";
    EXPECT_EQ(FileType(path), type_before) << "the target was replaced";
    const std::set<std::string> made =
        t.make == PlotTarget::Make::kNothing ? std::set<std::string>{} : std::set{t.file};
    EXPECT_EQ(Entries(dir), made) << "something was written";
    if (t.make == PlotTarget::Make::kDirectory) {
      EXPECT_TRUE(Entries(path).empty());
    }
    return;
  }
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(FileType(path), static_cast<mode_t>(S_IFREG));
  const PngHeader png = ReadPngHeader(ReadFile(path));
  EXPECT_TRUE(png.valid);
  EXPECT_EQ(png.width, width);
  // The image and its CSV, and no temporary file left beside them.
  const std::string csv = t.file.substr(0, t.file.size() - 4) + ".csv";
  EXPECT_EQ(Entries(dir), (std::set<std::string>{t.file, csv}));
}

}  // namespace lockin::test
