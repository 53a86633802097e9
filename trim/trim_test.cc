#include "trim/trim.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/linux/linux_files.h"
#include "platform/linux/small_disk_test_util.h"
#include "platform/memory/memory_env.h"
#include "platform/program.h"
#include "platform/replace.h"
#include "platform/text_file.h"

namespace trim {
namespace {

// One message as the door stores it: a header line and three text lines.
std::string Message(int n) {
  return "caller" + std::to_string(n) + "    03-14-96  09:05:07" + (n % 2 ? "14" : " 9") +
         "\r\nmessage " + std::to_string(n) + "\r\n\r\nthe end of " + std::to_string(n) + "\r\n";
}

// Messages `first` to `last`, oldest first.
std::string Messages(int first, int last) {
  std::string text;
  for (int n = first; n <= last; ++n) text += Message(n);
  return text;
}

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
      {"a Ctrl-Z ends the file", Messages(1, 3) + "\x1a" + Messages(4, 9), "2", "3", Messages(2, 3)},
      {"a Ctrl-Z in the middle of a line", Messages(1, 2) + "half\x1a" + Messages(3, 4), "1", "3",
       "half\r\n"},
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
  EXPECT_EQ((std::vector<std::string>{"open VORBOS.DAT", "lock VORBOS.DAT", "look TEMP.DAT", "open VORBOS.DAT",
                                      "scratch TEMP.DAT", "open VORBOS.DAT", "write TEMP.DAT", "sync TEMP.DAT",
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

// ---- the built program on real files -----------------------------------------

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const kVorbtrim = VORBOS_BINARY_DIR "/trim/vorbtrim";

// A directory of its own for each test, taken away at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vorbtrim_test.XXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
    fs::create_directory(path_ / "node");
  }
  ~TempDir() { fs::remove_all(path_); }
  // Where the door and the trimmer work; the rest is the test's own.
  fs::path Node() const { return path_ / "node"; }
  fs::path Own(const char* name) const { return path_ / name; }

 private:
  fs::path path_;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A process the test started; it is killed if it outlives the test.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    Finish(status);
    return false;
  }
  // The exit code, or -1 when it did not end in time (it is killed then).
  int Wait(std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Running()) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return -1;
      }
      std::this_thread::sleep_for(2ms);
    }
    return code_;
  }

 private:
  void Finish(int status) {
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
  }
  pid_t pid_;
  int code_ = -1;
};

// Starts vorbtrim in `dir` as a batch file would: no terminal, its
// standard error to `errors` and its standard output to `output`.
Child StartTrim(const fs::path& dir, std::vector<std::string> args, const fs::path& errors = "/dev/null",
                const fs::path& output = "/dev/null") {
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (chdir(dir.c_str()) != 0 || in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    setenv("DOOR_LOCAL", "none", 1);
    std::vector<char*> argv{const_cast<char*>(kVorbtrim)};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(kVorbtrim, argv.data());
    _exit(127);
  }
  return Child(pid);
}

