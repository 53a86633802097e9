// What a caller's client sends for Enter, as the door takes it: one CR.
// Telnet ends a line with CR LF or CR NUL; a raw client in line mode (nc,
// a script, a web gateway) sends LF alone, which on a line that is no
// telnet one is Enter too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform {

class LineEnds {
 public:
  explicit LineEnds(bool lone_lf_is_enter) : lone_lf_is_enter_(lone_lf_is_enter) {}

  // The byte to pass on for `byte`, or nothing (the LF or NUL of CR LF or
  // CR NUL).
  std::optional<std::uint8_t> Take(std::uint8_t byte) {
    if (after_cr_) {
      after_cr_ = false;
      if (byte == '\n' || byte == 0) return std::nullopt;
    }
    if (byte == '\r') after_cr_ = true;
    if (byte == '\n' && lone_lf_is_enter_) return '\r';
    return byte;
  }
  // The same over `n` bytes in place; the count kept.
  std::size_t Filter(std::uint8_t* data, std::size_t n) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (auto byte = Take(data[i])) data[kept++] = *byte;
    }
    return kept;
  }
  // Input thrown away: what follows starts afresh.
  void Reset() { after_cr_ = false; }

 private:
  bool lone_lf_is_enter_;
  bool after_cr_ = false;
};

}  // namespace platform
