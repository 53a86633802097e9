#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace platform {
namespace {

TEST(Cp437Test, GlyphsAreThePcOnes) {
  struct Glyph {
    std::uint8_t Code;
    char32_t Want;
  };
  constexpr Glyph kGlyphs[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x03, U'\u2665'}, {0x0D, U'\u266A'}, {0x1A, U'\u2192'},
      {0x41, U'A'},      {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x9E, U'\u20A7'}, {0xB0, U'\u2591'},
      {0xC9, U'\u2554'}, {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xE6, U'\u00B5'}, {0xF9, U'\u2219'},
      {0xFA, U'\u00B7'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
  };
  for (const auto& g : kGlyphs) {
    SCOPED_TRACE(static_cast<int>(g.Code));
    EXPECT_EQ(g.Want, Cp437ToUnicode(g.Code));
  }
  // Every code but 0 (blank, like the space) has a glyph of its own, and
  // typing that glyph gives the code back.
  std::set<char32_t> seen;
  // Starts at 1 because 0 and 0x20 both give a space, so 0 would spoil the uniqueness check. The
  // counter is an int: a std::uint8_t would wrap from 255 to 0 and never end the loop.
  for (int c = 1; c < 256; ++c) {
    SCOPED_TRACE(c);
    EXPECT_TRUE(seen.insert(Cp437ToUnicode(static_cast<std::uint8_t>(c))).second);
    // An empty optional equals no number, so a glyph without a way back fails here too.
    EXPECT_EQ(c, UnicodeToCp437(Cp437ToUnicode(static_cast<std::uint8_t>(c))));
  }
  EXPECT_EQ(std::nullopt, UnicodeToCp437(U'\u20AC'));
}

TEST(Cp437Test, AsciiStandInsForTerminalsWithoutTheGlyphs) {
  EXPECT_EQ('A', Cp437ToAscii('A'));
  EXPECT_EQ('e', Cp437ToAscii(0x82));
  EXPECT_EQ('N', Cp437ToAscii(0xA5));
  EXPECT_EQ('|', Cp437ToAscii(0xBA));
  EXPECT_EQ('-', Cp437ToAscii(0xC4));
  EXPECT_EQ('+', Cp437ToAscii(0xC9));
  EXPECT_EQ('#', Cp437ToAscii(0xDB));
  for (int c = 0; c < 256; ++c) {
    char a = Cp437ToAscii(static_cast<std::uint8_t>(c));
    EXPECT_TRUE(a >= 0x20 && a < 0x7F) << c;
  }
}

}  // namespace
}  // namespace platform