// The file is trimmed in place: the one file every node locks, with its
// owner and mode, on this host and on any other sharing the directory.
TEST(TrimFilesTest, TrimsInPlaceAndLeavesAShortFileAsItWas) {
  TempDir trimmed, short_file, upper_case;
  WriteFile(trimmed.Node() / "vorbos.dat", Messages(1, 25));
  WriteFile(short_file.Node() / "vorbos.dat", Messages(1, 12));
  WriteFile(upper_case.Node() / "VORBOS.DAT", Messages(1, 25));
  const fs::path kept = trimmed.Node() / "vorbos.dat";
  ASSERT_EQ(0, chmod(kept.c_str(), 0640));
  if (geteuid() == 0) {
    ASSERT_EQ(0, chown(kept.c_str(), 1234, 5678));
  }
  struct stat before {}, kept_before {};
  ASSERT_EQ(0, stat((short_file.Node() / "vorbos.dat").c_str(), &before));
  ASSERT_EQ(0, stat(kept.c_str(), &kept_before));

  Child a = StartTrim(trimmed.Node(), {"20"});
  Child b = StartTrim(short_file.Node(), {"20"});
  Child c = StartTrim(upper_case.Node(), {"20"});
  EXPECT_EQ(0, a.Wait());
  EXPECT_EQ(0, b.Wait());
  EXPECT_EQ(0, c.Wait());

  EXPECT_TRUE(ReadFile(trimmed.Node() / "vorbos.dat") == Messages(6, 25));
  EXPECT_EQ(std::vector<std::string>{"vorbos.dat"}, Entries(trimmed.Node()));
  struct stat kept_after {};
  ASSERT_EQ(0, stat(kept.c_str(), &kept_after));
  EXPECT_EQ(kept_before.st_ino, kept_after.st_ino);
  EXPECT_EQ(0640u, kept_after.st_mode & 07777);
  EXPECT_EQ(kept_before.st_uid, kept_after.st_uid);
  EXPECT_EQ(kept_before.st_gid, kept_after.st_gid);

  struct stat after {};
  ASSERT_EQ(0, stat((short_file.Node() / "vorbos.dat").c_str(), &after));
  EXPECT_EQ(before.st_ino, after.st_ino) << "not rewritten";
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(Messages(1, 12), ReadFile(short_file.Node() / "vorbos.dat"));
  EXPECT_EQ(std::vector<std::string>{"vorbos.dat"}, Entries(short_file.Node()));

  // The name on disk is kept: no second file beside it.
  EXPECT_EQ(std::vector<std::string>{"VORBOS.DAT"}, Entries(upper_case.Node()));
  EXPECT_TRUE(ReadFile(upper_case.Node() / "VORBOS.DAT") == Messages(6, 25));
}

// A disk too full for the scratch file (a real 64 KB file system): the
// trim ends with error 101, the message file as it was, no scratch file.
TEST(TrimFilesTest, OnAFullDiskTheTrimLeavesTheFileAndNoScratchFile) {
  platform::SmallDisk disk;
  if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (it takes root)";
  const fs::path dir = disk.Dir();
  WriteFile(dir / "vorbos.dat", Messages(1, 300));
  ASSERT_TRUE(disk.Fill());
  Child trim = StartTrim(dir, {"100"}, "/tmp/vorbtrim-full-disk.err");
  EXPECT_EQ(101, trim.Wait());
  EXPECT_TRUE(ReadFile(dir / "vorbos.dat") == Messages(1, 300));
  EXPECT_EQ((std::vector<std::string>{"filler", "vorbos.dat"}), Entries(dir));
  EXPECT_NE(std::string::npos, ReadFile("/tmp/vorbtrim-full-disk.err").find("Runtime error 101"));
  fs::remove("/tmp/vorbtrim-full-disk.err");
}

