#include "platform/linux/linux_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace platform {
namespace {

class LinuxFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vorbos-files-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    char cwd[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    old_cwd_ = cwd;
    ASSERT_EQ(0, chdir(dir_.c_str()));
  }
  void TearDown() override {
    EXPECT_EQ(0, chdir(old_cwd_.c_str()));
    std::filesystem::remove_all(dir_);
  }

  static void Put(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  static std::string Get(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string ReadThrough(std::string_view name) {
    std::unique_ptr<File> file;
    if (int error = files_.Open(name, OpenMode::kRead, FileLock::kNone, &file)) {
      return "error " + std::to_string(error);
    }
    char buf[256];
    std::size_t got = 0;
    if (int error = file->Read(buf, sizeof buf, &got)) return "error " + std::to_string(error);
    return std::string(buf, got);
  }
  std::vector<std::string> Listing(const std::string& dir = ".") {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  LinuxFiles files_;
  std::string dir_, old_cwd_;
};

TEST_F(LinuxFilesTest, AnUpperCasedAbsolutePathFindsTheFile) {
  ASSERT_EQ(0, mkdir("node1", 0777));
  Put("node1/door.sys", "COM1:");
  std::string upper = dir_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // As a /P switch gives it after the command line was upper-cased.
  EXPECT_EQ("COM1:", ReadThrough(upper + "/NODE1\\DOOR.SYS"));
  EXPECT_EQ("COM1:", ReadThrough(upper + "\\NODE1\\" + "\\DOOR.SYS"));
  EXPECT_EQ("COM1:", ReadThrough("Node1/Door.Sys"));
  EXPECT_EQ("COM1:", ReadThrough("./NODE1/../node1/DOOR.SYS"));
}

// For the sysop's messages: where a name leads, absolute, in the case on disk.
TEST_F(LinuxFilesTest, TheFullNameIsThePathOnDisk) {
  ASSERT_EQ(0, mkdir("Node1", 0777));
  Put("Node1/door.sys", "COM1:");
  EXPECT_EQ(dir_ + "/Node1/door.sys", files_.FullName("NODE1\\DOOR.SYS"));
  EXPECT_EQ(dir_ + "/Node1/DORINFO1.DEF", files_.FullName("node1/DORINFO1.DEF"));
  // A DOS path the system has no directory for is shown as it was looked for.
  EXPECT_EQ(dir_ + "/C:/WC/DOOR.SYS", files_.FullName("C:\\WC\\DOOR.SYS"));
  EXPECT_EQ("/etc/passwd", files_.FullName("/etc/passwd"));
}

TEST_F(LinuxFilesTest, ANewFileKeepsItsNameAndAnExactMatchComesFirst) {
  std::unique_ptr<File> file;
  ASSERT_EQ(kIoOk, files_.Open("MixedCase.Txt", OpenMode::kCreate, FileLock::kNone, &file));
  file.reset();
  ASSERT_EQ(kIoOk, files_.Open("MIXEDCASE.TXT", OpenMode::kAppend, FileLock::kNone, &file));
  file.reset();
  EXPECT_EQ(std::vector<std::string>{"MixedCase.Txt"}, Listing());

  Put("a.txt", "lower");
  Put("A.TXT", "upper");
  EXPECT_EQ("lower", ReadThrough("a.txt"));
  EXPECT_EQ("upper", ReadThrough("A.TXT"));
}

TEST_F(LinuxFilesTest, AReplacedFileKeepsItsModeAndOwner) {
  Put("vorbos.dat", "old");
  ASSERT_EQ(0, chmod("vorbos.dat", 0664));
  if (geteuid() == 0) {
    ASSERT_EQ(0, chown("vorbos.dat", 1234, 5678));
  }
  Put("temp.dat", "new");
  ASSERT_EQ(0, chmod("temp.dat", 0600));
  ASSERT_EQ(kIoOk, files_.Rename("TEMP.DAT", "VORBOS.DAT"));
  struct stat st{};
  ASSERT_EQ(0, stat("vorbos.dat", &st));
  EXPECT_EQ(0664u, st.st_mode & 07777);
  if (geteuid() == 0) {
    EXPECT_EQ(1234u, st.st_uid);
    EXPECT_EQ(5678u, st.st_gid);
  }
  EXPECT_EQ("new", ReadThrough("vorbos.dat"));
  EXPECT_EQ(std::vector<std::string>{"vorbos.dat"}, Listing());
}

TEST_F(LinuxFilesTest, ErrnoTurnsIntoDosNumbers) {
  struct Case {
    int Errno;
    IoStep Step;
    int Want;
  };
  const Case cases[] = {
      {ENOENT, IoStep::kOpen, kFileNotFound},       {ENOTDIR, IoStep::kOpen, kPathNotFound},
      {ENAMETOOLONG, IoStep::kOpen, kPathNotFound}, {EMFILE, IoStep::kOpen, kTooManyOpenFiles},
      {EACCES, IoStep::kOpen, kAccessDenied},       {EROFS, IoStep::kOpen, kAccessDenied},
      {EISDIR, IoStep::kOpen, kAccessDenied},       {EBADF, IoStep::kRead, kInvalidHandle},
      {EIO, IoStep::kRead, kDiskReadError},         {EIO, IoStep::kWrite, kDiskWriteError},
      {ENOSPC, IoStep::kWrite, kDiskWriteError},    {EDQUOT, IoStep::kWrite, kDiskWriteError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Errno);
    EXPECT_EQ(c.Want, DosErrorFor(c.Errno, c.Step));
  }
}

TEST_F(LinuxFilesTest, AFileWeMayNotWriteIsAccessDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  Put("ro.dat", "x");
  ASSERT_EQ(0, chmod("ro.dat", 0444));
  std::unique_ptr<File> file;
  EXPECT_EQ(kAccessDenied, files_.Open("RO.DAT", OpenMode::kAppend, FileLock::kNone, &file));
}

// Another node: a process that takes a lock on "user.dat" once told to.
// It is started before this process opens anything, so that it holds none
// of our descriptors (a lock belongs to the open file, copies and all).
class LockWaiter {
 public:
  // In the child: on Go(), opens with a lock (waiting for ours), then runs
  // `then` and exits with its result.
  template <typename Then>
  LockWaiter(OpenMode mode, Then then) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[1]);
      char go;
      if (read(fds[0], &go, 1) != 1) _exit(9);
      LinuxFiles files;
      std::unique_ptr<File> file;
      if (files.Open("user.dat", mode, FileLock::kExclusive, &file) != kIoOk) _exit(10);
      _exit(then(*file));
    }
    close(fds[0]);
    go_ = fds[1];
  }
  void Go() {
    if (go_ >= 0 && write(go_, "g", 1) == 1) close(go_);
    go_ = -1;
  }
  ~LockWaiter() {
    if (go_ >= 0) close(go_);
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // True once the child waits for our lock, as the kernel's lock table
  // shows it.
  bool Blocked(std::chrono::milliseconds timeout) const {
    auto until = std::chrono::steady_clock::now() + timeout;
    std::string mark = " " + std::to_string(pid_) + " ";
    while (std::chrono::steady_clock::now() < until) {
      std::ifstream locks("/proc/locks");
      for (std::string line; std::getline(locks, line);) {
        if (line.find("->") != std::string::npos && line.find(mark) != std::string::npos)
          return true;
      }
      usleep(2000);
    }
    return false;
  }

  // The child's exit code, or -1 when it did not end in time (then killed).
  int Wait(std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
      }
      usleep(2000);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  bool reaped_ = false;
};

constexpr std::chrono::seconds kTimeout{10};

TEST_F(LinuxFilesTest, AWaiterNeverKeepsALockOnAFileRenamedAway) {
  Put("user.dat", "old\r\n");
  // The other node appends once it has the lock; its line must land in the
  // file that bears the name by then, not in the one renamed away.
  LockWaiter waiter(OpenMode::kAppend,
                    [](File& file) { return file.Write("child\r\n", 7) == kIoOk ? 0 : 11; });
  std::unique_ptr<File> held;
  ASSERT_EQ(kIoOk, files_.Open("USER.DAT", OpenMode::kRead, FileLock::kExclusive, &held));
  waiter.Go();
  ASSERT_TRUE(waiter.Blocked(kTimeout));

  // Replace the file the usual way: the scratch file renamed over it.
  {
    std::unique_ptr<File> scratch;
    ASSERT_EQ(kIoOk, files_.Open("temp.dat", OpenMode::kCreate, FileLock::kNone, &scratch));
    ASSERT_EQ(kIoOk, scratch->Write("new\r\n", 5));
  }
  ASSERT_EQ(kIoOk, files_.Rename("TEMP.DAT", "user.dat"));
  held.reset();  // closing lets the lock go

  EXPECT_EQ(0, waiter.Wait(kTimeout));
  EXPECT_EQ("new\r\nchild\r\n", Get("user.dat"));
  EXPECT_EQ(std::vector<std::string>{"user.dat"}, Listing());
}

TEST_F(LinuxFilesTest, CreateUnderALockEmptiesTheFileOnlyOnceTheLockIsHeld) {
  Put("user.dat", "line one\r\nline two\r\n");
  LockWaiter waiter(OpenMode::kCreate, [](File& file) {
    std::uint64_t length = 1;
    if (file.Length(&length) != kIoOk || length != 0) return 12;
    return file.Write("rewritten\r\n", 11) == kIoOk ? 0 : 11;
  });
  std::unique_ptr<File> held;
  ASSERT_EQ(kIoOk, files_.Open("user.dat", OpenMode::kRead, FileLock::kShared, &held));
  waiter.Go();
  ASSERT_TRUE(waiter.Blocked(kTimeout));
  // While the other node waits, our reader still sees the whole file.
  char buf[64];
  std::size_t got = 0;
  ASSERT_EQ(kIoOk, held->Read(buf, sizeof buf, &got));
  EXPECT_EQ("line one\r\nline two\r\n", std::string(buf, got));
  held.reset();

  EXPECT_EQ(0, waiter.Wait(kTimeout));
  EXPECT_EQ("rewritten\r\n", Get("user.dat"));
}

}  // namespace
}  // namespace platform
