/*
 * Runs the drop-file loader against an in-memory disk and checks the door record, screen, log and
 * exit code it leaves. Most tests take a sample file, replace a few numbered lines, store it under
 * the name the loader will look for, set DropFileKind and then run the loader. Input and result
 * both pass through the global Settings, so whatever a run depends on has to be set before it, and
 * the table loops reset the record for each case. An exit code of kReturned means that the loader
 * came back to its caller; 0 is the fatal end for a file that cannot be opened.
 */
#include "kit/config/text_drop_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kit/config/config_test_util.h"
#include "kit/config/control_file.h"
#include "kit/config/drop_file_loader.h"
#include "platform/memory/memory_env.h"

namespace kit {
namespace {

using testing::Settings;

using testing::Caller;
using testing::ExpectCaller;
using testing::kReturned;
using testing::LfOnly;
using testing::RunLoader;
using testing::TestData;
using testing::WithLines;

// Tests that use Load and Row share the fixture's env_ for their whole body, so files and screen
// rows from one load are still there at the next. Loops that need a clean disk or screen make
// their own MemoryEnv instead.
class TextDropFileTest : public testing::ConfigTest {
 protected:
  // Stores the file, then runs the loader on it, replacing an earlier file of that name. Settings
  // is not reset here apart from the kind, so a node number, a MaxMinutes or a Color1 set by the
  // test beforehand reaches the reader.
  int Load(std::uint8_t kind, const std::string& name, std::string contents) {
    env_.disk.Put(name, std::move(contents));
    Settings.Config.DropFileKind = kind;
    return RunLoader();
  }
  // Gives a screen row without its trailing blanks. On a blank row find_last_not_of returns npos,
  // and npos + 1 wraps to 0, so the result is an empty string.
  std::string Row(int row) {
    std::string text = env_.Grid().RowText(row);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
};

// One sample file with the record it must give. Want lists first name, last name, security level,
// minutes, COM port, rate, local mode and graphics mode, in that order.
struct FormatCase {
  std::uint8_t Kind;
  const char* File;
  const char* Progress;  // the line before the open, empty for none
  Caller Want;
};

// Whole files as the BBS writes them, with CR LF and with LF line ends.
TEST_F(TextDropFileTest, EachFormatReadsItsWholeFile) {
  // RBBS and QUICK read the same DORINFO1.DEF, yet expect graphics 3 and 4: QUICK turns Color1 on,
  // which adds one. JUMPER.DAT and TRIBBS.SYS expect security level 0.
  const FormatCase cases[] = {
      {kDropRbbs, "DORINFO1.DEF", "", {"JOHN", "SMITH", 100, 45, 2, 19200, false, 3}},
      {kDropQuick, "DORINFO1.DEF", "", {"JOHN", "SMITH", 100, 45, 2, 19200, false, 4}},
      {kDropPhoenix, "INFO.BBS", "Opening file \"info.bbs\"", {"JOHN", "SMITH", 100, 45, 2, 38400, false, 3}},
      {kDropWwiv, "CHAIN.TXT", "Opening file \"Chain.txt\"", {"JOHN", "SMITH", 100, 45, 2, 19200, false, 3}},
      {kDropCallinfo, "CALLINFO.BBS", "Opening file \"Callinfo.bbs\".",
       {"JOHN", "SMITH", 100, 45, 2, 19200, false, 3}},
      {kDropDoorSys, "DOOR.SYS", "Opening \"DOOR.SYS\".", {"JOHN", "SMITH", 100, 45, 2, 19200, false, 3}},
      {kDropSpitfire, "SFDOORS.DAT", "Opening \"SFDOORS.DAT\".", {"JOHN", "SMITH", 100, 45, 2, 19200, false, 3}},
      {kDrop2am, "JUMPER.DAT", "Opening JUMPER.DAT", {"JOHN", "SMITH", 0, 45, 2, 19200, false, 3}},
      {kDropTribbs, "TRIBBS.SYS", "Opening TRIBBS.SYS", {"JOHN", "SMITH", 0, 45, 2, 38400, false, 3}},
  };
  for (const auto& c : cases) {
    // The same expectations hold for both line ends, so a CR left on a line by a reader would show
    // up as a wrong name, number or flag.
    for (bool lf_only : {false, true}) {
      SCOPED_TRACE(std::string(c.File) + (lf_only ? " with LF ends" : " with CR LF ends"));
      // A new environment for each pass keeps the disk and screen of the pass before out of this
      // one; the check of row 1 below depends on that. It is declared before ScopedEnv so that it
      // outlives it.
      platform::MemoryEnv env;
      platform::ScopedEnv use(env);
      Settings = DoorSettings{};
      // 77 is not a level that the table expects, so a reader that left the field alone would
      // fail.
      Settings.Caller.SecurityLevel = 77;  // JUMPER.DAT and TRIBBS.SYS clear it
      std::string contents = TestData(c.File);
      env.disk.Put(c.File, lf_only ? LfOnly(contents) : contents);
      Settings.Config.DropFileKind = c.Kind;
      ASSERT_EQ(kReturned, RunLoader());
      ExpectCaller(c.Want);
      // The progress line is the first thing on the new screen. For a reader that prints none, the
      // trimmed row is empty and matches the empty Progress.
      std::string first_row = env.Grid().RowText(1);
      EXPECT_EQ(c.Progress, first_row.substr(0, first_row.find_last_not_of(' ') + 1));
    }
  }
}

// CHAIN.TXT fills fields of Config as well as the caller's. The sysop's full name arrives split
// into first and last name.
TEST_F(TextDropFileTest, ChainTxtAlsoGivesTheBoardAndTheSysop) {
  ASSERT_EQ(kReturned, Load(kDropWwiv, "CHAIN.TXT", TestData("CHAIN.TXT")));
  EXPECT_EQ("The Rusty Anchor", Settings.Config.BBSName);
  EXPECT_EQ("Tovak", Settings.Config.SysopFirstName);
  EXPECT_EQ("Merido", Settings.Config.SysopLastName);
}

// The locked rate goes to Config, apart from the caller's own rate; LineRulesOfEachFormat shows
// how the two rates of this format interact.
TEST_F(TextDropFileTest, TribbsSysGivesTheNodeAndTheLockedRate) {
  ASSERT_EQ(kReturned, Load(kDropTribbs, "TRIBBS.SYS", TestData("TRIBBS.SYS")));
  EXPECT_EQ(2, Settings.Caller.NodeNumber);
  EXPECT_EQ(38400, Settings.Config.LockedBaud);
}

// The node of the call: from the drop file where it names one, unless the
// command line gives "/N"; 0 still gives 1.
TEST_F(TextDropFileTest, TheNodeFromTheDropFileUnlessTheCommandLineNamesOne) {
  // Edits pairs a line number, counted from 1, with the text that replaces that line. Args is the
  // command line the program is started with.
  struct NodeCase {
    const char* Name;
    std::uint8_t Kind;
    const char* File;
    std::vector<std::pair<int, std::string>> Edits;
    std::vector<std::string> Args;
    int Node;
  };
  // The value " 12 " must give 12 although TextToNumber gives 0 for a trailing blank, so the line
  // has to be trimmed before conversion. "/n0" shows two rules at once: the switch works in lower
  // case, and its 0 still beats the file's 3 before it becomes 1.
  const NodeCase cases[] = {
      {"door.sys line 4", kDropDoorSys, "DOOR.SYS", {{4, "3"}}, {}, 3},
      {"door.sys line 4 with blanks", kDropDoorSys, "DOOR.SYS", {{4, " 12 "}}, {}, 12},
      {"door.sys line 4 zero", kDropDoorSys, "DOOR.SYS", {{4, "0"}}, {}, 1},
      {"door.sys line 4 not a number", kDropDoorSys, "DOOR.SYS", {{4, "N"}}, {}, 1},
      {"door.sys /N wins", kDropDoorSys, "DOOR.SYS", {{4, "3"}}, {"/N7"}, 7},
      {"door.sys /N0 still 1", kDropDoorSys, "DOOR.SYS", {{4, "3"}}, {"/n0"}, 1},
      {"chain.txt without line 32", kDropWwiv, "CHAIN.TXT", {}, {}, 1},
      {"chain.txt line 32", kDropWwiv, "CHAIN.TXT", {{32, "4"}}, {}, 4},
      {"chain.txt /N wins", kDropWwiv, "CHAIN.TXT", {{32, "4"}}, {"/N2"}, 2},
      {"tribbs.sys line 11", kDropTribbs, "TRIBBS.SYS", {{11, "5"}}, {}, 5},
      {"tribbs.sys /N wins", kDropTribbs, "TRIBBS.SYS", {{11, "5"}}, {"/N9"}, 9},
      // The name of the file is the node's: only "/N" can say which.
      {"dorinfo /N names the file", kDropRbbs, "DORINFO6.DEF", {}, {"/N6"}, 6},
      {"sfdoors.dat has no node", kDropSpitfire, "SFDOORS.DAT", {}, {"/N3"}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    platform::MemoryEnv env;
    platform::ScopedEnv use(env);
    Settings = DoorSettings{};
    // There is one DORINFO sample, so DORINFO6.DEF gets the contents of DORINFO1.DEF. It is still
    // stored under c.File, because the loader builds that name from the node.
    std::string fixture = std::string(c.File).starts_with("DORINFO") ? "DORINFO1.DEF" : c.File;
    env.disk.Put(c.File, WithLines(TestData(fixture), c.Edits));
    Settings.Config.DropFileKind = c.Kind;
    // The command line has to be parsed before the load: "/N6" decides which DORINFO file is
    // opened, and "/N7" must already be known when DOOR.SYS offers its own node.
    // EndProgram(kReturned) is reached only if the loader comes back, which tells success from the
    // fatal end with code 0.
    int code = platform::RunProgram(
        [] {
          ParseCommandLine(Settings);
          LoadDropFile(Settings);
          platform::EndProgram(kReturned);
        },
        c.Args);
    ASSERT_EQ(kReturned, code);
    EXPECT_EQ(c.Node, Settings.Caller.NodeNumber);
  }
}

// One sample file with some lines replaced. Check runs after the load and reads the global
// Settings, which is why the lambdas in the table capture nothing.
struct LineCase {
  const char* Name;
  std::uint8_t Kind;
  const char* File;
  std::vector<std::pair<int, std::string>> Edits;
  std::function<void()> Check;
};

TEST_F(TextDropFileTest, LineRulesOfEachFormat) {
  const LineCase cases[] = {
      // DORINFOn.DEF
      {"dorinfo COM0", kDropRbbs, "DORINFO1.DEF", {{4, "COM0"}},
       [] {
         // Port 0 alone makes the call local; the rate of the file is kept at 19200 all the same.
         EXPECT_EQ(0, Settings.Caller.ComPort);
         EXPECT_TRUE(Settings.Caller.LocalMode);
         EXPECT_EQ(19200, Settings.Caller.BaudRate);
       }},
      {"dorinfo COM1 with a colon", kDropRbbs, "DORINFO1.DEF", {{4, "COM1:"}}, [] { EXPECT_EQ(1, Settings.Caller.ComPort); }},
      {"dorinfo LOCAL BAUD", kDropRbbs, "DORINFO1.DEF", {{5, "LOCAL BAUD"}},
       [] {
         EXPECT_EQ(0, Settings.Caller.BaudRate);
         EXPECT_TRUE(Settings.Caller.LocalMode);
       }},
      {"dorinfo 0 BAUD", kDropRbbs, "DORINFO1.DEF", {{5, "0 BAUD,N,8,1"}}, [] { EXPECT_TRUE(Settings.Caller.LocalMode); }},
      {"dorinfo 2400BAUD", kDropRbbs, "DORINFO1.DEF", {{5, "2400BAUD"}},
       [] {
         // The character just before BAUD is dropped as the separating blank. With no blank there,
         // the last digit goes instead: "2400BAUD" leaves "240". The rate is not 0, so the call
         // stays remote.
         EXPECT_EQ(240, Settings.Caller.BaudRate);
         EXPECT_FALSE(Settings.Caller.LocalMode);
       }},
      {"dorinfo lower-case baud", kDropRbbs, "DORINFO1.DEF", {{5, "38400 baud"}},
       [] { EXPECT_EQ(38400, Settings.Caller.BaudRate); }},
      {"dorinfo leading blank", kDropRbbs, "DORINFO1.DEF", {{5, " 2400 BAUD"}}, [] { EXPECT_EQ(2400, Settings.Caller.BaudRate); }},
      {"dorinfo rate without BAUD", kDropRbbs, "DORINFO1.DEF", {{5, "19200"}},
       [] {
         EXPECT_EQ(19200, Settings.Caller.BaudRate);
         EXPECT_FALSE(Settings.Caller.LocalMode);
       }},
      {"dorinfo rate without BAUD, then the line settings", kDropRbbs, "DORINFO1.DEF", {{5, " 57600,N,8,1"}},
       [] {
         // The rate ends at the comma. Converted as a whole, the line would give 0 and make a
         // remote call local.
         EXPECT_EQ(57600, Settings.Caller.BaudRate);
         EXPECT_FALSE(Settings.Caller.LocalMode);
       }},
      {"dorinfo LOCAL without BAUD", kDropRbbs, "DORINFO1.DEF", {{5, "LOCAL"}},
       [] {
         EXPECT_EQ(0, Settings.Caller.BaudRate);
         EXPECT_TRUE(Settings.Caller.LocalMode);
       }},
      {"dorinfo 0 without BAUD", kDropRbbs, "DORINFO1.DEF", {{5, "0"}}, [] { EXPECT_TRUE(Settings.Caller.LocalMode); }},
      {"dorinfo 0 BAUD alone", kDropRbbs, "DORINFO1.DEF", {{5, "0 BAUD"}}, [] { EXPECT_TRUE(Settings.Caller.LocalMode); }},
      {"dorinfo an empty rate line", kDropRbbs, "DORINFO1.DEF", {{5, ""}}, [] { EXPECT_TRUE(Settings.Caller.LocalMode); }},
      {"dorinfo a word before BAUD", kDropRbbs, "DORINFO1.DEF", {{5, "FAST BAUD"}},
       [] {
         // A word that is not a number converts to 0, and rate 0 means local, so "FAST BAUD" ends
         // up like "LOCAL BAUD".
         EXPECT_EQ(0, Settings.Caller.BaudRate);
         EXPECT_TRUE(Settings.Caller.LocalMode);
       }},
      {"dorinfo graphics 1 under RBBS", kDropRbbs, "DORINFO1.DEF", {{10, "1"}}, [] { EXPECT_EQ(2, Settings.Caller.GraphicsMode); }},
      {"dorinfo graphics 1 under QUICK", kDropQuick, "DORINFO1.DEF", {{10, "1"}},
       [] {
         // The mode is the file's number plus one, and one more when Color1 is on: 1 gives 2 under
         // RBBS and 3 under QUICK. The sum is kept in 8 bits, so in the later case 2147483647
         // leaves 255, and 255 + 2 = 257 wraps to 1.
         EXPECT_EQ(3, Settings.Caller.GraphicsMode);
         EXPECT_TRUE(Settings.Config.Color1);
       }},
      {"dorinfo graphics 0 and 2 with blanks", kDropRbbs, "DORINFO1.DEF", {{10, " 2 "}, {11, " 20 "}, {12, "  30 "}},
       [] {
         EXPECT_EQ(3, Settings.Caller.GraphicsMode);
         EXPECT_EQ(20, Settings.Caller.SecurityLevel);
         EXPECT_EQ(30, Settings.Caller.MinutesAllowed);
       }},
      {"dorinfo graphics counted in 8 bits", kDropQuick, "DORINFO1.DEF", {{10, "2147483647"}},
       [] { EXPECT_EQ(1, Settings.Caller.GraphicsMode); }},
      {"dorinfo names cut to 30", kDropRbbs, "DORINFO1.DEF", {{7, std::string(35, 'j')}, {8, "o'neil"}},
       [] {
         EXPECT_EQ(std::string(30, 'J'), Settings.Caller.FirstName);
         EXPECT_EQ("O'NEIL", Settings.Caller.LastName);
       }},
      // INFO.BBS
      {"info.bbs flags", kDropPhoenix, "INFO.BBS", {{5, "true"}, {8, "true"}},
       [] {
         EXPECT_TRUE(Settings.Caller.LocalMode);        // upper-cased
         EXPECT_EQ(1, Settings.Caller.GraphicsMode);    // exact
       }},
      {"info.bbs a number with more", kDropPhoenix, "INFO.BBS", {{2, "2400 N81"}, {3, "257"}},
       [] {
         // Here the whole line is converted, so the text after the number makes it 0, unlike the
         // DORINFO rate, which stops at a comma.
         EXPECT_EQ(0, Settings.Caller.BaudRate);
         EXPECT_EQ(1, Settings.Caller.ComPort);  // the low 8 bits
       }},
      {"info.bbs name rule", kDropPhoenix, "INFO.BBS", {{1, "John van Dyke"}},
       [] {
         // The first blank ends the first name. Blanks in the rest are removed, so "van Dyke"
         // becomes VANDYKE.
         EXPECT_EQ("JOHN", Settings.Caller.FirstName);
         EXPECT_EQ("VANDYKE", Settings.Caller.LastName);
       }},
      // CHAIN.TXT
      {"chain.txt flags", kDropWwiv, "CHAIN.TXT", {{14, "0"}, {15, "0"}},
       [] {
         // Both lines are tested for "0". A missing line is not "0", so it gives the opposite,
         // graphics 3 and a remote call, as MissingLinesReadAsEmpty checks.
         EXPECT_EQ(1, Settings.Caller.GraphicsMode);
         EXPECT_TRUE(Settings.Caller.LocalMode);
       }},
      // CALLINFO.BBS
      {"callinfo case of its words", kDropCallinfo, "CALLINFO.BBS", {{6, "color"}, {28, "remote"}},
       [] {
         EXPECT_EQ(3, Settings.Caller.GraphicsMode);
         EXPECT_FALSE(Settings.Caller.LocalMode);
       }},
      {"callinfo mono and local", kDropCallinfo, "CALLINFO.BBS", {{6, "MONO"}, {28, "LOCAL"}, {29, "COM"}},
       [] {
         // "COM" without a digit gives port 0.
         EXPECT_EQ(1, Settings.Caller.GraphicsMode);
         EXPECT_TRUE(Settings.Caller.LocalMode);
         EXPECT_EQ(0, Settings.Caller.ComPort);
       }},
      // DOOR.SYS
      {"door.sys COM10:", kDropDoorSys, "DOOR.SYS", {{1, "COM10:"}},
       [] {
         // A two-digit port is neither read as 10 nor cut to 1. It gives 0, which makes the call
         // local, just as "COM0:" does.
         EXPECT_EQ(0, Settings.Caller.ComPort);
         EXPECT_TRUE(Settings.Caller.LocalMode);
       }},
      {"door.sys COM0:", kDropDoorSys, "DOOR.SYS", {{1, "COM0:"}}, [] { EXPECT_TRUE(Settings.Caller.LocalMode); }},
      {"door.sys COM4 without a colon", kDropDoorSys, "DOOR.SYS", {{1, "COM4"}},
       [] {
         EXPECT_EQ(4, Settings.Caller.ComPort);
         EXPECT_FALSE(Settings.Caller.LocalMode);
       }},
      {"door.sys gr in lower case", kDropDoorSys, "DOOR.SYS", {{20, "gr"}}, [] { EXPECT_EQ(1, Settings.Caller.GraphicsMode); }},
      {"door.sys RIP", kDropDoorSys, "DOOR.SYS", {{20, "RIP"}}, [] { EXPECT_EQ(5, Settings.Caller.GraphicsMode); }},
      {"door.sys name upper-cased and split", kDropDoorSys, "DOOR.SYS", {{10, "mary ann lee"}},
       [] {
         EXPECT_EQ("MARY", Settings.Caller.FirstName);
         EXPECT_EQ("ANNLEE", Settings.Caller.LastName);
       }},
      // SFDOORS.DAT
      {"sfdoors local by rate", kDropSpitfire, "SFDOORS.DAT", {{5, "0"}, {6, "1"}},
       [] {
         // Either a rate of 0 or a port of 0 is enough for a local call. Here the rate decides,
         // and the port keeps its 1.
         EXPECT_TRUE(Settings.Caller.LocalMode);
         EXPECT_EQ(1, Settings.Caller.ComPort);
       }},
      {"sfdoors local by port", kDropSpitfire, "SFDOORS.DAT", {{6, "0"}}, [] { EXPECT_TRUE(Settings.Caller.LocalMode); }},
      {"sfdoors port 257", kDropSpitfire, "SFDOORS.DAT", {{6, "257"}, {10, "true"}},
       [] {
         // 257 is 256 + 1, so its low 8 bits leave port 1 and the call is remote. The graphics
         // flag accepts lower-case "true", which INFO.BBS does not.
         EXPECT_EQ(1, Settings.Caller.ComPort);
         EXPECT_FALSE(Settings.Caller.LocalMode);
         EXPECT_EQ(3, Settings.Caller.GraphicsMode);
       }},
      // JUMPER.DAT
      {"jumper TRUE FALSE", kDrop2am, "JUMPER.DAT", {{15, "TRUE"}, {16, "FALSE"}}, [] { EXPECT_EQ(2, Settings.Caller.GraphicsMode); }},
      {"jumper FALSE FALSE", kDrop2am, "JUMPER.DAT", {{15, "FALSE"}, {16, "FALSE"}}, [] { EXPECT_EQ(1, Settings.Caller.GraphicsMode); }},
      {"jumper FALSE TRUE", kDrop2am, "JUMPER.DAT", {{15, "FALSE"}, {16, "TRUE"}}, [] { EXPECT_EQ(3, Settings.Caller.GraphicsMode); }},
      {"jumper flags are exact", kDrop2am, "JUMPER.DAT", {{15, "TRUE"}, {16, "false"}}, [] { EXPECT_EQ(1, Settings.Caller.GraphicsMode); }},
      {"jumper port 0", kDrop2am, "JUMPER.DAT", {{9, "0"}}, [] { EXPECT_TRUE(Settings.Caller.LocalMode); }},
      {"jumper rate 0", kDrop2am, "JUMPER.DAT", {{10, "0"}}, [] { EXPECT_TRUE(Settings.Caller.LocalMode); }},
      // TRIBBS.SYS
      {"tribbs the two rates", kDropTribbs, "TRIBBS.SYS", {{12, "1"}, {13, "2400"}, {14, "19200"}},
       [] {
         EXPECT_EQ(19200, Settings.Caller.BaudRate);
         EXPECT_EQ(19200, Settings.Config.LockedBaud);
         EXPECT_FALSE(Settings.Caller.LocalMode);
         EXPECT_EQ(1, Settings.Caller.ComPort);
       }},
      {"tribbs caller rate 0 is local", kDropTribbs, "TRIBBS.SYS", {{12, "1"}, {13, "0"}, {14, "19200"}},
       [] {
         EXPECT_EQ(19200, Settings.Caller.BaudRate);
         EXPECT_TRUE(Settings.Caller.LocalMode);
       }},
      {"tribbs node 0 becomes 1", kDropTribbs, "TRIBBS.SYS", {{11, "0"}, {6, "y"}},
       [] {
         EXPECT_EQ(1, Settings.Caller.NodeNumber);
         EXPECT_EQ(1, Settings.Caller.GraphicsMode);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    platform::MemoryEnv env;
    platform::ScopedEnv use(env);
    Settings = DoorSettings{};
    env.disk.Put(c.File, WithLines(TestData(c.File), c.Edits));
    Settings.Config.DropFileKind = c.Kind;
    // A failed ASSERT leaves the whole test, so the cases after it do not run. A failed EXPECT
    // inside Check lets the loop go on, and the trace names the case.
    ASSERT_EQ(kReturned, RunLoader());
    c.Check();
  }
}

// As a Linux BBS of today writes it: LF line ends, the rate alone on
// line 5 and the user name as both first and last name.
TEST_F(TextDropFileTest, ADorinfoFromALinuxBbsIsARemoteCall) {
  ASSERT_EQ(kReturned, Load(kDropRbbs, "DORINFO1.DEF", TestData("dorinfo/enigma.def")));
  ExpectCaller({"BOBB", "BOBB", 10, 120, 1, 57600, false, 2});
}

TEST_F(TextDropFileTest, DorinfoNameFollowsTheNode) {
  // Set before the load because the file name is made from it: node 12 opens DORINFO12.DEF. The
  // file names no node itself, so the 12 must still be there afterwards.
  Settings.Caller.NodeNumber = 12;
  ASSERT_EQ(kReturned, Load(kDropRbbs, "DORINFO12.DEF", TestData("DORINFO1.DEF")));
  EXPECT_EQ("JOHN", Settings.Caller.FirstName);
  EXPECT_EQ(12, Settings.Caller.NodeNumber);
}

// Color1 set beforehand has the same effect under RBBS as the QUICK kind has: 1 from the file,
// plus one, plus one for Color1, gives 3.
TEST_F(TextDropFileTest, AColorOneControlLineRaisesDorinfoGraphics) {
  Settings.Config.Color1 = true;
  ASSERT_EQ(kReturned, Load(kDropRbbs, "DORINFO1.DEF", WithLines(TestData("DORINFO1.DEF"), {{10, "1"}})));
  EXPECT_EQ(3, Settings.Caller.GraphicsMode);
}

// The seconds are divided by 60 and rounded down, then capped by MaxMinutes: 6734.67 gives 112, 59
// gives 0, and 100000 gives 1666, cut to 999.
TEST_F(TextDropFileTest, ChainTxtSecondsWithOrWithoutAFraction) {
  struct SecondsCase {
    const char* Line;
    std::uint16_t MaxMinutes;
    int Want;
  };
  // 70000 seconds make 1166 minutes; kept in 16 bits they would be 4464 seconds, or 74 minutes.
  // The row with MaxMinutes 65535 shows a second limit: 1666666 minutes stop at 32767 although the
  // cap would allow more.
  constexpr SecondsCase kCases[] = {
      {"   6734.67", 999, 112},  // WWIV 4
      {"5400", 999, 90},        // whole seconds, as most BBSes write them
      {"120", 999, 2},
      {"  3600.00", 999, 60},
      {"3600.", 999, 60},
      {"59", 999, 0},
      {"70000", 2000, 1166},    // no 16-bit cut of the seconds
      {"100000", 999, 999},     // the loader's cap
      {"99999999", 65535, 32767},
      {"-60", 999, 0},
      {"12.3x", 999, 0},
      {"5400 ", 999, 0},        // a trailing blank, as with every number
      {"", 999, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Line);
    // The reset must come before MaxMinutes is set, or it would wipe the cap of this case.
    Settings = DoorSettings{};
    Settings.Config.MaxMinutes = c.MaxMinutes;
    ASSERT_EQ(kReturned, Load(kDropWwiv, "CHAIN.TXT", WithLines(TestData("CHAIN.TXT"), {{16, c.Line}})));
    EXPECT_EQ(c.Want, Settings.Caller.MinutesAllowed);
  }
}

TEST_F(TextDropFileTest, MissingLinesReadAsEmpty) {
  // Ten lines end with the caller's name, so name, port and rate are read, while security level,
  // minutes and graphics come from empty lines: 0, 0 and 1.
  ASSERT_EQ(kReturned, Load(kDropDoorSys, "DOOR.SYS", testing::FirstLines(TestData("DOOR.SYS"), 10)));
  ExpectCaller({"JOHN", "SMITH", 0, 0, 2, 19200, false, 1});

  ASSERT_EQ(kReturned, Load(kDropCallinfo, "CALLINFO.BBS", testing::FirstLines(TestData("CALLINFO.BBS"), 27)));
  ExpectCaller({"JOHN", "SMITH", 100, 45, 0, 0, true, 3});  // no line 28: local

  // The record still holds the caller of the load before. The empty name, the zeros and the remote
  // call show that missing lines overwrite old values and do not leave them standing.
  ASSERT_EQ(kReturned, Load(kDropWwiv, "CHAIN.TXT", "1\r\n"));
  ExpectCaller({"", "", 0, 0, 0, 0, false, 3});  // no line 14 or 15: ANSI and remote
}

TEST_F(TextDropFileTest, ADropFilePathIsPutInFront) {
  env_.disk.Put("C:\\WC\\DOOR.SYS", TestData("DOOR.SYS"));
  // The path brings its own closing backslash, so path and file name joined give exactly the name
  // stored above.
  Settings.Switches.DropFilePath = "C:\\WC\\";
  Settings.Config.DropFileKind = kDropDoorSys;
  ASSERT_EQ(kReturned, RunLoader());
  EXPECT_EQ("JOHN", Settings.Caller.FirstName);

  env_.disk.Put("DOOR.SYS", TestData("DOOR.SYS"));  // in the current directory: not looked at
  // Now the file exists only in the current directory, and the load must fail, not fall back to
  // it. The log is expected to say "path not found" here, where a missing file in the door
  // directory gives "file not found".
  env_.disk.Erase("C:\\WC\\DOOR.SYS");
  env_.log_file = "vorbos.log";
  Settings.Caller.FirstName.clear();
  Settings.Caller.LastName.clear();
  EXPECT_EQ(0, RunLoader());
  // Rows 2 and 3, because both loads write to the same screen and row 1 still shows the progress
  // line of the first.
  EXPECT_EQ("Opening \"DOOR.SYS\".", Row(2));
  EXPECT_EQ("ERROR: Cannot load DOOR.SYS", Row(3));
  // The log says where the door looked.
  EXPECT_EQ("1996-03-14 21:00:00 node 1 start-up error: Cannot load DOOR.SYS (looked in C:\\WC\\ "
            "for DOOR.SYS in any letter case: path not found)\n",
            env_.disk.Get("vorbos.log"));
}

// What a reader shows when its file is missing. Message leaves out the "ERROR: " that the screen
// puts in front, because the log uses the same text without it.
struct MissingCase {
  std::uint8_t Kind;
  const char* Progress;
  const char* Message;
};

TEST_F(TextDropFileTest, AMissingFileEndsWithTheReadersMessage) {
  // The table also covers the PCBoard kinds and DOOR32, which EachFormatReadsItsWholeFile leaves
  // out.
  constexpr MissingCase kCases[] = {
      {kDropQuick, "", "Can't open DORINFO2.DEF"},
      {kDropRbbs, "", "Can't open DORINFO2.DEF"},
      {kDropPcb12, "", "Can't read system file PCBOARD.SYS"},
      {kDropWwiv, "Opening file \"Chain.txt\"", "Error in opening \"Chain.txt\""},
      {kDropPcb15, "", "... Unable to open pcboard.sys file..."},
      {kDropPhoenix, "Opening file \"info.bbs\"", "Error in opening \"info.bbs\""},
      {kDropCallinfo, "Opening file \"Callinfo.bbs\".", "Error in opening \"Callinfo.bbs\""},
      {kDropPcb14, "", "... Unable to open pcboard.sys file..."},
      {kDropDoorSys, "Opening \"DOOR.SYS\".", "Cannot load DOOR.SYS"},
      {kDropSpitfire, "Opening \"SFDOORS.DAT\".", "Cannot load SFDOORS.DAT"},
      {kDrop2am, "Opening JUMPER.DAT", "Cannot open JUMPER.DAT"},
      {kDropTribbs, "Opening TRIBBS.SYS", "Cannot open TRIBBS.SYS"},
      {kDropDoor32, "Opening \"DOOR32.SYS\".", "Cannot load DOOR32.SYS"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Message);
    platform::MemoryEnv env;
    env.log_file = "vorbos.log";
    platform::ScopedEnv use(env);
    Settings = DoorSettings{};
    // Node 2 shows up twice: in the name DORINFO2.DEF and in the "node 2" of the log line.
    Settings.Caller.NodeNumber = 2;
    Settings.Config.DropFileKind = c.Kind;
    bool shut_down = false;
    int code = platform::RunProgram(
        [&] {
          // Registered inside the running program, so the flag is set only if the fatal end still
          // runs the exit procedures.
          platform::AddExitProc([&] { shut_down = true; });
          LoadDropFile(Settings);
        },
        {});
    EXPECT_EQ(0, code);
    EXPECT_TRUE(shut_down);
    std::vector<std::string> rows;
    for (int row = 1; row <= 3; ++row) {
      std::string text = env.Grid().RowText(row);
      rows.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
    }
    std::vector<std::string> want;
    // The error is on row 2 after a progress line and on row 1 without one. Filling up to three
    // rows also checks that nothing is printed below it: kDropQuick expects its error and two
    // empty rows.
    if (*c.Progress) want.push_back(c.Progress);
    want.push_back(std::string("ERROR: ") + c.Message);
    while (want.size() < 3) want.push_back("");
    EXPECT_EQ(want, rows);
    EXPECT_EQ(4, env.Grid().Beeps());
    // The clock belongs to this case's own environment, so 2000 ms is the full pause of one fatal
    // end.
    EXPECT_EQ(2000u, env.time.Millis());
    std::string log = env.disk.Get("vorbos.log");
    // Only the start and the end of the log line are compared, because the file name between them
    // differs by kind and is not in the table.
    EXPECT_TRUE(log.starts_with(std::string("1996-03-14 21:00:00 node 2 start-up error: ") + c.Message +
                                " (looked in the door directory for "))
        << log;
    EXPECT_TRUE(log.ends_with(" in any letter case: file not found)\n")) << log;
  }
}

// The file exists, so this is not the missing-file end: a disk error while the loader works ends
// the program with the error's own code instead of 0.
TEST_F(TextDropFileTest, AFailedReadEndsWithTheRunTimeError) {
  env_.disk.Put("DOOR.SYS", TestData("DOOR.SYS"));
  env_.disk.FailFrom(2, platform::kDiskReadError, false);
  Settings.Config.DropFileKind = kDropDoorSys;
  EXPECT_EQ(platform::kDiskReadError, RunLoader());
  platform::TakeEndMessages();
}

}  // namespace
}  // namespace kit
