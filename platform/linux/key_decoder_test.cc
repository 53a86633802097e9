/*
 * Tests the key decoder on made-up time: the tests pass the milliseconds in themselves, so the
 * escape timeout passes without any sleeping. The table cases go through a helper that runs a
 * fresh decoder to the end and collects its keys as ints, an extended key showing as 0 followed by
 * its scan code. The timing tests drive a decoder by hand, and MatchKeySequence is also called
 * directly for its verdicts.
 */
#include "platform/linux/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

// Terminal key strings, named so the tables read.
constexpr std::string_view kEsc = "\x1b";
constexpr std::string_view kXtermF1 = "\x1bOP";
constexpr std::string_view kVtF5 = "\x1b[15~";
constexpr std::string_view kVtF10 = "\x1b[21~";
constexpr std::string_view kLinuxF1 = "\x1b[[A";
constexpr std::string_view kCursorUp = "\x1b[A";
constexpr std::string_view kAppCursorLeft = "\x1bOD";
constexpr std::string_view kDeleteKey = "\x1b[3~";
constexpr std::string_view kCtrlUp = "\x1b[1;5A";  // no PC key of ours

std::vector<int> Ext(std::uint8_t scan) { return {0, scan}; }

// Feeds the bytes one per poll, 1 ms apart, then lets the escape timeout
// run out, and returns every key handed on.
std::vector<int> Decode(std::string_view bytes, bool utf8 = true) {
  KeyDecoder decoder;
  decoder.SetUtf8(utf8);
  std::vector<int> keys;
  std::uint64_t now = 1000;
  auto drain = [&] {
    while (decoder.HasKey()) keys.push_back(decoder.TakeKey());
  };
  for (char c : bytes) {
    decoder.Feed(static_cast<std::uint8_t>(c), now++);
    // One millisecond after the byte, far short of the timeout, so this must not break up a
    // sequence that is still arriving.
    decoder.Poll(now);
    drain();
  }
  // The last byte went in at now - 1, so 41 ms have passed and a held ESC is due.
  decoder.Poll(now + KeyDecoder::kEscapeTimeoutMs);
  drain();
  return keys;
}

// Bytes is a std::string so that a case can hold a NUL byte, as the Ctrl-@ one does.
struct KeyCase {
  const char* Name;
  std::string Bytes;
  std::vector<int> Want;
};

