// Text from outside the program on its way to a terminal: a caller's name
// from a drop file, an alias from the alias file, what a socket's peer
// said. A terminal acts on control characters (an escape sequence can set
// its title, clear it, switch screens or answer back; a CR or LF breaks
// the line in two), so these are shown, never sent: in caret notation as
// the log shows them ("^[" for ESC, "^M" for CR, "^?" for DEL), and the C1
// controls of Unicode (80h to 9Fh, of which 9Bh opens a sequence like
// ESC [) and bytes that are no UTF-8 with "M-" before the caret form of
// their low seven bits, as `cat -v` shows them. Everything else stays as it
// is, so a line stays one line and reads as it was meant.
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class TextCode {
  kUtf8,   // the system's own texts, and what a peer sends
  kCp437,  // the door's texts: every byte from 80h up is a glyph
};

// `text` as UTF-8 that a terminal shows and does nothing with.
std::string SafeText(std::string_view text, TextCode code = TextCode::kUtf8);

// The same notation for the door's own screen: `cp437` with its control
// characters in caret notation and every other byte the code page 437
// glyph it is, so that drawn on the screen model it moves no cursor and
// ends no line.
std::string CaretText(std::string_view cp437);

}  // namespace platform
