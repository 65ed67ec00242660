// The configure step's check of a firmware build's settings: built with
// the host compiler when a configured firmware build is configured, run
// with the settings as NAME=VALUE. Prints the realised figures and writes
// the settings header on success; prints the refusal's one line on stderr
// and exits 2 otherwise. Warnings go to stderr with status 0.
#include <cstdio>
#include <string>

#include "settings_text.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: instrument-check HEADER [NAME=VALUE...]\n", stderr);
    return 2;
  }
  lockin::design::Settings settings;
  for (int i = 2; i < argc; ++i) {
    std::string error;
    if (!lockin::design::SetSettingText(settings, argv[i], error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 2;
    }
  }
  const lockin::design::Design design = lockin::design::Designer(settings);
  if (!design.ok) {
    std::fprintf(stderr, "%s\n", lockin::design::RefusalLine(design).c_str());
    return 2;
  }
  std::FILE* header = std::fopen(argv[1], "w");
  if (header == nullptr) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 2;
  }
  std::fputs(lockin::design::SettingsHeader(settings).c_str(), header);
  if (std::fclose(header) != 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 2;
  }
  std::fputs(lockin::design::FiguresText(design).c_str(), stdout);
  std::fputs(lockin::design::WarningLines(design).c_str(), stderr);
  return 0;
}
