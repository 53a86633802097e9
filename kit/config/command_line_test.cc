/*
 * Feeds argument lists to the door's start-up code and checks what comes out, mostly in the shared
 * Settings record. The ControlFileTest cases reach ReadDoorConfig through Read, which first writes
 * VORBOS.CTL, or ReadOnly, which leaves the disk alone. The fixture clears Settings only before a
 * test, so successive reads within one test work on the same record. The last two tests are tables
 * that read no control file.
 */
#include "kit/config/control_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kit/config/config_test_util.h"
#include "platform/memory/memory_env.h"
#include "platform/program.h"

// The command line's switches, and how they meet the control file.
namespace kit {
namespace {

using testing::ControlFileTest;
using testing::Settings;

TEST_F(ControlFileTest, TheControlFileWinsOverPortAndRateSwitches) {
  ASSERT_EQ(-1, Read("COMPORT 1\r\nLOCKBAUD 38400\r\n", {"/C2", "/B19200"}));
  EXPECT_EQ(1, Settings.Caller.ComPort);
  EXPECT_EQ(38400, Settings.Config.LockedBaud);
  // An empty control file leaves both switches standing, here in lower case.
  ASSERT_EQ(-1, Read("", {"/c2", "/b19200"}));
  EXPECT_EQ(2, Settings.Caller.ComPort);
  EXPECT_EQ(19200, Settings.Config.LockedBaud);
}

TEST_F(ControlFileTest, LocalSwitchWinsOverBbsType) {
  ASSERT_EQ(-1, Read("BBSTYPE DOORSYS\r\n", {"/L"}));
  EXPECT_EQ(kDropLocal, Settings.Config.DropFileKind);
  ASSERT_EQ(-1, Read("BBSTYPE DOORSYS\r\n", {}));
  EXPECT_EQ(kDropDoorSys, Settings.Config.DropFileKind);  // "/L" does not outlive its run
}

TEST_F(ControlFileTest, TheSuffixSwitchAndTheFallback) {
  env_.disk.Put("VORBOS.CTL", "MAXTIME 1\r\n");
  env_.disk.Put("VORBOS2.CTL", "MAXTIME 2\r\n");
  env_.disk.Put("kestrix.ctl", "MAXTIME 3\r\n");
  env_.disk.Put("VORBOS12.CTL", "MAXTIME 12\r\n");
  ASSERT_EQ(-1, ReadOnly({"/M2"}));
  EXPECT_EQ(2, Settings.Config.MaxMinutes);
  ASSERT_EQ(-1, ReadOnly({"/m12345"}));  // cut to two characters
  EXPECT_EQ(12, Settings.Config.MaxMinutes);
  // With its suffixed file gone, "/M2" falls back to kestrix.ctl (3), not to VORBOS.CTL, which is
  // still on the disk and would give 1.
  env_.disk.Erase("VORBOS2.CTL");
  ASSERT_EQ(-1, ReadOnly({"/M2"}));
  EXPECT_EQ(3, Settings.Config.MaxMinutes);
  env_.disk.Erase("VORBOS.CTL");
  ASSERT_EQ(-1, ReadOnly({}));
  EXPECT_EQ(3, Settings.Config.MaxMinutes);
}

TEST_F(ControlFileTest, EverySwitch) {
  // "/X9", a bare "/" and "N7" without its slash are passed over, so the node stays 3. The path
  // comes out in upper case with a closing backslash.
  ASSERT_EQ(-1, Read("", {"/N3", "/R", "/V", "/W", "/E", "/X9", "/", "N7", "/pc:\\wc"}));
  EXPECT_EQ(3, Settings.Caller.NodeNumber);
  EXPECT_EQ(4, Settings.Config.RipSwitch);
  EXPECT_TRUE(Settings.Config.LocalScreenOff);
  EXPECT_TRUE(Settings.Config.UseMultiplexIdle);
  EXPECT_EQ("C:\\WC\\", Settings.Switches.DropFilePath);

  // Fresh settings, so the flags set by "/V" and "/W" above cannot carry over into the false
  // checks below.
  Settings = DoorSettings{};
  // 300 keeps its low 8 bits: 300 - 256 = 44. "/P" without a path still gets the closing
  // backslash.
  ASSERT_EQ(-1, Read("", {"/N2", "/n300", "/P"}));  // the later one wins; 8 bits
  EXPECT_EQ(44, Settings.Caller.NodeNumber);
  EXPECT_EQ("\\", Settings.Switches.DropFilePath);
  EXPECT_FALSE(Settings.Config.LocalScreenOff);
  EXPECT_FALSE(Settings.Config.UseMultiplexIdle);

  // A path that already ends in a backslash gets no second one.
  ASSERT_EQ(-1, Read("", {"/PC:\\BBS\\"}));
  EXPECT_EQ("C:\\BBS\\", Settings.Switches.DropFilePath);
  ASSERT_EQ(-1, Read("", {"/P/home/bbs/node1"}));  // upper-cased like any switch
  EXPECT_EQ("/HOME/BBS/NODE1\\", Settings.Switches.DropFilePath);
  // Without "/P" the path is empty again, though the run before set one in this same record.
  ASSERT_EQ(-1, Read("", {}));
  EXPECT_EQ("", Settings.Switches.DropFilePath);
}

// What main refuses before the door starts; the door's own parse above
// passes over an unknown letter, as it always has.
TEST(UnknownArgumentTest, OptionsAndSwitchesTheDoorDoesNotKnow) {
  struct ArgumentCase {
    std::vector<std::string> Args;
    // The refused argument exactly as typed, or nullopt when the whole list is accepted.
    std::optional<std::string> Refused;
  };
  const ArgumentCase cases[] = {
      {{}, std::nullopt},
      {{"/B38400", "/c2", "/E", "/L", "/M2", "/N3", "/P/bbs", "/r", "/V", "/W"}, std::nullopt},
      {{"3"}, std::nullopt},           // the local logon's node
      {{"/", "-", "node1"}, std::nullopt},  // no switch at all
      {{"--bogus"}, "--bogus"},
      {{"/N2", "-V"}, "-V"},
      {{"-5"}, "-5"},
      {{"--follow"}, "--follow"},  // only with --watch, which comes first
      {{"/N2", "/X9", "--bogus"}, "/X9"},  // the first one is named
      {{"/?"}, "/?"},
      {{"/h"}, "/h"},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& arg : c.Args) trace += arg + " ";
    SCOPED_TRACE(trace);
    EXPECT_EQ(c.Refused, UnknownArgument(c.Args));
  }
}

TEST(AddNameSuffixTest, PutsTheSuffixBeforeTheExtension) {
  platform::MemoryEnv env;
  platform::ScopedEnv use(env);
  struct SuffixCase {
    std::vector<std::string> Args;
    const char* Name;
    const char* Want;
  };
  // Base names are cut to 8 characters and extensions to 3, even without a suffix. The cases after
  // "/MAB" also show that a suffix does not last into the next parse.
  const SuffixCase cases[] = {
      {{}, "VORBOS.CTL", "VORBOS.CTL"},
      {{"/M2"}, "VORBOS.CTL", "VORBOS2.CTL"},
      {{"/M2"}, "C:\\DOORS\\VORBOS.CTL", "C:\\DOORS\\VORBOS2.CTL"},
      {{"/M2"}, "/opt/door/vorbos.ctl", "/opt/door/vorbos2.ctl"},
      {{"/MAB"}, "NOEXT", "NOEXTAB"},
      {{}, "LONGFILENAME.CONF", "LONGFILE.CON"},
      {{}, "A:B.TXT", "A:B.TXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string name = c.Name;
    platform::RunProgram(
        [&] {
          ParseCommandLine(Settings);
          AddNameSuffix(Settings, name);
        },
        c.Args);
    EXPECT_EQ(c.Want, name);
  }
}

}  // namespace
}  // namespace kit
