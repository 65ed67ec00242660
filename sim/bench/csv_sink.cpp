#include "csv_sink.h"

namespace lockin::bench {

void CsvStream::WriteHeader(std::FILE* f) {
  std::fprintf(f, "time_s,pa2_word,dac1Code,dac2Code,interrupt_cycles,pa4_volts,pa2_volts\n");
}

void CsvStream::WriteRow(std::FILE* f, const ConversionRecord& r) {
  std::fprintf(f, "%.9f,%u,%d,%d,%llu,%.6f,%.6f\n", r.time_s, r.pa2_word, r.dac1_code,
               r.dac2_code, static_cast<unsigned long long>(r.isr_cycles), r.pa4_volts,
               r.pa2_volts);
}

std::string CsvStream::Open(const std::string& path) {
  rows_ = 0;
  if (std::string e = out_.Open(path); !e.empty()) return e;
  WriteHeader(out_.file());
  return {};
}

void CsvStream::OnConversion(const ConversionRecord& r) {
  if (!out_.file() || !r.has_codes) return;
  WriteRow(out_.file(), r);
  ++rows_;
}

std::string WriteCsv(const std::vector<ConversionRecord>& records, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return "cannot write " + path;
  CsvStream::WriteHeader(f);
  for (const auto& r : records) {
    if (r.has_codes) CsvStream::WriteRow(f, r);
  }
  const bool ok = !std::ferror(f);
  return std::fclose(f) == 0 && ok ? std::string() : "write error on " + path;
}

}  // namespace lockin::bench
