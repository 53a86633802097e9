// The bytes a terminal sends for keys, turned into PC key codes: a plain
// key as its byte, an extended key (function, cursor and editing keys) as
// 0 followed by its scan code. A sequence that has only begun is held until
// it completes or a short time passes without its next byte; only then is a
// lone Esc handed on.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// PC scan codes of the extended keys.
namespace scan {
constexpr std::uint8_t kF1 = 0x3B, kF10 = 0x44, kF11 = 0x85, kF12 = 0x86;
constexpr std::uint8_t kHome = 0x47, kUp = 0x48, kPageUp = 0x49, kLeft = 0x4B, kCenter = 0x4C,
                       kRight = 0x4D, kEnd = 0x4F, kDown = 0x50, kPageDown = 0x51, kInsert = 0x52,
                       kDelete = 0x53, kShiftTab = 0x0F, kCtrl2 = 0x03;
}  // namespace scan

struct KeySequence {
  std::string Bytes;  // begins with ESC
  std::uint8_t Scan;
};

enum class Match {
  kNone,     // no sequence begins here: the ESC is a key of its own
  kPartial,  // could still become a sequence
  kKey,      // a known key: `Length` bytes, `Scan`
  kIgnored,  // a complete sequence of no key we know: `Length` bytes dropped
};

struct MatchResult {
  Match Kind = Match::kNone;
  std::size_t Length = 0;
  std::uint8_t Scan = 0;
};

// Looks up the sequence at the start of `pending` (which begins with ESC)
// among the usual terminals' keys and `extra` (the terminal's own, from its
// description).
MatchResult MatchKeySequence(std::string_view pending, const std::vector<KeySequence>& extra);

class KeyDecoder {
 public:
  // Longer than the gap between the bytes of one key, short enough that Esc
  // feels immediate.
  static constexpr std::uint64_t kEscapeTimeoutMs = 40;

  // Keys typed on a UTF-8 terminal arrive as UTF-8 and are turned into
  // their code-page-437 bytes; otherwise bytes pass as they are.
  void SetUtf8(bool on) { utf8_ = on; }
  void AddSequence(std::string bytes, std::uint8_t scan);

  void Feed(std::uint8_t byte, std::uint64_t now_ms);
  // Hands on a held sequence as plain keys once its time is up.
  void Poll(std::uint64_t now_ms);

  bool Holding() const { return !pending_.empty(); }
  // Milliseconds until a held sequence is handed on (0 when due), or -1.
  int MsUntilDue(std::uint64_t now_ms) const;

  bool HasKey() const { return !keys_.empty(); }
  std::uint8_t TakeKey();

 private:
  void Decode(bool timed_out);
  void Emit(std::uint8_t key) { keys_.push_back(key); }
  void EmitExtended(std::uint8_t scan) {
    Emit(0);
    Emit(scan);
  }

  std::vector<KeySequence> extra_;
  std::string pending_;
  std::uint64_t last_byte_ms_ = 0;
  std::deque<std::uint8_t> keys_;
  bool utf8_ = true;
};

}  // namespace platform
