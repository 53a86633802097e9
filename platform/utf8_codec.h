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
// across reads still comes in whole. A byte that neither starts nor goes on
// with a well-formed character is taken as code page 437 itself: a BBS may
// convert the door's output for a UTF-8 terminal and pass the keys on as
// they come, and on such a line a caller with a code page 437 terminal types
// code page 437.
class Utf8Decoder {
 public:
  // Appends what `byte` completes: the code-page-437 byte of a well-formed
  // character, "." for one code page 437 lacks, or the bytes of a sequence
  // that broke off, unchanged.
  void Take(std::uint8_t byte, std::string& out);
  // A character has begun and is not yet whole.
  bool Holding() const { return held_ > 0; }
  // Gives up waiting for the rest of a character begun: its bytes are code
  // page 437 (a lone lead byte a code page 437 terminal typed).
  void Flush(std::string& out) { Release(out); }
  // Forgets a character begun (input thrown away).
  void Reset() {
    left_ = 0;
    held_ = 0;
  }

 private:
  // The bytes of a sequence that turned out not to be UTF-8, as they came.
  void Release(std::string& out);

  char32_t code_ = 0;
  char32_t least_ = 0;  // the smallest code of this length: below it is overlong
  int left_ = 0;        // continuation bytes still to come
  std::uint8_t held_bytes_[3] = {};  // the sequence so far, but its last byte
  int held_ = 0;
};

}  // namespace platform
