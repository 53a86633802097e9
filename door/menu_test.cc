/*
 * Drives the title, the menu and the whole door on the in-memory machine: keys are queued first,
 * the code under test runs until it has used them, and then the local screen, the bytes sent to
 * the caller and the stored files are checked. The last two tests set up their own machine instead
 * of using the fixture.
 */
#include "door/menu.h"

#include <gtest/gtest.h>

#include "door/bar_state.h"
#include "door/door_test_fixture.h"
#include "door/screen.h"
#include "kit/core/door_info.h"
#include "kit/core/door_output.h"
#include "kit/core/serial.h"
#include "platform/memory/memory_env.h"
#include "platform/program.h"

namespace door {
namespace {

constexpr std::string_view kClear = "\x1b[2J\x1b[H";

// Gives the caller a name, which the title screen falls back on when no alias is chosen.
class MenuTest : public testing::VisitTest {
 protected:
  void SetUp() override {
    VisitTest::SetUp();
    kit::Door.Caller.FirstName = "JOHN";
    kit::Door.Caller.LastName = "SMITH";
  }
  std::string Row(int row) { return platform::Screen().RowText(row); }
};

TEST_F(MenuTest, TheMenuIgnoresOtherKeysAndTakesLowerCase) {
  // The x is refused and asked again; the lower-case q is raised to Q and ends the loop, without
  // which MainMenu would not return.
  env_.Line().Receive("xq");
  MainMenu();
  EXPECT_EQ("                VORBO'S....Have one on the house and relax!", Row(1).substr(0, 59));
  EXPECT_EQ("                         [R]ead Messages", Row(6).substr(0, 40));
  EXPECT_EQ("                         [A]dd a Message", Row(7).substr(0, 40));
  EXPECT_EQ("                         [C]hange your Alias", Row(8).substr(0, 44));
  EXPECT_EQ(std::string(80, ' '), Row(9));
  EXPECT_EQ("                         [Q]uit to BBS", Row(10).substr(0, 38));
  // The prompt starts in column 5, hence the four blanks before it.
  EXPECT_EQ("    Enter your selection: ", Row(15).substr(0, 26));
  // The letter in yellow, the brackets white, the label light cyan.
  EXPECT_EQ(0x0F, platform::Screen().At(26, 6).Attr);
  EXPECT_EQ(0x0E, platform::Screen().At(27, 6).Attr);
  EXPECT_EQ(0x0B, platform::Screen().At(29, 6).Attr);
  std::string sent = env_.Line().TakeSent();
  // The prompt was written twice, at the same place: once, then after the x.
  auto count = [&](std::string_view what) {
    int n = 0;
    for (auto at = sent.find(what); at != std::string::npos; at = sent.find(what, at + 1)) ++n;
    return n;
  };
  // The sequence gives the row first, so DoorGotoXY(5, 15) goes out as 15;5.
  EXPECT_EQ(2, count("\x1b[15;5f"));
  EXPECT_EQ(2, count("Enter your selection: "));
  EXPECT_TRUE(sent.starts_with(std::string(kClear) + "\x1b[1;32m"));
}

TEST_F(MenuTest, TheTitleScreen) {
  env_.Line().Receive("n ");  // no alias, then the key to begin
  ShowTitle();
  // Centring a text of 31 characters leaves 49 columns, half of which, rounded down, is 24.
  EXPECT_EQ(std::string(24, ' ') + "VORBO'S ... a conversation door", Row(6).substr(0, 55));
  EXPECT_EQ(std::string(34, ' ') + "version 1.0", Row(8).substr(0, 45));
  EXPECT_EQ("Press any key to begin ", Row(22).substr(0, 23));
  EXPECT_EQ(0x0C, platform::Screen().At(1, 22).Attr);
  EXPECT_EQ("JOHN", Bar.CurrentAlias);
}

TEST_F(MenuTest, QuitWritesADotInGreyAndEndsWithZero) {
  env_.disk.Put("VORBOS.CTL", "BBSTYPE LOCAL\r\n");
  env_.keys.Type("\rn q");  // the local logon takes the sysop's name; no alias
  // RunProgram hands back the code that DoorMain passes to EndProgram.
  int code = platform::RunProgram(DoorMain, {});
  EXPECT_EQ(0, code);
  EXPECT_EQ(7, kit::Door.Run.CurrentFore);
  // The final clear has wiped the dot, while the grey set before it remains the current colour.
  EXPECT_EQ(std::string(80, ' '), Row(1));
}

// With /V nothing is drawn locally, yet the caller sees every screen as
// with it on: the composer and the listing place the caller's cursor by the
// local one.
TEST(MenuScreenOffTest, TheCallerSeesTheSameWithTheLocalScreenOff) {
  // Indexed by the switch: 0 holds the pass with the screen on, 1 the pass with it off.
  std::string sent[2], stored[2];
  for (bool off : {false, true}) {
    SCOPED_TRACE(off ? "/V" : "screen on");
    // Each pass gets its own machine, so the message saved in the first is not in the second's
    // file.
    platform::MemoryEnv env;
    platform::ScopedEnv use(env);
    kit::Door = kit::DoorInfo{};
    Bar = BarState{};
    kit::Door.Caller.FirstName = "JOHN";
    kit::Door.Caller.LastName = "SMITH";
    kit::Door.Config.StatusLineOn = false;
    kit::Door.Config.LocalScreenOff = off;
    kit::SerialOpen(1);
    kit::AssignDoorText();
    platform::Screen().SetWindow(1, 24);
    Bar.CurrentAlias = "Owl";
    // One record in the file's layout: a header with alias, date, time and the colour 11 in its
    // last two characters, then three text lines, of which two are empty.
    env.disk.Put("vorbos.dat", "Fox    03-14-96  09:05:0711\r\nfirst\r\n\r\n\r\n");
    // The keys add a message of two lines, end it with Esc and save it with y, then list the
    // messages, answer the wait at the end with a blank, and quit.
    env.Line().Receive("ahi\rworld\x1byr q");
    EXPECT_EQ(0, platform::RunProgram(MainMenu, {}));
    sent[off] = env.Line().TakeSent();
    stored[off] = env.disk.Get("vorbos.dat");
    if (off) {
      EXPECT_EQ("Local screen mode turned off.", platform::Screen().RowText(12).substr(25, 29));
    }
  }
  // The third text line was never typed but is stored as an empty one, since a record has three.
  EXPECT_NE(std::string::npos, stored[1].find("\r\nhi\r\nworld\r\n\r\n")) << stored[1];
  EXPECT_EQ(stored[0], stored[1]);
  EXPECT_EQ(sent[0], sent[1]);
}

TEST(ScreenHelpersTest, CenterLineAndClearRows) {
  platform::MemoryEnv env;
  platform::ScopedEnv use(env);
  kit::Door = kit::DoorInfo{};
  kit::Door.Caller.LocalMode = true;
  // 80 less 34 leaves 46, so 23 blanks go in front.
  CenterLine(std::string(34, 'c'));
  EXPECT_EQ(std::string(23, ' ') + std::string(34, 'c'), platform::Screen().RowText(1).substr(0, 57));
  // A text as wide as the screen gets no blanks and fills its row exactly.
  CenterLine(std::string(80, 'w'));
  EXPECT_EQ(std::string(80, 'w'), platform::Screen().RowText(2));
  platform::Screen().SetWindow(1, 24);
  for (int row = 1; row <= 24; ++row) {
    kit::DoorGotoXY(1, static_cast<std::int16_t>(row));
    kit::DoorWrite("#");
  }
  // Clears from the given row through 22 and leaves the cursor on the given row; rows 2 and 23
  // show that both ends hold.
  ClearRows(3);
  EXPECT_EQ('#', platform::Screen().At(1, 2).Char);
  EXPECT_EQ(' ', platform::Screen().At(1, 3).Char);
  EXPECT_EQ(' ', platform::Screen().At(1, 22).Char);
  EXPECT_EQ('#', platform::Screen().At(1, 23).Char);
  EXPECT_EQ(3, platform::Screen().WhereY());
  // Starting below row 22 there is nothing to clear, but the cursor still moves.
  ClearRows(23);
  EXPECT_EQ('#', platform::Screen().At(1, 23).Char);
  EXPECT_EQ(23, platform::Screen().WhereY());
  EXPECT_FALSE(FileExists(""));
}

}  // namespace
}  // namespace door
