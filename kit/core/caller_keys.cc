#include "kit/core/caller_keys.h"

namespace kit {
namespace {

constexpr std::uint8_t kEsc = 27;

// ECMA-48: parameter and intermediate bytes, then one final byte.
bool Continues(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x3F; }
bool Ends(std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }

}  // namespace

void CallerKeys::Take(std::uint8_t byte, std::uint64_t now_ms) {
  last_byte_ms_ = now_ms;
  switch (state_) {
    case State::kText:
      break;
    case State::kEscape:
      if (byte == '[') {
        state_ = State::kCsiStart;
        return;
      }
      if (byte == 'O') {
        state_ = State::kSs3;
        return;
      }
      // Esc and a byte that starts no sequence: both are keys.
      Give(kEsc);
      state_ = State::kText;
      break;
    case State::kCsiStart:
      if (byte == '[') {
        state_ = State::kConsoleKey;
        return;
      }
      [[fallthrough]];
    case State::kCsi:
    case State::kSs3:
      if (Continues(byte)) {
        if (state_ == State::kCsiStart) state_ = State::kCsi;
        return;
      }
      state_ = State::kText;
      if (Ends(byte)) return;
      // Broken off by a byte no sequence holds (a control key, Esc): what
      // came before it is no key, the byte itself is read afresh.
      break;
    case State::kConsoleKey:
      state_ = State::kText;
      if (Ends(byte)) return;
      break;
  }
  if (byte == kEsc) {
    state_ = State::kEscape;
    return;
  }
  Give(byte);
}

std::optional<std::uint8_t> CallerKeys::Next(std::uint64_t now_ms) {
  if (ready_.empty() && state_ != State::kText && now_ms - last_byte_ms_ >= kSequenceWaitMs) {
    if (state_ == State::kEscape) Give(kEsc);
    state_ = State::kText;
  }
  if (ready_.empty()) return std::nullopt;
  auto key = static_cast<std::uint8_t>(ready_.front());
  ready_.erase(0, 1);
  return key;
}

}  // namespace kit
