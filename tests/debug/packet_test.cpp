// Framing: what the decoder makes of byte streams, and the encoder's output
// read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packet.h"

namespace lockin::debug {
namespace {

// Checks the packet layer without a session: byte strings go through a PacketDecoder one byte at a
// time, and the frames it yields are compared with the expected ones. DecodeAll does the feeding
// for the table of streams and for the encoder's round trip; it drops kNone, the result for a byte
// that completes nothing. It uses a decoder of its own unless the caller passes one, whose state
// can then be examined after the last byte. The hex tests at the end call the conversion helpers
// directly.
std::vector<Frame> DecodeAll(const std::string& bytes, PacketDecoder* decoder = nullptr) {
  PacketDecoder local;
  PacketDecoder& d = decoder ? *decoder : local;
  std::vector<Frame> frames;
  for (char c : bytes) {
    Frame f = d.Feed(static_cast<uint8_t>(c));
    if (f.kind != Frame::Kind::kNone) frames.push_back(std::move(f));
  }
  return frames;
}

// One stream and the frames it must give, in order; a frame other than kPacket is expected with an
// empty payload.
struct DecodeCase {
  const char* name;
  std::string bytes;
  std::vector<std::pair<Frame::Kind, std::string>> expected;
};

using K = Frame::Kind;

class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, YieldsTheFramesOfTheStream) {
  const DecodeCase& c = GetParam();
  const std::vector<Frame> frames = DecodeAll(c.bytes);
  // A different count ends the test here, since the loop indexes `expected` by frame number.
  ASSERT_EQ(frames.size(), c.expected.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].kind, c.expected[i].first) << "frame " << i;
    EXPECT_EQ(frames[i].payload, c.expected[i].second) << "frame " << i;
  }
}

// The checksum is the byte sum between '$' and '#', modulo 256: "qC" gives 0x71 + 0x43 = 0xB4. The
// escaped bytes 7d 03 7d 04 add up to 0x101, hence 01; 0x03 ^ 0x20 and 0x04 ^ 0x20 give back '#'
// and '$'.
INSTANTIATE_TEST_SUITE_P(
    Streams, Decode,
    testing::Values(
        DecodeCase{"Plain", "$g#67", {{K::kPacket, "g"}}},
        DecodeCase{"UppercaseChecksum", "$qC#B4", {{K::kPacket, "qC"}}},
        DecodeCase{"Empty", "$#00", {{K::kPacket, ""}}},
        // '}' then ']' ^ 0x20 = '}': the checksum covers the escaped bytes.
        DecodeCase{"Escape", "$X0,1:}]#f9", {{K::kPacket, "X0,1:}"}}},
        DecodeCase{"EscapedHashAndDollar", "$}\x03}\x04#01", {{K::kPacket, "#$"}}},
        DecodeCase{"WrongChecksum", "$g#68", {{K::kBadChecksum, ""}}},
        DecodeCase{"ChecksumNotHex", "$g#6z", {{K::kBadChecksum, ""}}},
        DecodeCase{"AcksNakInterrupt", "+-\x03", {{K::kAck, ""}, {K::kNak, ""}, {K::kInterrupt, ""}}},
        DecodeCase{"NoiseBetweenPackets", "xyz\n$g#67junk", {{K::kPacket, "g"}}},
        // A '$' inside a packet starts it again: the cut one is dropped.
        DecodeCase{"RestartInsidePacket", "$qSup$g#67", {{K::kPacket, "g"}}},
        // 0x03 inside a packet is payload, not a break-in.
        DecodeCase{"InterruptByteInsidePacket", "$\x03#03", {{K::kPacket, "\x03"}}},
        DecodeCase{"BackToBack", "$g#67$?#3f", {{K::kPacket, "g"}, {K::kPacket, "?"}}}),
    [](const testing::TestParamInfo<DecodeCase>& tested) {
      return std::string(tested.param.name);
    });

TEST(Decoder, AnOversizedPacketIsReportedOnceWithoutKeepingItsBytes) {
  // 'a' needs no escape, so the packet is exactly 100 bytes over the limit. The short packet after
  // it shows that the decoder finds its way back.
  std::string payload(kMaxPayload + 100, 'a');
  const std::string bytes = EncodePacket(payload) + EncodePacket("g");
  const std::vector<Frame> frames = DecodeAll(bytes);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].kind, K::kOversized);
  EXPECT_TRUE(frames[0].payload.empty());
  EXPECT_EQ(frames[1].kind, K::kPacket);
  EXPECT_EQ(frames[1].payload, "g");
  // Exactly the limit is still a packet.
  const std::vector<Frame> at_limit = DecodeAll(EncodePacket(std::string(kMaxPayload, 'b')));
  ASSERT_EQ(at_limit.size(), 1u);
  EXPECT_EQ(at_limit[0].kind, K::kPacket);
  EXPECT_EQ(at_limit[0].payload.size(), kMaxPayload);
}

TEST(Encoder, EveryByteValueSurvivesTheRoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string packet = EncodePacket(all);
  // The framing bytes appear only as framing.
  EXPECT_EQ(packet.find('$', 1), std::string::npos);
  // Two checksum digits follow '#', so its first occurrence must be third from the end; an
  // unescaped one in the payload would be found earlier.
  EXPECT_EQ(packet.find('#'), packet.size() - 3);
  PacketDecoder d;
  const std::vector<Frame> frames = DecodeAll(packet, &d);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].kind, K::kPacket);
  EXPECT_EQ(frames[0].payload, all);
  EXPECT_FALSE(d.InPacket());
}

// "OK" is 0x4f + 0x4b = 0x9a. '*' (0x2a) goes out as 7d 0a, which adds up to 0x87: the sum covers
// the escaped form.
TEST(Encoder, ChecksumIsTheByteSumInLowercaseHex) {
  EXPECT_EQ(EncodePacket("OK"), "$OK#9a");
  EXPECT_EQ(EncodePacket(""), "$#00");
  EXPECT_EQ(EncodePacket("*"), "$}\x0a#87");  // '*' would start run-length encoding
}

TEST(Hex, ParsersRejectWhatIsNotWholeHex) {
  uint64_t v = 0;
  EXPECT_TRUE(ParseHex("DeadBeef", &v, 8));
  EXPECT_EQ(v, 0xDEADBEEFu);
  EXPECT_FALSE(ParseHex("", &v));
  EXPECT_FALSE(ParseHex("12g", &v));
  EXPECT_FALSE(ParseHex("123456789", &v, 8));
  std::string bytes;
  EXPECT_FALSE(FromHex("abc", &bytes));
  EXPECT_FALSE(FromHex("zz", &bytes));
  EXPECT_TRUE(FromHex("00ff", &bytes));
  EXPECT_EQ(bytes, std::string("\x00\xff", 2));
  EXPECT_EQ(LittleEndianHex(0x12345678, 4), "78563412");
  EXPECT_TRUE(ParseLittleEndianHex("78563412", 4, &v));
  EXPECT_EQ(v, 0x12345678u);
  EXPECT_FALSE(ParseLittleEndianHex("785634", 4, &v));
  // A value holds eight bytes: a wider one is refused, not read past.
  EXPECT_TRUE(ParseLittleEndianHex("0100000000000080", 8, &v));
  EXPECT_EQ(v, 0x8000000000000001ull);
  EXPECT_FALSE(ParseLittleEndianHex(std::string(18, '0'), 9, &v));
  EXPECT_EQ(LittleEndianHex(0x8000000000000001ull, 9), "0100000000000080");
}

}  // namespace
}  // namespace lockin::debug
