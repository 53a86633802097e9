// The bar's own state for one visit, in one record beside the framework's
// door record: a fresh visit is `Bar = BarState{};`.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "kit/config/short_string.h"

namespace door {

inline constexpr int kMessageSize = 210;

// The message being typed in the composer.
struct ComposerState {
  // Positions 1 to 210 at indexes 0 to 209. "~" marks a position not filled
  // (or emptied again); "|" at 70 or 140 ends the first or second line.
  // Line 1 is positions 1-69, line 2 71-139, line 3 141-209.
  std::string MessageText = std::string(kMessageSize, '~');
  std::int16_t TextPos = 0;   // the last position stored, 0 before any key
  std::int16_t KeyCount = 1;  // keys counted so far
  int MessageColor = 15;      // 9 to 15
  std::string CarryBuffer = std::string(20, ' ');  // a word on its way to the next line
  std::array<std::string, 3> MessageLines;         // cut out by FinishMessage
};

struct BarState {
  // The alias the caller's messages are stored under during this visit.
  std::string CurrentAlias;
  // The answer last given at the paging prompt; a space when none was given.
  char PageAnswer = ' ';
  // The first name the drop file gave, taken when the visit began; the alias
  // file always uses it, even after FirstName became the alias.
  kit::ShortString<30> CallerFirstName;
  // What the alias file gave the caller when the call's start was logged,
  // kept for the title's look-up a moment later (nothing of the caller's
  // happens in between), so a large file is read once. Taken by the
  // look-up; Valid only after a read that succeeded.
  struct {
    bool Valid = false;
    std::string Ending;  // whose line it looked for
    bool Found = false;
    std::string Alias;
  } StoredLookUp;
  ComposerState Composer;
};

inline BarState Bar;

}  // namespace door
