/*
 * Feeds typed keys to the composer and checks what they leave in the stored text, the cut lines,
 * the screen, the bytes sent to the caller and the message file. Type runs the editor only, so a
 * test that looks at MessageLines must go on to FinishMessage, or to ReviewAndSave, which calls
 * it. Answers to the save question are queued after Type, except where a test wants them typed
 * ahead. The last test takes the whole way through the main menu instead.
 */
#include "door/composer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "door/door_test_fixture.h"
#include "door/menu.h"
#include "door/screen.h"
#include "door/screen_test_util.h"
#include "kit/core/door_info.h"
#include "kit/core/door_output.h"
#include "kit/core/serial.h"
#include "platform/memory/memory_env.h"
#include "platform/text_file.h"

namespace door {
namespace {

// Keys as the caller types them.
constexpr std::string_view kEsc = "\x1b";
constexpr std::string_view kEnter = "\r";
constexpr std::string_view kBack = "\b";

std::string Chars(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }
std::string Tildes(int n) { return Chars('~', n); }
// Repeats a whole string, which the std::string constructor does only for a single character; a
// count of 0 gives an empty string.
std::string operator*(std::string_view text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

class ComposerTest : public testing::VisitTest {
 protected:
  void SetUp() override {
    env_.console = &console_;
    VisitTest::SetUp();
    Bar.CurrentAlias = "Night Owl";
  }
  // All keys are waiting before the editor starts, so they must contain something that ends it:
  // Escape, Enter on the third line, or enough keys to fill the text. Keys behind that point may
  // still be waiting when this returns.
  void Type(std::string_view keys) {
    env_.Line().Receive(keys);
    BeginMessage();
    EditMessage();
  }
  std::string Row(int row) { return Trimmed(platform::Screen(), row); }
  std::pair<int, int> Cursor() { return {platform::Screen().WhereX(), platform::Screen().WhereY()}; }

  // Built from the base class's env_, which exists by then because base classes are constructed
  // before members.
  ShotConsole console_{env_};
};

TEST_F(ComposerTest, TheEditorScreen) {
  Type(kEsc);
  EXPECT_EQ("Enter your message now ... up to THREE lines.  ESC to end.", Row(1));
  EXPECT_EQ("1       10        20        30        40        50        60", Row(2));
  std::string ruler = Row(3);
  ASSERT_EQ(70u, ruler.size());
  for (int column = 1; column <= 70; ++column) {
    SCOPED_TRACE(column);
    // The ruler is written in two pieces, 65 and 5 characters long, so this also checks that they
    // join into one row with a mark at 1, 10, 20 and so on to 70.
    bool mark = column == 1 || column % 10 == 0;
    EXPECT_EQ(mark ? '|' : '.', ruler[static_cast<std::size_t>(column - 1)]);
  }
  EXPECT_EQ(0x0B, platform::Screen().At(1, 1).Attr);
  EXPECT_EQ(0x0E, platform::Screen().At(1, 3).Attr);
  EXPECT_EQ(15, kit::Door.Run.CurrentFore);
  EXPECT_EQ(std::make_pair(1, 4), Cursor());
}

// What one run of keys should leave behind. Lines and Rows can differ for the same line: a row is
// read from the screen with its trailing blanks trimmed, while a cut line keeps a space typed
// before a wrapped word. A control character or a typed "~" can also make the two differ.
struct EditCase {
  const char* Name;
  std::string Keys;
  std::string Text;                  // MessageText, all 210 positions
  std::array<std::string, 3> Lines;  // MessageLines
  std::array<std::string, 3> Rows;   // rows 4 to 6 of the screen
  std::pair<int, int> Cursor;
};

// A wrap worked through: 64 letters, a space and "hello" fill positions 1 to 70. The nearest space
// is 5 back from 70, so 5 characters are carried. Positions 66 to 70 are emptied, "hello" is
// stored at 71 to 75, and 70 gets the "|". That leaves four "~" before the mark, and an x typed
// next lands at 76, with the cursor in column 7 of row 5.
TEST_F(ComposerTest, KeysMakeTheTextTheLinesAndTheScreen) {
  const std::string a69 = Chars('a', 69);
  // The carry limit lies between two of these cases. With 49 letters and a space, a word of 20
  // starts at 51 and its space is exactly 20 back from 70, so it moves whole. With 48 letters, a
  // word of 21 starts at 50, no space is found within 20, and only its last letter moves. For the
  // key count, a Backspace in column 1 counts as a key, so 209 of them and an "a" make 210; an
  // erasing one takes off 2 before the usual 1 is added, so "x\b" leaves the count unchanged.
  const EditCase kCases[] = {
      {"escape first", std::string(kEsc), Tildes(210), {"", "", ""}, {"", "", ""}, {1, 4}},
      {"69 characters and Enter", a69 + "\rb" + std::string(kEsc), a69 + "|b" + Tildes(139),
       {a69, "b", ""}, {a69, "b", ""}, {2, 5}},
      {"a five-letter word in columns 66-70 moves down", Chars('a', 64) + " hellox" + std::string(kEsc),
       Chars('a', 64) + " ~~~~|hellox" + Tildes(134), {Chars('a', 64) + " ", "hellox", ""},
       {Chars('a', 64), "hellox", ""}, {7, 5}},
      {"a space typed in column 70 goes with its word",
       Chars('a', 60) + " " + Chars('b', 8) + " c" + std::string(kEsc),
       Chars('a', 60) + " " + Tildes(8) + "|" + Chars('b', 8) + " c" + Tildes(130),
       {Chars('a', 60) + " ", Chars('b', 8) + " c", ""}, {Chars('a', 60), Chars('b', 8) + " c", ""}, {11, 5}},
      {"the second line wraps onto the third", "a\r" + Chars('b', 64) + " hellox" + std::string(kEsc),
       "a" + Tildes(68) + "|" + Chars('b', 64) + " ~~~~|hellox" + Tildes(64),
       {"a", Chars('b', 64) + " ", "hellox"}, {"a", Chars('b', 64), "hellox"}, {7, 6}},
      {"Enter on the third row ends at once", "x\ry\rz\rw",
       "x" + Tildes(68) + "|y" + Tildes(68) + "|z" + Tildes(69), {"x", "y", "z"}, {"x", "y", "z"}, {2, 6}},
      {"Backspace in column 1 stays on its row", "ab\r\b\bc" + std::string(kEsc),
       "ab" + Tildes(67) + "|c" + Tildes(139), {"ab", "c", ""}, {"ab", "c", ""}, {2, 5}},
      {"Backspace erases", "abc\b\bx" + std::string(kEsc), "ax" + Tildes(208), {"ax", "", ""},
       {"ax", "", ""}, {3, 4}},
      {"a typed tilde cuts its line", "ab~cd\rok" + std::string(kEsc), "ab~cd" + Tildes(64) + "|ok" + Tildes(138),
       {"ab", "ok", ""}, {"ab~cd", "ok", ""}, {3, 5}},
      {"the 70th character of the third line is shown, not kept; the 71st ends",
       "\r\r" + Chars('c', 69) + "DEW", Tildes(69) + "|" + Tildes(69) + "|" + Chars('c', 69) + "D",
       {"", "", Chars('c', 69)}, {"", "", Chars('c', 69) + "DE"}, {72, 6}},
      {"a word without spaces breaks at the margin", Chars('a', 75) + std::string(kEsc),
       a69 + "|" + Chars('a', 6) + Tildes(134), {a69, Chars('a', 6), ""}, {a69, Chars('a', 6), ""}, {7, 5}},
      {"a word of 21 letters breaks at the margin", Chars('x', 48) + " " + Chars('y', 21) + "z" + std::string(kEsc),
       Chars('x', 48) + " " + Chars('y', 20) + "|yz" + Tildes(138),
       {Chars('x', 48) + " " + Chars('y', 20), "yz", ""}, {Chars('x', 48) + " " + Chars('y', 20), "yz", ""}, {3, 5}},
      {"a word of 20 letters moves whole", Chars('x', 49) + " " + Chars('y', 20) + "z" + std::string(kEsc),
       Chars('x', 49) + " " + Tildes(19) + "|" + Chars('y', 20) + "z" + Tildes(119),
       {Chars('x', 49) + " ", Chars('y', 20) + "z", ""}, {Chars('x', 49), Chars('y', 20) + "z", ""}, {22, 5}},
      {"Backspace right after a wrap erases on the new row",
       Chars('a', 64) + " hello\bp" + std::string(kEsc), Chars('a', 64) + " ~~~~|hellp" + Tildes(135),
       {Chars('a', 64) + " ", "hellp", ""}, {Chars('a', 64), "hellp", ""}, {6, 5}},
      {"Enter right after a wrap onto the third row ends", "a\r" + Chars('b', 64) + " hello\rw",
       "a" + Tildes(68) + "|" + Chars('b', 64) + " ~~~~|hello" + Tildes(65),
       {"a", Chars('b', 64) + " ", "hello"}, {"a", Chars('b', 64), "hello"}, {6, 6}},
      {"210 counted keys end the editor", std::string(kBack) * 209 + "aW", "a" + Tildes(209), {"a", "", ""},
       {"a", "", ""}, {2, 4}},
      {"an erasing Backspace takes back two keys", std::string("x\b") * 250 + "y" + std::string(kEsc),
       "y" + Tildes(209), {"y", "", ""}, {"y", "", ""}, {2, 4}},
      {"control keys are echoed and stored", "a\x07" "b\x1a" + std::string(kEsc), "a\x07" "b\x1a" + Tildes(206),
       {"a\x07" "b\x1a", "", ""}, {"ab\x1a", "", ""}, {4, 4}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    // Guards the table itself: an expected text whose pieces do not add up to 210 is a mistake in
    // the case, not in the editor.
    ASSERT_EQ(210u, c.Text.size());
    Type(c.Keys);
    EXPECT_EQ(c.Text, Bar.Composer.MessageText);
    // EditMessage fills only MessageText; the lines are still empty until this call.
    FinishMessage();
    EXPECT_EQ(c.Lines, Bar.Composer.MessageLines);
    EXPECT_EQ(c.Rows, (std::array{Row(4), Row(5), Row(6)}));
    EXPECT_EQ(c.Cursor, Cursor());
    // A key after Esc or Enter on the third line is left for the review (in
    // the driver's buffer); one typed ahead of a full text ("W") is dropped.
    EXPECT_EQ(c.Keys.ends_with('w'), kit::SerialCharWaiting());
    while (kit::SerialCharWaiting()) kit::SerialReceive();
  }
}

TEST_F(ComposerTest, TheCallersCursorFollowsTheLocalOne) {
  Type(Chars('a', 64) + " hellox" + std::string(kEsc));
  std::string sent = env_.Line().TakeSent();
  // Before every key the caller's cursor is put where the local one stands:
  // at the start, in column 71 before the wrap, and behind the x at the end.
  EXPECT_NE(std::string::npos, sent.find(GoTo(1, 4) + "a"));
  // The o of "hello" filled column 70, so the cursor stands in 71. The editor first sends that
  // position, then the wrap steps back to 70 and blanks the letter.
  EXPECT_NE(std::string::npos, sent.find(GoTo(71, 4) + GoTo(70, 4) + " "));
  // After the x the editor positions the cursor once more and reads Escape, which sends nothing.
  EXPECT_TRUE(sent.ends_with("x" + GoTo(7, 5)));
}

TEST_F(ComposerTest, AUtf8CallerWritesAccentsThatAreStoredInCodePage437) {
  env_.Line().SetUtf8(true);
  Type("Caf\u00E9 cr\u00E8me \u263A\x1b");
  FinishMessage();
  // The accents have codes in the stored code page, 0x82 and 0x8A, one byte each; the smiling face
  // is stored as a dot.
  EXPECT_EQ("Caf\x82 cr\x8Ame .", Bar.Composer.MessageLines[0]);
  kit::SerialFlush();
  std::string sent = env_.Line().TakeSent();
  // Each key is echoed at its place: the accents go back in UTF-8.
  EXPECT_NE(std::string::npos, sent.find("\x1b[4;4f\u00E9\x1b[4;5f")) << sent;
  // Positions are sent as row, then column. The accent is the eighth character and the cursor
  // moves on by one column, although its UTF-8 form is two bytes long.
  EXPECT_NE(std::string::npos, sent.find("\x1b[4;8f\u00E8\x1b[4;9f")) << sent;
}

TEST_F(ComposerTest, WhateverTheKeysTheRecordReadsBackWhole) {
  // Odd keys (line feeds, bells, Enter and Backspace anywhere) may part the
  // cursor from the text, but nothing lands outside it and the saved record
  // keeps its four lines.
  std::mt19937 random(7);
  // Letters and spaces are repeated to make them more frequent, so that lines fill up and wrap
  // between the odd keys. The fixed seed gives the same keys on every run.
  constexpr std::string_view kKeys = "aaaaaaaa    \b\b\r\n\x07~\x1a";
  for (int round = 0; round < 200; ++round) {
    std::string keys;
    for (int i = 0; i < 300; ++i) keys += kKeys[random() % kKeys.size()];
    // The Escape ends any round in which the text did not fill up first. The "y" behind it is
    // cleared with the other leftovers, and a new one is sent for the review.
    env_.Line().Receive(keys + std::string(kEsc) + "y");
    BeginMessage();
    EditMessage();
    ASSERT_EQ(210u, Bar.Composer.MessageText.size());
    while (kit::SerialCharWaiting()) kit::SerialReceive();  // the keys typed ahead
    env_.Line().Receive("y");
    ReviewAndSave();
    for (const auto& line : Bar.Composer.MessageLines) EXPECT_LE(line.size(), 69u);
  }
  platform::TextReader reader;
  ASSERT_EQ(platform::kIoOk, reader.Open("vorbos.dat"));
  int lines = 0;
  while (!reader.AtEnd()) {
    std::string line = platform::ReadLineOrHalt(reader);
    // A record is a heading and three message lines, so every fourth line must be a heading. One
    // stray or missing line end would shift all the headings after it; 200 rounds make 800 lines.
    if (lines++ % 4 == 0) {
      EXPECT_TRUE(line.starts_with("Night Owl    03-14-96  09:00:00")) << lines;
    }
  }
  EXPECT_EQ(800, lines);
}

// ---- review and save ---------------------------------------------------------

TEST_F(ComposerTest, TheReviewShowsTheLinesInTheChosenColour) {
  Type("hello\rworld" + std::string(kEsc));
  // Drops the shots taken while typing, so that the two counted below are the review's, one for
  // each key.
  console_.Shots.clear();
  env_.Line().Receive("cn");
  ReviewAndSave();
  ASSERT_EQ(2u, console_.Shots.size());
  const auto& first = console_.Shots[0];
  const std::vector<std::string> want{"", "  Your message reads:", "", "hello", "world", "", "", "",
                                      "   Save this message (y/n/c to change color)"};
  for (int row = 1; row <= 9; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(want[static_cast<std::size_t>(row - 1)], Trimmed(first, row));
  }
  EXPECT_EQ(0x0F, first.At(1, 4).Attr);
  EXPECT_EQ(0x0C, first.At(4, 9).Attr);
  // The "c" steps the colour from 15 past the end of the range and round to 9, and the second
  // screen shows it at once.
  EXPECT_EQ(0x09, console_.Shots[1].At(1, 4).Attr);
  EXPECT_FALSE(env_.disk.Has("vorbos.dat"));
}

TEST_F(ComposerTest, CStepsTheColourAndYSaves) {
  struct ColorCase {
    std::string Keys;
    std::string_view Stored;
  };
  // From 15 the first "c" gives 9, so six of them end at 14, seven are back at 15 and eight at 9.
  // Small and capital letters count alike, and keys such as "x" only draw the review again. The
  // stored colour is two characters wide, hence the space before the 9.
  const ColorCase kCases[] = {
      {"y", "15"},      {"cy", " 9"},       {"cCy", "10"},       {"ccccccY", "14"},
      {"cCcCcCcy", "15"}, {"ccccccccy", " 9"}, {"xzy", "15"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Keys);
    // Saving appends, so a record from the case before would spoil the comparison of the whole
    // file.
    env_.disk.Erase("vorbos.dat");
    Type("hello" + std::string(kEsc));
    env_.Line().Receive(c.Keys);
    ReviewAndSave();
    EXPECT_EQ("Night Owl    03-14-96  09:00:00" + std::string(c.Stored) + "\r\nhello\r\n\r\n\r\n",
              env_.disk.Get("vorbos.dat"));
  }
}

// Keys typed ahead of a full text are dropped before the save question,
// which then waits for a key pressed after it showed; behind Esc or Enter
// on the third line they stay and answer it.
TEST_F(ComposerTest, KeysTypedAheadOfAFullTextDoNotAnswerTheSaveQuestion) {
  struct Case {
    const char* Name;
    std::string Keys;
    bool Saved;
  };
  // In the second case the third line starts at 141, so the 71st "z" passes position 210 and ends
  // the editor; the other nine and the "n" are dropped, and the later "y" saves. Behind Escape or
  // Enter the "n" is still waiting and is read before the "y".
  const Case cases[] = {
      {"the last counted key", Chars('x', 210) + "nnn", true},
      {"past the end of the third line", "a\rb\r" + Chars('z', 80) + "n", true},
      {"Esc", "hello" + std::string(kEsc) + "n", false},
      {"Enter on the third line", "a\rb\rc\rn", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    env_.disk.Erase("vorbos.dat");
    Type(c.Keys);
    env_.Line().Receive("y", env_.time.Millis() + 1000);  // pressed once the question shows
    ReviewAndSave();
    EXPECT_EQ(c.Saved, env_.disk.Has("vorbos.dat"));
    // Where the "n" has answered, the "y" was not needed; it must not be taken as the first key of
    // the next case.
    env_.Line().Purge(true, false);
  }
}

TEST_F(ComposerTest, EscapeFirstSavesThreeEmptyLines) {
  Type(kEsc);
  env_.Line().Receive("Y");
  ReviewAndSave();
  // An empty message is saved like any other: the heading, its colour 15 directly after the time,
  // and three empty lines.
  EXPECT_EQ("Night Owl    03-14-96  09:00:0015\r\n\r\n\r\n\r\n", env_.disk.Get("vorbos.dat"));
}

TEST_F(ComposerTest, NLeavesTheFileUntouched) {
  const std::string before = "Other    03-13-96  08:00:0010\r\nold\r\n\r\n\r\n";
  env_.disk.Put("vorbos.dat", before);
  Type("hello" + std::string(kEsc));
  env_.Line().Receive("xn");
  ReviewAndSave();
  EXPECT_EQ(before, env_.disk.Get("vorbos.dat"));
  // The "x" is no answer, so the review is drawn a second time before the "n" ends it.
  EXPECT_EQ(2, [&] {
    std::string sent = env_.Line().TakeSent();
    int n = 0;
    for (auto at = sent.find("Your message reads"); at != std::string::npos;
         at = sent.find("Your message reads", at + 1)) {
      ++n;
    }
    return n;
  }());
}

TEST_F(ComposerTest, AMessageAddedAtTheMenuIsReadBackWithR) {
  // The listing draws once for its single message; 0 keeps the bartender away, so his visit does
  // not get into the output.
  env_.draws.Script({0});
  env_.Line().Receive("a" "Last call" + std::string(kEsc) + "cy" "r q");
  MainMenu();
  EXPECT_EQ("Night Owl    03-14-96  09:00:00 9\r\nLast call\r\n\r\n\r\n", env_.disk.Get("vorbos.dat"));
  std::string sent = env_.Line().TakeSent();
  // The search for the text starts at the last heading sent, because "Last call" went out earlier
  // too, in the editor's echo and in the review. The listing shows the heading without the colour
  // number that the file holds.
  auto listed = sent.rfind("Night Owl    03-14-96  09:00:00\r\n");
  ASSERT_NE(std::string::npos, listed);
  EXPECT_NE(std::string::npos, sent.find("   Last call\r\n", listed));
}

}  // namespace
}  // namespace door
