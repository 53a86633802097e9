#include "platform/replace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/memory/memory_env.h"
#include "platform/text_file.h"

namespace platform {
namespace {

constexpr GuardedFile kFile{"vorbos.dat", "temp.dat"};

class ReplaceTest : public ::testing::Test {
 protected:
  int OpenFor(OpenMode mode, FileLock lock = FileLock::kExclusive) {
    file_.reset();
    return OpenGuarded(kFile, mode, lock, &file_);
  }

  MemoryEnv env_;
  ScopedEnv use_{env_};
  std::unique_ptr<File> file_;
};

// A network file system may answer an open with ESTALE (the name resolved
// to a file another host just replaced) or a plain create with EEXIST (two
// hosts made the name at once): tried again, a bounded number of times;
// any other error at once.
TEST_F(ReplaceTest, AnOpenIsTriedAgainOnlyWhereANetworkFileSystemAsksForIt) {
  struct Case {
    const char* Name;
    int Injected;
    bool Forever;
    int Want;
    int Tries;
  };
  const Case cases[] = {
      {"a stale name once", kStaleName, false, kIoOk, 2},
      {"a create race once", kCreateRace, false, kIoOk, 2},
      {"a name stale for good", kStaleName, true, kDiskReadError, 8},
      {"a create race for good", kCreateRace, true, kAccessDenied, 8},
      {"access denied", kAccessDenied, true, kAccessDenied, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    env_.disk.Put("vorbos.dat", "x");
    env_.disk.FailFrom(1, c.Injected, !c.Forever);
    const int before = env_.disk.Operations();
    std::unique_ptr<File> file;
    EXPECT_EQ(c.Want, TheFiles().Open("vorbos.dat", OpenMode::kAppend, FileLock::kExclusive, &file));
    EXPECT_EQ(c.Tries, env_.disk.Operations() - before);
    EXPECT_EQ(c.Want == kIoOk, file != nullptr);
    env_.disk.FailFrom(1000000, kIoOk);
  }
}

// A full disk: the append that does not fit is taken back whole, so the
// file still ends on a record boundary for the next writer and reader.
TEST_F(ReplaceTest, AnAppendThatDoesNotFitIsCutBackToWhereItBegan) {
  const std::string old = "one\r\ntwo\r\n";
  env_.disk.Put("vorbos.dat", old);
  env_.disk.SetCapacity(old.size() + 7);
  ASSERT_EQ(kIoOk, OpenFor(OpenMode::kAppend));
  EXPECT_EQ(kDiskWriteError, AppendWhole(*file_, "three\r\nfour\r\n"));
  EXPECT_EQ(old, env_.disk.Get("vorbos.dat"));
  EXPECT_EQ(kIoOk, AppendWhole(*file_, "three\r\n"));
  EXPECT_EQ(old + "three\r\n", env_.disk.Get("vorbos.dat"));
}

TEST_F(ReplaceTest, ASealHoldsOnlyForTheWholeContent) {
  const std::string sealed = Sealed("abc\r\n");
  std::string_view content;
  ASSERT_TRUE(Unseal(sealed, &content));
  EXPECT_EQ("abc\r\n", content);
  ASSERT_TRUE(Unseal(Sealed(""), &content));
  EXPECT_EQ("", content);
  std::string flipped = sealed;
  flipped[1] = 'x';
  for (const std::string& broken : {sealed.substr(0, sealed.size() - 1), sealed.substr(1), flipped,
                                    std::string("abc\r\n"), std::string()}) {
    EXPECT_FALSE(Unseal(broken, &content)) << broken;
  }
}

// A scratch file sealed by an older door or vorbtrim (its checksum FNV-1a,
// a byte at a time) is still finished by the next opener.
TEST_F(ReplaceTest, AScratchFileSealedTheOlderWayIsStillFinished) {
  const std::string content = "new\r\n";
  std::uint64_t fnv = 14695981039346656037ull;
  for (unsigned char c : content) fnv = (fnv ^ c) * 1099511628211ull;
  char seal[64];
  std::snprintf(seal, sizeof seal, "%016llx %016llx\r\n", static_cast<unsigned long long>(content.size()),
                static_cast<unsigned long long>(fnv));
  env_.disk.Put("vorbos.dat", "old old old\r\n");
  env_.disk.Put("temp.dat", content + "\x1AVORBOS-SEAL " + seal);
  ASSERT_EQ(kIoOk, OpenFor(OpenMode::kUpdate));
  EXPECT_EQ(content, env_.disk.Get("vorbos.dat"));
  EXPECT_FALSE(env_.disk.Has("temp.dat"));
}

// The next opener finishes a copy from a sealed scratch file, unless the
// file already begins with the whole new content (the copy was done, and
// what was appended since stays).
TEST_F(ReplaceTest, TheNextOpenerFinishesACopyButKeepsLaterAppends) {
  struct Case {
    const char* Name;
    std::string File, Want;
  };
  const Case cases[] = {
      {"the copy not begun", "old old old\r\n", "new\r\n"},
      {"the copy half done", "ne", "new\r\n"},
      {"the copy done", "new\r\n", "new\r\n"},
      {"appended to since", "new\r\nmore\r\n", "new\r\nmore\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    env_.disk.Put("vorbos.dat", c.File);
    env_.disk.Put("temp.dat", Sealed("new\r\n"));
    for (OpenMode mode : {OpenMode::kRead, OpenMode::kAppend}) {
      ASSERT_EQ(kIoOk, OpenFor(mode, mode == OpenMode::kRead ? FileLock::kShared : FileLock::kExclusive));
    }
    EXPECT_EQ(c.Want, env_.disk.Get("vorbos.dat"));
    EXPECT_FALSE(env_.disk.Has("temp.dat"));
  }
  // Without a lock nothing is looked at: the door's unlocked opens (the
  // file's creation) hold up nothing.
  env_.disk.Put("temp.dat", Sealed("new\r\n"));
  ASSERT_EQ(kIoOk, OpenFor(OpenMode::kRead, FileLock::kNone));
  EXPECT_TRUE(env_.disk.Has("temp.dat"));
}

// A crash at each step of a rewrite: the next opener finds the old or the
// whole new content, and no scratch file is left once it is done.
TEST_F(ReplaceTest, ACrashAtEachStepLeavesTheOldOrTheWholeNewContent) {
  const std::string old = "one\r\ntwo\r\nthree\r\n";
  const std::string next = "two\r\nthree\r\nfour and more\r\n";
  int steps = 0;
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    for (const auto& name : env_.disk.Names()) env_.disk.Erase(name);
    env_.disk.Put("vorbos.dat", old);
    ASSERT_EQ(kIoOk, OpenFor(OpenMode::kUpdate));
    env_.disk.CrashAt(nth);
    bool crashed = false;
    try {
      EXPECT_EQ(kIoOk, RewriteInPlace(*file_, kFile, next));
    } catch (const SimulatedCrash&) {
      crashed = true;
    }
    file_.reset();
    env_.disk.Restart();
    if (!crashed) break;
    ++steps;
    ASSERT_EQ(kIoOk, OpenFor(OpenMode::kRead, FileLock::kShared));
    std::string now = env_.disk.Get("vorbos.dat");
    EXPECT_TRUE(now == old || now == next) << now;
    EXPECT_FALSE(env_.disk.Has("temp.dat"));
  }
  EXPECT_EQ(10, steps) << "each step from making the scratch file to erasing it";
  EXPECT_EQ(next, env_.disk.Get("vorbos.dat"));
}

// A disk too full for the new content fails before anything is made; one
// too full for the scratch file as well leaves the file untouched and the
// half-made scratch file gone.
TEST_F(ReplaceTest, AFullDiskLeavesTheOldContentAndNoScratchFile) {
  const std::string old = "one\r\ntwo\r\n";
  // The new content takes 29 bytes, its scratch file 77.
  for (std::size_t capacity : {20, 60}) {
    SCOPED_TRACE(capacity);
    env_.disk.Put("vorbos.dat", old);
    env_.disk.SetCapacity(capacity);
    ASSERT_EQ(kIoOk, OpenFor(OpenMode::kUpdate));
    EXPECT_EQ(kDiskWriteError, RewriteInPlace(*file_, kFile, old + "three three three\r\n"));
    EXPECT_EQ(old, env_.disk.Get("vorbos.dat"));
    EXPECT_EQ(std::vector<std::string>{"VORBOS.DAT"}, env_.disk.Names());
    env_.disk.SetCapacity(SIZE_MAX);
  }
}

}  // namespace
}  // namespace platform
