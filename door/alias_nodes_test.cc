// Several nodes changing and recording aliases at once on the real files of
// one door directory: no line lost, no file gone, a full disk survived.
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
#include <set>
#include <string>
#include <vector>

#include "door/aliases.h"
#include "door/bar_state.h"
#include "kit/core/door_info.h"
#include "kit/core/door_output.h"
#include "platform/linux/linux_files.h"
#include "platform/linux/small_disk_test_util.h"
#include "platform/memory/memory_env.h"
#include "platform/program.h"

namespace door {
namespace {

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
