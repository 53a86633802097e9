#include "trim/trim.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/memory/memory_env.h"
#include "platform/program.h"
#include "platform/replace.h"
#include "platform/text_file.h"
#include "trim/trim_test_messages.h"

namespace trim {
namespace {

using testing::Message;
using testing::Messages;


// The rows of a screen down to the last one with something on it, without
// their trailing blanks.
std::vector<std::string> Rows(const platform::ScreenGrid& grid) {
  std::vector<std::string> rows;
  for (int row = 1; row <= platform::ScreenGrid::kRows; ++row) {
    std::string text = grid.RowText(row);
    text.erase(text.find_last_not_of(' ') + 1);
    rows.push_back(text);
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

// The program clears its closing lines away after its pause: this clock
// notes what the screen showed when the pause began.
class PauseClock : public platform::MemoryClock {
 public:
  explicit PauseClock(const platform::ScreenGrid& grid) : grid_(grid) {}
  void Delay(unsigned ms) override {
    pauses.push_back(ms);
    shown = Rows(grid_);
    MemoryClock::Delay(ms);
  }
  std::vector<unsigned> pauses;
  std::vector<std::string> shown;

 private:
  const platform::ScreenGrid& grid_;
};

const std::vector<std::string> kUsageScreen = {
    "Error!  No max record count passed!",
    "",
    "Usage:",
    "  VORBTRIM max    where \"max\" is the number of records to retain.",
    "",
    "  example:  VORBTRIM 20   to retain 20 messages.",
    "",
    "",
    "Press a key to exit ...",
};

std::vector<std::string> ClosingScreen(const std::string& count, const std::string& keep) {
  return {"There are " + count + " records on file.", "", "", "",
          "The last " + keep + " records were retained."};
}

class TrimTest : public ::testing::Test {
 protected:
  TrimTest() { env_.clock = &clock_; }

  int Run(std::vector<std::string> args) {
    return platform::RunProgram(TrimMain, std::move(args));
  }

  platform::MemoryEnv env_;
  PauseClock clock_{env_.Grid()};
  platform::ScopedEnv use_env_{env_};
};

struct TrimCase {
  const char* Name;
  std::string File;
  const char* Keep;
  const char* Count;  // as the count line shows it
  std::string Want;   // the message file afterwards
};

TEST_F(TrimTest, KeepsTheNewestMessages) {
  const std::string long_header = std::string(300, 'a') + "    03-14-96  09:05:0714";
  const std::string cut_header = std::string(255, 'a');
  const TrimCase cases[] = {
      {"25 trimmed to 20", Messages(1, 25), "20", "25", Messages(6, 25)},
      {"21 trimmed to 20", Messages(1, 21), "20", "21", Messages(2, 21)},
      {"20 with 20", Messages(1, 20), "20", "20", Messages(1, 20)},
      {"12 with 20", Messages(1, 12), "20", "12", Messages(1, 12)},
      {"0 drops every message", Messages(1, 25), "0", "25", ""},
      {"an empty file", "", "20", "0", ""},
      {"an empty file with 0", "", "0", "0", ""},
      {"many buffers of messages", Messages(1, 5000), "1234", "5000", Messages(3767, 5000)},
      {"a last record cut short survives as it is", Messages(1, 24) + "caller25\r\nonly line",
       "20", "25", Messages(6, 24) + "caller25\r\nonly line\r\n"},
      {"a last record cut short is dropped", Messages(1, 5) + "caller6\r\n", "0", "6", ""},
      {"a line count not a multiple of four", Messages(1, 3) + "a\r\nb\r\nc\r\nd\r\ne\r\nf\r\n", "2",
       "5", "a\r\nb\r\nc\r\nd\r\ne\r\nf\r\n"},
      {"a long line is copied cut to 255 characters",
       Messages(1, 2) + long_header + "\r\nx\r\ny\r\nz\r\n", "1", "3", cut_header + "\r\nx\r\ny\r\nz\r\n"},
      {"the newest of many buffers", Messages(1, 150000), "3", "150000", Messages(149998, 150000)},
      // The door reads up to a Ctrl-Z: the records are counted and kept as
      // it reads them, and what follows the Ctrl-Z stays as it stands.
      {"a final Ctrl-Z stays", Messages(1, 3) + "\x1a", "2", "3", Messages(2, 3) + "\x1a"},
      {"a Ctrl-Z with records after it", Messages(1, 3) + "\x1a" + Messages(4, 9), "2", "3",
       Messages(2, 3) + "\x1a" + Messages(4, 9)},
      {"a Ctrl-Z in the middle of a line", Messages(1, 2) + "half\x1a" + Messages(3, 4), "1", "3",
       "half\r\n\x1a" + Messages(3, 4)},
      {"a lone LF stays in its line", Messages(1, 2) + "one\ntwo\r\n\r\n\r\n\r\n", "1", "3",
       "one\ntwo\r\n\r\n\r\n\r\n"},
      {"a CR alone ends a line", Messages(1, 2) + "a\rb\rc\rd\r", "1", "3", "a\r\nb\r\nc\r\nd\r\n"},
      {"Linux line ends are copied as DOS ends", "h1\n1\n2\n3\nh2\n1\n2\n3\n", "1", "2",
       "h2\r\n1\r\n2\r\n3\r\n"},
      {"a Linux file short enough is left alone", "h1\n1\n2\n3\n", "1", "1", "h1\n1\n2\n3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    platform::MemoryEnv env;
    PauseClock clock(env.Grid());
    env.clock = &clock;
    platform::ScopedEnv use(env);
    env.disk.Put("VORBOS.DAT", c.File);
    env.Grid().WriteLine("left over from the shell");

    EXPECT_EQ(0, platform::RunProgram(TrimMain, {c.Keep}));
    EXPECT_TRUE(c.Want == env.disk.Get("vorbos.dat"));
    EXPECT_EQ(std::vector<std::string>{"VORBOS.DAT"}, env.disk.Names());
    EXPECT_EQ(ClosingScreen(c.Count, c.Keep), clock.shown);
    EXPECT_EQ(std::vector<unsigned>{3000}, clock.pauses);
    EXPECT_TRUE(Rows(env.Grid()).empty()) << "the screen is cleared at the end";
  }
}

TEST_F(TrimTest, ClosingLineNamesTheCountAsANumber) {
  const struct {
    const char* Arg;
    const char* Shown;
  } cases[] = {{"0", "0"}, {"32767", "32767"}, {"+20", "20"}, {"020", "20"}, {"-0", "0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arg);
    env_.disk.Put("vorbos.dat", Messages(1, 3));
    EXPECT_EQ(0, Run({c.Arg, "ignored"}));
    EXPECT_EQ(ClosingScreen("3", c.Shown), clock_.shown);
  }
}

TEST_F(TrimTest, UsageForAMissingOrBadCount) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"abc"}, {"-5"}, {"40000"}, {"32768"}, {"20x"}, {" 20"}, {""}, {"+"}, {"99999999999999999999"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.empty() ? "no argument" : "'" + args.front() + "'");
    env_.disk.Put("vorbos.dat", Messages(1, 25));
    env_.Grid().WriteLine("left over from the shell");
    env_.keys.Type("x");
    EXPECT_EQ(0, Run(args));
    EXPECT_EQ(kUsageScreen, Rows(env_.Grid())) << "cleared first, and not after";
    EXPECT_TRUE(env_.keys.ScriptEmpty()) << "the key is taken";
    EXPECT_EQ(Messages(1, 25), env_.disk.Get("vorbos.dat"));
    EXPECT_EQ(std::vector<std::string>{"VORBOS.DAT"}, env_.disk.Names());
    EXPECT_TRUE(clock_.pauses.empty());
  }
}

TEST_F(TrimTest, UsageWaitsForAKeyOnlyWhenThereIsATerminal) {
  env_.keys.PressExtended(0x3b, 5000);  // F1, five seconds on
  EXPECT_EQ(0, Run({}));
  EXPECT_GE(env_.time.Millis(), 5000u);
  EXPECT_TRUE(env_.keys.ScriptEmpty()) << "both bytes of the extended key are taken";

  // Started with no terminal, as from a batch file: no key can come.
  env_.keys.SetTerminal(false);
  EXPECT_EQ(0, Run({"abc"}));
  EXPECT_EQ(kUsageScreen, Rows(env_.Grid()));
}

// From cron nobody sees the screen: the usage text goes to stderr and the
// counts to stdout, as plain lines, and the closing pause is left out; with
// a terminal, the screen alone and the pause.
TEST_F(TrimTest, WithoutATerminalTheCountsAndTheUsageArePlainLinesAndNothingWaits) {
  const std::vector<std::string> usage(kUsageScreen.begin(), kUsageScreen.begin() + 6);
  const std::vector<std::string> counts = {"There are 25 records on file.", "The last 20 records were retained."};
  struct Case {
    bool Terminal;
    std::vector<std::string> Args;
    std::vector<std::string> Out, Err;
    std::vector<unsigned> Pauses;
  };
  const Case cases[] = {
      {false, {"abc"}, {}, usage, {}},
      {false, {}, {}, usage, {}},
      {false, {"20"}, counts, {}, {}},
      {true, {"abc"}, {}, {}, {}},
      {true, {"20"}, {}, {}, {3000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.Terminal ? "terminal, " : "no terminal, ") + (c.Args.empty() ? "" : c.Args[0]));
    env_.disk.Put("vorbos.dat", Messages(1, 25));
    env_.keys.SetTerminal(c.Terminal);
    env_.keys.Type("x");
    platform::TakeEndOutput();
    platform::TakeEndMessages();
    clock_.pauses.clear();
    const std::uint64_t start = env_.time.Millis();
    EXPECT_EQ(0, Run(c.Args));
    EXPECT_EQ(c.Out, platform::TakeEndOutput());
    EXPECT_EQ(c.Err, platform::TakeEndMessages());
    EXPECT_EQ(c.Pauses, clock_.pauses);
    if (!c.Terminal) {
      EXPECT_EQ(start, env_.time.Millis()) << "no wait of any kind";
    }
  }
}

TEST_F(TrimTest, NoMessageFileEndsWithErrorTwoAndCreatesNothing) {
  platform::TakeEndMessages();
  EXPECT_EQ(2, Run({"20"}));
  EXPECT_TRUE(env_.disk.Names().empty());
  EXPECT_EQ(std::vector<std::string>{"Runtime error 2: vorbos.dat: file not found"},
            platform::TakeEndMessages());
}

// A message file on a mount known to answer stale: said on stderr, the
// trim and its screen as ever.
TEST_F(TrimTest, AMountKnownToAnswerStaleIsToldOnStderr) {
  env_.disk.Put("vorbos.dat", Messages(1, 25));
  env_.disk.mount_warning = "the door directory is on a trim test mount";
  platform::TakeEndMessages();
  EXPECT_EQ(0, Run({"20"}));
  EXPECT_EQ(std::vector<std::string>{"vorbtrim: warning: the door directory is on a trim test mount"},
            platform::TakeEndMessages());
  EXPECT_EQ(ClosingScreen("25", "20"), clock_.shown);
  EXPECT_TRUE(env_.disk.Get("vorbos.dat") == Messages(6, 25));
}

constexpr platform::GuardedFile kGuarded{"vorbos.dat", "temp.dat"};

// What the next program to take the message file's lock finds, door or
// vorbtrim: the file, after it finished any rewrite left half done.
std::string AtTheNextStart(platform::MemoryFiles& disk) {
  std::unique_ptr<platform::File> file;
  EXPECT_EQ(platform::kIoOk, platform::OpenGuarded(kGuarded, platform::OpenMode::kRead, platform::FileLock::kShared,
                                                   &file));
  EXPECT_FALSE(disk.Has("temp.dat")) << "the next start takes the scratch file away";
  return disk.Get("vorbos.dat");
}

// Every file operation of a trim, failed in turn: the program ends with the
// error; the message file is the old one or the trimmed one, or is finished
// as the trimmed one at the next start from the sealed scratch file, which
// is the only scratch file ever left behind.
TEST_F(TrimTest, AFailedFileOperationLeavesTheMessageFileWhole) {
  const std::string before = Messages(1, 3000);
  const std::string after = Messages(2001, 3000);
  env_.disk.Put("vorbos.dat", before);
  const int start = env_.disk.Operations();
  ASSERT_EQ(0, Run({"1000"}));
  const int operations = env_.disk.Operations() - start;
  for (int nth = 1; nth <= operations; ++nth) {
    SCOPED_TRACE(nth);
    for (const auto& name : env_.disk.Names()) env_.disk.Erase(name);
    env_.disk.Put("vorbos.dat", before);
    env_.disk.FailFrom(nth, platform::kDiskWriteError);
    platform::TakeEndMessages();
    EXPECT_EQ(platform::kDiskWriteError, Run({"1000"}));
    EXPECT_EQ(1u, platform::TakeEndMessages().size());
    std::string_view sealed;
    if (env_.disk.Has("temp.dat")) {
      EXPECT_TRUE(platform::Unseal(env_.disk.Get("temp.dat"), &sealed)) << "only a sealed scratch file stays";
    } else {
      EXPECT_TRUE(env_.disk.Get("vorbos.dat") == before || env_.disk.Get("vorbos.dat") == after);
    }
    std::string next = AtTheNextStart(env_.disk);
    EXPECT_TRUE(next == before || next == after);
  }
  env_.disk.FailFrom(operations + 1, platform::kDiskWriteError);
  EXPECT_EQ(0, Run({"1000"}));
  EXPECT_TRUE(env_.disk.Get("vorbos.dat") == after);
}

// A crash (or a power cut: nothing here is in a cache) at each step of a
// trim: the next start finds the old or the whole trimmed file.
TEST_F(TrimTest, ACrashAtAnyStepLeavesTheOldOrTheTrimmedFile) {
  const std::string before = Messages(1, 30);
  const std::string after = Messages(11, 30);
  env_.disk.Put("vorbos.dat", before);
  const int start = env_.disk.Operations();
  ASSERT_EQ(0, Run({"20"}));
  const int operations = env_.disk.Operations() - start;
  int finished = 0;
  for (int nth = 1; nth <= operations; ++nth) {
    SCOPED_TRACE(nth);
    for (const auto& name : env_.disk.Names()) env_.disk.Erase(name);
    env_.disk.Put("vorbos.dat", before);
    env_.disk.CrashAt(nth);
    EXPECT_THROW(Run({"20"}), platform::SimulatedCrash);
    env_.disk.Restart();
    const bool torn = env_.disk.Get("vorbos.dat") != before && env_.disk.Get("vorbos.dat") != after;
    std::string next = AtTheNextStart(env_.disk);
    EXPECT_TRUE(next == before || next == after);
    finished += torn && next == after;
  }
  EXPECT_GE(finished, 1) << "some crash fell inside the copy and was finished";
}

// In order: the trim's scratch file is written (the kept lines and their
// seal) and flushed, and its directory entry with it, before the message
// file is changed; room is set aside; the file is cut, written from the
// scratch file and flushed; then the scratch file is erased.
TEST_F(TrimTest, TheScratchFileIsFlushedBeforeTheFileIsTouchedAndErasedAfter) {
  env_.disk.Put("vorbos.dat", Messages(1, 25));
  env_.disk.ClearCalls();
  ASSERT_EQ(0, Run({"20"}));
  EXPECT_EQ((std::vector<std::string>{"open VORBOS.DAT", "lock VORBOS.DAT", "look TEMP.DAT",
                                      "scratch TEMP.DAT", "write TEMP.DAT", "sync TEMP.DAT",
                                      "syncdir .", "reserve VORBOS.DAT", "look TEMP.DAT", "truncate VORBOS.DAT",
                                      "writeat VORBOS.DAT", "sync VORBOS.DAT", "erase TEMP.DAT"}),
            env_.disk.Calls());
  EXPECT_TRUE(env_.disk.Get("vorbos.dat") == Messages(6, 25));
}

// A node's message waits for the trim's lock, and a trim done by another
// host while this node's client still answers the name from its cache
// loses nothing: the name never moves to another file.
TEST_F(TrimTest, ATrimBetweenANodesOpenAndLockAndStaleNamesLoseNoMessage) {
  env_.disk.Put("vorbos.dat", Messages(1, 25));
  env_.disk.ServeStaleNames(100);
  bool trimmed = false;
  env_.disk.BeforeCall = [&](const std::string& call) {
    if (call != "lock VORBOS.DAT" || trimmed) return;
    trimmed = true;
    // Another host's trim, run to the end between this node's open and lock.
    env_.disk.BeforeCall = nullptr;
    ASSERT_EQ(0, Run({"20"}));
  };
  platform::TextWriter node;
  ASSERT_EQ(platform::kIoOk, node.Open("vorbos.dat", platform::OpenMode::kAppend, platform::FileLock::kExclusive));
  node.Write(Message(26));
  ASSERT_EQ(platform::kIoOk, node.Close());
  EXPECT_TRUE(trimmed);
  EXPECT_TRUE(env_.disk.Get("vorbos.dat") == Messages(6, 26));
  EXPECT_EQ(std::vector<std::string>{"VORBOS.DAT"}, env_.disk.Names());
}

// A scratch file that a crashed trim left, sealed or not, and anything
// planted at its name, is dealt with by the next trim under the lock; the
// alias file's scratch file is never touched by a trim.
TEST_F(TrimTest, WhatIsLeftAtTheScratchNameIsFinishedOrCleared) {
  struct Case {
    const char* Name;
    std::function<void(platform::MemoryFiles&)> Leave;
    std::string Count;  // the count the trim finds
  };
  const Case cases[] = {
      {"half written", [](platform::MemoryFiles& d) { d.Put("temp.dat", Messages(11, 20)); }, "30"},
      {"sealed, the copy not begun",
       [](platform::MemoryFiles& d) { d.Put("temp.dat", platform::Sealed(Messages(11, 30))); }, "20"},
      {"sealed, the copy half done",
       [](platform::MemoryFiles& d) {
         d.Put("temp.dat", platform::Sealed(Messages(11, 30)));
         d.Put("vorbos.dat", Messages(11, 15) + Messages(16, 30).substr(0, 100));
       },
       "20"},
      {"a planted link", [](platform::MemoryFiles& d) { d.PutForeign("temp.dat"); }, "30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const auto& name : env_.disk.Names()) env_.disk.Erase(name);
    env_.disk.Put("vorbos.dat", Messages(1, 30));
    env_.disk.Put("usertemp.dat", "Owl,SMITH,JOHN\r\n");
    c.Leave(env_.disk);
    ASSERT_EQ(0, Run({"20"}));
    ASSERT_FALSE(clock_.shown.empty());
    EXPECT_EQ("There are " + c.Count + " records on file.", clock_.shown.front());
    EXPECT_TRUE(env_.disk.Get("vorbos.dat") == Messages(11, 30));
    EXPECT_EQ((std::vector<std::string>{"USERTEMP.DAT", "VORBOS.DAT"}), env_.disk.Names());
    clock_.shown.clear();
  }
}

}  // namespace
}  // namespace trim
