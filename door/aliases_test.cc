#include "door/aliases.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "door/alias_test_fixture.h"
#include "door/menu.h"
#include "door/screen.h"
#include "kit/core/door_info.h"
#include "kit/core/status_line.h"
#include "platform/memory/memory_env.h"
#include "platform/program.h"

namespace door {
namespace {

using alias_test::AliasTest;
using alias_test::kAskRow;
using alias_test::kCtrlZ;
using alias_test::kEnter;

TEST_F(AliasTest, FirstCallEverCreatesTheFileAndNoKeepsItEmpty) {
  Type("xn");  // a key that is no answer asks again
  LookUpAlias();
  EXPECT_TRUE(env_.disk.Has("user.dat"));
  EXPECT_EQ("", UserDat());
  EXPECT_EQ("JOHN", Bar.CurrentAlias);
  EXPECT_EQ(kAskRow, Row(15).substr(0, kAskRow.size()));
  EXPECT_EQ(0x0B, Attr(3, 15));  // light cyan
  EXPECT_EQ((std::vector<std::string>{"open user.dat read none", "open user.dat append none"}), files_.Log);
  // The next call finds the file empty and asks again.
  NewCall("JOHN", "SMITH");
  Type("n");
  LookUpAlias();
  EXPECT_TRUE(env_.InputExhausted());
  EXPECT_EQ("JOHN", Bar.CurrentAlias);
  EXPECT_EQ("", UserDat());
}

TEST_F(AliasTest, TheTitleTakesWhatTheCallsStartReadForTheSameCaller) {
  env_.disk.Put("user.dat", "Owl,SMITH,JOHN\r\nEmu,DOE,JANE\r\n");
  auto shared_reads = [&] {
    return std::count(files_.Log.begin(), files_.Log.end(), "open user.dat read shared");
  };
  NewCall("JOHN", "SMITH");
  files_.Log.clear();
  EXPECT_EQ("Owl", StoredAlias());
  LookUpAlias();
  EXPECT_EQ("Owl", Bar.CurrentAlias);
  EXPECT_EQ(1, shared_reads());
  // Taken once: a later look-up reads the file again.
  files_.Log.clear();
  LookUpAlias();
  EXPECT_EQ("Owl", Bar.CurrentAlias);
  EXPECT_EQ(1, shared_reads());
  // A caller without one is still asked, from the one read.
  NewCall("ANN", "LEE");
  files_.Log.clear();
  EXPECT_EQ("", StoredAlias());
  Type("n");
  LookUpAlias();
  EXPECT_EQ("ANN", Bar.CurrentAlias);
  EXPECT_EQ(kAskRow, Row(15).substr(0, kAskRow.size()));
  EXPECT_EQ(1, shared_reads());
  // What was read for another caller is not taken.
  NewCall("JOHN", "SMITH");
  StoredAlias();
  kit::Door.Caller.FirstName = "JANE";
  kit::Door.Caller.LastName = "DOE";
  files_.Log.clear();
  LookUpAlias();
  EXPECT_EQ("Emu", Bar.CurrentAlias);
  EXPECT_EQ(1, shared_reads());
}

TEST_F(AliasTest, ARecordedAliasIsAppendedInOneWriteAndBecomesTheFirstName) {
  const std::string long_alias = "The Night Owl of the Hollow Hill Tavern";  // 39 characters
  struct Case {
    const char* Name;
    std::string Typed;
    std::string Alias;
  };
  const Case cases[] = {
      {"one character gives the full name", "x", "JOHN SMITH"},
      {"none gives the full name", "", "JOHN SMITH"},
      {"two characters are an alias", "Oz", "Oz"},
      {"a long alias is stored whole", long_alias, long_alias},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    env_.disk.Put("user.dat", "Owl,DOE,JANE\r\n");
    NewCall("JOHN", "SMITH");
    files_.Log.clear();
    Type("y" + c.Typed + std::string(kEnter));
    LookUpAlias();
    EXPECT_EQ(c.Alias, Bar.CurrentAlias);
    EXPECT_EQ("Owl,DOE,JANE\r\n" + c.Alias + ",SMITH,JOHN\r\n", UserDat());
    EXPECT_EQ((std::vector<std::string>{"open user.dat read none", "open user.dat read shared",
                                        "look usertemp.dat", "open user.dat append exclusive",
                                        "look usertemp.dat", "write user.dat"}),
              files_.Log);
    EXPECT_EQ(c.Alias.substr(0, 30), kit::Door.Caller.FirstName.str());
    EXPECT_EQ("JOHN", Bar.CallerFirstName.str());
    EXPECT_EQ(std::string(80, ' '), Row(15));  // the question is cleared
  }
  // The status line's next full redraw shows the alias for the first name
  // (the door's title, from column 21, covers the rest).
  kit::Door.Run.StatusRedraw = true;
  kit::Door.Caller.MinutesAllowed = 30;
  kit::Door.Run.StartHour = static_cast<std::uint16_t>(env_.time.Now().Hour);
  kit::UpdateStatusLine();
  EXPECT_EQ(long_alias.substr(0, 20), Row(25).substr(0, 20));
}

// Which alias a look-up settles on, or none (the caller is asked).
TEST_F(AliasTest, LookUpTakesTheLastLineThatEndsInTheCallersNamesExactly) {
  struct Case {
    const char* Name;
    std::string File;
    std::string First, Last;
    std::optional<std::string> Want;
  };
  const std::string long_tail = std::string(250, 'x') + ",SMITH,JOHN";
  const Case cases[] = {
      {"the later of two lines wins", "Owl,SMITH,JOHN\r\nHawk,SMITH,JOHN\r\n", "JOHN", "SMITH", "Hawk"},
      {"AL SMITH is not ALAN SMITHERS", "Owl,SMITHERS,ALAN\r\nFox,SMITH,ALAN\r\n", "AL", "SMITH", std::nullopt},
      {"ALAN SMITHERS is not AL SMITH", "Owl,SMITH,AL\r\nFox,SMITHERS,AL\r\n", "ALAN", "SMITHERS",
       std::nullopt},
      {"each finds their own", "Owl,SMITH,AL\r\nFox,SMITHERS,ALAN\r\n", "ALAN", "SMITHERS", "Fox"},
      {"the alias ends at its first comma", "Smith, Jr,SMITH,JOHN\r\n", "JOHN", "SMITH", "Smith"},
      {"an empty alias field", ",SMITH,JOHN\r\n", "JOHN", "SMITH", ""},
      {"case matters", "Owl,smith,john\r\n", "JOHN", "SMITH", std::nullopt},
      {"a trailing blank is no match", "Owl,SMITH,JOHN \r\n", "JOHN", "SMITH", std::nullopt},
      {"damaged lines are passed over",
       "no commas at all\r\n" + std::string(300, 'z') + "\r\nOwl,SMITH,JOHN\r\n,,\r\n", "JOHN", "SMITH",
       "Owl"},
      {"only 255 characters of a line are read", long_tail + "\r\n", "JOHN", "SMITH", std::nullopt},
      {"a ctrl-z ends the file", "Owl,SMITH,JOHN\r\n" + std::string(kCtrlZ) + "Hawk,SMITH,JOHN\r\n", "JOHN",
       "SMITH", "Owl"},
      {"a file made on linux", "Owl,SMITH,JOHN\nHawk,DOE,JANE\n", "JOHN", "SMITH", "Owl"},
      {"a last line without its end", "Owl,SMITH,JOHN", "JOHN", "SMITH", "Owl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    env_.disk.Put("user.dat", c.File);
    NewCall(c.First, c.Last);
    Type("n");
    LookUpAlias();
    EXPECT_EQ(c.Want.value_or(c.First), Bar.CurrentAlias);
    EXPECT_EQ(!c.Want.has_value(), env_.InputExhausted());  // asked only when none was found
    EXPECT_EQ(c.File, UserDat());
    env_.Line().Purge(true, false);
  }
}

TEST_F(AliasTest, AnAliasAnsweredNoAndThenChangedLivesForThisCallOnly) {
  env_.disk.Put("user.dat", "Fox,DOE,JANE\r\n");
  Type("n");
  LookUpAlias();
  Type("Raven" + std::string(kEnter));
  ChangeAlias();
  EXPECT_EQ("Raven", Bar.CurrentAlias);
  EXPECT_EQ("Fox,DOE,JANE\r\n", UserDat());
}

TEST_F(AliasTest, ALineFeedInTheCallersNameIsStoredAsADot) {
  // A DOS drop file ends no line at an LF alone, so a name can hold one; in
  // the alias file, which a Linux-made file may end at every LF, it would
  // split the caller's record.
  const std::string linux_file = "Fox,DOE,JANE\n";
  env_.disk.Put("user.dat", linux_file);
  NewCall("JO\nHN", "SMI\nTH");
  Type("yOwl" + std::string(kEnter));
  LookUpAlias();
  EXPECT_EQ(linux_file + "Owl,SMI.TH,JO.HN\r\n", UserDat());
  // The next call finds it without asking, and a change rewrites that line.
  NewCall("JO\nHN", "SMI\nTH");
  LookUpAlias();
  EXPECT_TRUE(env_.InputExhausted());
  EXPECT_EQ("Owl", Bar.CurrentAlias);
  Type("Raven" + std::string(kEnter));
  ChangeAlias();
  EXPECT_EQ(linux_file + "Raven,SMI.TH,JO.HN\r\n", UserDat());
}

TEST_F(AliasTest, AnAliasWithACommaIsStoredWholeAndReadBackToTheComma) {
  Type("ySmith, Jr" + std::string(kEnter));
  LookUpAlias();
  EXPECT_EQ("Smith, Jr", Bar.CurrentAlias);
  EXPECT_EQ("Smith, Jr,SMITH,JOHN\r\n", UserDat());
  // Changed in the same call, the whole alias still matches its line.
  Type("Smith, Sr" + std::string(kEnter));
  ChangeAlias();
  EXPECT_EQ("Smith, Sr,SMITH,JOHN\r\n", UserDat());
  NewCall("JOHN", "SMITH");
  LookUpAlias();
  EXPECT_EQ("Smith", Bar.CurrentAlias);
  // And on a later call the part before the comma does.
  Type("Jones" + std::string(kEnter));
  ChangeAlias();
  EXPECT_EQ("Jones,SMITH,JOHN\r\n", UserDat());
}

TEST_F(AliasTest, AnAliasWithASemicolonLeavesTheRestAsAStackedCommand) {
  Type("yOwl;Raven" + std::string(kEnter));
  LookUpAlias();
  EXPECT_EQ("Owl", Bar.CurrentAlias);
  EXPECT_EQ("Owl,SMITH,JOHN\r\n", UserDat());
  EXPECT_EQ("Raven", kit::Door.Run.StackedCommands.str());
  // The next line read is the stacked command, without a key.
  ChangeAlias();
  EXPECT_TRUE(env_.InputExhausted());
  EXPECT_EQ("Raven", Bar.CurrentAlias);
  EXPECT_EQ(" Enter your NEW alias: Raven", Row(16).substr(0, 28));
  EXPECT_EQ("Raven,SMITH,JOHN\r\n", UserDat());
}

TEST_F(AliasTest, TheSameCallerCallingTwiceIsNotAskedTheSecondTime) {
  // Through the whole door, from the local keyboard: logon, title, alias,
  // menu, quit.
  env_.disk.Put("VORBOS.CTL", "BBSTYPE LOCAL\r\n");
  env_.keys.Type("john smith\ryNight Owl" + std::string(kEnter) + " q");
  EXPECT_EQ(0, platform::RunProgram(DoorMain, {}));
  EXPECT_EQ("Night Owl,SMITH,JOHN\r\n", UserDat());
  Bar.CurrentAlias.clear();
  env_.keys.Type("john smith\r q");
  EXPECT_EQ(0, platform::RunProgram(DoorMain, {}));
  EXPECT_TRUE(env_.InputExhausted());
  EXPECT_EQ("Night Owl", Bar.CurrentAlias);
  EXPECT_EQ("Night Owl,SMITH,JOHN\r\n", UserDat());
}

}  // namespace
}  // namespace door
