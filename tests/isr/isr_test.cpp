// The ADC interrupt's logic through a recording stand-in for its six
// hardware accesses: their order, the codes written, and what does not
// matter (ADC1's value, the size of a code).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <ostream>
#include <random>
#include <vector>

#include "adc_service.h"
#include "fresh_state.h"
#include "signal_chain.h"

namespace {

enum class Access { SetMarker, ReadAdc1, ReadAdc2, WriteDac1, WriteDac2, ClearMarker };

struct Event {
  Access access;
  uint32_t value;  // word read or written; 0 for the marker
  bool markerHigh;  // PE8 once the access is done
  bool operator==(const Event&) const = default;
};

void PrintTo(const Event& event, std::ostream* out) {
  static const char* const kNames[] = {"SetMarker", "ReadAdc1", "ReadAdc2",
                                       "WriteDac1", "WriteDac2", "ClearMarker"};
  *out << kNames[static_cast<int>(event.access)] << "(" << event.value << ")"
       << (event.markerHigh ? " PE8 high" : " PE8 low");
}

// Plays ADC data registers from two word lists and records every access.
class RecordingIo {
 public:
  RecordingIo(std::vector<uint32_t> adc1Words, std::vector<uint32_t> adc2Words)
      : adc1Words_(std::move(adc1Words)), adc2Words_(std::move(adc2Words)) {}

  void SetMarker() {
    markerHigh_ = true;
    Record(Access::SetMarker, 0);
  }
  uint32_t ReadAdc1Data() { return Record(Access::ReadAdc1, adc1Words_.at(entry_)); }
  uint32_t ReadAdc2Data() { return Record(Access::ReadAdc2, adc2Words_.at(entry_)); }
  void WriteDac1(uint32_t code) { Record(Access::WriteDac1, code); }
  void WriteDac2(uint32_t code) { Record(Access::WriteDac2, code); }
  void ClearMarker() {
    markerHigh_ = false;
    Record(Access::ClearMarker, 0);
    ++entry_;
  }

  const std::vector<Event>& events() const { return events_; }

  // The codes written, one pair per entry.
  std::vector<LockIn_Output> DacWrites() const {
    std::vector<LockIn_Output> codes;
    for (const Event& event : events_) {
      if (event.access == Access::WriteDac1) codes.push_back({static_cast<int32_t>(event.value), 0});
      if (event.access == Access::WriteDac2) codes.back().dac2Code = static_cast<int32_t>(event.value);
    }
    return codes;
  }

 private:
  uint32_t Record(Access access, uint32_t value) {
    events_.push_back({access, value, markerHigh_});
    return value;
  }

  std::vector<uint32_t> adc1Words_;
  std::vector<uint32_t> adc2Words_;
  std::vector<Event> events_;
  size_t entry_ = 0;
  bool markerHigh_ = false;
};

static_assert(lockin::AdcServiceIo<RecordingIo>);

// The signal chain as it stands when sampling starts: power-on state, then
// the table built.
void ResetChain() {
  lockin::test::RestorePowerOnState();
  LockIn_BuildTable();
}

// A tone at the reference frequency around mid-scale.
std::vector<uint32_t> ReferenceTone(int count, double amplitude) {
  std::vector<uint32_t> words;
  for (int n = 0; n < count; ++n) {
    const double phase = 2.0 * std::numbers::pi * lockin::kPhaseStep * n / 65536.0;
    words.push_back(static_cast<uint32_t>(std::lround(2048.0 + amplitude * std::sin(phase))));
  }
  return words;
}

std::vector<uint32_t> RandomWords(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint32_t> words(count);
  for (uint32_t& word : words) word = static_cast<uint32_t>(random());
  return words;
}

// Runs the interrupt once per ADC2 word on a freshly started chain.
RecordingIo RunEntries(const std::vector<uint32_t>& adc1Words, const std::vector<uint32_t>& adc2Words) {
  ResetChain();
  RecordingIo io(adc1Words, adc2Words);
  for (size_t n = 0; n < adc2Words.size(); ++n) lockin::ServeAdcConversion(io);
  return io;
}

// What the chain itself returns for the same words from the same start.
std::vector<LockIn_Output> ChainCodes(const std::vector<uint32_t>& adc2Words) {
  ResetChain();
  std::vector<LockIn_Output> codes;
  for (uint32_t word : adc2Words) codes.push_back(LockIn_ProcessSample(word));
  return codes;
}

void ExpectSameCodes(const std::vector<LockIn_Output>& actual, const std::vector<LockIn_Output>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t n = 0; n < actual.size(); ++n) {
    ASSERT_EQ(actual[n].dac1Code, expected[n].dac1Code) << "entry " << n;
    ASSERT_EQ(actual[n].dac2Code, expected[n].dac2Code) << "entry " << n;
  }
}

