/*
 * Checks the two directions of the UTF-8 conversion against each other and against fixed byte
 * strings. Outgoing text is converted whole by Cp437ToUtf8, while typed bytes go through a
 * Utf8Decoder one at a time, mostly by way of Decode. Tables of cases cover well-formed input and
 * input that is not UTF-8. The last two tests drive a decoder directly, since what they check lies
 * in the state it holds between bytes.
 */
#include "platform/utf8_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

using namespace std::string_literals;

// ANSI sequences the door sends.
constexpr std::string_view kYellowOnBlack = "\x1b[1;33;40m";
constexpr std::string_view kClearScreen = "\x1b[2J";

// One decoder serves all the reads, so a character cut between two of them is still joined.
// Nothing is flushed at the end: a case that stopped in the middle of a character would lose the
// bytes held.
std::string Decode(const std::vector<std::string>& reads) {
  Utf8Decoder decoder;
  std::string out;
  for (const auto& read : reads) {
    for (char c : read) decoder.Take(static_cast<std::uint8_t>(c), out);
  }
  return out;
}

TEST(Utf8CodecTest, TheDoorsTextGoesOutAsUtf8) {
  struct OutCase {
    const char* Name;
    std::string Cp437;
    std::string Utf8;
  };
  // The literal is split before "ber" because a hex escape takes in every hex digit that follows,
  // and b and e are such digits.
  const OutCase cases[] = {
      {"double box", "\xC9\xCD\xBB\r\n\xBA \xBA\r\n\xC8\xCD\xBC",
       "\u2554\u2550\u2557\r\n\u2551 \u2551\r\n\u255A\u2550\u255D"},
      {"single box and the status line's bar", "\xDA\xC4\xBF\xB3\xC0\xD9", "\u250C\u2500\u2510\u2502\u2514\u2518"},
      {"the chat mark", "\xAF", "\u00BB"},
      {"blocks and shades", "\xDB\xDC\xB0\xB1\xB2", "\u2588\u2584\u2591\u2592\u2593"},
      {"accented letters", "caf\x82 \x81" "ber", "caf\u00E9 \u00FCber"},
      {"the last code", "\xFF", "\u00A0"},
      {"plain text", "Vorbo wanders over to where you're sitting", "Vorbo wanders over to where you're sitting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Utf8, Cp437ToUtf8(c.Cp437));
  }
}

TEST(Utf8CodecTest, SequencesAndControlCharactersPassUnchanged) {
  // The s suffix makes the + append a NUL to a std::string; on a plain literal it would be pointer
  // arithmetic.
  std::string controls = "\r\n\a\b\t\x1b\x7f"s + '\0';
  EXPECT_EQ(controls, Cp437ToUtf8(controls));
  std::string colour = std::string(kYellowOnBlack) + "Hi" + std::string(kClearScreen);
  EXPECT_EQ(colour, Cp437ToUtf8(colour));
  // The sequence keeps its bytes: the bar right behind it starts where it did.
  EXPECT_EQ(kYellowOnBlack.size(), Cp437ToUtf8(std::string(kYellowOnBlack) + "\xB3").find("\u2502"));
  EXPECT_EQ(controls, Decode({controls}));
}

TEST(Utf8CodecTest, EveryCodeAboveAsciiComesBackAsItWent) {
  // The counter is an int so that it can reach 100h and end the loop. Code 82h, for one, goes out
  // as C3 A9 and comes back through U+00E9 as 82h.
  for (int c = 0x80; c < 0x100; ++c) {
    SCOPED_TRACE(c);
    std::string one(1, static_cast<char>(c));
    EXPECT_EQ(one, Decode({Cp437ToUtf8(one)}));
  }
}

TEST(Utf8CodecTest, TypedUtf8ComesInAsCodePage437) {
  struct InCase {
    const char* Name;
    std::vector<std::string> Reads;
    std::string Want;
  };
  const InCase cases[] = {
      {"e acute", {"\u00E9"}, "\x82"},
      {"a word with two", {"na\u00EFve caf\u00E9"}, "na\x8Bve caf\x82"},
      {"split across reads", {"x\xC3", "\xA9y"}, "x\x82y"},
      {"three bytes split twice", {"\xE2", "\x95", "\x94"}, "\xC9"},
      {"no such character", {"\u20AC5"}, ".5"},
      {"a glyph of the control range is no control key", {"\u263A\u2192"}, ".."},
      {"four bytes", {"\xF0\x9F\x98\x80!"}, ".!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Want, Decode(c.Reads));
  }
}

// A BBS that converts only the door's output passes a code page 437
// terminal's keys on as they are: what is not UTF-8 is that code page.
TEST(Utf8CodecTest, BytesThatAreNoUtf8ComeInAsCodePage437) {
  struct InCase {
    const char* Name;
    std::vector<std::string> Reads;
    std::string Want;
  };
  // The numeric limits decide three cases: E0 80 AF gives 2Fh, below the 800h that three bytes
  // need; ED A0 80 gives D800h, a surrogate; F4 90 80 80 gives 110000h, past 10FFFFh.
  const InCase cases[] = {
      {"a code page 437 caller's accents", {"Caf\x82 cr\x8Ame \x81"}, "Caf\x82 cr\x8Ame \x81"},
      {"sharp s before a letter", {"Stra\xE1", "e"}, "Stra\xE1" "e"},
      {"broken off by a letter", {"\xC3", "A"}, "\xC3" "A"},
      {"broken off by Enter", {"\xC3\r"}, "\xC3\r"},
      {"broken off after two of three", {"\xE2\x95", "x"}, "\xE2\x95x"},
      {"broken off by a new character", {"\xE2\x95\xC3\xA9"}, "\xE2\x95\x82"},
      {"stray continuation", {"\xA9"}, "\xA9"},
      {"overlong", {"\xC0\x80\xE0\x80\xAF"}, "\xC0\x80\xE0\x80\xAF"},
      {"surrogate", {"\xED\xA0\x80"}, "\xED\xA0\x80"},
      {"past the last code", {"\xF4\x90\x80\x80"}, "\xF4\x90\x80\x80"},
      {"not UTF-8 at all", {"\xFF\xFE"}, "\xFF\xFE"},
      {"UTF-8 and code page 437 mixed", {"\xC3\xA9\x82"}, "\x82\x82"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Want, Decode(c.Reads));
  }
}

TEST(Utf8CodecTest, AFlushGivesTheBytesOfACharacterBegun) {
  Utf8Decoder decoder;
  std::string out;
  decoder.Take(0xE2, out);
  // E2 announces two continuation bytes, so after 95 one is still due and nothing has come out.
  decoder.Take(0x95, out);
  EXPECT_TRUE(decoder.Holding());
  decoder.Flush(out);
  EXPECT_FALSE(decoder.Holding());
  decoder.Take(0xC3, out);
  decoder.Take(0xA9, out);
  EXPECT_EQ("\xE2\x95\x82", out);  // what follows is read afresh
  decoder.Flush(out);
  EXPECT_EQ("\xE2\x95\x82", out);  // nothing held, nothing given
}

TEST(Utf8CodecTest, AResetForgetsACharacterBegun) {
  Utf8Decoder decoder;
  std::string out;
  decoder.Take(0xC3, out);
  // Had the decoder kept its state, A9 would complete C3 and give 82h.
  decoder.Reset();
  decoder.Take(0xA9, out);
  decoder.Take('a', out);
  EXPECT_EQ("\xA9" "a", out);  // the C3 is gone; A9 alone is code page 437
}

}  // namespace
}  // namespace platform