// Root runs vorbtrim in a directory where someone planted temp.dat as a
// link to a file of root's: nothing is written through the link, the
// planted file keeps its content, mode and owner, and the message file is
// trimmed keeping its own.
TEST(TrimFilesTest, AsRootAPlantedScratchLinkTakesOverNoFile) {
  if (geteuid() != 0) GTEST_SKIP() << "the planted link matters when root runs the trim";
  TempDir dir;
  const fs::path victim = dir.Own("secret");
  WriteFile(victim, "root's own\n");
  ASSERT_EQ(0, chmod(victim.c_str(), 0600));
  const fs::path messages = dir.Node() / "vorbos.dat";
  WriteFile(messages, Messages(1, 25));
  ASSERT_EQ(0, chown(messages.c_str(), 1234, 1234));
  ASSERT_EQ(0, chmod(messages.c_str(), 0664));
  ASSERT_EQ(0, symlink(victim.c_str(), (dir.Node() / "temp.dat").c_str()));
  ASSERT_EQ(0, lchown((dir.Node() / "temp.dat").c_str(), 1234, 1234));

  Child trim = StartTrim(dir.Node(), {"2"});
  EXPECT_EQ(0, trim.Wait());
  struct stat st {};
  ASSERT_EQ(0, stat(victim.c_str(), &st));
  EXPECT_EQ("root's own\n", ReadFile(victim));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  EXPECT_EQ(0u, st.st_uid);
  ASSERT_EQ(0, lstat(messages.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0664u, st.st_mode & 07777);
  EXPECT_EQ(1234u, st.st_uid);
  EXPECT_TRUE(ReadFile(messages) == Messages(24, 25));
  EXPECT_EQ(std::vector<std::string>{"vorbos.dat"}, Entries(dir.Node()));
}

TEST(TrimFilesTest, WithoutAMessageFileEndsWithErrorTwoAndCreatesNothing) {
  TempDir dir;
  Child trim = StartTrim(dir.Node(), {"20"}, dir.Own("errors"));
  EXPECT_EQ(2, trim.Wait());
  EXPECT_TRUE(Entries(dir.Node()).empty());
  // The directory too: from cron, the bare name says nothing of where.
  EXPECT_EQ("Runtime error 2: " + fs::canonical(dir.Node()).string() + "/vorbos.dat: file not found\n",
            ReadFile(dir.Own("errors")));
}

TEST(TrimFilesTest, UsageWithoutATerminalDoesNotWaitForAKeyAndGoesToStderr) {
  TempDir dir;
  WriteFile(dir.Node() / "vorbos.dat", Messages(1, 25));
  Child trim = StartTrim(dir.Node(), {"abc"}, dir.Own("errors"), dir.Own("output"));
  EXPECT_EQ(0, trim.Wait(20s));
  EXPECT_EQ(Messages(1, 25), ReadFile(dir.Node() / "vorbos.dat"));
  EXPECT_EQ("Error!  No max record count passed!\n\nUsage:\n"
            "  VORBTRIM max    where \"max\" is the number of records to retain.\n\n"
            "  example:  VORBTRIM 20   to retain 20 messages.\n",
            ReadFile(dir.Own("errors")));
  EXPECT_EQ("", ReadFile(dir.Own("output")));
}

TEST(TrimFilesTest, WithoutATerminalTheCountsGoToStdout) {
  TempDir dir;
  WriteFile(dir.Node() / "vorbos.dat", Messages(1, 25));
  Child trim = StartTrim(dir.Node(), {"20"}, dir.Own("errors"), dir.Own("output"));
  EXPECT_EQ(0, trim.Wait());
  EXPECT_EQ("There are 25 records on file.\nThe last 20 records were retained.\n", ReadFile(dir.Own("output")));
  EXPECT_EQ("", ReadFile(dir.Own("errors")));
}

// Appends `count` messages of node `node` to the message file the way the
// door does, each under the message file's lock, in a process of its own.
Child StartNode(const fs::path& dir, char node, int count) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    platform::LinuxFiles files;
    platform::Env env;
    env.files = &files;
    platform::ScopedEnv use(env);
    for (int n = 1; n <= count; ++n) {
      platform::TextWriter out;
      if (out.Open("VORBOS.DAT", platform::OpenMode::kAppend, platform::FileLock::kExclusive) != 0) _exit(1);
      out.WriteLine(std::string("node") + node + " " + std::to_string(n) + "    03-14-96  09:05:07 9");
      out.WriteLine("message " + std::to_string(n));
      out.WriteLine("");
      out.WriteLine("from node " + std::string(1, node));
      if (out.Close() != 0) _exit(1);
      usleep(300);
    }
    _exit(0);
  }
  return Child(pid);
}

