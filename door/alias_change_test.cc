// Changing an alias: the rewrite of the alias file in place, what it keeps
// byte for byte, and what a failure or a crash at each step leaves.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "door/alias_test_fixture.h"
#include "door/aliases.h"
#include "kit/core/door_info.h"
#include "platform/memory/memory_env.h"
#include "platform/program.h"

namespace door {
namespace {

using alias_test::AliasTest;
using alias_test::kCtrlZ;
using alias_test::kEnter;
using alias_test::kRewriteCalls;

// A file larger than the chunks it is read and copied in: the caller's
// lines across a chunk's edge, with each kind of line end and none, a
// long line and what follows a Ctrl-Z come through byte for byte.
TEST_F(AliasTest, ARewriteOfALargeFileChangesOnlyTheCallersLines) {
  std::string before, want;
  auto both = [&](const std::string& line) {
    before += line;
    want += line;
  };
  while (before.size() < 65536 - 10) both("Jay,DOE,JANE\r\n");
  before += "Owl,SMITH,JOHN\r\n";  // across the first chunk's end
  want += "Raven,SMITH,JOHN\r\n";
  both(std::string(300, 'x') + ",SMITH,JOHN\r\n");  // cut to 255 in the reader: not his
  while (before.size() < 140000) both("Kit,ROE,RICK\r");
  before += "Owl,SMITH,JOHN\r";
  want += "Raven,SMITH,JOHN\r";
  both("Jay,DOE,JANE\n\r\n");  // a lone LF is part of a line of a DOS file
  before += "Owl,SMITH,JOHN\x1aOwl,SMITH,JOHN\r\n";
  want += "Raven,SMITH,JOHN\r\n\x1aOwl,SMITH,JOHN\r\n";
  env_.disk.Put("user.dat", before);
  NewCall("JOHN", "SMITH");
  LookUpAlias();
  ASSERT_EQ("Owl", Bar.CurrentAlias);
  Type("Raven" + std::string(kEnter));
  ChangeAlias();
  EXPECT_TRUE(want == UserDat()) << "the rewritten file differs";
  EXPECT_FALSE(env_.disk.Has("usertemp.dat"));
}

TEST_F(AliasTest, ChangeShowsTheCallerAndRewritesOnlyTheCallersLine) {
  const std::string file =
      "Owl,SMITH,AL\r\nOwl,SMITHERS,ALAN\r\nOwl,SMITH,ALAN\r\nOwl,SMITHERS,AL\r\n";
  struct Case {
    std::string First, Last;
    std::string Want;
  };
  const Case cases[] = {
      {"AL", "SMITH", "Raven,SMITH,AL\r\nOwl,SMITHERS,ALAN\r\nOwl,SMITH,ALAN\r\nOwl,SMITHERS,AL\r\n"},
      {"ALAN", "SMITHERS", "Owl,SMITH,AL\r\nRaven,SMITHERS,ALAN\r\nOwl,SMITH,ALAN\r\nOwl,SMITHERS,AL\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.First);
    env_.disk.Put("user.dat", file);
    NewCall(c.First, c.Last);
    LookUpAlias();
    ASSERT_EQ("Owl", Bar.CurrentAlias);
    files_.Log.clear();
    Type("Raven" + std::string(kEnter));
    ChangeAlias();
    EXPECT_EQ("Raven", Bar.CurrentAlias);
    EXPECT_EQ(c.Want, UserDat());
    EXPECT_EQ(kRewriteCalls, files_.Log);
    EXPECT_FALSE(env_.disk.Has("usertemp.dat"));
    EXPECT_FALSE(files_.AliasFileWentMissing);
    EXPECT_EQ(" You are currently listed as:", Row(10).substr(0, 29));
    EXPECT_EQ(0x0F, Attr(2, 10));
    EXPECT_EQ("       " + c.First + " " + c.Last, Row(12).substr(0, 8 + c.First.size() + c.Last.size()));
    EXPECT_EQ(" alias:  Owl", Row(13).substr(0, 12));
    EXPECT_EQ(0x0E, Attr(2, 13));
    EXPECT_EQ(" Enter your NEW alias: Raven", Row(16).substr(0, 28));
    EXPECT_EQ(0x0D, Attr(2, 16));
  }
}

TEST_F(AliasTest, ATwoCharacterNewAliasKeepsTheOldOneButStillRewrites) {
  const std::string file = "Owl,SMITH,JOHN\r\nFox,DOE,JANE\r\n";
  for (std::string_view typed : {"Oz", "x", ""}) {
    SCOPED_TRACE(typed);
    env_.disk.Put("user.dat", file);
    NewCall("JOHN", "SMITH");
    LookUpAlias();
    files_.Log.clear();
    Type(std::string(typed) + std::string(kEnter));
    ChangeAlias();
    EXPECT_EQ("Owl", Bar.CurrentAlias);
    EXPECT_EQ(file, UserDat());
    EXPECT_EQ(kRewriteCalls, files_.Log);
    EXPECT_FALSE(env_.disk.Has("usertemp.dat"));
  }
}

TEST_F(AliasTest, RecordThenChangeInOneCallIsFoundNextCall) {
  Type("yNight Owl" + std::string(kEnter));
  LookUpAlias();
  EXPECT_EQ("Night Owl,SMITH,JOHN\r\n", UserDat());
  Type("Raven" + std::string(kEnter));
  ChangeAlias();
  EXPECT_EQ("Raven", Bar.CurrentAlias);
  EXPECT_EQ("Night Owl", kit::Door.Caller.FirstName.str());  // only a recorded alias renames the caller
  EXPECT_EQ("       Night Owl SMITH", Row(12).substr(0, 22));
  EXPECT_EQ("Raven,SMITH,JOHN\r\n", UserDat());
  NewCall("JOHN", "SMITH");
  LookUpAlias();  // nothing typed: it must not ask
  EXPECT_EQ("Raven", Bar.CurrentAlias);
}

TEST_F(AliasTest, DamagedLinesComeThroughARewriteByteForByte) {
  const std::string long_line = std::string(300, 'z') + ",SMITH,JOHN";
  const std::string before = "no commas at all\r\n" + long_line + "\r\nline with\na lone lf,X,Y\r\n" +
                             "Owl,SMITH,JOHN\r\n,,\r\nlone cr,A,B\rOwl,SMITH,JOHN" + std::string(kCtrlZ) +
                             "Owl,SMITH,JOHN\r\nafter,the,end\r\n";
  const std::string after = "no commas at all\r\n" + long_line + "\r\nline with\na lone lf,X,Y\r\n" +
                            "Raven,SMITH,JOHN\r\n,,\r\nlone cr,A,B\rRaven,SMITH,JOHN\r\n" + std::string(kCtrlZ) +
                            "Owl,SMITH,JOHN\r\nafter,the,end\r\n";
  env_.disk.Put("user.dat", before);
  LookUpAlias();
  ASSERT_EQ("Owl", Bar.CurrentAlias);
  Type("Raven" + std::string(kEnter));
  ChangeAlias();
  EXPECT_EQ(after, UserDat());
}

TEST_F(AliasTest, AFileMadeOnLinuxKeepsItsLineEnds) {
  env_.disk.Put("user.dat", "Fox,DOE,JANE\nOwl,SMITH,JOHN\nEmu,ROE,RITA\n");
  LookUpAlias();
  Type("Raven" + std::string(kEnter));
  ChangeAlias();
  EXPECT_EQ("Fox,DOE,JANE\nRaven,SMITH,JOHN\nEmu,ROE,RITA\n", UserDat());
}

TEST_F(AliasTest, AFailedRewriteLeavesTheAliasFileAndNoScratchFile) {
  const std::string file = "Owl,SMITH,JOHN\r\nFox,DOE,JANE\r\n";
  env_.disk.Put("user.dat", file);
  LookUpAlias();
  files_.FailWritesTo = "usertemp.dat";
  Type("Raven" + std::string(kEnter));
  EXPECT_EQ(platform::kDiskWriteError, Run(ChangeAlias));
  EXPECT_EQ(file, UserDat());
  EXPECT_FALSE(env_.disk.Has("usertemp.dat"));
  // The alias file removed during the call: the run-time error, nothing left.
  env_.disk.Erase("user.dat");
  files_.FailWritesTo.clear();
  Type("Raven" + std::string(kEnter));
  EXPECT_EQ(platform::kFileNotFound, Run(ChangeAlias));
  EXPECT_FALSE(env_.disk.Has("usertemp.dat"));
  EXPECT_FALSE(env_.disk.Has("user.dat"));
}

// The message file's scratch file belongs to vorbtrim, which may be using
// it this very moment: an alias change never touches it.
TEST_F(AliasTest, AChangeNeverTouchesTheMessageFilesScratchFile) {
  env_.disk.Put("user.dat", "Owl,SMITH,JOHN\r\n");
  env_.disk.Put("temp.dat", "a trim's kept messages");
  LookUpAlias();
  Type("Raven" + std::string(kEnter));
  ChangeAlias();
  EXPECT_EQ("Raven,SMITH,JOHN\r\n", UserDat());
  EXPECT_EQ("a trim's kept messages", env_.disk.Get("temp.dat"));
  EXPECT_EQ((std::vector<std::string>{"TEMP.DAT", "USER.DAT"}), env_.disk.Names());
}

// A network client answering from its cache may show the second pass of a
// rewrite other bytes than the first: the try is dropped before the file
// is touched and made again, so no line is ever torn.
TEST_F(AliasTest, ARewriteWhosePassesReadDifferentBytesIsMadeAgain) {
  env_.disk.Put("user.dat", "Owl,SMITH,JOHN\r\nFox,DOE,JANE\r\n");
  LookUpAlias();
  bool scratch_made = false, changed = false;
  env_.disk.BeforeCall = [&](const std::string& call) {
    if (call == "scratch USERTEMP.DAT") scratch_made = true;
    if (call == "open USER.DAT" && scratch_made && !changed) {
      changed = true;
      // What this client now sees of another host's rewrite in place.
      std::unique_ptr<platform::File> other;
      ASSERT_EQ(platform::kIoOk, env_.disk.Open("user.dat", platform::OpenMode::kUpdate, platform::FileLock::kNone,
                                                &other));
      const std::string now = "Hen,ROE,RITA\r\nOwl,SMITH,JOHN\r\nFox,DOE,JANE\r\n";
      ASSERT_EQ(platform::kIoOk, other->WriteAt(0, now.data(), now.size()));
    }
  };
  Type("Raven" + std::string(kEnter));
  ChangeAlias();
  env_.disk.BeforeCall = nullptr;
  EXPECT_TRUE(changed);
  EXPECT_EQ("Hen,ROE,RITA\r\nRaven,SMITH,JOHN\r\nFox,DOE,JANE\r\n", UserDat());
  EXPECT_FALSE(env_.disk.Has("usertemp.dat"));
}

// A crash at each step of an alias change: the caller's next call finds the
// old alias or the new one, never a damaged file, and no scratch file.
TEST_F(AliasTest, ACrashInAChangeLeavesTheOldOrTheNewAliasForTheNextCall) {
  const std::string file = "Fox,DOE,JANE\r\nOwl,SMITH,JOHN\r\n";
  std::set<std::string> seen;
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    env_.disk.Put("user.dat", file);
    NewCall("JOHN", "SMITH");
    LookUpAlias();
    Type("Raven" + std::string(kEnter));
    env_.disk.CrashAt(nth);
    bool crashed = false;
    try {
      ChangeAlias();
    } catch (const platform::SimulatedCrash&) {
      crashed = true;
    }
    env_.disk.Restart();
    env_.Line().Purge(true, false);
    NewCall("JOHN", "SMITH");
    LookUpAlias();
    EXPECT_TRUE(Bar.CurrentAlias == "Owl" || Bar.CurrentAlias == "Raven") << Bar.CurrentAlias;
    EXPECT_TRUE(UserDat() == file || UserDat() == "Fox,DOE,JANE\r\nRaven,SMITH,JOHN\r\n") << UserDat();
    EXPECT_FALSE(env_.disk.Has("usertemp.dat"));
    seen.insert(Bar.CurrentAlias);
    if (!crashed) break;
  }
  EXPECT_EQ((std::set<std::string>{"Owl", "Raven"}), seen);
}

}  // namespace
}  // namespace door
