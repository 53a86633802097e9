// vorbtrim as built, run on real files in a directory of its own.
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
#include "platform/program.h"
#include "platform/replace.h"
#include "platform/text_file.h"
#include "trim/trim_test_messages.h"

namespace trim {
namespace {

using testing::Messages;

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
