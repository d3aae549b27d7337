// The framing of the GDB remote serial protocol: "$payload#cs" packets with a two-digit
// checksum, '}' escapes, the '+' / '-' acknowledgements and the interrupt byte (Ctrl-C, 0x03).
// Bytes go in as they come off the connection, in pieces of any size; packets and the other
// events come out whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gdb {

// The largest payload taken (and announced in qSupported): a longer one is an error.
inline constexpr std::size_t kMaxPayload = 16384;

std::uint8_t checksum(std::string_view bytes);
// "$payload#cs", with '$', '#', '}' and '*' escaped.
std::string frame(std::string_view payload);

struct Event {
  enum class Kind {
    Packet,       // a whole packet with a good checksum: payload
    BadChecksum,  // a whole packet whose checksum does not match (answer '-')
    Oversized,    // a packet longer than kMaxPayload, skipped up to its end
    Interrupt,    // 0x03 outside a packet
    Ack,          // '+'
    Nack,         // '-': the last reply should go again
  };
  Kind kind;
  std::string payload;  // Packet: unescaped
};

class Decoder {
 public:
  void feed(std::string_view bytes);
  // The next complete event, in the order the bytes came.
  std::optional<Event> next();
  // Inside a packet that has not ended yet.
  bool mid_packet() const { return state_ != State::Idle; }

 private:
  enum class State { Idle, Payload, Check1, Check2 };
  void take(char c);

  State state_ = State::Idle;
  std::string raw_;  // the payload as sent, escapes included (the checksum covers it)
  bool oversized_ = false;
  char check_hi_ = 0;
  std::vector<Event> ready_;
  std::size_t next_ = 0;
};

// Hex digits, two per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);
std::string to_hex(std::string_view text);
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex);
// A hex number of at most 16 digits (no prefix); nullopt for anything else.
std::optional<std::uint64_t> parse_number(std::string_view hex);

}  // namespace gdb
