// Turns a fuzzer's bytes into a command line: NUL-separated arguments after
// the program name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lockin::fuzz {

struct Arguments {
  std::vector<std::string> words;
  std::vector<char*> argv;

  Arguments(const char* program, const uint8_t* data, size_t size) {
    words.emplace_back(program);
    std::string current;
    for (size_t i = 0; i < size; ++i) {
      if (data[i] == '\0') {
        words.push_back(current);
        current.clear();
      } else {
        current += static_cast<char>(data[i]);
      }
    }
    if (!current.empty()) words.push_back(current);
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(argv.size() - 1); }
};

}  // namespace lockin::fuzz
