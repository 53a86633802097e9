#include "kit/log/door_log.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "platform/linux/linux_files.h"
#include "platform/memory/memory_env.h"

namespace kit {
namespace {

namespace fs = std::filesystem;

// The single-digit hour, minute and second show that the stamp pads with zeros: 9, 5, 7 must
// appear as 09:05:07.
const LogStamp kStamp{.Date = {2026, 12, 22}, .Time = {9, 5, 7, 0}, .Node = 3};

TEST(DoorLogTest, EachKindOfLine) {
  const LogCaller caller{.Name = "JOHN SMITH", .Alias = "Johnny"};
  const LogCaller no_alias{.Name = "JOHN SMITH", .Alias = ""};
  const LogCaller nobody{};
  struct Case {
    const char* Name;
    std::string Got, Want;
  };
  const Case cases[] = {
      {"start", CallStartLine(kStamp, caller), "2026-12-22 09:05:07 node 3 call start: JOHN SMITH (alias Johnny)\n"},
      {"start, no alias yet", CallStartLine(kStamp, no_alias), "2026-12-22 09:05:07 node 3 call start: JOHN SMITH\n"},
      {"end", CallEndLine(kStamp, caller, "ejected by the sysop", 12),
       "2026-12-22 09:05:07 node 3 call end: JOHN SMITH (alias Johnny): ejected by the sysop, 12 min used\n"},
      {"end, no name", CallEndLine(kStamp, nobody, "carrier lost", 0),
       "2026-12-22 09:05:07 node 3 call end: (name not known): carrier lost, 0 min used\n"},
      {"start-up error before the drop file",
       StartupErrorLine(kStamp, nobody, "Invalid parameter", "VORBOS.CTL line 7: STATUS MAYBE"),
       "2026-12-22 09:05:07 node 3 start-up error: Invalid parameter (VORBOS.CTL line 7: STATUS MAYBE)\n"},
      {"start-up error with a caller", StartupErrorLine(kStamp, no_alias, "DOOR_COM1 is not set", ""),
       "2026-12-22 09:05:07 node 3 start-up error: DOOR_COM1 is not set, caller JOHN SMITH\n"},
      {"warning", WarningLine(kStamp, "VORBOS.CTL line 3: unknown keyword STAUTS"),
       "2026-12-22 09:05:07 node 3 warning: VORBOS.CTL line 3: unknown keyword STAUTS\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Want, c.Got);
  }
}

TEST(DoorLogTest, ATextCannotBreakOrHideALine) {
  EXPECT_EQ("MAXTIME^I60", LogText("MAXTIME\t60"));
  // Escape is 27, and 27 + 64 = 91 is "[", so the sequence becomes "^[" followed by its own "[2J"
  // as plain text.
  EXPECT_EQ("A^MB^JC^[[2J^?", LogText("A\rB\nC\x1b[2J\x7f"));
  EXPECT_EQ("Caf\xC3\xA9 \xE2\x94\x80", LogText("Caf\x82 \xC4"));  // code page 437 shown in UTF-8
  // Nothing from a drop file, the control file or the command line ends
  // the line early.
  const LogCaller caller{.Name = "EVE\r\nFAKE", .Alias = "x\ny"};
  for (const std::string& line :
       {CallStartLine(kStamp, caller), CallEndLine(kStamp, caller, "run-time error 2 (/P\nX: file not found)", 1),
        StartupErrorLine(kStamp, caller, "A\nB", "C\nD"), WarningLine(kStamp, "E\nF")}) {
    SCOPED_TRACE(line);
    // The first newline must also be the last character, which proves there is exactly one in the
    // line.
    EXPECT_EQ(line.size() - 1, line.find('\n'));
  }
}

TEST(DoorLogTest, AppendsWholeLinesAndReportsAFailure) {
  platform::MemoryEnv env;
  EXPECT_EQ(platform::kIoOk, AppendLogLine(env.disk, "vorbos.log", "one\n"));
  // The name in capitals must reach the same file, as the joined content below shows.
  EXPECT_EQ(platform::kIoOk, AppendLogLine(env.disk, "VORBOS.LOG", "two\n"));
  EXPECT_EQ("one\ntwo\n", env.disk.Get("vorbos.log"));

  env.disk.FailFrom(2, platform::kDiskWriteError);  // the write after the open
  EXPECT_EQ(platform::kDiskWriteError, AppendLogLine(env.disk, "vorbos.log", "three\n"));
  // Counting from 1 makes the open itself fail, so this status comes from the early return and not
  // from the write.
  env.disk.FailFrom(1, platform::kAccessDenied);
  EXPECT_EQ(platform::kAccessDenied, AppendLogLine(env.disk, "vorbos.log", "four\n"));
  EXPECT_EQ(platform::kPathNotFound, AppendLogLine(env.disk, "no/such/dir/vorbos.log", "five\n"));
  EXPECT_EQ("one\ntwo\n", env.disk.Get("vorbos.log"));
}

// A line to log met while the log itself is being written (a warning the
// log's own open under its lock gave) goes in after that line: taking the
// log's lock again there would wait on itself for ever.
TEST(DoorLogTest, ALineMetWhileTheLogIsWrittenFollowsIt) {
  platform::MemoryEnv env;
  env.log_file = "vorbos.log";
  platform::ScopedEnv use(env);
  bool once = true;
  env.disk.BeforeCall = [&](const std::string& call) {
    if (call == "write VORBOS.LOG" && std::exchange(once, false)) WriteLog("met on the way\n");
  };
  WriteLog("first\n");
  WriteLog("second\n");
  EXPECT_EQ("first\nmet on the way\nsecond\n", env.disk.Get("vorbos.log"));
}

// A full disk: a line that does not fit is taken back whole, so the log
// still ends on a line end and the next line that fits starts a line.
TEST(DoorLogTest, ALineThatDoesNotFitLeavesNoTornLine) {
  platform::MemoryEnv env;
  const std::string old = "one\ntwo\n";
  env.disk.Put("vorbos.log", old);
  // Capacity is 8 + 6 = 14 bytes. "three, longer\n" needs 14 more and cannot fit, while "four\n"
  // needs 5 and ends at 13.
  env.disk.SetCapacity(old.size() + 6);
  EXPECT_EQ(platform::kDiskWriteError, AppendLogLine(env.disk, "vorbos.log", "three, longer\n"));
  EXPECT_EQ(old, env.disk.Get("vorbos.log"));
  EXPECT_EQ(platform::kIoOk, AppendLogLine(env.disk, "vorbos.log", "four\n"));
  EXPECT_EQ(old + "four\n", env.disk.Get("vorbos.log"));
}

// Several nodes write to one log at once, each in a process of its own over
// the Linux files: every line arrives whole, and each node's lines arrive
// all and in order.
TEST(DoorLogTest, NodesAppendingAtOnceLoseNoLine) {
  std::string pattern = (fs::temp_directory_path() / "door_log_test.XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` holds the real directory name only after this
  // call.
  ASSERT_NE(nullptr, mkdtemp(pattern.data()));
  const fs::path dir = pattern;
  constexpr int kNodes = 4;
  constexpr int kLines = 400;
  // Long lines, so that a write split by the system would show.
  const std::string filler(300, 'x');
  std::vector<pid_t> nodes;
  for (int node = 1; node <= kNodes; ++node) {
    pid_t pid = fork();
    if (pid == 0) {
      // Only the child changes directory, so the plain file name below lands in the shared
      // directory and the parent stays where it was.
      if (chdir(dir.c_str()) != 0) _exit(127);
      platform::LinuxFiles files;
      for (int n = 1; n <= kLines; ++n) {
        std::string line = "node " + std::to_string(node) + " " + std::to_string(n) + " " + filler + "\n";
        if (AppendLogLine(files, "vorbos.log", line) != platform::kIoOk) _exit(1);
      }
      // The child leaves with _exit so that it neither returns into the test runner nor flushes
      // output buffers copied from the parent.
      _exit(0);
    }
    ASSERT_GT(pid, 0);
    nodes.push_back(pid);
  }
  for (pid_t pid : nodes) {
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    // A child reports 127 when it could not enter the directory and 1 when an append failed;
    // either one fails here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::ifstream in(dir / "vorbos.log", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The whole log is already in `text`, so the directory can go before the checks, and a failed
  // assertion below leaves nothing behind.
  fs::remove_all(dir);

  // The last number seen from each node. A new entry starts at 0, so a node's first line must
  // carry number 1, and a gap, repeat or swap shows as a mismatch.
  std::map<int, int> last;
  std::istringstream lines(text);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    int node = 0, n = 0;
    // The width 399 leaves one byte for the terminator. The filler has 300 characters, so two run
    // together would still be read as longer than expected.
    char rest[400] = {};
    ASSERT_EQ(3, std::sscanf(line.c_str(), "node %d %d %399s", &node, &n, rest)) << line;
    EXPECT_EQ(filler, rest) << "a torn line: " << line;
    EXPECT_EQ(last[node] + 1, n) << "node " << node;
    last[node] = n;
  }
  EXPECT_EQ(kNodes * kLines, count);
  EXPECT_TRUE(text.ends_with("\n"));
}

}  // namespace
}  // namespace kit
