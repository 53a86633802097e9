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

#include "platform/linux/dos_names.h"
#include "platform/linux/small_disk_test_util.h"
#include "platform/replace.h"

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

// A scratch file is made new and never through a link: whatever was planted
// at its name goes (the link itself), what it pointed to is untouched, and
// a scratch file left behind is read only when it is a regular file of ours.
TEST_F(LinuxFilesTest, AScratchFileIsNeverOpenedThroughWhatWasPlantedAtItsName) {
  Put("victim", "secret");
  ASSERT_EQ(0, chmod("victim", 0600));
  ASSERT_EQ(0, symlink((dir_ + "/victim").c_str(), "temp.dat"));
  std::unique_ptr<File> scratch;
  EXPECT_EQ(kAccessDenied, files_.OpenScratch("temp.dat", ScratchOpen::kExisting, &scratch));
  ASSERT_EQ(kIoOk, files_.OpenScratch("temp.dat", ScratchOpen::kNew, &scratch));
  ASSERT_EQ(kIoOk, scratch->Write("kept", 4));
  ASSERT_EQ(kIoOk, scratch->Sync());
  scratch.reset();
  struct stat st {};
  ASSERT_EQ(0, lstat("temp.dat", &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  EXPECT_EQ(geteuid(), st.st_uid);
  EXPECT_EQ("kept", Get("temp.dat"));
  ASSERT_EQ(0, stat("victim", &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  EXPECT_EQ("secret", Get("victim"));
  // Our own left-over file opens; a pipe planted there is refused at once.
  ASSERT_EQ(kIoOk, files_.OpenScratch("temp.dat", ScratchOpen::kExisting, &scratch));
  scratch.reset();
  ASSERT_EQ(0, unlink("temp.dat"));
  ASSERT_EQ(0, mkfifo("temp.dat", 0666));
  EXPECT_EQ(kAccessDenied, files_.OpenScratch("temp.dat", ScratchOpen::kExisting, &scratch));
  ASSERT_EQ(kIoOk, files_.OpenScratch("temp.dat", ScratchOpen::kNew, &scratch));
  scratch.reset();
  EXPECT_EQ(kFileNotFound, files_.OpenScratch("none.dat", ScratchOpen::kExisting, &scratch));
  // It is always made under the name as given; another spelling goes.
  Put("USERTEMP.DAT", "someone else's");
  ASSERT_EQ(kIoOk, files_.OpenScratch("usertemp.dat", ScratchOpen::kNew, &scratch));
  scratch.reset();
  EXPECT_EQ((std::vector<std::string>{"temp.dat", "usertemp.dat", "victim"}), Listing());
  EXPECT_EQ(kIoOk, files_.SyncDirectory("temp.dat"));
  // A directory at the name cannot be cleared: the replace is refused.
  ASSERT_EQ(0, mkdir("dir.tmp", 0755));
  EXPECT_EQ(kAccessDenied, files_.OpenScratch("dir.tmp", ScratchOpen::kNew, &scratch));
}

// A message or alias file that is a link is written and read where it
// points when the link is the sysop's (root's, ours or the directory
// owner's): the link stays. One that someone else planted is refused
// before a byte is written or read.
TEST_F(LinuxFilesTest, AFileThatIsALinkIsUsedThroughOnlyWhenTheLinkIsTheSysops) {
  ASSERT_EQ(0, mkdir("elsewhere", 0755));
  Put("elsewhere/vorbos.dat", "old\r\n");
  ASSERT_EQ(0, symlink("elsewhere/vorbos.dat", "vorbos.dat"));
  std::unique_ptr<File> file;
  ASSERT_EQ(kIoOk, files_.Open("vorbos.dat", OpenMode::kAppend, FileLock::kExclusive, &file));
  ASSERT_EQ(kIoOk, file->Write("new\r\n", 5));
  file.reset();
  ASSERT_EQ(kIoOk, files_.Open("vorbos.dat", OpenMode::kUpdate, FileLock::kExclusive, &file));
  ASSERT_EQ(kIoOk, file->Truncate(0));
  ASSERT_EQ(kIoOk, file->WriteAt(0, "six\r\n", 5));
  file.reset();
  EXPECT_EQ("six\r\n", Get("elsewhere/vorbos.dat"));
  ASSERT_EQ(kIoOk, files_.OpenOwn("vorbos.dat", OpenMode::kRead, FileLock::kShared, &file));
  char got[8] = {};
  std::size_t n = 0;
  ASSERT_EQ(kIoOk, file->Read(got, sizeof got, &n));
  EXPECT_EQ("six\r\n", std::string(got, n)) << "read where the sysop's link points";
  file.reset();
  struct stat st {};
  ASSERT_EQ(0, lstat("vorbos.dat", &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  if (geteuid() != 0) GTEST_SKIP() << "a link of another user takes root to plant";
  Put("victim", "secret");
  ASSERT_EQ(0, symlink((dir_ + "/victim").c_str(), "user.dat"));
  ASSERT_EQ(0, lchown("user.dat", 1234, 1234));
  for (OpenMode mode : {OpenMode::kAppend, OpenMode::kCreate, OpenMode::kUpdate}) {
    EXPECT_EQ(kAccessDenied, files_.Open("user.dat", mode, FileLock::kExclusive, &file));
  }
  EXPECT_EQ("secret", Get("victim"));
  EXPECT_EQ(kAccessDenied, files_.OpenOwn("user.dat", OpenMode::kRead, FileLock::kShared, &file));
  EXPECT_EQ(kAccessDenied, files_.OpenOwn("USER.DAT", OpenMode::kRead, FileLock::kNone, &file));
  // Any other file is read through it as before: a BBS often links a
  // drop file or the control file into the door's directory.
  EXPECT_EQ("secret", ReadThrough("user.dat"));
}

// Rewritten in place, a file keeps the file its name names: its inode,
// owner and mode.
TEST_F(LinuxFilesTest, ARewriteInPlaceKeepsTheFileItsOwnerAndMode) {
  Put("vorbos.dat", "old old old\r\n");
  ASSERT_EQ(0, chmod("vorbos.dat", 0664));
  if (geteuid() == 0) {
    ASSERT_EQ(0, chown("vorbos.dat", 1234, 5678));
  }
  struct stat before {}, after {};
  ASSERT_EQ(0, stat("vorbos.dat", &before));
  std::uint64_t length = 0;
  {
    std::unique_ptr<File> file;
    ASSERT_EQ(kIoOk, files_.Open("VORBOS.DAT", OpenMode::kUpdate, FileLock::kExclusive, &file));
    ASSERT_EQ(kIoOk, file->Reserve(5));
    ASSERT_EQ(kIoOk, file->Truncate(5));
    ASSERT_EQ(kIoOk, file->WriteAt(0, "new\r\n", 5));
    ASSERT_EQ(kIoOk, file->Sync());
    ASSERT_EQ(kIoOk, file->Length(&length));
  }
  EXPECT_EQ(5u, length);
  ASSERT_EQ(0, stat("vorbos.dat", &after));
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(0664u, after.st_mode & 07777);
  EXPECT_EQ(before.st_uid, after.st_uid);
  EXPECT_EQ(before.st_gid, after.st_gid);
  EXPECT_EQ("new\r\n", Get("vorbos.dat"));
  std::unique_ptr<File> file;
  EXPECT_EQ(kFileNotFound, files_.Open("none.dat", OpenMode::kUpdate, FileLock::kExclusive, &file));
}

// On a full disk (a real 64 KB file system, 30 bytes left in the file's
// last page): an append that stops short is cut back to where it began, so
// the file still ends on its last whole record; a rewrite that does not fit
// leaves the file as it was and no scratch file.
TEST(SmallDiskTest, AFullDiskLeavesNoTornRecordAndNoScratchFile) {
  SmallDisk disk;
  if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (it takes root)";
  const std::string record = "Owl    03-14-96  09:05:07 9\r\nhello\r\n\r\n\r\n";
  std::string old;
  while (old.size() + record.size() <= 4096 - 30) old += record;
  old += std::string(4096 - 30 - old.size() - 2, 'x') + "\r\n";
  {
    std::ofstream(disk.Path("vorbos.dat"), std::ios::binary) << old;
  }
  ASSERT_TRUE(disk.Fill());
  LinuxFiles files;
  Env env;
  env.files = &files;
  ScopedEnv use(env);
  const std::string name = disk.Path("vorbos.dat"), scratch = disk.Path("temp.dat");
  const GuardedFile guarded{name, scratch};

  std::unique_ptr<File> file;
  ASSERT_EQ(kIoOk, OpenGuarded(guarded, OpenMode::kAppend, FileLock::kExclusive, &file));
  EXPECT_EQ(kDiskWriteError, AppendWhole(*file, record + record));
  file.reset();
  std::ifstream in(disk.Path("vorbos.dat"), std::ios::binary);
  std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(now == old) << now.size() << " bytes, " << old.size() << " before";

  ASSERT_EQ(kIoOk, OpenGuarded(guarded, OpenMode::kUpdate, FileLock::kExclusive, &file));
  EXPECT_EQ(kDiskWriteError, RewriteInPlace(*file, guarded, old + record + record));
  EXPECT_EQ(kDiskWriteError, RewriteInPlace(*file, guarded, old.substr(record.size())))
      << "the scratch file finds no room either";
  file.reset();
  in = std::ifstream(disk.Path("vorbos.dat"), std::ios::binary);
  now.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(now == old);
  EXPECT_FALSE(std::filesystem::exists(disk.Path("temp.dat")));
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
