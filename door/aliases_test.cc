#include "door/aliases.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "door/door_test_fixture.h"
#include "door/menu.h"
#include "door/screen.h"
#include "kit/core/door_info.h"
#include "kit/core/door_output.h"
#include "kit/core/serial.h"
#include "kit/core/status_line.h"
#include "platform/linux/linux_files.h"
#include "platform/linux/small_disk_test_util.h"
#include "platform/memory/memory_env.h"
#include "platform/program.h"

namespace door {
namespace {

constexpr std::string_view kEnter = "\r";
constexpr std::string_view kCtrlZ = "\x1a";
constexpr std::string_view kAskRow = "  Would you like to use an alias (y/n): ";

// Files that note every operation, check before and after each one that the
// alias file is there once it was made, and can make the writes to one file
// fail.
class WatchedFiles : public platform::ForwardingFiles {
 public:
  explicit WatchedFiles(platform::MemoryFiles& disk) : ForwardingFiles(disk), disk_(disk) {}

  int OpenScratch(std::string_view name, platform::ScratchOpen how, std::unique_ptr<platform::File>* out) override {
    Note((how == platform::ScratchOpen::kNew ? "scratch " : "look ") + std::string(name));
    std::unique_ptr<platform::File> file;
    int status = disk_.OpenScratch(name, how, &file);
    if (status == platform::kIoOk) *out = std::make_unique<Watched>(*this, std::string(name), std::move(file));
    Check();
    return status;
  }
  int Erase(std::string_view name) override {
    Note("erase " + std::string(name));
    int status = disk_.Erase(name);
    Check();
    return status;
  }
  int Rename(std::string_view from, std::string_view to) override {
    Note("rename " + std::string(from) + " " + std::string(to));
    int status = disk_.Rename(from, to);
    Check();
    return status;
  }
  int SyncDirectory(std::string_view name) override {
    Note("syncdir " + std::string(name));
    return disk_.SyncDirectory(name);
  }

  std::vector<std::string> Log;
  std::string FailWritesTo;
  bool AliasFileWentMissing = false;

 protected:
  int OpenOnce(std::string_view name, platform::OpenMode mode, platform::FileLock lock,
               std::unique_ptr<platform::File>* out) override {
    static constexpr std::string_view kModes[] = {"read", "create", "append", "update"};
    static constexpr std::string_view kLocks[] = {"none", "shared", "exclusive"};
    Note(std::string("open ") + std::string(name) + " " + std::string(kModes[static_cast<int>(mode)]) +
         " " + std::string(kLocks[static_cast<int>(lock)]));
    std::unique_ptr<platform::File> file;
    int status = disk_.Open(name, mode, lock, &file);
    if (status == platform::kIoOk) *out = std::make_unique<Watched>(*this, std::string(name), std::move(file));
    Check();
    return status;
  }

 private:
  struct Watched : platform::ForwardingFile {
    Watched(WatchedFiles& owner, std::string name, std::unique_ptr<platform::File> file)
        : ForwardingFile(std::move(file)), owner(owner), name(std::move(name)) {}
    int Write(const void* buf, std::size_t n) override {
      owner.Note("write " + name);
      if (name == owner.FailWritesTo) return platform::kDiskWriteError;
      return inner_->Write(buf, n);
    }
    int WriteAt(std::uint64_t offset, const void* buf, std::size_t n) override {
      owner.Note("writeat " + name);
      if (name == owner.FailWritesTo) return platform::kDiskWriteError;
      return inner_->WriteAt(offset, buf, n);
    }
    int Truncate(std::uint64_t bytes) override {
      owner.Note("truncate " + name);
      return inner_->Truncate(bytes);
    }
    int Reserve(std::uint64_t bytes) override {
      owner.Note("reserve " + name);
      return inner_->Reserve(bytes);
    }
    int Sync() override {
      owner.Note("sync " + name);
      return inner_->Sync();
    }
    WatchedFiles& owner;
    std::string name;
  };

