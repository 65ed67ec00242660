// A streamed capture gives what the capture in memory gives, holds a bounded
// number of records however long the run, and writes its files as the run
// goes; the running median of the last quarter behind its summary.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench.h"
#include "run_tool.h"
#include "signal_source.h"
#include "tail_median.h"

namespace lockin::bench {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

off_t FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// The element at position n/2 of the sorted last quarter, as the summary
// has always taken it.
int32_t NaiveMedian(const std::vector<int32_t>& values, size_t from) {
  std::vector<int32_t> tail(values.begin() + static_cast<std::ptrdiff_t>(from), values.end());
  if (tail.empty()) return 0;
  std::nth_element(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(tail.size() / 2),
                   tail.end());
  return tail[tail.size() / 2];
}

TEST(TailMedian, ExactWhileTheLastQuarterFitsItsBlocks) {
  std::mt19937 random(7);
  for (size_t n : {size_t{1}, size_t{2}, size_t{3}, size_t{10}, size_t{1001}, size_t{16000}}) {
    TailMedian median;
    std::vector<int32_t> values;
    for (size_t i = 0; i < n; ++i) {
      values.push_back(static_cast<int32_t>(random() % 50));
      median.Add(i, values.back());
      median.Drop((i + 1) * 3 / 4);
    }
    EXPECT_EQ(median.Median(n * 3 / 4), NaiveMedian(values, n * 3 / 4)) << n;
    double sum = 0;
    for (size_t i = n * 3 / 4; i < n; ++i) sum += values[i];
    EXPECT_EQ(median.Mean(n * 3 / 4), sum / static_cast<double>(n - n * 3 / 4)) << n;
    EXPECT_EQ(median.BlockSize(), 1u) << n;
  }
  EXPECT_EQ(TailMedian().Median(0), 0) << "no values";
}

TEST(TailMedian, LongRunsStayBoundedAndFollowTheTail) {
  // Two million values: the first three quarters 100, then 200. Only the
  // tail counts, and the blocks stay within their limit.
  TailMedian median;
  const uint64_t n = 2'000'000;
  size_t most_blocks = 0;
  for (uint64_t i = 0; i < n; ++i) {
    median.Add(i, i < n * 3 / 4 ? 100 : 200 + static_cast<int32_t>(i % 3));
    median.Drop((i + 1) * 3 / 4);
    most_blocks = std::max(most_blocks, median.Blocks());
  }
  EXPECT_EQ(median.Median(n * 3 / 4), 201);
  EXPECT_NEAR(median.Mean(n * 3 / 4), 201, 0.01);
  EXPECT_LE(most_blocks, TailMedian::kMaxBlocks + 1);
  EXPECT_GT(median.BlockSize(), 1u) << "merged";
}

TEST(TailMedian, MergingBlocksKeepsEveryValue) {
  // Nothing dropped, so every block counts from index 0 however merged: the
  // median and mean stay those of all the values, with consecutive indices
  // and with gaps (each gap starts a block of its own).
  struct Case {
    const char* name;
    uint64_t stride;  // index step; every third value one further on
  };
  for (const Case& c : {Case{"consecutive", 1}, Case{"gaps", 2}}) {
    std::mt19937 random(11);
    TailMedian median;
    std::vector<int32_t> values;
    uint64_t index = 0;
    for (size_t i = 0; i < 5 * TailMedian::kMaxBlocks; ++i) {
      values.push_back(static_cast<int32_t>(random() % 2000) - 1000);
      median.Add(index, values.back());
      index += c.stride + (c.stride > 1 && i % 3 == 0 ? 1 : 0);
    }
    EXPECT_GT(median.BlockSize(), 1u) << c.name;
    EXPECT_LE(median.Blocks(), TailMedian::kMaxBlocks) << c.name;
    EXPECT_EQ(median.Count(), values.size()) << c.name;
    EXPECT_EQ(median.Median(0), NaiveMedian(values, 0)) << c.name;
    int64_t sum = 0;
    for (int32_t v : values) sum += v;
    EXPECT_EQ(median.Mean(0), static_cast<double>(sum) / static_cast<double>(values.size()))
        << c.name;
  }
}

class Streaming : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(board_.Load(LOCKIN_FIRMWARE_IMAGE, &error)) << error;
    board_.machine().analog_pa[2] = ToneSource(ToneInput{.amplitude = 300, .noise_rms = 20});
    board_.machine().analog_pa[1] = ConstantSource(2048);
    dir_ = test::MakeTempDir("streaming");
  }
  Board board_{BoardOptions{.trace = false}};
  std::string dir_;
};

