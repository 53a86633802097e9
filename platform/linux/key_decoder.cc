#include "platform/linux/key_decoder.h"

#include <array>

#include "platform/linux/cp437.h"

namespace platform {
namespace {

constexpr std::uint8_t kEsc = 27;
constexpr std::size_t kLongestSequence = 32;

struct BuiltInKey {
  std::string_view Bytes;
  std::uint8_t Scan;
};

// What xterm, VT220-style terminals, rxvt, tmux and the Linux console send,
// with the cursor keys in either mode.
constexpr std::array kBuiltInKeys{
    BuiltInKey{"\x1bOP", 0x3B},   BuiltInKey{"\x1bOQ", 0x3C},   BuiltInKey{"\x1bOR", 0x3D},
    BuiltInKey{"\x1bOS", 0x3E},   BuiltInKey{"\x1b[11~", 0x3B}, BuiltInKey{"\x1b[12~", 0x3C},
    BuiltInKey{"\x1b[13~", 0x3D}, BuiltInKey{"\x1b[14~", 0x3E}, BuiltInKey{"\x1b[[A", 0x3B},
    BuiltInKey{"\x1b[[B", 0x3C},  BuiltInKey{"\x1b[[C", 0x3D},  BuiltInKey{"\x1b[[D", 0x3E},
    BuiltInKey{"\x1b[[E", 0x3F},  BuiltInKey{"\x1b[15~", 0x3F}, BuiltInKey{"\x1b[17~", 0x40},
    BuiltInKey{"\x1b[18~", 0x41}, BuiltInKey{"\x1b[19~", 0x42}, BuiltInKey{"\x1b[20~", 0x43},
    BuiltInKey{"\x1b[21~", 0x44}, BuiltInKey{"\x1b[23~", scan::kF11},
    BuiltInKey{"\x1b[24~", scan::kF12},
    BuiltInKey{"\x1b[A", scan::kUp},       BuiltInKey{"\x1bOA", scan::kUp},
    BuiltInKey{"\x1b[B", scan::kDown},     BuiltInKey{"\x1bOB", scan::kDown},
    BuiltInKey{"\x1b[C", scan::kRight},    BuiltInKey{"\x1bOC", scan::kRight},
    BuiltInKey{"\x1b[D", scan::kLeft},     BuiltInKey{"\x1bOD", scan::kLeft},
    BuiltInKey{"\x1b[H", scan::kHome},     BuiltInKey{"\x1bOH", scan::kHome},
    BuiltInKey{"\x1b[1~", scan::kHome},    BuiltInKey{"\x1b[7~", scan::kHome},
    BuiltInKey{"\x1b[F", scan::kEnd},      BuiltInKey{"\x1bOF", scan::kEnd},
    BuiltInKey{"\x1b[4~", scan::kEnd},     BuiltInKey{"\x1b[8~", scan::kEnd},
    BuiltInKey{"\x1b[5~", scan::kPageUp},  BuiltInKey{"\x1b[6~", scan::kPageDown},
    BuiltInKey{"\x1b[2~", scan::kInsert},  BuiltInKey{"\x1b[3~", scan::kDelete},
    BuiltInKey{"\x1b[E", scan::kCenter},   BuiltInKey{"\x1bOE", scan::kCenter},
    BuiltInKey{"\x1b[G", scan::kCenter},   BuiltInKey{"\x1b[Z", scan::kShiftTab},
};

// A control sequence (ESC [, parameters, a final byte) or a single shift
// (ESC O and a letter) that is no key of ours: taken whole and dropped, so
// that a modified cursor key does not type its letters.
MatchResult MatchUnknown(std::string_view pending) {
  if (pending.size() < 2) return {Match::kPartial};
  if (pending[1] == '[') {
    for (std::size_t i = 2; i < pending.size() && i < kLongestSequence; ++i) {
      auto c = static_cast<std::uint8_t>(pending[i]);
      if (c >= 0x20 && c <= 0x3F) continue;  // parameters and intermediates
      if (c >= 0x40 && c <= 0x7E) return {Match::kIgnored, i + 1};
      return {Match::kNone};
    }
    return pending.size() >= kLongestSequence ? MatchResult{Match::kNone} : MatchResult{Match::kPartial};
  }
  if (pending[1] == 'O') {
    if (pending.size() == 2) return {Match::kPartial};
    if (pending[2] >= 'A' && pending[2] <= 'Z') return {Match::kIgnored, 3};
  }
  return {Match::kNone};
}

std::size_t Utf8Length(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;  // a stray continuation byte or no lead byte at all
}

}  // namespace

MatchResult MatchKeySequence(std::string_view pending, const std::vector<KeySequence>& extra) {
  MatchResult best;
  bool partial = false;
  auto consider = [&](std::string_view bytes, std::uint8_t scan) {
    if (pending.starts_with(bytes)) {
      if (bytes.size() > best.Length) best = {Match::kKey, bytes.size(), scan};
    } else if (bytes.starts_with(pending)) {
      partial = true;
    }
  };
  for (const auto& key : kBuiltInKeys) consider(key.Bytes, key.Scan);
  for (const auto& key : extra) consider(key.Bytes, key.Scan);
  if (best.Kind == Match::kKey) return best;
  if (partial) return {Match::kPartial};
  return MatchUnknown(pending);
}

void KeyDecoder::AddSequence(std::string bytes, std::uint8_t scan) {
  // Only escape sequences: a terminal whose delete key sends DEL must not
  // turn every backspace into Delete.
  if (bytes.size() < 2 || bytes[0] != kEsc) return;
  extra_.push_back(KeySequence{std::move(bytes), scan});
}

void KeyDecoder::Feed(std::uint8_t byte, std::uint64_t now_ms) {
  pending_ += static_cast<char>(byte);
  last_byte_ms_ = now_ms;
  Decode(false);
}

void KeyDecoder::Poll(std::uint64_t now_ms) {
  if (!pending_.empty() && now_ms - last_byte_ms_ >= kEscapeTimeoutMs) Decode(true);
}

int KeyDecoder::MsUntilDue(std::uint64_t now_ms) const {
  if (pending_.empty()) return -1;
  std::uint64_t waited = now_ms - last_byte_ms_;
  return waited >= kEscapeTimeoutMs ? 0 : static_cast<int>(kEscapeTimeoutMs - waited);
}

std::uint8_t KeyDecoder::TakeKey() {
  if (keys_.empty()) return 0;
  std::uint8_t key = keys_.front();
  keys_.pop_front();
  return key;
}

void KeyDecoder::Decode(bool timed_out) {
  while (!pending_.empty()) {
    auto first = static_cast<std::uint8_t>(pending_[0]);
    if (first == kEsc) {
      MatchResult match = MatchKeySequence(pending_, extra_);
      switch (match.Kind) {
        case Match::kPartial:
          if (!timed_out) return;
          [[fallthrough]];
        case Match::kNone:
          // A lone Esc; what follows it is read afresh.
          Emit(kEsc);
          pending_.erase(0, 1);
          break;
        case Match::kKey:
          EmitExtended(match.Scan);
          pending_.erase(0, match.Length);
          break;
        case Match::kIgnored:
          pending_.erase(0, match.Length);
          break;
      }
      continue;
    }
    if (utf8_ && first >= 0x80) {
      std::size_t length = Utf8Length(first);
      std::size_t have = std::min(length, pending_.size());
      bool valid = length > 0;
      for (std::size_t i = 1; valid && i < have; ++i) {
        valid = (static_cast<std::uint8_t>(pending_[i]) & 0xC0) == 0x80;
      }
      if (!valid) {
        pending_.erase(0, 1);
        continue;
      }
      if (have < length) {
        if (!timed_out) return;
        pending_.erase(0, 1);
        continue;
      }
      char32_t u = first & (0x7F >> length);
      for (std::size_t i = 1; i < length; ++i) u = (u << 6) | (pending_[i] & 0x3F);
      pending_.erase(0, length);
      // A character the PC has no glyph for types nothing, and neither does
      // one whose code is a control key (a pasted bullet is no BEL).
      if (auto c = UnicodeToCp437(u); c && *c >= 0x80) Emit(*c);
      continue;
    }
    pending_.erase(0, 1);
    if (first == 0) {
      EmitExtended(scan::kCtrl2);  // Ctrl-@, as the PC keyboard gives it
    } else if (first == 127) {
      Emit(8);  // the backspace key of most terminals
    } else {
      Emit(first);
    }
  }
}

}  // namespace platform
