/*
 * Plays the local logon through with typed keys and checks both the screen rows and the caller it
 * leaves in Settings. Most tests queue the keys first and then run the loader, which finds the
 * logon under kDropLocal. Where the control file or the arguments matter, a small program runs
 * ReadDoorConfig before LoadDropFile, as the logon depends on what that sets.
 */
#include "kit/config/local_logon.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/config/config_test_util.h"
#include "kit/config/control_file.h"
#include "platform/memory/memory_env.h"

namespace kit {
namespace {

using testing::Settings;

using testing::kReturned;
using testing::RunLoader;

// The logon box in code page 437.
const std::string kBoxTop = "\xDA" + std::string(31, '\xC4') + "\xBF";
const std::string kBoxMiddle = "\xB3          Local Logon          \xB3";
const std::string kBoxBottom = "\xC0" + std::string(31, '\xC4') + "\xD9";
// Holds the default sysop name, so it fits only while Settings keeps those defaults.
constexpr std::string_view kPrompt = "Please enter your name below (or leave blank for TOVAK MERIDO):";
constexpr std::string_view kLastNamePrompt = "Please enter your last name:";

class LocalLogonTest : public testing::ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    // Set after the base class's set-up, so nothing done there can replace it.
    Settings.Config.DropFileKind = kDropLocal;
  }
  std::string Row(int row) {
    std::string text = env_.Grid().RowText(row);
    // For a row of blanks find_last_not_of gives npos, and adding 1 wraps it to 0, so the result
    // is empty.
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
};

TEST_F(LocalLogonTest, AnEmptyAnswerLogsTheSysopOn) {
  env_.keys.Type("\r");
  ASSERT_EQ(kReturned, RunLoader());
  EXPECT_EQ("", Row(1));
  EXPECT_EQ(kBoxTop, Row(2));
  EXPECT_EQ(kBoxMiddle, Row(3));
  EXPECT_EQ(kBoxBottom, Row(4));
  EXPECT_EQ("", Row(5));
  EXPECT_EQ(kPrompt, Row(6));
  EXPECT_EQ(">", Row(7));
  EXPECT_EQ("", Row(8));
  EXPECT_EQ("TOVAK", Settings.Caller.FirstName);
  EXPECT_EQ("MERIDO", Settings.Caller.LastName);
  EXPECT_TRUE(Settings.Caller.LocalMode);
  EXPECT_EQ(3, Settings.Caller.GraphicsMode);
  EXPECT_EQ(120, Settings.Caller.MinutesAllowed);
  EXPECT_EQ(255, Settings.Caller.SecurityLevel);
  EXPECT_EQ(0, Settings.Caller.BaudRate);

  // The logon grants 120 minutes again on this second run, and the loader's cap cuts them to 60.
  Settings.Config.MaxMinutes = 60;
  env_.keys.Type("\r");
  ASSERT_EQ(kReturned, RunLoader());
  EXPECT_EQ(60, Settings.Caller.MinutesAllowed);
}

TEST_F(LocalLogonTest, AMissingLastNameIsAskedFor) {
  // Both answers are queued at once; the second waits until the last-name prompt reads it. The
  // echo keeps the case as typed, while the stored names are upper case.
  env_.keys.Type("john\rsmith\r");
  ASSERT_EQ(kReturned, RunLoader());
  EXPECT_EQ(">john", Row(7));
  EXPECT_EQ(kLastNamePrompt, Row(8));
  EXPECT_EQ(">smith", Row(9));
  EXPECT_EQ("JOHN", Settings.Caller.FirstName);
  EXPECT_EQ("SMITH", Settings.Caller.LastName);
}

TEST_F(LocalLogonTest, AFullNameNeedsNoSecondPrompt) {
  env_.keys.Type("john q public\r");
  ASSERT_EQ(kReturned, RunLoader());
  EXPECT_EQ("JOHN", Settings.Caller.FirstName);
  EXPECT_EQ("QPUBLIC", Settings.Caller.LastName);
  // The row where the second prompt would stand is still empty.
  EXPECT_EQ("", Row(8));
}

TEST_F(LocalLogonTest, ALeadingBlankLeavesTheFirstNameEmpty) {
  env_.keys.Type(" john\r");  // the last name is "JOHN": no second prompt
  ASSERT_EQ(kReturned, RunLoader());
  EXPECT_EQ("", Settings.Caller.FirstName);
  EXPECT_EQ("JOHN", Settings.Caller.LastName);
}

TEST_F(LocalLogonTest, TheLineInputEditsAndWaitsIdly) {
  // The line grows to "jx", Backspace leaves "j", "ohn" makes "john", code 127 takes the "n" away
  // and "n smith" completes "john smith". The keys come at staggered times, so the reader must
  // also idle between them.
  env_.keys.Type("jx", 0);
  env_.keys.Type("\b", 500);
  env_.keys.PressExtended(0x48, 600);  // cursor up: passed over
  env_.keys.Type("ohn\x7f" "n smith\r", 700);
  ASSERT_EQ(kReturned, RunLoader());
  EXPECT_EQ("JOHN", Settings.Caller.FirstName);
  EXPECT_EQ("SMITH", Settings.Caller.LastName);
  EXPECT_EQ(">john smith", Row(7));
  EXPECT_GT(env_.profile.IdleCalls(platform::IdleCall::kDosIdle), 0);
}

TEST_F(LocalLogonTest, TheAnswerKeeps255Characters) {
  // The line editor stops at 255 characters and the 30-character FirstName cuts the rest. With no
  // blank in the answer the last name is asked for, and "b" supplies it.
  env_.keys.Type(std::string(300, 'a') + "\rb\r");
  ASSERT_EQ(kReturned, RunLoader());
  EXPECT_EQ(std::string(30, 'A'), Settings.Caller.FirstName);
  EXPECT_EQ("B", Settings.Caller.LastName);
}

TEST_F(LocalLogonTest, TheSysopsNameFromTheControlFile) {
  // The first name has a blank in it on purpose: the sysop's names are copied field by field and
  // never split. The prompt shows them as written, and only the caller's copy is upper case.
  env_.disk.Put("VORBOS.CTL", "SYSOPFIRST Mary Ann\r\nSYSOPLAST Lee\r\n");
  env_.keys.Type("\r");
  ASSERT_EQ(0, platform::RunProgram(
                   [] {
                     ReadDoorConfig("VORBOS.CTL", Settings);
                     LoadDropFile(Settings);
                   },
                   {}));
  EXPECT_EQ("Please enter your name below (or leave blank for Mary Ann Lee):", Row(6));
  EXPECT_EQ("MARY ANN", Settings.Caller.FirstName);
  EXPECT_EQ("LEE", Settings.Caller.LastName);
}

TEST_F(LocalLogonTest, TheNodeFromTheFirstArgument) {
  struct NodeCase {
    std::vector<std::string> Args;
    int Want;
  };
  const NodeCase cases[] = {
      {{"3"}, 3},
      {{"/N2"}, 2},        // a switch: the node stays as the command line set it
      {{"/N2", "5"}, 2},   // only the first argument counts
      {{"0"}, 2},
      {{"-4"}, 2},
      {{"259"}, 3},        // low 8 bits
      {{"abc"}, 2},
      {{}, 2},
  };
  env_.disk.Put("VORBOS.CTL", "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args.empty() ? "no argument" : c.Args.front());
    Settings = DoorSettings{};
    // Differs from the default of 1, so a node that was left alone can be told from one that was
    // reset.
    Settings.Caller.NodeNumber = 2;
    // Each run stops at the name prompt and needs its own Enter.
    env_.keys.Type("\r");
    ASSERT_EQ(0, platform::RunProgram(
                     [] {
                       ReadDoorConfig("VORBOS.CTL", Settings);
                       LoadDropFile(Settings);
                     },
                     c.Args));
    EXPECT_EQ(c.Want, Settings.Caller.NodeNumber);
  }
}

TEST_F(LocalLogonTest, WithoutATerminalTheDoorEndsWithAMessage) {
  // Clears older messages, so the comparison at the end sees only what this run leaves.
  platform::TakeEndMessages();
  env_.keys.SetTerminal(false);
  bool shut_down = false;
  int code = platform::RunProgram(
      [&] {
        // The exit procedure shows that the door ends through the regular shutdown, not by simply
        // stopping.
        platform::AddExitProc([&] { shut_down = true; });
        LoadDropFile(Settings);
      },
      {});
  EXPECT_EQ(0, code);
  EXPECT_TRUE(shut_down);
  const std::string line =
      "ERROR: The local logon needs the sysop's keyboard, but no terminal is attached "
      "(set BBSTYPE to the drop file of your BBS)";
  // The message is longer than the 80 columns of a row and runs on into the second, so both rows
  // are joined before comparing.
  EXPECT_EQ(line, (env_.Grid().RowText(1) + env_.Grid().RowText(2)).substr(0, line.size()));
  EXPECT_EQ(4, env_.Grid().Beeps());
  // The clock is the simulated one, so the error display's pause is measured exactly and costs the
  // test no real time.
  EXPECT_EQ(2000u, env_.time.Millis());
  // Kept for stderr too: nobody sees the screen.
  EXPECT_EQ(std::vector<std::string>{"vorbos: " + line}, platform::TakeEndMessages());
}

}  // namespace
}  // namespace kit
