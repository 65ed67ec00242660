// The CSV of a run's conversions, one row each: written as the records come
// (CsvStream, a sink), or at once from the records a capture kept.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "output_file.h"
#include "records.h"

namespace lockin::bench {

class CsvStream : public ConversionSink {
 public:
  // Creates the file ("-": standard output) and writes the header: an
  // empty string or the reason.
  std::string Open(const std::string& path);
  void OnConversion(const ConversionRecord& r) override;
  // An empty string, or the reason the file is not complete.
  std::string Close() { return out_.Close(); }
  uint64_t Rows() const { return rows_; }

  static void WriteHeader(std::FILE* f);
  static void WriteRow(std::FILE* f, const ConversionRecord& r);

 private:
  capture::StreamedOutput out_;
  uint64_t rows_ = 0;
};

// The rows of the records that have codes: an empty string or a one-line
// reason.
std::string WriteCsv(const std::vector<ConversionRecord>& records, const std::string& path);

}  // namespace lockin::bench
