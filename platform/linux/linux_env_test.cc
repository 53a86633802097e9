#include "platform/linux/linux_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/program.h"
#include "platform/termination.h"

namespace platform {
namespace {

class RunOnLinuxTest : public ::testing::Test {
 protected:
  // Headless, whatever the test runs in.
  void SetUp() override { setenv("DOOR_LOCAL", "none", 1); }
  void TearDown() override {
    unsetenv("DOOR_LOCAL");
    ClearTerminationRequest();
  }
  int Run(const std::function<void()>& body) { return RunOnLinux(body, 1, argv_); }

  char name_[7] = "vorbos";
  char* argv_[2] = {name_, nullptr};
};

TEST_F(RunOnLinuxTest, ATerminationRequestEndsALocalCallAtTheNextIdleCall) {
  int idle_calls = 0;
  bool chain_ran = false;
  int code = Run([&] {
    AddExitProc([&] { chain_ran = true; });
    RequestTermination();
    // The first idle call gives a caller's line its pass to report the
    // carrier lost; the next ends the program.
    for (;;) {
      TheMachine().Idle(IdleCall::kDosIdle);
      if (++idle_calls > 5) return;
    }
  });
  EXPECT_EQ(0, code);
  EXPECT_EQ(1, idle_calls);
  EXPECT_TRUE(chain_ran);
}

TEST_F(RunOnLinuxTest, AnUnexpectedFailureStillRunsTheExitChain) {
  bool chain_ran = false;
  testing::internal::CaptureStderr();
  int code = Run([&] {
    AddExitProc([&] { chain_ran = true; });
    throw std::runtime_error("boom");
  });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(255, code);
  EXPECT_TRUE(chain_ran);
  EXPECT_EQ("vorbos: internal error: boom\n", err);
}

TEST_F(RunOnLinuxTest, EndMessagesGoToStderrAndTheCodeIsKept) {
  testing::internal::CaptureStderr();
  int code = Run([] { CheckIo(kFileNotFound, "vorbos.dat"); });
  EXPECT_EQ(2, code);
  EXPECT_EQ("Runtime error 2: vorbos.dat: file not found\n", testing::internal::GetCapturedStderr());
}

class OneLine : public SerialLine {
 public:
  std::size_t Write(const std::uint8_t*, std::size_t n) override { return n; }
  std::size_t Read(std::uint8_t*, std::size_t) override { return 0; }
  ModemSignals Signals() override { return {}; }
  void SetRate(std::int32_t) override {}
  void SetDtrRts(bool, bool) override {}
  void Drain() override {}
  void Purge(bool, bool) override {}
  void Release() override {}
};

class OnePort : public SerialPorts {
 public:
  SerialLine* Port(int port) override { return port == 1 ? &line : nullptr; }
  OneLine line;
};

TEST_F(RunOnLinuxTest, TheMachineAndThePluggedPorts) {
  OnePort ports;
  Run([&] {
    EXPECT_EQ(nullptr, CurrentEnv().serial->Port(1));  // none until plugged
    SetLinuxSerialPorts(&ports);
    EXPECT_EQ(&ports.line, CurrentEnv().serial->Port(1));
    auto dos = TheMachine().Multitasker();
    EXPECT_EQ(7, dos.DosMajor);
    EXPECT_FALSE(dos.Desqview);
    auto video = TheMachine().VideoBios();
    EXPECT_TRUE(video.ColorDisplay);
    EXPECT_EQ(16, video.FontHeight);
    EXPECT_FALSE(TheConsole().HasTerminal());
  });
  SetLinuxSerialPorts(nullptr);
}

}  // namespace
}  // namespace platform
