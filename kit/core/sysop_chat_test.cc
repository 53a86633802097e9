// The sysop's chat with the caller: its keys, its colours, its word wrap
// and its two halves of the screen.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "kit/core/door_info.h"
#include "kit/core/door_input.h"
#include "kit/core/status_line_test_fixture.h"
#include "kit/core/sysop_keys.h"
#include "platform/memory/memory_env.h"

namespace kit {
namespace {

using status_test::kEsc;
using status_test::StatusLineTest;

TEST_F(StatusLineTest, AChatEndsWithEscapeAndDeliversCtrlC) {
  env_.keys.PressExtended(kScanF2);
  env_.Line().Receive("hi", 1);  // after the F2, which would replace it in its pass
  env_.keys.PressExtended(kScanF2);  // a second F2 inside the chat does nothing
  env_.keys.Type({reinterpret_cast<const char*>(&kEsc), 1}, 50);
  EXPECT_EQ(3, GetKey());
  EXPECT_FALSE(Door.Run.InChat);
  std::string sent = std::exchange(Sent(), {});
  EXPECT_NE(std::string::npos, sent.find(" The SYSOP wants to chat with you.       [ESC] to exit."));
  EXPECT_NE(std::string::npos, sent.find("\x1b[33mh"));  // the caller types in yellow
  EXPECT_EQ(std::string(80, ' '), platform::Screen().RowText(19));  // chat area cleared
  EXPECT_EQ(std::string(80, ' '), platform::Screen().RowText(20));
}

TEST_F(StatusLineTest, AUtf8CallerSeesTheChatMarkAndTypesAccents) {
  env_.Line().SetUtf8(true);
  env_.keys.PressExtended(kScanF2);
  env_.keys.Type("ok", 1);
  env_.Line().Receive("\r\u00E9t\u00E9", 20);
  env_.keys.Type({reinterpret_cast<const char*>(&kEsc), 1}, 50);
  EXPECT_EQ(3, GetKey());
  std::string sent = Sent();
  EXPECT_NE(std::string::npos, sent.find("\u00BB")) << sent;           // the sysop's line
  EXPECT_NE(std::string::npos, sent.find("\u00BB\u00E9t\u00E9")) << sent;  // the caller's
  EXPECT_EQ(std::string::npos, sent.find('\xAF'));
}

TEST_F(StatusLineTest, F10DuringAChatEjectsTheCaller) {
  env_.keys.PressExtended(kScanF2);
  env_.keys.PressExtended(kScanF10);
  EXPECT_EQ(0, RunGetKey());
  EXPECT_NE(std::string::npos,
            Sent().find("The SYSOP has terminated the game and is returning you to the BBS!"));
}

// The chat is left open (the script runs out inside it) so its screen can
// be read before Escape would clear it.
TEST_F(StatusLineTest, AChatWrapsAWholeWordToTheNextLine) {
  env_.keys.PressExtended(kScanF2);
  env_.keys.Type("hello " + std::string(70, 'w'));
  EXPECT_THROW(GetKey(), platform::ScriptExhausted);
  auto& screen = platform::Screen();
  EXPECT_EQ("\xAFhello" + std::string(74, ' '), screen.RowText(20));
  EXPECT_EQ(std::string(70, 'w') + std::string(10, ' '), screen.RowText(21));
}

TEST_F(StatusLineTest, AChatWrapsTheSameWithTheLocalScreenOff) {
  std::string sent[2];
  for (bool off : {false, true}) {
    SCOPED_TRACE(off);
    FreshRun();
    Door.Config.LocalScreenOff = off;
    env_.Line().TakeSent();
    env_.keys.PressExtended(kScanF2);
    env_.keys.Type("hello " + std::string(70, 'w') + "\x1b");
    EXPECT_EQ(3, GetKey());
    sent[off] = env_.Line().TakeSent();
  }
  // The word typed past column 75 is taken back and written on the next line.
  std::string moved;
  for (int n = 0; n < 68; ++n) moved += "\b \b";
  EXPECT_NE(std::string::npos, sent[0].find(std::string(68, 'w') + moved + "\r\n" + std::string(68, 'w')));
  EXPECT_EQ(sent[0], sent[1]);
}

TEST_F(StatusLineTest, AChatLineWithoutSpacesBreaksAtColumn76) {
  env_.keys.PressExtended(kScanF2);
  env_.keys.Type(std::string(80, 'x'));
  EXPECT_THROW(GetKey(), platform::ScriptExhausted);
  auto& screen = platform::Screen();
  EXPECT_EQ("\xAF" + std::string(74, 'x') + std::string(5, ' '), screen.RowText(20));
  EXPECT_EQ(std::string(6, 'x') + ' ', screen.RowText(21).substr(0, 7));
}

TEST_F(StatusLineTest, AChatRecyclesItsTwoHalves) {
  env_.keys.PressExtended(kScanF2);
  env_.keys.Type("a\rb\rc\rd\re\rf\r");
  EXPECT_THROW(GetKey(), platform::ScriptExhausted);
  auto& screen = platform::Screen();
  // Entering row 22 cleared rows 22-24; Enter on row 24 cleared rows 19-21
  // (the banner with them) and went on at row 19.
  const char* want[] = {"\xAF" "f", "\xAF ", "  ", "\xAF" "c", "\xAF" "d", "\xAF" "e"};
  for (int row = 19; row <= 24; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(want[row - 19], screen.RowText(row).substr(0, 2));
  }
}

}  // namespace
}  // namespace kit