TEST_F(Streaming, GivesTheSameSummaryAndFilesAsTheCaptureInMemory) {
  // Both watch one run.
  Capture kept(board_);
  Capture streamed(board_);
  streamed.KeepInMemory(false);
  board_.cpu().SetKeepExceptionPasses(false);
  CsvStream csv;
  ASSERT_EQ(csv.Open(dir_ + "/streamed.csv"), "");
  streamed.AddSink(&csv);
  ASSERT_EQ(streamed.StreamVcd(dir_ + "/streamed.vcd"), "");
  ASSERT_EQ(RunSamples(board_, kept, 3000), StopReason::kPredicate);
  ASSERT_EQ(streamed.EndRun(), "");
  ASSERT_EQ(csv.Close(), "");
  ASSERT_EQ(WriteCsv(kept.Conversions(), dir_ + "/kept.csv"), "");
  ASSERT_EQ(WriteVcd(board_, kept.Pins(), kept.Conversions(), kept.Vref(), dir_ + "/kept.vcd"), "");

  const RunSummary a = kept.Summarize(), b = streamed.Summarize();
  EXPECT_EQ(a.samples, 3000u);
  EXPECT_EQ(b.samples, a.samples);
  EXPECT_EQ(b.sample_rate_hz, a.sample_rate_hz);
  EXPECT_EQ(b.settled_dac2, a.settled_dac2);
  EXPECT_EQ(b.settled_mean, a.settled_mean);
  EXPECT_EQ(b.isr_min, a.isr_min);
  EXPECT_EQ(b.isr_median, a.isr_median);
  EXPECT_EQ(b.isr_max, a.isr_max);
  EXPECT_EQ(b.boot_ms, a.boot_ms);
  // The in-memory summary is the plain median of the records' last quarter.
  std::vector<int32_t> dac2;
  for (const ConversionRecord& r : kept.Conversions()) {
    if (r.has_codes) dac2.push_back(r.dac2_code);
  }
  EXPECT_EQ(a.settled_dac2, NaiveMedian(dac2, kept.Conversions().size() * 3 / 4));

  const std::string kept_csv = ReadAll(dir_ + "/kept.csv");
  EXPECT_EQ(std::count(kept_csv.begin(), kept_csv.end(), '\n'), 3001);
  EXPECT_EQ(ReadAll(dir_ + "/streamed.csv"), kept_csv);
  EXPECT_EQ(ReadAll(dir_ + "/streamed.vcd"), ReadAll(dir_ + "/kept.vcd"));
  EXPECT_EQ(csv.Rows(), 3000u);
}

TEST_F(Streaming, HoldsBoundedRecordsAndWritesTheCsvAsTheRunGoes) {
  Capture capture(board_);
  capture.KeepInMemory(false);
  board_.cpu().SetKeepExceptionPasses(false);
  CsvStream csv;
  const std::string path = dir_ + "/run.csv";
  ASSERT_EQ(csv.Open(path), "");
  capture.AddSink(&csv);
  size_t most_records = 0;
  off_t size_at_half = 0;
  for (uint64_t samples = 2000; samples <= 20000; samples += 2000) {
    ASSERT_EQ(RunSamples(board_, capture, samples), StopReason::kPredicate);
    most_records = std::max(most_records, capture.RecordsHeld());
    EXPECT_LE(board_.cpu().ExceptionPasses().size(), 1u);
    if (samples == 10000) size_at_half = FileSize(path);
  }
  EXPECT_LE(most_records, 1100u) << "bounded, however long the run";
  // Half-way, before the file is closed, it already holds nearly half of
  // the rows (all but the last buffer).
  ASSERT_EQ(capture.EndRun(), "");
  ASSERT_EQ(csv.Close(), "");
  const off_t final_size = FileSize(path);
  EXPECT_GT(size_at_half, final_size / 2 - 8192) << size_at_half << " of " << final_size;
  EXPECT_EQ(csv.Rows(), 20000u);
  EXPECT_EQ(capture.Summarize().samples, 20000u);
}

}  // namespace
}  // namespace lockin::bench
