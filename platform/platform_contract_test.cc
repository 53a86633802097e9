// One suite run against both implementations of Files, so that a test on
// the memory platform sees the same results, error numbers included, as the
// real program on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/env.h"
#include "platform/linux/linux_files.h"
#include "platform/memory/memory_env.h"

namespace platform {
namespace {

// The parameter of the suite: it decides which member files_ points at, and the few places where a
// test has to go round Files branch on it.
enum class Side { kMemory, kLinux };

// GoogleTest builds a new fixture object for each test, so a test on the memory side starts with a
// MemoryEnv of its own. The Linux side gets the same fresh start from a temporary directory that
// SetUp makes and TearDown removes.
class FilesContractTest : public ::testing::TestWithParam<Side> {
 protected:
  void SetUp() override {
    if (GetParam() == Side::kMemory) {
      files_ = &memory_.disk;
      return;
    }
    // mkdtemp writes the final name over the six X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vorbos-contract-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    // Set as soon as the directory exists: TearDown also runs after a failed assertion in SetUp,
    // and it knows by this name that there is something to remove.
    dir_ = pattern;
    char cwd[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    old_cwd_ = cwd;
    // The tests use relative names, which the Linux side resolves against the working directory.
    // That directory belongs to the whole process, so the old one is kept for TearDown to restore.
    ASSERT_EQ(0, chdir(dir_.c_str()));
    files_ = &disk_;
  }

  void TearDown() override {
    // On the memory side SetUp returned before dir_ was set, so there is nothing to undo.
    if (dir_.empty()) return;
    // Left before it is removed; otherwise the process would stand in a deleted directory and
    // getcwd would fail in the next SetUp.
    EXPECT_EQ(0, chdir(old_cwd_.c_str()));
    std::filesystem::remove_all(dir_);
  }

  void MakeDirectory(const std::string& name) {
    if (GetParam() == Side::kMemory) {
      memory_.disk.MakeDirectory(name);
    } else {
      ASSERT_EQ(0, mkdir(name.c_str(), 0777));
    }
  }

  // Returns the first error, from the open or from the write. The handle is destroyed on return,
  // so a following Read or Erase does not meet one still open here.
  int Write(std::string_view name, std::string_view text, OpenMode mode = OpenMode::kCreate,
            FileLock lock = FileLock::kNone) {
    std::unique_ptr<File> file;
    if (int error = files_->Open(name, mode, lock, &file)) return error;
    return file->Write(text.data(), text.size());
  }

  // The whole file, or "error N".
  std::string Read(std::string_view name) {
    std::unique_ptr<File> file;
    if (int error = files_->Open(name, OpenMode::kRead, FileLock::kNone, &file)) {
      return "error " + std::to_string(error);
    }
    std::string text;
    char buf[7];  // small, so that reads come in several pieces
    for (;;) {
      std::size_t got = 0;
      if (int error = file->Read(buf, sizeof buf, &got)) return "error " + std::to_string(error);
      // A successful read of no bytes marks the end of the file. Ten bytes arrive as 7, then 3,
      // then 0; an empty file gives an empty string at once.
      if (got == 0) return text;
      text.append(buf, got);
    }
  }

  MemoryEnv memory_;
  LinuxFiles disk_;
  // Not owned: points at memory_.disk or at disk_, which live as long as the fixture.
  Files* files_ = nullptr;
  std::string dir_, old_cwd_;
};

TEST_P(FilesContractTest, NamesIgnoreLetterCaseAndTakeBackslashes) {
  MakeDirectory("sub");
  ASSERT_EQ(kIoOk, Write("Sub\\Data.Txt", "first"));
  EXPECT_EQ("first", Read("SUB/DATA.TXT"));
  // The literal holds two backslashes in a row, so a doubled separator must count as one.
  EXPECT_EQ("first", Read("sub\\\\data.txt"));
  // The same file again under another spelling, not a second one.
  ASSERT_EQ(kIoOk, Write("SUB\\DATA.TXT", "second"));
  EXPECT_EQ("second", Read("sub/data.txt"));
  ASSERT_EQ(kIoOk, files_->Erase("sub/DATA.txt"));
  EXPECT_EQ("error 2", Read("Sub\\Data.Txt"));
}

TEST_P(FilesContractTest, CreateEmptiesAppendAddsAndLengthFollows) {
  ASSERT_EQ(kIoOk, Write("f.dat", "one\r\n"));
  ASSERT_EQ(kIoOk, Write("F.DAT", "two\r\n", OpenMode::kAppend));
  ASSERT_EQ(kIoOk, Write("new.dat", "x", OpenMode::kAppend));  // append makes a missing file
  EXPECT_EQ("one\r\ntwo\r\n", Read("f.dat"));
  EXPECT_EQ("x", Read("NEW.DAT"));

  std::unique_ptr<File> file;
  ASSERT_EQ(kIoOk, files_->Open("f.dat", OpenMode::kRead, FileLock::kShared, &file));
  std::uint64_t length = 0;
  ASSERT_EQ(kIoOk, file->Length(&length));
  // "one\r\n" and "two\r\n" are five bytes each: line ends are stored and counted as written, with
  // no translation.
  EXPECT_EQ(10u, length);
  char buf[5];
  std::size_t got = 0;
  ASSERT_EQ(kIoOk, file->Read(buf, sizeof buf, &got));
  EXPECT_EQ(5u, got);
  // The length does not move the reading position.
  ASSERT_EQ(kIoOk, file->Length(&length));
  // The read above took "one\r\n", so the next byte is the 't' of "two". Had Length moved the
  // position to the end, nothing would be read here.
  ASSERT_EQ(kIoOk, file->Read(buf, 1, &got));
  EXPECT_EQ('t', buf[0]);
  // The shared lock has to go before the exclusive open of the same file below.
  file->Unlock();
  file.reset();

  // Writing no bytes must succeed as well; it is the kCreate open that empties the file.
  ASSERT_EQ(kIoOk, Write("F.dat", "", OpenMode::kCreate, FileLock::kExclusive));
  EXPECT_EQ("", Read("f.dat"));
}

TEST_P(FilesContractTest, HandlesRefuseTheOtherDirection) {
  ASSERT_EQ(kIoOk, Write("f.dat", "abc"));
  std::unique_ptr<File> reader, writer;
  ASSERT_EQ(kIoOk, files_->Open("f.dat", OpenMode::kRead, FileLock::kNone, &reader));
  EXPECT_EQ(kAccessDenied, reader->Write("x", 1));
  ASSERT_EQ(kIoOk, files_->Open("g.dat", OpenMode::kAppend, FileLock::kNone, &writer));
  char c;
  // Starts at 1 so that the 0 expected below shows the refused read set it, rather than left it
  // alone.
  std::size_t got = 1;
  EXPECT_EQ(kAccessDenied, writer->Read(&c, 1, &got));
  EXPECT_EQ(0u, got);
}

// An append looks at the file's end before it writes, and may write over a
// Ctrl-Z there; its plain writes still go to the end.
TEST_P(FilesContractTest, AnAppendHandleReadsAndWritesInPlace) {
  ASSERT_EQ(kIoOk, Write("f.dat", "abc\x1A"));
  std::unique_ptr<File> file;
  ASSERT_EQ(kIoOk, files_->Open("f.dat", OpenMode::kAppend, FileLock::kExclusive, &file));
  char buf[8];
  std::size_t got = 0;
  // Only three bytes follow offset 1, so a read that asks for eight succeeds with a short count.
  ASSERT_EQ(kIoOk, file->ReadAt(1, buf, sizeof buf, &got));
  EXPECT_EQ("bc\x1A", std::string(buf, got));
  // Offset 3 is the Ctrl-Z, so the file becomes "abcd" and the plain write after it makes "abcde".
  ASSERT_EQ(kIoOk, file->WriteAt(3, "d", 1));
  ASSERT_EQ(kIoOk, file->Write("e", 1));
  // An in-place write must not move where plain writes go: after "Abcde" the 'f' lands at offset
  // 5, not at offset 1. On Linux, pwrite on a descriptor opened with O_APPEND ignores its offset,
  // which this line would expose.
  ASSERT_EQ(kIoOk, file->WriteAt(0, "A", 1));
  ASSERT_EQ(kIoOk, file->Write("f", 1));
  file.reset();
  EXPECT_EQ("Abcdef", Read("f.dat"));
}

TEST_P(FilesContractTest, RenameReplacesTheTargetUnderAnySpelling) {
  ASSERT_EQ(kIoOk, Write("user.dat", "old"));
  ASSERT_EQ(kIoOk, Write("TEMP.DAT", "new"));
  ASSERT_EQ(kIoOk, files_->Rename("temp.dat", "USER.DAT"));
  EXPECT_EQ("new", Read("user.dat"));
  EXPECT_EQ("error 2", Read("temp.dat"));
  // Looks at the directory itself, since Files ignores letter case and would find the file under
  // both spellings.
  if (GetParam() == Side::kLinux) {
    // The file kept the name it had on disk: no second one beside it.
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/user.dat"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/USER.DAT"));
  }
}

struct FailureCase {
  const char* Name;
  // Path is the source for kRenameFrom, with "g.dat" as target, and the target for kRenameTo, with
  // "f.dat" as source.
  enum Op { kRead, kCreate, kAppend, kErase, kRenameFrom, kRenameTo } Operation;
  const char* Path;
  int Want;
};

// The rows rely on "sub" and "f.dat" being all there is. Each one must fail and change nothing, so
// their order does not matter and a new row has to keep to that.
TEST_P(FilesContractTest, FailuresGiveTheSameDosErrorNumbers) {
  MakeDirectory("sub");
  ASSERT_EQ(kIoOk, Write("f.dat", "x"));
  const FailureCase cases[] = {
      {"read a missing file", FailureCase::kRead, "none.dat", kFileNotFound},
      {"read in a missing directory", FailureCase::kRead, "nodir\\f.dat", kPathNotFound},
      {"create in a missing directory", FailureCase::kCreate, "nodir\\f.dat", kPathNotFound},
      {"append in a missing directory", FailureCase::kAppend, "NODIR/F.DAT", kPathNotFound},
      {"a file used as a directory", FailureCase::kRead, "f.dat\\x", kPathNotFound},
      {"erase a missing file", FailureCase::kErase, "none.dat", kFileNotFound},
      {"erase in a missing directory", FailureCase::kErase, "nodir\\f.dat", kPathNotFound},
      {"rename a missing file", FailureCase::kRenameFrom, "none.dat", kFileNotFound},
      {"rename into a missing directory", FailureCase::kRenameTo, "nodir\\g.dat", kPathNotFound},
      {"read a directory", FailureCase::kRead, "SUB", kAccessDenied},
      {"read a directory named with a separator", FailureCase::kRead, "sub\\", kAccessDenied},
      {"create over a directory", FailureCase::kCreate, "Sub", kAccessDenied},
      {"erase a directory", FailureCase::kErase, "sub", kAccessDenied},
      {"rename over a directory", FailureCase::kRenameTo, "SUB", kAccessDenied},
      {"an empty name", FailureCase::kRead, "", kFileNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<File> file;
    // No row wants -1, so an Operation without a case in the switch fails the check below.
    int got = -1;
    switch (c.Operation) {
      case FailureCase::kRead:
        got = files_->Open(c.Path, OpenMode::kRead, FileLock::kNone, &file);
        break;
      case FailureCase::kCreate:
        got = files_->Open(c.Path, OpenMode::kCreate, FileLock::kExclusive, &file);
        break;
      case FailureCase::kAppend:
        got = files_->Open(c.Path, OpenMode::kAppend, FileLock::kNone, &file);
        break;
      case FailureCase::kErase:
        got = files_->Erase(c.Path);
        break;
      case FailureCase::kRenameFrom:
        got = files_->Rename(c.Path, "g.dat");
        break;
      case FailureCase::kRenameTo:
        got = files_->Rename("f.dat", c.Path);
        break;
    }
    EXPECT_EQ(c.Want, got);
    // A failed open must leave the caller's pointer null; for erase and rename it was never passed
    // on.
    EXPECT_EQ(nullptr, file);
  }
  EXPECT_EQ("x", Read("f.dat"));  // no failure touched it
}

// The last argument names the instances, so a failure reads as Memory or Linux instead of an
// index.
INSTANTIATE_TEST_SUITE_P(BothSides, FilesContractTest,
                         ::testing::Values(Side::kMemory, Side::kLinux), [](const auto& info) {
                           return info.param == Side::kMemory ? std::string("Memory")
                                                              : std::string("Linux");
                         });

}  // namespace
}  // namespace platform