// Checks a message file of those nodes: whole records only, and for each
// node its messages in order with none missing between its oldest and its
// newest. Returns the newest number of each node.
std::map<char, int> CheckNodeMessages(const std::string& text) {
  std::map<char, int> newest;
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "a line without its end: " << text.substr(at);
      return newest;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  if (lines.size() % 4 != 0) ADD_FAILURE() << "a torn record: " << lines.size() << " lines";
  for (std::size_t i = 0; i + 3 < lines.size(); i += 4) {
    const char node = lines[i].size() > 4 ? lines[i][4] : '?';
    const int n = std::atoi(lines[i].c_str() + 5);
    const std::string want = std::string("node") + node + " " + std::to_string(n) +
                             "    03-14-96  09:05:07 9|message " + std::to_string(n) + "||from node " + node;
    const std::string got = lines[i] + "|" + lines[i + 1] + "|" + lines[i + 2] + "|" + lines[i + 3];
    if (got != want) {
      ADD_FAILURE() << "a damaged record: " << got;
      continue;
    }
    if (newest.contains(node) && newest[node] + 1 != n) {
      ADD_FAILURE() << "node " << node << ": message " << n << " follows " << newest[node];
    }
    newest[node] = n;
  }
  return newest;
}

// A snapshot of the message file taken under the lock the door takes for
// reading, so it is never caught between two steps of another process.
std::string LockedSnapshot(const fs::path& dir) {
  platform::LinuxFiles files;
  std::unique_ptr<platform::File> file;
  if (files.Open((dir / "vorbos.dat").string(), platform::OpenMode::kRead, platform::FileLock::kShared, &file) !=
      platform::kIoOk) {
    return {};
  }
  std::string text;
  char buffer[65536];
  std::size_t got = 0;
  while (file->Read(buffer, sizeof buffer, &got) == platform::kIoOk && got > 0) text.append(buffer, got);
  return text;
}

// Two nodes append while the sysop's trims run one after another and over
// each other. Each message lands before a trim (and is counted) or after it:
// no snapshot ever shows a node's message missing between two of its
// others, and the file ends with each node's last message.
TEST(TrimFilesTest, NodesAppendingDuringTrimsLoseNoMessage) {
  constexpr int kPerNode = 1500;
  TempDir dir;
  WriteFile(dir.Node() / "vorbos.dat", "");
  std::vector<Child> nodes;
  nodes.push_back(StartNode(dir.Node(), 'A', kPerNode));
  nodes.push_back(StartNode(dir.Node(), 'B', kPerNode));

  std::vector<Child> trims;
  int snapshots = 0, rewrites = 0;
  off_t last_size = 0;
  auto next_trim = std::chrono::steady_clock::now();
  const auto deadline = next_trim + 60s;
  while ((nodes[0].Running() || nodes[1].Running()) && std::chrono::steady_clock::now() < deadline) {
    if (std::chrono::steady_clock::now() >= next_trim && trims.size() < 200) {
      trims.push_back(StartTrim(dir.Node(), {"100"}));
      next_trim += 15ms;
    }
    CheckNodeMessages(LockedSnapshot(dir.Node()));
    ++snapshots;
    // Only a trim makes the file shorter.
    struct stat st {};
    if (stat((dir.Node() / "vorbos.dat").c_str(), &st) == 0) {
      if (st.st_size < last_size) ++rewrites;
      last_size = st.st_size;
    }
    if (HasFailure()) break;
  }
  EXPECT_EQ(0, nodes[0].Wait());
  EXPECT_EQ(0, nodes[1].Wait());
  for (auto& trim : trims) EXPECT_EQ(0, trim.Wait());

  const std::map<char, int> newest = CheckNodeMessages(ReadFile(dir.Node() / "vorbos.dat"));
  EXPECT_GE(trims.size(), 10u);
  EXPECT_GE(rewrites, 5) << "the trims replaced the file while the nodes appended";
  EXPECT_GT(snapshots, 20);
  // The last trims keep the newest 100: both nodes' last messages are there
  // unless one node finished far ahead of the other.
  for (const auto& [node, n] : newest) EXPECT_EQ(kPerNode, n) << "node " << node;
  EXPECT_EQ(std::vector<std::string>{"vorbos.dat"}, Entries(dir.Node())) << "no scratch file left";
}

}  // namespace
}  // namespace trim
