#include "platform/safe_text.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

// What a hostile peer or drop file puts in a name: sequences a terminal acts on.
constexpr std::string_view kSetTitle = "\x1b]0;owned\x07";  // OSC ... BEL
constexpr std::string_view kClearScreen = "\x1b[2J";
constexpr std::string_view kAlternateScreen = "\x1b[?1049h";
constexpr std::string_view kCsi8Bit = "\xC2\x9B";  // U+009B, CSI in one character

struct SafeCase {
  const char* Name;
  std::string In;
  TextCode Code;
  std::string Shown;
};

TEST(SafeTextTest, ControlsAreShownAndGlyphsStay) {
  const SafeCase cases[] = {
      {"ESC alone", "a\x1b" "b", TextCode::kUtf8, "a^[b"},
      {"OSC title", std::string(kSetTitle) + "JANE", TextCode::kUtf8, "^[]0;owned^GJANE"},
      {"CSI clear and alternate screen", std::string(kClearScreen) + std::string(kAlternateScreen),
       TextCode::kUtf8, "^[[2J^[[?1049h"},
      {"CSI as one UTF-8 character", std::string(kCsi8Bit) + "31m", TextCode::kUtf8, "M-^[31m"},
      {"CSI as a bare byte", "\x9b" "31m", TextCode::kUtf8, "M-^[31m"},
      {"NEL and the last C1", "\xC2\x85\xC2\x9F", TextCode::kUtf8, "M-^EM-^_"},
      {"CR and LF keep one line", "JANE\rROOT\nx", TextCode::kUtf8, "JANE^MROOT^Jx"},
      {"BEL, DEL, NUL and tab", std::string("\x07\x7f\0\t", 4), TextCode::kUtf8, "^G^?^@^I"},
      {"UTF-8 letters, symbols and emoji stay", "caf\u00E9 \u20AC \U0001F37A", TextCode::kUtf8,
       "caf\u00E9 \u20AC \U0001F37A"},
      {"no-break space stays", "\u00A0", TextCode::kUtf8, "\u00A0"},
      {"broken UTF-8: overlong, cut short, surrogate, stray",
       "\xC0\x80|\xE2\x82|\xED\xA0\x80|\xFF", TextCode::kUtf8,
       "M-@M-^@|M-bM-^B|M-mM- M-^@|M-^?"},
      {"code page 437 controls", "\x1b[2JJANE\r", TextCode::kCp437, "^[[2JJANE^M"},
      // 9Bh is the cent sign, 80h C cedilla, 85h a grave: glyphs, never C1.
      {"code page 437 glyphs from 80h to 9Fh", "\x80\x85\x9b\x9f", TextCode::kCp437,
       "\u00C7\u00E0\u00A2\u0192"},
      {"code page 437 boxes and blocks", "\xC9\xCD\xBB\xDB\xB0", TextCode::kCp437,
       "\u2554\u2550\u2557\u2588\u2591"},
      {"plain text", "Vorbo wanders over", TextCode::kCp437, "Vorbo wanders over"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Shown, SafeText(c.In, c.Code));
  }
}

// For the door's own screen the notation stays in code page 437.
TEST(SafeTextTest, CaretTextKeepsTheGlyphsOfCodePage437) {
  EXPECT_EQ("A^JCaf\x82^?^[[2J\xDB", CaretText("A\nCaf\x82\x7f\x1b[2J\xDB"));
}

TEST(SafeTextTest, NothingATerminalActsOnIsLeft) {
  // Every byte value, in both codes: what comes out has no control byte
  // and no C1 character.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (TextCode code : {TextCode::kUtf8, TextCode::kCp437}) {
    std::string shown = SafeText(all + all, code);
    for (std::size_t i = 0; i < shown.size(); ++i) {
      auto byte = static_cast<unsigned char>(shown[i]);
      ASSERT_FALSE(byte < 0x20 || byte == 0x7F) << "control byte at " << i;
      ASSERT_FALSE(byte == 0xC2 && i + 1 < shown.size() &&
                   static_cast<unsigned char>(shown[i + 1]) < 0xA0)
          << "C1 character at " << i;
    }
  }
}

}  // namespace
}  // namespace platform
