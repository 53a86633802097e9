/*
 * Checks how a run ends by handing RunProgram small bodies that register exit procedures and then
 * end by EndProgram, by CheckIo or by returning. The procedures write into locals captured by
 * reference, which still exist because the chain runs before RunProgram returns.
 */
#include "platform/program.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/env.h"

namespace platform {
namespace {

TEST(RunProgramTest, EndsFromDeepInsideAndRunsTheChainNewestFirst) {
  std::string order;
  int code = RunProgram(
      [&] {
        AddExitProc([&] { order += "first"; });
        AddExitProc([&] { order += "second,"; });
        [] { EndProgram(7); }();
        order += "not reached";
      },
      {});
  EXPECT_EQ(7, code);
  EXPECT_EQ("second,first", order);
}

TEST(RunProgramTest, TheExitChainSeesTheEndingCode) {
  std::optional<int> seen;
  EXPECT_EQ(std::nullopt, EndingCode());
  EXPECT_EQ(5, RunProgram(
                   [&] {
                     AddExitProc([&] { seen = EndingCode(); });
                     EXPECT_EQ(std::nullopt, EndingCode());
                     EndProgram(5);
                   },
                   {}));
  EXPECT_EQ(5, seen);
  EXPECT_EQ(std::nullopt, EndingCode());
  // A body that simply returns ends with 0, and seen goes from 5 to 0, which shows the chain ran
  // here too.
  EXPECT_EQ(0, RunProgram([&] { AddExitProc([&] { seen = EndingCode(); }); }, {}));
  EXPECT_EQ(0, seen);
}

TEST(RunProgramTest, AFailedFileOperationEndsWithItsErrorNumber) {
  std::string failed;
  int code = RunProgram(
      [&] {
        AddExitProc([&] { failed = RunTimeErrorFile(); });
        CheckIo(kFileNotFound, "vorbos.dat");
      },
      {"/N2"});
  EXPECT_EQ(2, code);
  EXPECT_EQ("vorbos.dat", failed);
  // Taking the lines also empties the list, which outlives the run.
  auto messages = TakeEndMessages();
  ASSERT_EQ(1u, messages.size());
  EXPECT_EQ("Runtime error 2: vorbos.dat: file not found", messages[0]);
  EXPECT_EQ(std::vector<std::string>{"/N2"}, ProgramArgs());
}

}  // namespace
}  // namespace platform
