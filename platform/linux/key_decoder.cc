#include "platform/linux/key_decoder.h"

#include <array>

#include "platform/cp437.h"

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
    // function keys, xterm
    BuiltInKey{.Bytes = "\x1bOP", .Scan = 0x3B},
    BuiltInKey{.Bytes = "\x1bOQ", .Scan = 0x3C},
    BuiltInKey{.Bytes = "\x1bOR", .Scan = 0x3D},
    BuiltInKey{.Bytes = "\x1bOS", .Scan = 0x3E},
    // function keys, VT220 and rxvt
    BuiltInKey{.Bytes = "\x1b[11~", .Scan = 0x3B},
    BuiltInKey{.Bytes = "\x1b[12~", .Scan = 0x3C},
    BuiltInKey{.Bytes = "\x1b[13~", .Scan = 0x3D},
    BuiltInKey{.Bytes = "\x1b[14~", .Scan = 0x3E},
    BuiltInKey{.Bytes = "\x1b[15~", .Scan = 0x3F},
    BuiltInKey{.Bytes = "\x1b[17~", .Scan = 0x40},
    BuiltInKey{.Bytes = "\x1b[18~", .Scan = 0x41},
    BuiltInKey{.Bytes = "\x1b[19~", .Scan = 0x42},
    BuiltInKey{.Bytes = "\x1b[20~", .Scan = 0x43},
    BuiltInKey{.Bytes = "\x1b[21~", .Scan = 0x44},
    BuiltInKey{.Bytes = "\x1b[23~", .Scan = scan::kF11},
    BuiltInKey{.Bytes = "\x1b[24~", .Scan = scan::kF12},
    // function keys, the Linux console
    BuiltInKey{.Bytes = "\x1b[[A", .Scan = 0x3B},
    BuiltInKey{.Bytes = "\x1b[[B", .Scan = 0x3C},
    BuiltInKey{.Bytes = "\x1b[[C", .Scan = 0x3D},
    BuiltInKey{.Bytes = "\x1b[[D", .Scan = 0x3E},
    BuiltInKey{.Bytes = "\x1b[[E", .Scan = 0x3F},
    // cursor keys, normal and application mode
    BuiltInKey{.Bytes = "\x1b[A", .Scan = scan::kUp},
    BuiltInKey{.Bytes = "\x1bOA", .Scan = scan::kUp},
    BuiltInKey{.Bytes = "\x1b[B", .Scan = scan::kDown},
    BuiltInKey{.Bytes = "\x1bOB", .Scan = scan::kDown},
    BuiltInKey{.Bytes = "\x1b[C", .Scan = scan::kRight},
    BuiltInKey{.Bytes = "\x1bOC", .Scan = scan::kRight},
    BuiltInKey{.Bytes = "\x1b[D", .Scan = scan::kLeft},
    BuiltInKey{.Bytes = "\x1bOD", .Scan = scan::kLeft},
    // the editing keys
    BuiltInKey{.Bytes = "\x1b[H", .Scan = scan::kHome},
    BuiltInKey{.Bytes = "\x1bOH", .Scan = scan::kHome},
    BuiltInKey{.Bytes = "\x1b[1~", .Scan = scan::kHome},
    BuiltInKey{.Bytes = "\x1b[7~", .Scan = scan::kHome},
    BuiltInKey{.Bytes = "\x1b[F", .Scan = scan::kEnd},
    BuiltInKey{.Bytes = "\x1bOF", .Scan = scan::kEnd},
    BuiltInKey{.Bytes = "\x1b[4~", .Scan = scan::kEnd},
    BuiltInKey{.Bytes = "\x1b[8~", .Scan = scan::kEnd},
    BuiltInKey{.Bytes = "\x1b[5~", .Scan = scan::kPageUp},
    BuiltInKey{.Bytes = "\x1b[6~", .Scan = scan::kPageDown},
    BuiltInKey{.Bytes = "\x1b[2~", .Scan = scan::kInsert},
    BuiltInKey{.Bytes = "\x1b[3~", .Scan = scan::kDelete},
    BuiltInKey{.Bytes = "\x1b[E", .Scan = scan::kCenter},
    BuiltInKey{.Bytes = "\x1bOE", .Scan = scan::kCenter},
    BuiltInKey{.Bytes = "\x1b[G", .Scan = scan::kCenter},
    BuiltInKey{.Bytes = "\x1b[Z", .Scan = scan::kShiftTab},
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
    return pending.size() >= kLongestSequence ? MatchResult{Match::kNone}
                                              : MatchResult{Match::kPartial};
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
