/*
 * Converts single characters between code page 437 and Unicode, and reduces code page bytes to
 * plain ASCII look-alikes. One table of 256 glyphs serves both Unicode directions: indexed by the
 * byte one way, searched for the code point the other way. The ASCII reduction does not use that
 * table; it works through ranges, a string of unaccented letters and a list of single cases.
 */
#include "platform/cp437.h"

#include <array>
#include <string_view>

namespace platform {
namespace {

// The position is the byte value, and the comment at the end of each row gives its first index:
// 82h is the third entry of row 80, U+00E9. Inserting or dropping an entry would shift every glyph
// after it. Bytes below 20h stand for their picture glyphs here, not for control codes.
constexpr std::array<char32_t, 256> kGlyphs{
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',  // 00
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',  // 08
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',  // 10
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',  // 18
    U' ',      U'!',      U'"',      U'#',      U'$',      U'%',      U'&',      U'\'',      // 20
    U'(',      U')',      U'*',      U'+',      U',',      U'-',      U'.',      U'/',       // 28
    U'0',      U'1',      U'2',      U'3',      U'4',      U'5',      U'6',      U'7',       // 30
    U'8',      U'9',      U':',      U';',      U'<',      U'=',      U'>',      U'?',       // 38
    U'@',      U'A',      U'B',      U'C',      U'D',      U'E',      U'F',      U'G',       // 40
    U'H',      U'I',      U'J',      U'K',      U'L',      U'M',      U'N',      U'O',       // 48
    U'P',      U'Q',      U'R',      U'S',      U'T',      U'U',      U'V',      U'W',       // 50
    U'X',      U'Y',      U'Z',      U'[',      U'\\',     U']',      U'^',      U'_',       // 58
    U'`',      U'a',      U'b',      U'c',      U'd',      U'e',      U'f',      U'g',       // 60
    U'h',      U'i',      U'j',      U'k',      U'l',      U'm',      U'n',      U'o',       // 68
    U'p',      U'q',      U'r',      U's',      U't',      U'u',      U'v',      U'w',       // 70
    U'x',      U'y',      U'z',      U'{',      U'|',      U'}',      U'~',      U'\u2302',  // 78
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',  // 80
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',  // 88
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',  // 90
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',  // 98
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',  // A0
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',  // A8
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',  // B0
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',  // B8
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',  // C0
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',  // C8
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',  // D0
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',  // D8
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',  // E0
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',  // E8
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',  // F0
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',  // F8
};

// Letters with accents lose them; 80h to A5h.
constexpr std::string_view kPlainLetters = "CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounN";

}  // namespace

// An 8-bit index cannot run past the 256 entries, so no range check is needed.
char32_t Cp437ToUnicode(std::uint8_t c) { return kGlyphs[c]; }

char Cp437ToAscii(std::uint8_t c) {
  if (c >= 0x20 && c < 0x7F) return static_cast<char>(c);
  // The string has 38 letters, so this covers 80h to A5h; 82h takes index 2, "e". The string's
  // length sets the range, so a letter added or removed moves its end.
  if (c >= 0x80 && c < 0x80 + kPlainLetters.size()) return kPlainLetters[c - 0x80];
  switch (c) {
    case 0x00:
    case 0xFF:
      return ' ';
    // The single and double vertical lines, and below them the horizontal ones, must be picked out
    // here, since the range test after the switch would turn them into "+".
    case 0xB3:
    case 0xBA:
      return '|';
    case 0xC4:
    case 0xCD:
      return '-';
    // Shades, full and half blocks, and the small solid shapes share one filled look.
    case 0xB0:
    case 0xB1:
    case 0xB2:
    case 0xDB:
    case 0xDC:
    case 0xDD:
    case 0xDE:
    case 0xDF:
    case 0xFE:
    case 0x16:
      return '#';
    case 0x10:
    case 0x1A:
      return '>';
    case 0x11:
    case 0x1B:
      return '<';
    case 0x18:
    case 0x1E:
      return '^';
    case 0x19:
    case 0x1F:
      return 'v';
    case 0x07:
    case 0xF9:
    case 0xFA:
      return '.';
    case 0x09:
    case 0xF8:
      return 'o';
    case 0xF1:
      return '+';
    case 0xF6:
      return '/';
    case 0xF0:
      return '=';
    case 0xF3:
      return '<';
    case 0xF2:
      return '>';
    case 0xF7:
      return '~';
    case 0x7F:
      return '^';
  }
  // The rest of the box-drawing range: corners, tees and crossings.
  if (c >= 0xB4 && c <= 0xDA) return '+';
  // Whatever has no look-alike above ends here, for example 01h or the Greek letter at E0h.
  return '?';
}

// Printable ASCII maps to itself without a search. Other code points are looked up among the
// glyphs, so a control code such as U+000A finds nothing and gives nullopt, while U+263A gives
// 01h.
std::optional<std::uint8_t> UnicodeToCp437(char32_t u) {
  if (u >= 0x20 && u < 0x7F) return static_cast<std::uint8_t>(u);
  // Starting at 1 leaves out entry 0, which is a second space; U+0020 has already been answered as
  // 20h, so the result is never 0.
  for (int c = 1; c < 256; ++c) {
    if (c >= 0x20 && c < 0x7F) continue;
    if (kGlyphs[c] == u) return static_cast<std::uint8_t>(c);
  }
  return std::nullopt;
}

}  // namespace platform
