// Helpers for the tone, sweep and response command tests: pulling figures
// out of the printed text and CSV.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace lockin::test {

// The number after the first match of pattern's group 1.
inline double Figure(const std::string& text, const std::string& pattern) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(pattern))) {
    ADD_FAILURE() << "no '" << pattern << "' in:\n" << text;
    return 0.0;
  }
  return std::stod(match[1].str());
}

using CsvRow = std::vector<std::string>;

inline std::vector<CsvRow> ParseCsv(const std::string& text) {
  std::vector<CsvRow> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    CsvRow row;
    std::string field;
    std::istringstream fields(line);
    while (std::getline(fields, field, ',')) row.push_back(field);
    if (!line.empty() && line.back() == ',') row.emplace_back();
    rows.push_back(row);
  }
  return rows;
}

// Index of a column by its header name.
inline size_t Column(const std::vector<CsvRow>& rows, const std::string& name) {
  for (size_t i = 0; !rows.empty() && i < rows[0].size(); ++i) {
    if (rows[0][i] == name) return i;
  }
  ADD_FAILURE() << "no column " << name;
  return 0;
}

inline size_t CountLines(const std::string& text) {
  size_t lines = 0;
  for (const char c : text) lines += c == '\n';
  return lines;
}

// Lines of a file, read in pieces: the test's own memory then stays small,
// and a child spawned afterwards does not inherit a large resident set.
inline size_t CountFileLines(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return 0;
  char buffer[1 << 16];
  size_t lines = 0;
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    for (size_t i = 0; i < got; ++i) lines += buffer[i] == '\n';
  }
  std::fclose(file);
  return lines;
}

}  // namespace lockin::test