TEST(KeyDecoderTest, TurnsTerminalBytesIntoPcKeys) {
  std::vector<int> f1_then_a = Ext(0x3B);
  f1_then_a.push_back('a');
  // Some literals are split because a hex escape takes every hex digit after it: "\x1ba" would be
  // one escape, not ESC and a. In the UTF-8 letter case, C3 A9 gives (3 << 6) | 0x29 = U+00E9,
  // which is 0x82 in code page 437.
  const KeyCase cases[] = {
      {"printable", "aZ ~", {'a', 'Z', ' ', '~'}},
      {"enter is CR", "\r", {13}},
      {"backspace as DEL", "\x7f", {8}},
      {"backspace as ^H", "\b", {8}},
      {"control keys", "\x01\x03\x0e\x1a", {1, 3, 14, 26}},
      {"ctrl-@ is an extended key", std::string(1, '\0'), Ext(scan::kCtrl2)},
      {"xterm F1", std::string(kXtermF1), Ext(0x3B)},
      {"vt F5", std::string(kVtF5), Ext(0x3F)},
      {"vt F10", std::string(kVtF10), Ext(0x44)},
      {"linux console F1", std::string(kLinuxF1), Ext(0x3B)},
      {"cursor up", std::string(kCursorUp), Ext(scan::kUp)},
      {"application cursor left", std::string(kAppCursorLeft), Ext(scan::kLeft)},
      {"delete key", std::string(kDeleteKey), Ext(scan::kDelete)},
      {"page down", "\x1b[6~", Ext(scan::kPageDown)},
      {"a key right after a sequence", std::string(kXtermF1) + "a", f1_then_a},
      {"an unknown sequence types nothing", std::string(kCtrlUp) + "x", {'x'}},
      {"lone Esc", std::string(kEsc), {27}},
      {"Esc then a letter",
       "\x1b"
       "a",
       {27, 'a'}},
      {"Esc Esc", "\x1b\x1b", {27, 27}},
      {"UTF-8 letter as its code-page-437 byte", "\xc3\xa9", {0x82}},
      {"UTF-8 box drawing", "\xe2\x95\x94", {0xC9}},
      {"UTF-8 with no PC glyph types nothing",
       "\xe2\x82\xac"
       "b",
       {'b'}},
      {"UTF-8 bullet is no BEL", "\xe2\x80\xa2", {}},
      {"stray continuation byte dropped",
       "\x80"
       "c",
       {'c'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Want, Decode(c.Bytes));
  }
}

TEST(KeyDecoderTest, WithoutUtf8BytesPassAsTheyAre) {
  // As UTF-8, 0x82 would be a stray continuation byte and be dropped.
  EXPECT_EQ((std::vector<int>{0x82, 'x'}), Decode("\x82x", false));
}

TEST(KeyDecoderTest, HoldsAPartialSequenceUntilItCompletesOrTimesOut) {
  KeyDecoder decoder;
  decoder.Feed(27, 100);
  // 39 ms after the ESC, one short of the limit, hence the 1 from MsUntilDue below.
  decoder.Poll(100 + KeyDecoder::kEscapeTimeoutMs - 1);
  EXPECT_FALSE(decoder.HasKey());
  EXPECT_EQ(1, decoder.MsUntilDue(100 + KeyDecoder::kEscapeTimeoutMs - 1));
  // Each byte of the sequence starts the wait afresh.
  decoder.Feed('[', 100 + KeyDecoder::kEscapeTimeoutMs - 1);
  // 45 ms after the ESC but only 6 after the bracket: a wait counted from the first byte would
  // have given up here.
  decoder.Poll(100 + KeyDecoder::kEscapeTimeoutMs + 5);
  EXPECT_FALSE(decoder.HasKey());
  // The final byte completes cursor down, and Feed queues it without a Poll.
  decoder.Feed('B', 100 + KeyDecoder::kEscapeTimeoutMs + 6);
  ASSERT_TRUE(decoder.HasKey());
  EXPECT_EQ(0, decoder.TakeKey());
  EXPECT_EQ(scan::kDown, decoder.TakeKey());
  EXPECT_FALSE(decoder.Holding());
  EXPECT_EQ(-1, decoder.MsUntilDue(500));

  // A lone Esc is handed on once its time is up, not before.
  decoder.Feed(27, 1000);
  EXPECT_FALSE(decoder.HasKey());
  decoder.Poll(1000 + KeyDecoder::kEscapeTimeoutMs);
  ASSERT_TRUE(decoder.HasKey());
  EXPECT_EQ(27, decoder.TakeKey());
  EXPECT_FALSE(decoder.HasKey());
}

TEST(KeyDecoderTest, APartialSequenceThatTimesOutGivesItsBytes) {
  KeyDecoder decoder;
  decoder.Feed(27, 0);
  decoder.Feed('[', 1);
  // Exactly 40 ms after the bracket, which already counts as due. The ESC is handed on alone and
  // the bracket is then read as a plain key.
  decoder.Poll(1 + KeyDecoder::kEscapeTimeoutMs);
  std::vector<int> keys;
  while (decoder.HasKey()) keys.push_back(decoder.TakeKey());
  EXPECT_EQ((std::vector<int>{27, '['}), keys);
}

TEST(KeyDecoderTest, TakesTheTerminalsOwnSequencesButNoSingleBytes) {
  KeyDecoder decoder;
  decoder.AddSequence("\x1b[99z", scan::kF11);
  decoder.AddSequence("\x7f", scan::kDelete);  // DEL stays backspace
  // No time passes and nothing is polled: the added sequence must match as soon as its z arrives.
  // Unregistered, it would be dropped as an unknown sequence.
  for (char c : std::string_view("\x1b[99z\x7f")) decoder.Feed(static_cast<std::uint8_t>(c), 0);
  std::vector<int> keys;
  while (decoder.HasKey()) keys.push_back(decoder.TakeKey());
  EXPECT_EQ((std::vector<int>{0, scan::kF11, 8}), keys);
}

TEST(MatchKeySequenceTest, TellsPartialFromCompleteFromNone) {
  const std::vector<KeySequence> none;
  EXPECT_EQ(Match::kPartial, MatchKeySequence("\x1b", none).Kind);
  EXPECT_EQ(Match::kPartial, MatchKeySequence("\x1b[1", none).Kind);
  // No key in the table starts this way; it is partial because a control sequence still lacks its
  // final byte.
  EXPECT_EQ(Match::kPartial, MatchKeySequence("\x1b[1;5", none).Kind);
  auto f1 = MatchKeySequence("\x1b[11~rest", none);
  EXPECT_EQ(Match::kKey, f1.Kind);
  // The length covers the key alone, so the bytes after it stay for the next match.
  EXPECT_EQ(5u, f1.Length);
  EXPECT_EQ(0x3B, f1.Scan);
  auto unknown = MatchKeySequence(kCtrlUp, none);
  EXPECT_EQ(Match::kIgnored, unknown.Kind);
  EXPECT_EQ(kCtrlUp.size(), unknown.Length);
  EXPECT_EQ(Match::kNone, MatchKeySequence("\x1bx", none).Kind);
  // 0x01 is neither a parameter nor a final byte, so the control sequence is broken off.
  EXPECT_EQ(Match::kNone, MatchKeySequence("\x1b[\x01", none).Kind);
}

}  // namespace
}  // namespace platform
