// The message composer, the A entry of the main menu: up to three lines of
// 69 characters typed with a word wrap at the end of the first two, shown
// for review in a colour of the caller's choice, then saved or dropped.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace door {

inline constexpr int kMessageSize = 210;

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

inline ComposerState Composer;

// Resets the composer and draws the editor with its ruler; the cursor ends
// at (1, 4).
void BeginMessage();
// Takes keys until Escape, Enter on the third line, 210 counted keys or a
// key past position 210.
void EditMessage();
// Cuts the three lines out of the typed text, each at its first "~".
void FinishMessage();
void ShowReview();
// The review loop: C steps the colour, Y saves, N drops.
void ReviewAndSave();

}  // namespace door
