/*
 * Turns the byte stream of a debugger connection into whole events, and reply payloads into
 * checksummed packets. Received bytes pass one at a time through a state machine whose state
 * outlives the call, so a packet may be split anywhere between reads. Finished events wait in a
 * queue until the caller takes them. Checksums cover the escaped bytes in both directions:
 * escaping comes before the sum on sending, and unescaping after the check on receiving.
 */
#include "board/gdb/rsp.h"

namespace gdb {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // A '}' with nothing after it has no byte to restore and is kept as it is. Otherwise the pair
    // becomes one byte: '}' and 0x03 give 0x23, '#'.
    if (raw[i] == '}' && i + 1 < raw.size()) {
      out.push_back(static_cast<char>(raw[++i] ^ 0x20));
    } else {
      out.push_back(raw[i]);
    }
  }
  return out;
}

}  // namespace

std::uint8_t checksum(std::string_view bytes) {
  unsigned sum = 0;
  for (const char c : bytes) sum += static_cast<unsigned char>(c);
  return static_cast<std::uint8_t>(sum);
}

std::string frame(std::string_view payload) {
  std::string body;
  body.reserve(payload.size() + 8);
  for (const char c : payload) {
    // An asterisk would be read as the start of a run-length count, so it is escaped along with
    // the framing characters.
    if (c == '$' || c == '#' || c == '}' || c == '*') {
      body.push_back('}');
      body.push_back(static_cast<char>(c ^ 0x20));
    } else {
      body.push_back(c);
    }
  }
  const std::uint8_t sum = checksum(body);
  return "$" + body + "#" + kDigits[sum >> 4] + kDigits[sum & 15];
}

void Decoder::feed(std::string_view bytes) {
  for (const char c : bytes) take(c);
}

void Decoder::take(char c) {
  switch (state_) {
    case State::Idle:
      if (c == '$') {
        state_ = State::Payload;
        raw_.clear();
        oversized_ = false;
      } else if (c == '\x03') {
        ready_.push_back({Event::Kind::Interrupt, {}});
      } else if (c == '+') {
        ready_.push_back({Event::Kind::Ack, {}});
      } else if (c == '-') {
        ready_.push_back({Event::Kind::Nack, {}});
      }
      // Anything else between packets is line noise.
      return;
    case State::Payload:
      if (c == '#') {
        state_ = State::Check1;
      } else if (c == '$') {
        raw_.clear();  // a packet that never ended, and a new one
        oversized_ = false;
      } else if (raw_.size() < kMaxPayload + 1) {
        raw_.push_back(c);
      } else {
        oversized_ = true;
      }
      return;
    case State::Check1:
      check_hi_ = c;
      state_ = State::Check2;
      return;
    case State::Check2: {
      state_ = State::Idle;
      const int hi = digit(check_hi_), lo = digit(c);
      // Size goes first: the kept bytes of an oversized packet may be cut short, so their checksum
      // means nothing.
      if (oversized_ || raw_.size() > kMaxPayload) {
        ready_.push_back({Event::Kind::Oversized, {}});
      } else if (hi < 0 || lo < 0 || checksum(raw_) != hi * 16 + lo) {
        ready_.push_back({Event::Kind::BadChecksum, {}});
      } else {
        ready_.push_back({Event::Kind::Packet, unescape(raw_)});
      }
      raw_.clear();
      return;
    }
  }
}

std::optional<Event> Decoder::next() {
  // The queue is emptied only once it has been read to its end, so callers should loop until
  // nullopt.
  if (next_ >= ready_.size()) {
    ready_.clear();
    next_ = 0;
    return std::nullopt;
  }
  return std::move(ready_[next_++]);
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::string to_hex(std::string_view text) {
  return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex) {
  // Half a byte is refused, while empty input gives an empty vector.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

std::optional<std::uint64_t> parse_number(std::string_view hex) {
  if (hex.empty() || hex.size() > 16) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : hex) {
    const int d = digit(c);
    if (d < 0) return std::nullopt;
    // Sixteen digits of four bits just fill the 64, so no digit is shifted out.
    v = v << 4 | static_cast<std::uint64_t>(d);
  }
  return v;
}

}  // namespace gdb
