// The keys in what the caller's terminal sends. Cursor, function and
// editing keys come as ANSI/VT sequences (ESC [ ... final, ESC O final, the
// Linux console's ESC [ [ letter), and a terminal's answers (a cursor
// report) come the same way: each is taken out whole, so that none reaches
// the door as Esc and letters; none of them is a key of the door's. A lone
// Esc stays Esc: it is held until the next byte shows it starts no
// sequence, or a short time passes without one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kit {

class CallerKeys {
 public:
  // Longer than the gap between the bytes of one sequence over a slow
  // link, short enough that Esc still feels immediate.
  static constexpr std::uint64_t kSequenceWaitMs = 100;

  // One byte from the caller, received at `now_ms`.
  void Take(std::uint8_t byte, std::uint64_t now_ms);
  // The next key, once it is known; a held Esc is given when its wait is
  // over, and half a sequence that waited as long is dropped.
  std::optional<std::uint8_t> Next(std::uint64_t now_ms);
  // An Esc or half a sequence is held: the key wait must look again soon.
  bool Holding() const { return state_ != State::kText; }
  // When what is held is given or dropped, unless another byte comes.
  std::uint64_t DueAtMs() const { return last_byte_ms_ + kSequenceWaitMs; }
  // Forgets what is held (the input thrown away).
  void Reset() { *this = CallerKeys{}; }

 private:
  enum class State : std::uint8_t {
    kText,
    kEscape,      // ESC
    kCsiStart,    // ESC [
    kCsi,         // ESC [ and parameters or intermediates
    kConsoleKey,  // ESC [ [
    kSs3,         // ESC O
  };
  void Give(std::uint8_t key) { ready_.push_back(static_cast<char>(key)); }

  State state_ = State::kText;
  std::uint64_t last_byte_ms_ = 0;
  // Keys known and not yet taken: a lone Esc and the byte that showed it
  // was one, or whatever a caller of Take let gather.
  std::string ready_;
};

}  // namespace kit
