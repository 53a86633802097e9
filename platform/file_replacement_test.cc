/*
 * Runs FileReplacement on an in-memory disk and checks that old.dat ends up with either the whole
 * new text or the whole old one. A helper does begin, three writes and commit, and one test fails
 * it at each operation in turn. The others leave halfway by a run-time error, abandon the work or
 * never begin it.
 */
#include "platform/file_replacement.h"

#include <gtest/gtest.h>

#include "platform/memory/memory_env.h"
#include "platform/program.h"

namespace platform {
namespace {

// Replaces old.dat with three writes; the status of the first step that
// failed, or of the commit.
int ReplaceInThreeWrites(Files& files) {
  FileReplacement scratch(files, "old.dat", "temp.dat");
  // The list is filled left to right before the loop looks at it, so later writes still run after
  // a failure. They find no handle and give kFileNotOpen, but the earlier status wins: if the
  // first write fails, the list is 0, 101, 103, 103 and the result 101.
  for (int status : {scratch.Begin(), scratch.Write("one,"), scratch.Write("two,"), scratch.Write("three")}) {
    if (status != kIoOk) return status;
  }
  return scratch.Commit();
}

TEST(FileReplacementTest, EveryStepFailedInTurnLeavesTheOldFileAndNoScratchFile) {
  MemoryFiles disk;
  disk.Put("old.dat", "old contents");
  const int start = disk.Operations();
  ASSERT_EQ(kIoOk, ReplaceInThreeWrites(disk));
  const int steps = disk.Operations() - start;
  EXPECT_EQ(5, steps);  // create, three writes, rename
  EXPECT_EQ("one,two,three", disk.Get("old.dat"));
  EXPECT_FALSE(disk.Has("temp.dat"));
  for (int nth = 1; nth <= steps; ++nth) {
    SCOPED_TRACE(nth);
    disk.Put("old.dat", "old contents");
    disk.FailFrom(nth, kDiskWriteError);
    EXPECT_EQ(kDiskWriteError, ReplaceInThreeWrites(disk));
    EXPECT_EQ("old contents", disk.Get("old.dat"));
    EXPECT_FALSE(disk.Has("temp.dat"));
  }
}

TEST(FileReplacementTest, AnEndThrownHalfWayErasesTheScratchFile) {
  MemoryEnv env;
  ScopedEnv use(env);
  env.disk.Put("old.dat", "old contents");
  int code = RunProgram(
      [&] {
        // Lives inside the lambda, so its destructor has run before the checks below.
        FileReplacement scratch(env.disk, "old.dat", "temp.dat");
        CheckIo(scratch.Begin(), scratch.ScratchName());
        CheckIo(scratch.Write("half"), scratch.ScratchName());
        CheckIo(kDiskReadError, "old.dat");  // the source could not be read on
      },
      {});
  TakeEndMessages();
  EXPECT_EQ(kDiskReadError, code);
  EXPECT_EQ("old contents", env.disk.Get("old.dat"));
  EXPECT_FALSE(env.disk.Has("temp.dat"));
}

TEST(FileReplacementTest, AbandonedOrNeverBegunTouchesNothing) {
  MemoryFiles disk;
  disk.Put("old.dat", "old contents");
  disk.Put("temp.dat", "another's");
  {
    // Without Begin() there is no handle, so the destructor returns before erasing a temp.dat it
    // did not make.
    FileReplacement never(disk, "old.dat", "temp.dat");
    EXPECT_EQ(kFileNotOpen, never.Write("x"));
    EXPECT_EQ(kFileNotOpen, never.Commit());
  }
  EXPECT_EQ("another's", disk.Get("temp.dat"));
  {
    FileReplacement abandoned(disk, "old.dat", "temp.dat");
    ASSERT_EQ(kIoOk, abandoned.Begin());
    ASSERT_EQ(kIoOk, abandoned.Write("new"));
    abandoned.Abandon();
    EXPECT_EQ(kFileNotOpen, abandoned.Commit());
  }
  EXPECT_EQ("old contents", disk.Get("old.dat"));
  EXPECT_FALSE(disk.Has("temp.dat"));
}

}  // namespace
}  // namespace platform
