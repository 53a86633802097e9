// Code page 437 as the PC's screen shows it, control range included, and
// the other way for keys typed on a UTF-8 terminal.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// The Unicode character that looks like the PC's glyph for `c` (0 is blank).
char32_t Cp437ToUnicode(std::uint8_t c);

// A plain ASCII stand-in, for a terminal whose character set lacks the glyph.
char Cp437ToAscii(std::uint8_t c);

// The code-page-437 byte whose glyph is `u`, if there is one.
std::optional<std::uint8_t> UnicodeToCp437(char32_t u);

}  // namespace platform
