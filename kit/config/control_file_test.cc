/*
 * Runs the control-file reader on an in-memory disk, screen, keyboard and clock, and checks the
 * settings, the exit code, the screen, the log and the messages kept for stderr. Read takes the
 * contents of a control file and ReadOnly the arguments; both are expected to give -1 when reading
 * runs to its end and 0 when the program ends itself over a bad value or an absent file. Settings
 * is shared by the tests, so those that depend on a known start assign a fresh record first. The
 * functions that split a line are tested at the end without the fixture.
 */
#include "kit/config/control_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kit/config/config_test_util.h"
#include "platform/memory/memory_env.h"
#include "platform/program.h"

namespace kit {
namespace {

using testing::ControlFileTest;
using testing::Settings;

TEST_F(ControlFileTest, AnEmptyFileSetsTheDefaults) {
  // These values differ from the defaults checked below, so the first, empty file proves that
  // Config is reset. The second file then shows that an unknown keyword and blank lines change
  // nothing.
  Settings.Config.MaxMinutes = 5;
  Settings.Config.LocalColor = false;
  Settings.Config.SysopFirstName = "X";
  Settings.Config.DropFileKind = kDropWwiv;
  Settings.Config.LockedBaud = 9;
  Settings.Caller.ComPort = 3;  // the start-up's presets stay
  Settings.Caller.NodeNumber = 4;
  for (const char* contents : {"", "FOO bar baz\r\n\r\n   \r\n"}) {
    SCOPED_TRACE(contents);
    ASSERT_EQ(-1, Read(contents));
    EXPECT_EQ(999, Settings.Config.MaxMinutes);
    EXPECT_TRUE(Settings.Config.LocalColor);
    EXPECT_EQ("TOVAK", Settings.Config.SysopFirstName);
    EXPECT_EQ("MERIDO", Settings.Config.SysopLastName);
    EXPECT_EQ("The Tinwhistle BBS", Settings.Config.BBSName);
    EXPECT_EQ("@PAUSE@", Settings.Config.PauseCode);
    EXPECT_EQ(kDropLocal, Settings.Config.DropFileKind);
    EXPECT_TRUE(Settings.Config.StatusLineOn);
    EXPECT_EQ(0, Settings.Config.LockedBaud);
    EXPECT_EQ(3, Settings.Caller.ComPort);
    EXPECT_EQ(4, Settings.Caller.NodeNumber);
    EXPECT_EQ(7, Settings.Config.StatusFore);
    EXPECT_EQ(1, Settings.Config.StatusBack);
  }
}

// Check is run after Contents has been read. Its lambdas need no capture, because Settings is a
// global.
struct KeywordCase {
  const char* Name;
  std::string Contents;
  std::function<void()> Check;
};

TEST_F(ControlFileTest, EveryKeyword) {
  // Longer than both the 80-character cut of the values and the fields it is stored in.
  const std::string long_text(100, 'n');
  const KeywordCase cases[] = {
      {"rest of the line", "SYSOPFIRST   Mary Ann   \r\nSYSOPLAST van Dyke\r\n",
       [] {
         // The blanks after the keyword and at the end of the line go, while the one inside the
         // name stays.
         EXPECT_EQ("Mary Ann", Settings.Config.SysopFirstName);
         EXPECT_EQ("van Dyke", Settings.Config.SysopLastName);
       }},
      {"bare keyword empties the text", "SYSOPFIRST\r\nBBSNAME\r\nPAUSECODE   \r\n",
       [] {
         // A bare keyword has an empty Rest, and that is assigned like any other text, so the
         // default name is lost rather than kept.
         EXPECT_EQ("", Settings.Config.SysopFirstName);
         EXPECT_EQ("", Settings.Config.BBSName);
         EXPECT_EQ("", Settings.Config.PauseCode);
       }},
      {"a trailing comment is part of the value", "BBSNAME The Rusty Anchor ; our board\r\n",
       [] { EXPECT_EQ("The Rusty Anchor ; our board", Settings.Config.BBSName); }},
      {"texts cut to 80, then to the field", "BBSNAME " + long_text + "\r\nPAUSECODE " + long_text +
                                                 "\r\nSYSOPLAST " + long_text + "\r\n",
       [] {
         // The 100 characters are first cut to 80 by ApplyLine. The fields for BBSName and
         // SysopLastName are shorter and cut again, to 71 and 31; PauseCode holds all 80.
         EXPECT_EQ(71u, Settings.Config.BBSName.size());
         EXPECT_EQ(80u, Settings.Config.PauseCode.size());
         EXPECT_EQ(31u, Settings.Config.SysopLastName.size());
       }},
      {"bbstype lower case", "bbstype doorsys\r\n", [] { EXPECT_EQ(kDropDoorSys, Settings.Config.DropFileKind); }},
      {"bbstype wc30", "BBSTYPE WC30\r\n", [] { EXPECT_EQ(kDropDoorSys, Settings.Config.DropFileKind); }},
      {"bbstype local", "BBSTYPE QUICK\r\nBBSTYPE LOCAL\r\n", [] { EXPECT_EQ(kDropLocal, Settings.Config.DropFileKind); }},
      {"status off and on", "STATUS off\r\n", [] { EXPECT_FALSE(Settings.Config.StatusLineOn); }},
      {"status on", "STATUS OFF\r\nSTATUS on extra\r\n", [] { EXPECT_TRUE(Settings.Config.StatusLineOn); }},
      {"fossil ignores later words", "FOSSIL yes\r\n",
       [] {
         // The effect of FOSSIL does not look at the line, so "yes" has no meaning, and "no" would
         // switch it on just the same.
         EXPECT_TRUE(Settings.Config.UseFossil);
         EXPECT_FALSE(Settings.Config.ExtendedFossil);
       }},
      {"xfossil", "XFOSSIL\r\n",
       [] {
         // XFOSSIL sets both flags, so no separate FOSSIL line is needed.
         EXPECT_TRUE(Settings.Config.UseFossil);
         EXPECT_TRUE(Settings.Config.ExtendedFossil);
       }},
      {"lockbaud", "LOCKBAUD 115200\r\n", [] { EXPECT_EQ(115200, Settings.Config.LockedBaud); }},
      {"port in lower-case hex", "PORT2 2e8 5\r\n",
       [] {
         // The value is turned to upper case and given a "$" before it is converted, so "2e8" is
         // read as $2E8.
         EXPECT_EQ(0x2E8, Settings.Ports[1].Base);
         EXPECT_EQ(5, Settings.Ports[1].Irq);
       }},
      {"port without interrupt", "PORT2 2E8\r\n",
       [] {
         EXPECT_EQ(0x2E8, Settings.Ports[1].Base);
         // The absent third word is converted as an empty text, which gives 0; the interrupt the
         // port had before is not kept.
         EXPECT_EQ(0, Settings.Ports[1].Irq);
       }},
      {"port with a suffix", "PORT2 2E8h 5\r\n",
       [] {
         // The "h" makes the whole word invalid, and the result is 0 rather than the digits before
         // it. The interrupt is a word of its own and is still read.
         EXPECT_EQ(0, Settings.Ports[1].Base);
         EXPECT_EQ(5, Settings.Ports[1].Irq);
       }},
      {"ports one, three and four", "PORT1 3E8 7\r\nPORT3 $2F8 2\r\nPORT4\r\n",
       [] {
         EXPECT_EQ(0x3E8, Settings.Ports[0].Base);
         EXPECT_EQ(7, Settings.Ports[0].Irq);
         EXPECT_EQ(0, Settings.Ports[2].Base);  // "$$2F8"
         EXPECT_EQ(2, Settings.Ports[2].Irq);
         // A bare PORT4 is no way to keep the default: "$" alone is no number, so the address
         // becomes 0, and the interrupt too.
         EXPECT_EQ(0, Settings.Ports[3].Base);
         EXPECT_EQ(0, Settings.Ports[3].Irq);
         EXPECT_EQ(0x2F8, Settings.Ports[1].Base);  // untouched
       }},
      {"statfore keeps 8 bits", "STATFORE 270\r\nSTATBACK 4\r\n",
       [] {
         // 270 does not fit in 8 bits: 270 - 256 = 14.
         EXPECT_EQ(14, Settings.Config.StatusFore);
         EXPECT_EQ(4, Settings.Config.StatusBack);
       }},
      {"maxtime ignores later words", "MAXTIME 60 minutes\r\n", [] { EXPECT_EQ(60, Settings.Config.MaxMinutes); }},
      {"maxtime not a number", "MAXTIME sixty\r\n", [] { EXPECT_EQ(0, Settings.Config.MaxMinutes); }},
      {"maxtime keeps 16 bits", "MAXTIME 70000\r\n", [] { EXPECT_EQ(4464, Settings.Config.MaxMinutes); }},
      {"mono", "MONO\r\n", [] { EXPECT_FALSE(Settings.Config.LocalColor); }},
      {"color after mono", "MONO\r\nCOLOR\r\n", [] { EXPECT_TRUE(Settings.Config.LocalColor); }},
      {"the whole word must match", "MONO\r\nCOLORS\r\nCOLOR1\r\n",
       [] {
         // MONO has switched the colour off. COLORS is unknown and COLOR1 has a flag of its own,
         // so neither switches it on again, as a match on the first letters would.
         EXPECT_FALSE(Settings.Config.LocalColor);
         EXPECT_TRUE(Settings.Config.Color1);
       }},
      {"comport keeps 8 bits", "COMPORT 257\r\n", [] { EXPECT_EQ(1, Settings.Caller.ComPort); }},
      {"pausecode keeps its case", "PAUSECODE  <Press a Key> \r\n",
       [] { EXPECT_EQ("<Press a Key>", Settings.Config.PauseCode); }},
      {"comments in the first and second column", ";SYSOPFIRST X\r\n ;SYSOPFIRST Y\r\n;MONO\r\n",
       [] {
         // Had either comment line been read as a keyword, the name would be X or Y, and MONO
         // would have cleared LocalColor.
         EXPECT_EQ("TOVAK", Settings.Config.SysopFirstName);
         EXPECT_TRUE(Settings.Config.LocalColor);
       }},
      {"no comment in the third column", "  ;SYSOPFIRST X\r\n  ;MONO\r\n",
       [] {
         // From the third column on, the ";" belongs to the keyword, and ";SYSOPFIRST" matches
         // nothing. The settings come out as for a real comment; the difference is the warning,
         // which TheLogSaysWhereTheControlFileIsWrong checks.
         EXPECT_EQ("TOVAK", Settings.Config.SysopFirstName);
         EXPECT_TRUE(Settings.Config.LocalColor);
       }},
      {"a tab is part of a word", "MAXTIME\t60\r\nMONO\t\r\n",
       [] {
         // "MAXTIME", the tab and "60" form one word, so there is neither a known keyword nor a
         // value. The tab behind MONO spoils that match in the same way.
         EXPECT_EQ(999, Settings.Config.MaxMinutes);
         EXPECT_TRUE(Settings.Config.LocalColor);
       }},
      {"leading blanks before the keyword", "   MAXTIME    45   \r\n", [] { EXPECT_EQ(45, Settings.Config.MaxMinutes); }},
      {"lf-only file read line by line", "MAXTIME 60\nMONO\nCOMPORT 2\n",
       [] {
         // With no CR LF in the file, each LF ends a line, so all three keywords take effect.
         EXPECT_EQ(60, Settings.Config.MaxMinutes);
         EXPECT_FALSE(Settings.Config.LocalColor);
         EXPECT_EQ(2, Settings.Caller.ComPort);
       }},
      // In a CR LF file a lone LF does not end the line: 'MAXTIME' gets the
      // one word "60\nMONO", which is no number, and MONO is never seen.
      {"lone lf inside a line of a cr lf file", "COLOR1\r\nMAXTIME 60\nMONO\r\nSTATFORE 3\r\n",
       [] {
         EXPECT_TRUE(Settings.Config.Color1);
         EXPECT_EQ(0, Settings.Config.MaxMinutes);
         EXPECT_TRUE(Settings.Config.LocalColor);
         // Reading picks up again after the next CR LF, so the damage is limited to the one line.
         EXPECT_EQ(3, Settings.Config.StatusFore);
       }},
      {"ctrl-z ends the file", "MAXTIME 60\r\n\x1aMONO\r\n",
       [] {
         // The MONO behind the Ctrl-Z byte is never reached, so LocalColor keeps its default.
         EXPECT_EQ(60, Settings.Config.MaxMinutes);
         EXPECT_TRUE(Settings.Config.LocalColor);
       }},
      {"a long line is cut at 255", std::string(252, ' ') + "MONO\r\nCOMPORT 2\r\n",
       [] {
         // 252 blanks and "MON" make up the 255 characters; the final "O" is lost.
         EXPECT_TRUE(Settings.Config.LocalColor);  // "MON" is no keyword
         EXPECT_EQ(2, Settings.Caller.ComPort);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // ReadDoorConfig resets only Config and Switches. Without this line the ports and the com port
    // set by one case would still be there in the next.
    Settings = DoorSettings{};
    ASSERT_EQ(-1, Read(c.Contents));
    c.Check();
  }
}

TEST_F(ControlFileTest, EveryTypeWord) {
  struct TypeCase {
    const char* Word;
    int Kind;
  };
  // The kinds are written as plain numbers, so renumbering the kDrop constants fails here. WC30
  // and DOORSYS share 11, and the last two words are in lower case to show that case does not
  // matter.
  constexpr TypeCase kTypes[] = {
      {"LOCAL", 1}, {"QUICK", 3},    {"PCB12", 4},    {"WWIV", 5},     {"PCB15", 6},
      {"RBBS", 7},  {"PHOENIX", 8},  {"CALLINFO", 9}, {"PCB14", 10},   {"WC30", 11},
      {"DOORSYS", 11}, {"SPITFIRE", 12}, {"2AM", 13}, {"tribbs", 14}, {"door32", 15},
  };
  for (const auto& t : kTypes) {
    SCOPED_TRACE(t.Word);
    ASSERT_EQ(-1, Read(std::string("BBSTYPE ") + t.Word + "\r\n"));
    EXPECT_EQ(t.Kind, Settings.Config.DropFileKind);
  }
}

TEST_F(ControlFileTest, ABadTypeOrStatusEndsWithInvalidParameter) {
  for (const char* bad : {"BBSTYPE FIDO", "BBSTYPE", "STATUS", "STATUS maybe"}) {
    SCOPED_TRACE(bad);
    Settings = DoorSettings{};
    platform::MemoryEnv env;
    platform::ScopedEnv use(env);
    // The bad line stands between two good ones, so the checks can tell what was applied before it
    // from what was never read.
    env.disk.Put("VORBOS.CTL", std::string("MAXTIME 60\r\n") + bad + "\r\nMONO\r\n");
    bool shut_down = false;
    // The bells rung by each frame a terminal is shown, and whether the
    // line is in it: a terminal draws a frame, then rings its bells.
    std::vector<std::pair<int, bool>> frames;
    // The callback looks at every frame presented, but only those with bells or with the error
    // line are recorded, so other frames do not upset the comparison below.
    env.keys.OnPresent([&] {
      bool shown = env.Grid().RowText(1).starts_with("ERROR:");
      if (env.Grid().Beeps() > 0 || shown) frames.emplace_back(env.Grid().Beeps(), shown);
    });
    int code = platform::RunProgram(
        [&] {
          // Shows that a bad value ends the program in the orderly way, with the exit procedures
          // run.
          platform::AddExitProc([&] { shut_down = true; });
          ReadDoorConfig("VORBOS.CTL", Settings);
          // Reached only if ReadDoorConfig returns, so an exit code of 0 proves that the reader
          // itself ended the program.
          platform::EndProgram(-1);
        },
        {});
    EXPECT_EQ(0, code);
    EXPECT_TRUE(shut_down);
    EXPECT_EQ(60, Settings.Config.MaxMinutes);   // the line before is in force
    EXPECT_TRUE(Settings.Config.LocalColor);     // the rest is not read
    EXPECT_EQ("ERROR: Invalid parameter", env.Grid().RowText(1).substr(0, 24));
    // Column 1 of row 2 is blank: the detail about file and line is left off the screen.
    EXPECT_EQ(' ', env.Grid().At(1, 2).Char);
    EXPECT_EQ(4, env.Grid().Beeps());
    // Two before the line, two after it.
    EXPECT_EQ((std::vector<std::pair<int, bool>>{{2, false}, {4, true}}), frames);
    // Two seconds on the simulated clock; the test itself does not have to wait for them.
    EXPECT_EQ(2000u, env.time.Millis());
  }
}

TEST_F(ControlFileTest, AMissingControlFileNamesTheFirstName) {
  // With "/M2" the message has to name the file with its suffix, VORBOS2.CTL, and not the name the
  // door asked for or the fallback.
  for (auto [args, name] : {std::pair<std::vector<std::string>, std::string>{{}, "VORBOS.CTL"},
                            {{"/M2"}, "VORBOS2.CTL"}}) {
    SCOPED_TRACE(name);
    platform::MemoryEnv env;
    platform::ScopedEnv use(env);
    // Throws away messages left by earlier runs, since the list is compared as a whole below.
    platform::TakeEndMessages();
    EXPECT_EQ(0, ReadOnly(args));
    const std::string line = "ERROR: Configuration file, " + name + ", is missing!";
    EXPECT_EQ(line, env.Grid().RowText(1).substr(0, line.size()));
    // Columns count from 1, so this is the cell just behind the "!". It is blank because the
    // "tried" part goes only to stderr and the log.
    EXPECT_EQ(' ', env.Grid().At(static_cast<int>(line.size()) + 1, 1).Char);
    // The screen goes with the terminal at the end; stderr keeps the line,
    // and says where the door looked.
    EXPECT_EQ(std::vector<std::string>{"vorbos: " + line + " (tried " + name + ": file not found; kestrix.ctl: file not found)"},
              platform::TakeEndMessages());
    EXPECT_EQ(4, env.Grid().Beeps());
    EXPECT_EQ(2000u, env.time.Millis());
  }
}

// What the screen leaves out reaches the log: which file and line, the
// keyword and its value, where the door looked. An unknown keyword is a
// warning there and on stderr, and the door reads on.
TEST_F(ControlFileTest, TheLogSaysWhereTheControlFileIsWrong) {
  // Code is 0 for errors that end the program and -1 for warnings, after which the reading goes on
  // to the end of the file.
  struct Case {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Files;
    int Code;
    std::string Log;  // after the date, time and node
  };
  const Case cases[] = {
      {"a bad STATUS", {{"VORBOS.CTL", "MAXTIME 60\r\n; comment\r\nSTATUS maybe\r\n"}}, 0,
       "start-up error: Invalid parameter (VORBOS.CTL line 3: STATUS maybe; it takes ON or OFF)\n"},
      {"a bare BBSTYPE in the fallback file", {{"kestrix.ctl", "\r\nBBSTYPE\r\n"}}, 0,
       "start-up error: Invalid parameter (kestrix.ctl line 2: BBSTYPE without a value; it takes one of "
       "LOCAL, QUICK, PCB12, WWIV, PCB15, RBBS, PHOENIX, CALLINFO, PCB14, WC30, DOORSYS, SPITFIRE, 2AM, "
       "TRIBBS, DOOR32)\n"},
      {"no control file", {}, 0,
       "start-up error: Configuration file, VORBOS.CTL, is missing! (tried VORBOS.CTL: file not found; "
       "kestrix.ctl: file not found)\n"},
      {"a typo", {{"VORBOS.CTL", "STAUTS off\r\n"}}, -1,
       "warning: VORBOS.CTL line 1: unknown keyword STAUTS (STATUS?), the line has no effect\n"},
      {"a word that is no keyword", {{"VORBOS.CTL", "FOO bar baz\r\n"}}, -1,
       "warning: VORBOS.CTL line 1: unknown keyword FOO, the line has no effect\n"},
      {"a comment too far in", {{"VORBOS.CTL", "  ;SYSOPFIRST X\r\n"}}, -1,
       "warning: VORBOS.CTL line 1: unknown keyword ;SYSOPFIRST (a comment has its \";\" in the first or "
       "second column), the line has no effect\n"},
      {"a tab", {{"VORBOS.CTL", "\r\nmaxtime\t60\r\n"}}, -1,
       "warning: VORBOS.CTL line 2: unknown keyword maxtime^I60 (words are separated by blanks; a tab "
       "is part of a word), the line has no effect\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    platform::MemoryEnv env;
    env.log_file = "vorbos.log";
    platform::ScopedEnv use(env);
    for (const auto& [name, contents] : c.Files) env.disk.Put(name, contents);
    Settings = DoorSettings{};
    // "/N4" sets the node number that stands at the head of the log line.
    EXPECT_EQ(c.Code, ReadOnly({"/N4"}));
    // The whole log is compared, so a second line, or a warning too many, fails the test as well.
    EXPECT_EQ("1996-03-14 21:00:00 node 4 " + c.Log, env.disk.Get("vorbos.log"));
    auto messages = platform::TakeEndMessages();
    ASSERT_EQ(1u, messages.size());
    EXPECT_NE(std::string::npos, messages[0].find(c.Log.substr(c.Log.find(':') + 2, 40))) << messages[0];
  }
  // The tab changed nothing, as any unknown keyword.
  EXPECT_EQ(999, Settings.Config.MaxMinutes);
}

TEST_F(ControlFileTest, AFailedReadEndsWithTheRunTimeError) {
  env_.disk.Put("VORBOS.CTL", "MAXTIME 60\r\n");
  env_.disk.FailFrom(2, platform::kDiskReadError, false);  // the open works, the read fails
  // The exit code is the disk error itself, which sets a failed read apart from an absent file,
  // where the program ends with 0.
  EXPECT_EQ(platform::kDiskReadError, ReadOnly({}));
  // Empties the list, so the message of this run does not turn up in a later test.
  platform::TakeEndMessages();
}

// The control file shipped for a new door directory: a local logon with the
// defaults, every other keyword shown in a comment.
TEST_F(ControlFileTest, TheShippedControlFileIsALocalSetup) {
  // Read from the source tree on the real disk, so the test covers the very file that is shipped.
  auto shipped = testing::ReadHostFile(std::string(VORBOS_SOURCE_DIR) + "/dist/VORBOS.CTL");
  ASSERT_TRUE(shipped.has_value());
  // A preset that survives only while the shipped file has no active COMPORT line.
  Settings.Caller.ComPort = 3;
  ASSERT_EQ(-1, Read(*shipped));
  EXPECT_EQ(kDropLocal, Settings.Config.DropFileKind);
  EXPECT_EQ("TOVAK", Settings.Config.SysopFirstName);
  EXPECT_EQ("MERIDO", Settings.Config.SysopLastName);
  EXPECT_EQ("The Tinwhistle BBS", Settings.Config.BBSName);
  EXPECT_EQ("@PAUSE@", Settings.Config.PauseCode);
  EXPECT_EQ(999, Settings.Config.MaxMinutes);
  EXPECT_TRUE(Settings.Config.StatusLineOn);
  EXPECT_TRUE(Settings.Config.LocalColor);
  EXPECT_FALSE(Settings.Config.Color1);
  EXPECT_FALSE(Settings.Config.UseFossil);
  EXPECT_EQ(0, Settings.Config.LockedBaud);
  EXPECT_EQ(3, Settings.Caller.ComPort);
  EXPECT_EQ(7, Settings.Config.StatusFore);
  EXPECT_EQ(1, Settings.Config.StatusBack);
  std::array<std::uint16_t, 4> bases{};
  for (std::size_t i = 0; i < bases.size(); ++i) bases[i] = Settings.Ports[i].Base;
  // These are the defaults of the four ports, so an active PORT line with another address would
  // show up here.
  EXPECT_EQ((std::array<std::uint16_t, 4>{0x3F8, 0x2F8, 0x3E8, 0x2E8}), bases);
  for (std::string_view keyword : {"SYSOPFIRST", "SYSOPLAST", "BBSNAME", "BBSTYPE", "STATUS", "FOSSIL",
                                   "XFOSSIL", "LOCKBAUD", "PORT1", "PORT4", "STATFORE", "STATBACK",
                                   "MAXTIME", "COLOR", "MONO", "COLOR1", "COMPORT", "PAUSECODE"}) {
    // A plain search of the text, which finds keywords inside comment lines as well; that is where
    // most of them stand in this file.
    EXPECT_NE(std::string::npos, shipped->find(keyword)) << keyword;
  }
}

// These functions work on the text alone, so neither the fixture nor an in-memory environment is
// needed.
TEST(ControlLineTest, WordsAreSeparatedByBlanksOnly) {
  struct LineCase {
    const char* Line;
    int Count;
    const char* Word1;
    const char* Word2;
    const char* Word3;
    const char* Rest;
  };
  // Only CountWords knows about comments: ";comment here" counts 0 words, yet LineWord and
  // LineRest still split it, which is why ApplyLine asks CountWords first. The count stops at 3
  // even with a fourth word in the line. Words come back in upper case, while Rest keeps its case
  // and the two blanks inside "Mary  Ann".
  constexpr LineCase kLines[] = {
      {"", 0, "", "", "", ""},
      {"     ", 0, "", "", "", ""},
      {";comment here", 0, ";COMMENT", "HERE", "", "here"},
      {" ;comment", 0, ";COMMENT", "", "", ""},
      {"  ;comment", 1, ";COMMENT", "", "", ""},
      {"a;b c", 0, "A;B", "C", "", "c"},
      {"port2 2e8 5 more", 3, "PORT2", "2E8", "5", "2e8 5 more"},
      {"  SysopFirst   Mary  Ann   ", 3, "SYSOPFIRST", "MARY", "ANN", "Mary  Ann"},
      {"MAXTIME\t60", 1, "MAXTIME\t60", "", "", ""},
      {"one", 1, "ONE", "", "", ""},
  };
  for (const auto& c : kLines) {
    SCOPED_TRACE(c.Line);
    EXPECT_EQ(c.Count, CountWords(c.Line));
    EXPECT_EQ(c.Word1, LineWord(c.Line, 1));
    EXPECT_EQ(c.Word2, LineWord(c.Line, 2));
    EXPECT_EQ(c.Word3, LineWord(c.Line, 3));
    EXPECT_EQ(c.Rest, LineRest(c.Line));
  }
}

}  // namespace
}  // namespace kit
