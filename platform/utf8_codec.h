// A caller's line that speaks UTF-8. The door's text is code page 437: it
// goes out as UTF-8, and what the caller types in UTF-8 comes in as code
// page 437. Bytes below 80h (text, control characters, escape sequences)
// pass unchanged either way, so an ANSI sequence keeps its length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Appends the UTF-8 form of `n` bytes of code page 437.
void AppendUtf8(const std::uint8_t* data, std::size_t n, std::string& out);
std::string Cp437ToUtf8(std::string_view text);

// Takes the caller's UTF-8 a byte at a time, so that a character split
// across reads still comes in whole.
class Utf8Decoder {
 public:
  // Appends what `byte` completes: the code-page-437 byte of the character,
  // or "." for a character code page 437 lacks and for a broken sequence.
  void Take(std::uint8_t byte, std::string& out);
  // Forgets a character begun (input thrown away).
  void Reset() { left_ = 0; }

 private:
  char32_t code_ = 0;
  char32_t least_ = 0;  // the smallest code of this length: below it is overlong
  int left_ = 0;        // continuation bytes still to come
};

}  // namespace platform