TEST(AdcInterrupt, FirstEntryAccessesInOrder) {
  const RecordingIo io = RunEntries({0x123}, {0x9AB});
  const LockIn_Output expected = ChainCodes({0x9AB}).at(0);
  const std::vector<Event> order = {
      {Access::SetMarker, 0, true},
      {Access::ReadAdc1, 0x123, true},
      {Access::ReadAdc2, 0x9AB, true},
      {Access::WriteDac1, static_cast<uint32_t>(expected.dac1Code), true},
      {Access::WriteDac2, static_cast<uint32_t>(expected.dac2Code), true},
      {Access::ClearMarker, 0, false},
  };
  EXPECT_EQ(io.events(), order);
  // Phase 4096 on the first sample: Table[256] + 2048.
  EXPECT_EQ(expected.dac1Code, 707 + 2048);
}

// Every entry makes exactly the six accesses, in order, and writes the
// codes the chain computes for that sample.
TEST(AdcInterrupt, EveryEntryWritesTheChainsCodes) {
  struct Case {
    const char* name;
    std::vector<uint32_t> adc2Words;
  };
  const Case cases[] = {
      {"reference tone", ReferenceTone(3000, 1000.0)},
      {"random words, all 32 bits", RandomWords(3000, 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RecordingIo io = RunEntries(RandomWords(c.adc2Words.size(), 11), c.adc2Words);
    ASSERT_EQ(io.events().size(), 6 * c.adc2Words.size());
    for (size_t n = 0; n < c.adc2Words.size(); ++n) {
      const Event* entry = &io.events()[6 * n];
      ASSERT_EQ(entry[0].access, Access::SetMarker) << "entry " << n;
      ASSERT_EQ(entry[1].access, Access::ReadAdc1) << "entry " << n;
      ASSERT_EQ(entry[2].access, Access::ReadAdc2) << "entry " << n;
      ASSERT_EQ(entry[3].access, Access::WriteDac1) << "entry " << n;
      ASSERT_EQ(entry[4].access, Access::WriteDac2) << "entry " << n;
      ASSERT_EQ(entry[5].access, Access::ClearMarker) << "entry " << n;
      ASSERT_TRUE(entry[3].markerHigh && entry[4].markerHigh) << "DAC written while PE8 low, entry " << n;
      ASSERT_FALSE(entry[5].markerHigh) << "entry " << n;
    }
    ExpectSameCodes(io.DacWrites(), ChainCodes(c.adc2Words));
  }
}

// The converter keeps bits 11:0; the interrupt neither clamps nor masks.
TEST(AdcInterrupt, Dac2CodeAbove4095IsWrittenUnchanged) {
  const std::vector<uint32_t> tone = ReferenceTone(2000, 1500.0);
  const RecordingIo io = RunEntries(std::vector<uint32_t>(tone.size(), 0), tone);
  const std::vector<LockIn_Output> expected = ChainCodes(tone);
  int above = 0;
  for (size_t n = 0; n < expected.size(); ++n) {
    if (expected[n].dac2Code <= 4095) continue;
    ++above;
    ASSERT_EQ(io.DacWrites()[n].dac2Code, expected[n].dac2Code) << "entry " << n;
  }
  ASSERT_GT(above, 100) << "the tone must drive the magnitude past 12 bits";
}

TEST(AdcInterrupt, Adc1ValueChangesNoOutput) {
  const std::vector<uint32_t> adc2 = ReferenceTone(1500, 800.0);
  const std::vector<LockIn_Output> reference = RunEntries(std::vector<uint32_t>(adc2.size(), 0), adc2).DacWrites();
  const std::vector<std::vector<uint32_t>> adc1Inputs = {
      std::vector<uint32_t>(adc2.size(), 4095),
      std::vector<uint32_t>(adc2.size(), 0xFFFFFFFFu),
      RandomWords(adc2.size(), 3),
      adc2,
  };
  for (const auto& adc1 : adc1Inputs) {
    ExpectSameCodes(RunEntries(adc1, adc2).DacWrites(), reference);
  }
}

}  // namespace
