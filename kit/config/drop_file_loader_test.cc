/*
 * Checks the loader against a simulated disk, keyboard and screen, from the small text helpers up
 * to a whole start-up with control file and arguments. The tests fill the shared Settings record,
 * put an edited sample file on the disk and run the loader. RunLoader gives kReturned when the
 * loader came back and the exit code when it ended the program. Settings outlives a single run, so
 * loops that need a clean record assign a fresh one first.
 */
#include "kit/config/drop_file_loader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kit/config/config_test_util.h"
#include "kit/config/control_file.h"
#include "platform/memory/memory_env.h"

namespace kit {
namespace {

using testing::Settings;

using testing::kReturned;
using testing::RunLoader;
using testing::TestData;
using testing::WithLines;

class LoaderTest : public testing::ConfigTest {};

// The odd cases fix the rule for blanks: a leading one leaves the first name empty, while doubled
// and trailing ones vanish, as in "john  q  public ", which gives "john" and "qpublic".
TEST(SplitNameTest, FirstWordAndTheRestRunTogether) {
  struct NameCase {
    const char* Text;
    const char* First;
    const char* Last;
  };
  constexpr NameCase kCases[] = {
      {"JOHN SMITH", "JOHN", "SMITH"},
      {"JOHN VAN DYKE", "JOHN", "VANDYKE"},
      {"CHER", "CHER", ""},
      {" JOHN SMITH", "", "JOHNSMITH"},
      {"john  q  public ", "john", "qpublic"},
      {"", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Text);
    auto names = SplitName(c.Text);
    EXPECT_EQ(c.First, names.First);
    EXPECT_EQ(c.Last, names.Last);
  }
}

TEST(NumberToTextTest, DigitsOnly) {
  EXPECT_EQ("0", NumberToText(0));
  EXPECT_EQ("1", NumberToText(1));
  EXPECT_EQ("12", NumberToText(12));
  EXPECT_EQ("65535", NumberToText(65535));
}

TEST_F(LoaderTest, CommonStepsAfterTheReader) {
  // JUMPER.DAT takes its names as they stand; the loader upper-cases them.
  env_.disk.Put("JUMPER.DAT", WithLines(TestData("JUMPER.DAT"), {{5, "john"}, {6, "o'neil"}, {8, "1500"}}));
  Settings.Config.DropFileKind = kDrop2am;
  Settings.Caller.NodeNumber = 0;
  ASSERT_EQ(kReturned, RunLoader());
  EXPECT_EQ("JOHN", Settings.Caller.FirstName);
  EXPECT_EQ("O'NEIL", Settings.Caller.LastName);
  EXPECT_EQ(1, Settings.Caller.NodeNumber);
  EXPECT_EQ(999, Settings.Caller.MinutesAllowed);

  env_.disk.Put("JUMPER.DAT", WithLines(TestData("JUMPER.DAT"), {{8, "-5"}}));
  ASSERT_EQ(kReturned, RunLoader());
  EXPECT_EQ(-5, Settings.Caller.MinutesAllowed);  // compared as signed: stays

  // Cut to 16 signed bits, 40000 would be -25536 and 32000 minutes would seem to exceed it. The
  // 32-bit comparison keeps the 32000.
  Settings.Config.MaxMinutes = 40000;  // larger than any 16-bit signed count
  env_.disk.Put("JUMPER.DAT", WithLines(TestData("JUMPER.DAT"), {{8, "32000"}}));
  ASSERT_EQ(kReturned, RunLoader());
  EXPECT_EQ(32000, Settings.Caller.MinutesAllowed);
}

TEST_F(LoaderTest, AKindWithoutAReaderRunsOnlyTheCommonSteps) {
  // 2 is a gap between the known kinds, 0 lies below them and 99 above.
  for (std::uint8_t kind : {std::uint8_t{2}, std::uint8_t{0}, std::uint8_t{99}}) {
    SCOPED_TRACE(kind);
    Settings = DoorSettings{};
    Settings.Config.DropFileKind = kind;
    // No reader touches the rate here, so the 0 expected below can come only from the loader's own
    // reset.
    Settings.Caller.BaudRate = 2400;
    Settings.Caller.FirstName = "mary";
    Settings.Caller.MinutesAllowed = 1200;
    Settings.Caller.NodeNumber = 0;
    ASSERT_EQ(kReturned, RunLoader());
    EXPECT_EQ(0, Settings.Caller.BaudRate);
    EXPECT_EQ("MARY", Settings.Caller.FirstName);
    EXPECT_EQ(999, Settings.Caller.MinutesAllowed);
    EXPECT_EQ(1, Settings.Caller.NodeNumber);
    // A blank first row shows that no start-up error was displayed.
    EXPECT_EQ(std::string(80, ' '), env_.Grid().RowText(1));
  }
}

// What the start-up does: the control file and the command line, then the
// drop file from the directory "/P" names, on a Linux BBS in lower case.
// A local call with no terminal for the local screen would run for the
// whole time limit with nobody at it: it ends at once and names the drop
// file's line that made it local. A terminal, or a remote call, goes on.
TEST_F(LoaderTest, ALocalCallWithoutATerminalEndsAndNamesTheLine) {
  struct Case {
    std::uint8_t Kind;
    const char* File;
    // Each pair is a line number, counted from 1, and the text that replaces that line in the
    // sample.
    std::vector<std::pair<int, std::string>> Edits;
    bool Terminal;
    const char* Because;  // nullptr: the loader returns
  };
  const Case cases[] = {
      {kDropDoorSys, "DOOR.SYS", {{1, "COM0:"}}, false, "DOOR.SYS line 1 (COM0:)"},
      {kDropRbbs, "DORINFO1.DEF", {{5, "LOCAL"}}, false, "DORINFO1.DEF line 5 (LOCAL)"},
      {kDropRbbs, "DORINFO1.DEF", {{4, "COM0"}, {5, "0 BAUD"}}, false, "DORINFO1.DEF line 4 (COM0)"},
      {kDropWwiv, "CHAIN.TXT", {{15, "0"}}, false, "CHAIN.TXT line 15 (0)"},
      {kDropTribbs, "TRIBBS.SYS", {{13, "0"}}, false, "TRIBBS.SYS line 13 (0)"},
      {kDropDoor32, "DOOR32.SYS", {{1, "0"}}, false, "DOOR32.SYS line 1 (0)"},
      {kDropDoorSys, "DOOR.SYS", {{1, "COM0:"}}, true, nullptr},
      {kDropDoorSys, "DOOR.SYS", {}, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.File) + (c.Terminal ? ", a terminal" : ", no terminal"));
    // Each case gets its own environment in place of the fixture's, so files, keys and screen text
    // cannot pass from one case to the next.
    platform::MemoryEnv env;
    platform::ScopedEnv use(env);
    Settings = DoorSettings{};
    env.keys.SetTerminal(c.Terminal);
    env.lines.OpenHandle(5);
    // The DOOR32.SYS sample is stored under another name than the one the door opens.
    std::string data = c.Kind == kDropDoor32 ? "door32/synchronet.sys" : c.File;
    env.disk.Put(c.File, WithLines(TestData(data), c.Edits));
    Settings.Config.DropFileKind = c.Kind;
    // Discards messages left by earlier runs, so that the count of one below belongs to this case.
    platform::TakeEndMessages();
    if (!c.Because) {
      EXPECT_EQ(kReturned, RunLoader());
      continue;
    }
    // This is the exit code DropFileFatal hands to EndProgram.
    EXPECT_EQ(0, RunLoader());
    EXPECT_TRUE(Settings.Caller.LocalMode);
    auto messages = platform::TakeEndMessages();
    ASSERT_EQ(1u, messages.size());
    // Only the beginning is compared, which leaves the wording of the added detail open.
    EXPECT_TRUE(messages[0].starts_with(std::string("vorbos: ERROR: ") + c.Because +
                                        " makes the call local, but the door has no terminal for the local screen"))
        << messages[0];
  }
}

TEST_F(LoaderTest, ControlFileAndLoaderTogether) {
  env_.disk.Put("VORBOS.CTL", "BBSTYPE DOORSYS\nMAXTIME 30\n");
  // The stored path is in lower case with forward slashes, while the door asks for an upper-case
  // directory ending in a backslash, so opening the file also tests that the lookup bridges both
  // differences.
  env_.disk.Put("/home/bbs/node1/door.sys", testing::LfOnly(TestData("DOOR.SYS")));
  int code = platform::RunProgram(
      [] {
        // This has to run before LoadDropFile, which takes the kind, the directory and the minutes
        // limit from what it sets.
        ReadDoorConfig("VORBOS.CTL", Settings);
        LoadDropFile(Settings);
      },
      {"/P/home/bbs/node1", "/N1"});
  ASSERT_EQ(0, code);
  EXPECT_EQ("/HOME/BBS/NODE1\\", Settings.Switches.DropFilePath);
  EXPECT_EQ("JOHN", Settings.Caller.FirstName);
  EXPECT_EQ("SMITH", Settings.Caller.LastName);
  EXPECT_EQ(30, Settings.Caller.MinutesAllowed);
  EXPECT_EQ(2, Settings.Caller.ComPort);
  EXPECT_EQ(19200, Settings.Caller.BaudRate);
  EXPECT_FALSE(Settings.Caller.LocalMode);
  EXPECT_EQ(3, Settings.Caller.GraphicsMode);
  EXPECT_EQ("Opening \"DOOR.SYS\".", env_.Grid().RowText(1).substr(0, 19));
}

}  // namespace
}  // namespace kit