  void Note(std::string what) {
    Check();
    Log.push_back(std::move(what));
  }
  void Check() {
    if (disk_.Has("user.dat")) {
      seen_ = true;
    } else if (seen_) {
      AliasFileWentMissing = true;
    }
  }

  platform::MemoryFiles& disk_;
  bool seen_ = false;
};

// What a rewrite of the alias file does, in order, under the file's lock:
// the file read through for the caller's lines; the scratch file made and
// the new content streamed into it from a second read of the file, flushed
// with its directory before the alias file is changed; room set aside; the
// alias file cut, written from the scratch file and flushed; the scratch
// file erased.
const std::vector<std::string> kRewriteCalls = {
    "open user.dat update exclusive", "look usertemp.dat",      "open user.dat read none",
    "scratch usertemp.dat",           "open user.dat read none", "write usertemp.dat",
    "sync usertemp.dat",              "syncdir usertemp.dat",   "reserve user.dat",
    "look usertemp.dat",              "truncate user.dat",      "writeat user.dat",
    "sync user.dat",                  "erase usertemp.dat"};

class AliasTest : public testing::VisitTest {
 protected:
  void SetUp() override {
    env_.files = &files_;
    NewCall("JOHN", "SMITH");
  }
  // A new visit: the door record as the drop file leaves it.
  void NewCall(std::string_view first, std::string_view last) {
    FreshRun();
    kit::Door.Caller.FirstName = first;
    kit::Door.Caller.LastName = last;
  }
  void Type(std::string_view keys) { env_.Line().Receive(keys); }
  // Runs a step of the door, as the program would, and gives its exit code
  // (-1 when it returned).
  int Run(void (*step)()) {
    return platform::RunProgram([step] {
      step();
      platform::EndProgram(-1);
    }, {});
  }
  std::string UserDat() { return env_.disk.Get("user.dat"); }
  std::string Row(int row) { return platform::Screen().RowText(row); }
  int Attr(int column, int row) { return platform::Screen().At(column, row).Attr; }

  WatchedFiles files_{env_.disk};
};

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

TEST_F(AliasTest, AnAliasAnsweredNoAndThenChangedLivesForThisCallOnly) {
  env_.disk.Put("user.dat", "Fox,DOE,JANE\r\n");
  Type("n");
  LookUpAlias();
  Type("Raven" + std::string(kEnter));
  ChangeAlias();
  EXPECT_EQ("Raven", Bar.CurrentAlias);
  EXPECT_EQ("Fox,DOE,JANE\r\n", UserDat());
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

// ---- several nodes on the real files ----------------------------------------

// A door directory of its own, made the current one for the test.
class AliasNodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = std::filesystem::current_path();
    char name[] = "/tmp/vorbos-aliases-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(name));
    dir_ = name;
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    for (pid_t pid : nodes_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    std::filesystem::current_path(old_dir_);
    std::filesystem::remove_all(dir_);
  }

  // One node of the BBS: a child process running `calls` on the Linux files
  // in this directory, keys scripted in memory. It exits with the code the
  // door ended with, 0 when every call went through, 99 on an exception.
  void StartNode(void (*calls)(platform::MemoryEnv&)) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid > 0) {
      nodes_.push_back(pid);
      return;
    }
    int code = 99;
    try {
      platform::MemoryEnv env;
      platform::LinuxFiles files;
      env.files = &files;
      platform::ScopedEnv use(env);
      code = platform::RunProgram([&env, calls] { calls(env); }, {});
    } catch (...) {
    }
    _exit(code);
  }

