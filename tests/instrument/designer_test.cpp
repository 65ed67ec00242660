// The designer: the default design is the default image's figures; chosen
// settings are realised as stated; impossible ones are refused with one
// line naming the setting and the limit; the compile-time and the run-time
// design are the same bits; the image's record reads back only when sound.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "chain_state.h"
#include "instrument_design.h"
#include "instrument_response.h"
#include "settings_text.h"

namespace lockin::design {
namespace {

Settings Parse(const std::vector<std::string>& texts) {
  Settings s;
  for (const auto& t : texts) {
    std::string error;
    EXPECT_TRUE(SetSettingText(s, t, error)) << error;
  }
  return s;
}

// The scale's mixing gain is the fundamental of the very table the chain
// builds (its entries truncated), not of the ideal sine.
TEST(Designer, MixingGainIsTheBuiltTablesFundamental) {
  const chain::Chain built;
  double sum = 0.0;
  for (int i = 0; i < kTableLength; ++i) {
    sum += built.State().Table[i] * std::sin(2.0 * std::numbers::pi * i / kTableLength);
  }
  EXPECT_NEAR(kMixingGain, sum / kTableLength, 1e-9);
  EXPECT_LT(kMixingGain, kTableAmplitude / 2.0 - 0.3);
}

TEST(Designer, DefaultIsTheFixedInstrument) {
  constexpr Design d = kDefaultDesign;
  static_assert(d.ok && d.figures.filter == FilterKind::kDefault && d.figures.phase_bits == 16);
  EXPECT_EQ(d.autoreload, 8400u);
  EXPECT_EQ(d.cycles_per_sample, 16802u);
  EXPECT_NEAR(d.reference_hz, 1830.84, 0.005);
  EXPECT_NEAR(d.dc_gain, 0.998257, 5e-7);
  EXPECT_NEAR(d.first_difference_gain, 1.08808, 5e-6);
  EXPECT_NEAR(d.counts_per_count, 15.7, 0.01);
  EXPECT_NEAR(d.largest_amplitude, 252.7, 0.1);
  EXPECT_FALSE(d.ripple_warning);
  EXPECT_TRUE(Designer(Parse({})).figures == d.figures);
}

// The run-time design of a host tool is the image's compile-time one.
constexpr Settings kButter7{0, 20000.0, FilterKind::kButterworth, 0, 0, 50.0, 7};
constexpr Settings kRc24{1000.0, 0, FilterKind::kDefault, 0.01, 24, 0, 0};
constexpr Record kButter7Record = MakeRecord(Designer(kButter7));
constexpr Record kRc24Record = MakeRecord(Designer(kRc24));

TEST(Designer, CompileTimeAndRunTimeAgreeBitForBit) {
  volatile double fs = 20000.0;  // keep the run-time design at run time
  Settings butter7 = kButter7;
  butter7.sample_hz = fs;
  Settings rc24 = kRc24;
  rc24.time_constant_s = 0.01 * (fs / 20000.0);
  const Record run_butter = MakeRecord(Designer(butter7));
  const Record run_rc = MakeRecord(Designer(rc24));
  for (int i = 0; i < kRecordWords; ++i) {
    EXPECT_EQ(run_butter.words[i], kButter7Record.words[i]) << "Butterworth word " << i;
    EXPECT_EQ(run_rc.words[i], kRc24Record.words[i]) << "RC word " << i;
  }
}

TEST(Designer, RealisesTheSettings) {
  struct Case {
    std::vector<std::string> settings;
    uint32_t autoreload, phase_bits, sections;
    double reference_hz, dc_gain;
  } cases[] = {
      // 1 kHz is not within a millionth on 16 bits (6553.9 steps): 32 bits.
      {{"LOCKIN_REFERENCE_HZ=1000", "LOCKIN_TIME_CONSTANT_S=0.01", "LOCKIN_SLOPE_DB_OCT=24"},
       8400, 32, 4, 1000.0, 1.0},
      // 20 kHz: 4200 ticks; the default step 12000 keeps 16 bits.
      {{"LOCKIN_FILTER=butterworth", "LOCKIN_CUTOFF_HZ=50", "LOCKIN_SAMPLE_HZ=20000"},
       4199, 16, 1, 20000.0 * 12000 / 65536, 1.0},
      // fs/4 lands exactly on the 16-bit accumulator.
      {{"LOCKIN_SAMPLE_HZ=10000", "LOCKIN_REFERENCE_HZ=2500"}, 8399, 16, 0, 2500.0, 0.998257},
      {{"LOCKIN_FILTER=butterworth", "LOCKIN_CUTOFF_HZ=100", "LOCKIN_FILTER_ORDER=7"},
       8400, 16, 4, 1830.8367, 1.0},
  };
  for (const auto& c : cases) {
    const Design d = Designer(Parse(c.settings));
    ASSERT_TRUE(d.ok) << RefusalLine(d);
    EXPECT_EQ(d.autoreload, c.autoreload) << c.settings[0];
    EXPECT_EQ(d.figures.phase_bits, c.phase_bits) << c.settings[0];
    EXPECT_EQ(d.figures.sections, c.sections) << c.settings[0];
    EXPECT_NEAR(d.reference_hz, c.reference_hz, std::max(d.reference_resolution_hz, 1e-4))
        << c.settings[0];
    EXPECT_NEAR(d.dc_gain, c.dc_gain, 5e-6) << c.settings[0];
    EXPECT_LE(std::fabs(d.reference_hz - c.reference_hz), d.reference_resolution_hz);
  }
}

// The filter figures say what the settings asked for: -3 dB at the cutoff
// for Butterworth, 1 / (4 tau) noise bandwidth for one RC section, and the
// slope's -6 dB per octave per section well above the corner.
TEST(Designer, FiltersHaveTheirResponse) {
  const Design butter = Designer(Parse({"LOCKIN_FILTER=butterworth", "LOCKIN_CUTOFF_HZ=50",
                                        "LOCKIN_FILTER_ORDER=4"}));
  const auto bf = analysis::DescribeFilter(butter);
  EXPECT_NEAR(bf.minus_3db_hz, 50.0, 0.01);
  EXPECT_NEAR(bf.peak_gain, 1.0, 1e-6) << "Butterworth is maximally flat";
  EXPECT_EQ(bf.poles.size(), 2u);

  const Design rc1 = Designer(Parse({"LOCKIN_TIME_CONSTANT_S=0.1"}));
  const auto r1 = analysis::DescribeFilter(rc1);
  EXPECT_NEAR(r1.enbw_hz, 1.0 / (4 * 0.1), 0.01);
  EXPECT_NEAR(r1.settle_1_percent_s, 0.1 * std::log(100.0), 2e-4);
  for (const uint32_t slope : {6u, 12u, 18u, 24u}) {
    const Design d = Designer(Parse({"LOCKIN_TIME_CONSTANT_S=0.01",
                                     "LOCKIN_SLOPE_DB_OCT=" + std::to_string(slope)}));
    const auto at = [&](double hz) {
      const auto h = ResponseAt(d.figures, FoldedOmega(hz, d.sample_hz));
      return 20 * std::log10(std::hypot(h.re, h.im));
    };
    EXPECT_NEAR(at(200.0) - at(400.0), static_cast<double>(slope), 0.3) << slope;
  }
}

TEST(Designer, WarnsOfRippleAtTwiceTheReference) {
  const Design short_tau = Designer(Parse({"LOCKIN_TIME_CONSTANT_S=0.0002"}));
  ASSERT_TRUE(short_tau.ok);
  EXPECT_TRUE(short_tau.ripple_warning);
  EXPECT_NE(WarningLines(short_tau).find("ripple at twice the reference"), std::string::npos);
  const Design long_tau = Designer(Parse({"LOCKIN_TIME_CONSTANT_S=0.1", "LOCKIN_SLOPE_DB_OCT=12"}));
  EXPECT_FALSE(long_tau.ripple_warning);
  EXPECT_EQ(WarningLines(long_tau), "");
}

// Each impossible configuration, refused with its one line.
TEST(Designer, RefusesImpossibleConfigurations) {
  struct Case {
    std::vector<std::string> settings;
    const char* line;
  } cases[] = {
      {{"LOCKIN_REFERENCE_HZ=6000"},
       "LOCKIN_REFERENCE_HZ = 6000 Hz must be below half the sample rate 4999.4 Hz"},
      {{"LOCKIN_SAMPLE_HZ=20000", "LOCKIN_REFERENCE_HZ=10000"},
       "LOCKIN_REFERENCE_HZ = 10000 Hz must be below half the sample rate 10000 Hz"},
      {{"LOCKIN_SAMPLE_HZ=400000"},
       "LOCKIN_SAMPLE_HZ = 400000 Hz leaves too few cycles for the interrupt and the conversion; "
       "the highest rate for this filter is 227848 Hz"},
      {{"LOCKIN_SAMPLE_HZ=250000", "LOCKIN_FILTER=butterworth", "LOCKIN_CUTOFF_HZ=100",
        "LOCKIN_FILTER_ORDER=8"},
       "LOCKIN_SAMPLE_HZ = 250000 Hz leaves too few cycles for the interrupt and the conversion; "
       "the highest rate for this filter is 134328 Hz"},
      {{"LOCKIN_SAMPLE_HZ=50"}, "LOCKIN_SAMPLE_HZ = 50 Hz must be at least 100 Hz"},
      {{"LOCKIN_TIME_CONSTANT_S=5000"},
       "LOCKIN_TIME_CONSTANT_S = 5000 s is too long for a sound single-precision filter at this "
       "sample rate; the limit is 1677.92 s"},
      {{"LOCKIN_TIME_CONSTANT_S=0.1", "LOCKIN_SLOPE_DB_OCT=9"},
       "LOCKIN_SLOPE_DB_OCT must be 6, 12, 18 or 24, not 9"},
      {{"LOCKIN_FILTER=butterworth", "LOCKIN_CUTOFF_HZ=50", "LOCKIN_FILTER_ORDER=9"},
       "LOCKIN_FILTER_ORDER must be 1 to 8, not 9"},
      {{"LOCKIN_FILTER=butterworth"}, "LOCKIN_CUTOFF_HZ = 0 Hz must be given and above 0 Hz"},
      {{"LOCKIN_FILTER=butterworth", "LOCKIN_CUTOFF_HZ=5000"},
       "LOCKIN_CUTOFF_HZ = 5000 Hz must be below half the sample rate 4999.4 Hz"},
      {{"LOCKIN_FILTER=butterworth", "LOCKIN_CUTOFF_HZ=0.0001"},
       "LOCKIN_CUTOFF_HZ = 0.0001 Hz is too low for a sound single-precision filter at this "
       "sample rate; the limit is 0.000189705 Hz"},
      {{"LOCKIN_TIME_CONSTANT_S=0.1", "LOCKIN_CUTOFF_HZ=50"},
       "LOCKIN_TIME_CONSTANT_S cannot be combined with a Butterworth filter"},
      {{"LOCKIN_FILTER=time-constant"}, "LOCKIN_TIME_CONSTANT_S must be given for an RC filter"},
  };
  for (const auto& c : cases) {
    const Design d = Designer(Parse(c.settings));
    EXPECT_FALSE(d.ok) << c.line;
    EXPECT_EQ(RefusalLine(d), c.line);
  }
  // Positive control: the same settings with the offending one made sound.
  EXPECT_TRUE(Designer(Parse({"LOCKIN_REFERENCE_HZ=4000"})).ok);
  EXPECT_TRUE(Designer(Parse({"LOCKIN_SAMPLE_HZ=200000"})).ok);
  EXPECT_TRUE(Designer(Parse({"LOCKIN_TIME_CONSTANT_S=1000"})).ok);
}

TEST(Designer, SettingTextIsPlainNumbersOnly) {
  struct Case {
    const char* text;
    const char* error;  // empty: accepted
  } cases[] = {
      {"LOCKIN_REFERENCE_HZ=1e3", ""},
      {"LOCKIN_REFERENCE_HZ=.5", ""},
      {"LOCKIN_REFERENCE_HZ=", ""},
      {"LOCKIN_REFERENCE_HZ=1k", "LOCKIN_REFERENCE_HZ must be a plain decimal number, not '1k'"},
      {"LOCKIN_REFERENCE_HZ=inf", "LOCKIN_REFERENCE_HZ must be a plain decimal number, not 'inf'"},
      {"LOCKIN_REFERENCE_HZ=-5", "LOCKIN_REFERENCE_HZ must be a plain decimal number, not '-5'"},
      {"LOCKIN_REFERENCE_HZ=0x10", "LOCKIN_REFERENCE_HZ must be a plain decimal number, not '0x10'"},
      {"LOCKIN_SAMPLE_HZ=0", "LOCKIN_SAMPLE_HZ must be above 0, not '0'"},
      {"LOCKIN_SLOPE_DB_OCT=6.5", "LOCKIN_SLOPE_DB_OCT must be a whole number, not '6.5'"},
      {"LOCKIN_FILTER=chebyshev",
       "LOCKIN_FILTER must be butterworth, time-constant or default, not 'chebyshev'"},
      {"LOCKIN_GAIN=2", "'LOCKIN_GAIN' is not a setting of the instrument"},
      {"LOCKIN_REFERENCE_HZ", "'LOCKIN_REFERENCE_HZ' is not NAME=VALUE"},
      {"LOCKIN_REFERENCE_HZ=1\n2", "LOCKIN_REFERENCE_HZ must be a plain decimal number, not '1\\x0A2'"},
  };
  for (const auto& c : cases) {
    Settings s;
    std::string error;
    EXPECT_EQ(SetSettingText(s, c.text, error), *c.error == 0) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(Record, ReadsBackAsItsDesignAndRefusesDamage) {
  const Design d = DesignFromRecord(kButter7Record);
  ASSERT_TRUE(d.ok) << d.refusal.text;
  EXPECT_TRUE(d.figures == Designer(kButter7).figures);
  EXPECT_EQ(d.settings, kButter7);

  struct Damage {
    int word;
    uint32_t flip;
    bool fix_checksum;
    const char* text;
  } damages[] = {
      {record::kMagic, 1, true, "has no instrument magic"},
      {record::kVersion, 1, true, "is of another version"},
      {record::kCoefficients, 1, false, "fails its checksum"},
      // Sound checksum, but a figure the designer would not give.
      {record::kCoefficients, 1, true, "differs from this designer's figures"},
      {record::kSetOrder, 8, true, "holds settings this designer refuses"},
  };
  for (const auto& damage : damages) {
    Record r = kButter7Record;
    r.words[damage.word] ^= damage.flip;
    if (damage.fix_checksum) r.words[record::kChecksum] = RecordChecksum(r.words);
    const Design read = DesignFromRecord(r);
    EXPECT_FALSE(read.ok) << damage.text;
    EXPECT_STREQ(read.refusal.text, damage.text);
  }
}

}  // namespace
}  // namespace lockin::design
