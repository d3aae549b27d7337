// The remote protocol's framing on byte strings: packets cut anywhere, escapes, checksums,
// acknowledgements and the interrupt byte between packets, and the bad inputs.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "board/gdb/rsp.h"

namespace {

using Kind = gdb::Event::Kind;

// Checks the packet framing on strings in memory, with no socket or board. The helper here feeds a
// stream to a fresh decoder in pieces of the given size, which must not be 0, and takes out every
// finished event before feeding the next piece. Tests repeat a stream with several sizes and
// expect the same events, since a packet may be split at any byte. Others compare framed text and
// hex conversions directly with literals.
std::vector<gdb::Event> decode(const std::string& bytes, std::size_t piece) {
  gdb::Decoder d;
  std::vector<gdb::Event> out;
  for (std::size_t i = 0; i < bytes.size(); i += piece) {
    d.feed(std::string_view(bytes).substr(i, piece));
    while (auto e = d.next()) out.push_back(std::move(*e));
  }
  return out;
}

TEST(GdbFraming, FrameCarriesTheChecksumOfWhatIsSent) {
  // 4f plus 4b is 9a; the '$' and '#' are not part of the sum.
  EXPECT_EQ(gdb::frame("OK"), "$OK#9a");
  EXPECT_EQ(gdb::frame(""), "$#00");
  // The four special characters go escaped, and the checksum covers the escapes.
  EXPECT_EQ(gdb::frame("a#b"),
            "$a}\x03"
            "b#43");
}

// Each of the four special characters goes out as '}' and the character XOR 0x20, with the
// checksum over what is sent.
TEST(GdbFraming, EachSpecialCharacterIsEscaped) {
  // The literals are split after \x04 and \x03 because a following b would be read as another hex
  // digit of the escape. For "a$b" the sum is 61 + 7d + 04 + 62 = 144, of which the low byte 44 is
  // sent.
  const std::pair<const char*, std::string> kCases[] = {
      {"a$b",
       "$a}\x04"
       "b#44"},
      {"a#b",
       "$a}\x03"
       "b#43"},
      {"a}b", "$a}]b#9d"},
      {"a*b", "$a}\nb#4a"},
  };
  for (const auto& [payload, framed] : kCases) EXPECT_EQ(gdb::frame(payload), framed) << payload;
}

TEST(GdbFraming, WhatFrameSendsComesBackWhole) {
  const std::string payload = std::string("X20000000,4:") + "}$#*\x03\x00\xff" + "m0,4";
  // Single bytes separate each '}' from the character it escapes, and the two checksum digits from
  // each other; 1000 takes the whole frame at once.
  for (const std::size_t piece : {1u, 2u, 7u, 1000u}) {
    const auto events = decode(gdb::frame(payload), piece);
    ASSERT_EQ(events.size(), 1u) << "pieces of " << piece;
    EXPECT_EQ(events[0].kind, Kind::Packet);
    EXPECT_EQ(events[0].payload, payload);
  }
}

struct StreamCase {
  const char* name;
  std::string bytes;
  std::vector<Kind> kinds;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
  *os << c.name;
}

class GdbFramingStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(GdbFramingStream, EventsInTheOrderTheBytesCame) {
  for (const std::size_t piece : {1u, 3u, 4096u}) {
    std::vector<Kind> kinds;
    for (const auto& e : decode(GetParam().bytes, piece)) kinds.push_back(e.kind);
    EXPECT_EQ(kinds, GetParam().kinds) << "pieces of " << piece;
  }
}

// A '$' inside an unfinished packet starts a new one, and the abandoned packet gives no event. One
// byte over the limit is Oversized even though 00 is the wrong checksum for it (the sum is 61),
// and the packet after it is still decoded.
INSTANTIATE_TEST_SUITE_P(
    Cases, GdbFramingStream,
    ::testing::Values(
        StreamCase{"AcksAndAPacket", "+$?#3f-", {Kind::Ack, Kind::Packet, Kind::Nack}},
        StreamCase{"InterruptBetweenPackets", "$c#63\x03", {Kind::Packet, Kind::Interrupt}},
        StreamCase{"BadChecksum", "$?#00$?#3f", {Kind::BadChecksum, Kind::Packet}},
        StreamCase{"ChecksumNotHex", "$?#zz", {Kind::BadChecksum}},
        StreamCase{"NoiseBetweenPacketsIsIgnored", "hello\r\n$?#3f", {Kind::Packet}},
        StreamCase{"AnUnendedPacketGivesWayToTheNext", "$m0,4$?#3f", {Kind::Packet}},
        StreamCase{"LargestPayload",  // 16384 bytes of 'a' sum to 0 modulo 256
                   "$" + std::string(gdb::kMaxPayload, 'a') + "#00$?#3f",
                   {Kind::Packet, Kind::Packet}},
        StreamCase{"Oversized",
                   "$" + std::string(gdb::kMaxPayload + 1, 'a') + "#00$?#3f",
                   {Kind::Oversized, Kind::Packet}}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(GdbFraming, APacketCutOffIsStillPending) {
  gdb::Decoder d;
  d.feed("$m20000000,");
  EXPECT_FALSE(d.next());
  EXPECT_TRUE(d.mid_packet());
  // The '#' alone does not finish a packet; both checksum characters must have come.
  d.feed("4#");
  EXPECT_TRUE(d.mid_packet());
  // These are not hex digits, yet they complete the packet, which then counts as a bad checksum
  // instead of staying pending.
  d.feed("XX");
  EXPECT_FALSE(d.mid_packet());
}

TEST(GdbFraming, HexBothWays) {
  const std::vector<std::uint8_t> bytes{0x00, 0x7f, 0xa5, 0xff};
  EXPECT_EQ(gdb::to_hex(bytes), "007fa5ff");
  EXPECT_EQ(gdb::from_hex("007FA5ff"), bytes);
  EXPECT_EQ(gdb::to_hex(std::string_view("OK\n")), "4f4b0a");
  // An odd number of digits is refused, not padded.
  EXPECT_FALSE(gdb::from_hex("abc"));
  EXPECT_FALSE(gdb::from_hex("zz"));
  EXPECT_EQ(gdb::parse_number("8000250"), 0x8000250u);
  EXPECT_EQ(gdb::parse_number("ffffffffffffffff"), ~std::uint64_t{0});
  EXPECT_FALSE(gdb::parse_number(""));
  // Seventeen digits exceed 64 bits and are refused rather than wrapped, while the sixteen f's
  // above just fit.
  EXPECT_FALSE(gdb::parse_number("1ffffffffffffffff"));
  EXPECT_FALSE(gdb::parse_number("-1"));
}

}  // namespace