  // Waits for every node, at most `seconds`, and checks all the while that
  // the alias file is there. Returns the nodes' exit codes.
  std::vector<int> WaitForNodes(int seconds, int* missing) {
    std::vector<int> codes(nodes_.size(), -1);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::size_t running = nodes_.size();
    while (running > 0 && std::chrono::steady_clock::now() < deadline) {
      if (access("user.dat", F_OK) != 0) ++*missing;
      for (std::size_t i = 0; i < nodes_.size(); ++i) {
        int status = 0;
        if (codes[i] == -1 && waitpid(nodes_[i], &status, WNOHANG) == nodes_[i]) {
          codes[i] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          --running;
        }
      }
    }
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      if (codes[i] != -1) continue;
      kill(nodes_[i], SIGKILL);
      waitpid(nodes_[i], nullptr, 0);
    }
    nodes_.clear();
    return codes;
  }

  std::filesystem::path old_dir_, dir_;
  std::vector<pid_t> nodes_;
};

constexpr int kCallsPerNode = 200;

// A visit from the caller, as far as the alias goes.
void BeginCall(std::string_view first, std::string_view last) {
  kit::Door = kit::DoorInfo{};
  kit::Door.Caller.FirstName = first;
  kit::Door.Caller.LastName = last;
  kit::Door.Caller.LocalMode = true;
  kit::Door.Config.StatusLineOn = false;
  kit::AssignDoorText();
  Bar.CurrentAlias.clear();
}

// Each call finds the alias the last one chose and changes it once more.
template <const char* kFirst, const char* kLast, const char* kAlias>
void ChangingCalls(platform::MemoryEnv& env) {
  for (int i = 0; i < kCallsPerNode; ++i) {
    BeginCall(kFirst, kLast);
    LookUpAlias();  // no key scripted: asking would end the node
    if (Bar.CurrentAlias != kAlias + std::to_string(i)) platform::EndProgram(4);
    env.keys.Type(kAlias + std::to_string(i + 1) + "\r");
    ChangeAlias();
  }
}

// A new caller each time, who takes an alias.
void NewCallerCalls(platform::MemoryEnv& env) {
  for (int i = 0; i < kCallsPerNode; ++i) {
    BeginCall("P" + std::to_string(i), "NODE");
    env.keys.Type("yBird" + std::to_string(i) + "\r");
    LookUpAlias();
    if (Bar.CurrentAlias != "Bird" + std::to_string(i)) platform::EndProgram(5);
  }
}

constexpr char kJohn[] = "JOHN", kSmith[] = "SMITH", kOwl[] = "Owl";
constexpr char kJane[] = "JANE", kDoe[] = "DOE", kEmu[] = "Emu";

TEST_F(AliasNodesTest, NodesRewritingAndAppendingAtOnceLoseNoLine) {
  {
    std::ofstream out("user.dat", std::ios::binary);
    out << "Owl0,SMITH,JOHN\r\nEmu0,DOE,JANE\r\n";
  }
  StartNode(ChangingCalls<kJohn, kSmith, kOwl>);
  StartNode(ChangingCalls<kJane, kDoe, kEmu>);
  StartNode(NewCallerCalls);
  int missing = 0;
  EXPECT_EQ((std::vector<int>{0, 0, 0}), WaitForNodes(120, &missing));
  EXPECT_EQ(0, missing);
  EXPECT_FALSE(std::filesystem::exists("usertemp.dat"));

  std::ifstream in("user.dat", std::ios::binary);
  std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::multiset<std::string> lines;
  for (std::size_t at = 0; at < contents.size();) {
    std::size_t end = contents.find("\r\n", at);
    ASSERT_NE(std::string::npos, end) << "a torn last line";
    lines.insert(contents.substr(at, end - at));
    at = end + 2;
  }
  std::multiset<std::string> want{"Owl" + std::to_string(kCallsPerNode) + ",SMITH,JOHN",
                                  "Emu" + std::to_string(kCallsPerNode) + ",DOE,JANE"};
  for (int i = 0; i < kCallsPerNode; ++i) {
    want.insert("Bird" + std::to_string(i) + ",NODE,P" + std::to_string(i));
  }
  std::vector<std::string> lost, extra;
  std::ranges::set_difference(want, lines, std::back_inserter(lost));
  std::ranges::set_difference(lines, want, std::back_inserter(extra));
  EXPECT_EQ(std::vector<std::string>{}, lost);
  EXPECT_EQ(std::vector<std::string>{}, extra);
}

// A call run here, on the real files of the current directory: its exit
// code (-1 when it returned).
int CallOnLinux(const std::function<void(platform::MemoryEnv&)>& call) {
  platform::MemoryEnv env;
  platform::LinuxFiles files;
  env.files = &files;
  platform::ScopedEnv use(env);
  return platform::RunProgram([&] {
    call(env);
    platform::EndProgram(-1);
  }, {});
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Root's door, in a directory where someone planted the scratch names as
// links to a file of root's: nothing goes through them, and vorbtrim's
// name is left alone.
TEST_F(AliasNodesTest, AsRootPlantedScratchLinksTakeOverNoFile) {
  if (geteuid() != 0) GTEST_SKIP() << "the planted link matters when root runs the door";
  const std::string victim = (old_dir_ / ("vorbos-victim-" + std::to_string(getpid()))).string();
  std::ofstream(victim, std::ios::binary) << "root's own\n";
  ASSERT_EQ(0, chmod(victim.c_str(), 0600));
  std::ofstream("user.dat", std::ios::binary) << "Owl,SMITH,JOHN\r\n";
  for (const char* name : {"usertemp.dat", "temp.dat"}) {
    ASSERT_EQ(0, symlink(victim.c_str(), name));
    ASSERT_EQ(0, lchown(name, 1234, 1234));
  }
  EXPECT_EQ(-1, CallOnLinux([](platform::MemoryEnv& env) {
    BeginCall("JOHN", "SMITH");
    LookUpAlias();
    env.keys.Type("Raven\r");
    ChangeAlias();
  }));
  EXPECT_EQ("Raven,SMITH,JOHN\r\n", FileText("user.dat"));
  struct stat st {};
  ASSERT_EQ(0, stat(victim.c_str(), &st));
  EXPECT_EQ("root's own\n", FileText(victim));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  EXPECT_EQ(0u, st.st_uid);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status("usertemp.dat")));
  EXPECT_TRUE(std::filesystem::is_symlink("temp.dat"));
  std::filesystem::remove(victim);
}

// On a full disk (a real 64 KB file system, 30 bytes left in the alias
// file's last page): an alias that does not fit is taken back whole, and a
// change that does not fit leaves the file and no scratch file.
TEST_F(AliasNodesTest, OnAFullDiskTheAliasFileKeepsItsWholeLines) {
  platform::SmallDisk disk;
  if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (it takes root)";
  std::string lines;
  for (int i = 0; lines.size() < 4096 - 30 - 40; ++i) lines += "Bird" + std::to_string(i) + ",NODE,P" + std::to_string(i) + "\r\n";
  lines += std::string(4096 - 30 - lines.size() - 13, 'x') + ",SMITH,JOHN\r\n";
  std::filesystem::current_path(disk.Dir());
  std::ofstream("user.dat", std::ios::binary) << lines;
  ASSERT_TRUE(disk.Fill());
  EXPECT_EQ(platform::kDiskWriteError, CallOnLinux([](platform::MemoryEnv& env) {
    BeginCall("JANE", "DOE");
    env.keys.Type("yThe Night Owl of the Hollow Hill\r");
    LookUpAlias();
  }));
  EXPECT_TRUE(FileText("user.dat") == lines);
  EXPECT_EQ(platform::kDiskWriteError, CallOnLinux([](platform::MemoryEnv& env) {
    BeginCall("JOHN", "SMITH");
    LookUpAlias();
    env.keys.Type("The Night Owl of the Hollow Hill\r");
    ChangeAlias();
  }));
  EXPECT_TRUE(FileText("user.dat") == lines);
  EXPECT_FALSE(std::filesystem::exists("usertemp.dat"));
  std::filesystem::current_path(dir_);
}

}  // namespace
}  // namespace door
