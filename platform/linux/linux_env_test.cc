/*
 * Runs short program bodies in this process through RunOnLinux and RunDoorOnLinux and checks the
 * exit code, the text on stderr and the environment the body sees. The other tests call the
 * settings readers, the time-slice wait, the random source and the clock directly. The runs share
 * process-wide state, the environment variables and the termination request, so what a test sets
 * has to be undone before the next one starts.
 */
#include "platform/linux/linux_env.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "platform/fossil.h"
#include "platform/linux/linux_clock.h"
#include "platform/linux/linux_settings.h"
#include "platform/program.h"
#include "platform/termination.h"

namespace platform {
namespace {

class RunOnLinuxTest : public ::testing::Test {
 protected:
  // Headless, whatever the test runs in.
  void SetUp() override { setenv("DOOR_LOCAL", "none", 1); }
  // The variable and the request both outlive a run; a request left standing would carry over into
  // the next test.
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
      TheMachine().Idle(IdleCall::kDosIdle, IdleFor::kTimeSlice);
      // Gives up at the sixth return, so a request that goes unnoticed fails the count below
      // instead of hanging the test.
      if (++idle_calls > 5) return;
    }
  });
  EXPECT_EQ(0, code);
  // Only the first Idle call returns and is counted; the second ends the body before the
  // increment.
  EXPECT_EQ(1, idle_calls);
  EXPECT_TRUE(chain_ran);
}

// Giving up the time slice outside the key wait is no fixed sleep: a lone
// slice waits for nothing; only slices given up back to back (a send
// waiting for a full line) wait a little each, so that such a loop does not
// spin.
TEST(TimeSliceTest, ALoneSliceWaitsForNothing) {
  struct Case {
    std::uint64_t Now, Last;
    int Wait;
  };
  constexpr int kTurn = kBackToBackSliceMs;
  // The gap decides: 1000 - 997 = 3 waits for nothing, while 1000 - 998 = 2 and a gap of 0 wait
  // kTurn, so the limit lies between 2 and 3.
  for (auto c : {Case{1000, 0, 0}, Case{1000, 900, 0}, Case{1000, 997, 0}, Case{1000, 998, kTurn},
                 Case{1000, 1000, kTurn}}) {
    SCOPED_TRACE(c.Now - c.Last);
    EXPECT_EQ(c.Wait, TimeSliceWaitMs(c.Now, c.Last));
  }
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
  // The failed status ends the run, and its number, 2, is both the exit code and the number in the
  // message.
  int code = Run([] { CheckIo(kFileNotFound, "vorbos.dat"); });
  EXPECT_EQ(2, code);
  EXPECT_EQ("Runtime error 2: vorbos.dat: file not found\n",
            testing::internal::GetCapturedStderr());
}

TEST_F(RunOnLinuxTest, TheMachineAndNoPortsForTheTrimmer) {
  Run([&] {
    // The serial object exists even without ports and answers null for one; the fossil pointer is
    // itself null and has to be tested before use.
    EXPECT_EQ(nullptr, CurrentEnv().serial->Port(1));
    EXPECT_EQ(nullptr, CurrentEnv().fossil);
    auto dos = TheMachine().Multitasker();
    EXPECT_EQ(7, dos.DosMajor);
    EXPECT_FALSE(dos.Desqview);
    auto video = TheMachine().VideoBios();
    EXPECT_TRUE(video.ColorDisplay);
    EXPECT_EQ(16, video.FontHeight);
    EXPECT_FALSE(TheConsole().HasTerminal());
  });
}

TEST_F(RunOnLinuxTest, TheDoorGetsThePortsTheEnvironmentNamesAndAFossilOverThem) {
  int fds[2];
  // fds[0] becomes the door's COM2 and fds[1] stays here as the caller's end, so what the door
  // sends can be read back.
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  setenv("DOOR_COM2", ("fd:" + std::to_string(fds[0])).c_str(), 1);
  char name[] = "vorbos";
  char* argv[] = {name, nullptr};
  int code = RunDoorOnLinux(
      [&] {
        SerialLine* line = CurrentEnv().serial->Port(2);
        // A failed ASSERT leaves only this lambda, so the clean-up after the run still happens.
        ASSERT_NE(nullptr, line);
        EXPECT_TRUE(CurrentEnv().serial->SysopNamed(2));
        EXPECT_FALSE(CurrentEnv().serial->SysopNamed(1));
        ASSERT_NE(nullptr, CurrentEnv().fossil);
        Registers regs;
        regs.SetAh(kFossilInit);
        // The port in Dx counts from 0, where Port and SysopNamed count from 1.
        regs.Dx = 1;  // COM2
        CurrentEnv().fossil->Interrupt14(regs);
        EXPECT_EQ(kFossilSignature, regs.Ax);
        std::uint8_t hi[] = {'h', 'i'};
        EXPECT_EQ(2u, line->Write(hi, 2));
        line->Release();
      },
      1, argv);
  unsetenv("DOOR_COM2");
  EXPECT_EQ(0, code);
  char got[2] = {};
  EXPECT_EQ(2, read(fds[1], got, 2));
  EXPECT_EQ("hi", std::string(got, 2));
  close(fds[0]);
  close(fds[1]);
}

TEST(LinuxSettingsTest, ReadsTheDoorsVariablesOnce) {
  std::map<std::string, std::string> vars = {
      {"DOOR_LOCAL", "/dev/pts/9"}, {"DOOR_COM1", "stdio"},    {"DOOR_COM3", "fd:4:telnet"},
      {"DOOR_COM4", ""},            {"DOOR32_UTF8", "1"},      {"TERM", "screen"},
  };
  // Answers as getenv does: null for a name not set, an empty string for one set to nothing. It
  // holds vars by reference, so the maps assigned below change what the next read sees.
  auto lookup = [&vars](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
  LinuxSettings settings = ReadLinuxSettings(lookup);
  EXPECT_EQ("/dev/pts/9", settings.DoorLocal.value_or("unset"));
  // COM1 lands at index 0. COM2, not set, and COM4, set but empty, come out alike.
  EXPECT_EQ((std::array<std::string, 4>{"stdio", "", "fd:4:telnet", ""}), settings.ComLines);
  EXPECT_EQ(LineUtf8::kBoth, settings.HandedLinesUtf8);
  EXPECT_EQ("screen", settings.Term);
  EXPECT_TRUE(settings.CallerOnStdio());

  // The value "stdiox" checks that the whole word has to match, and "yes" that it does not switch
  // UTF-8 on.
  vars = {{"DOOR_LOCAL", ""}, {"DOOR_COM2", "stdiox"}, {"DOOR32_UTF8", "yes"}};
  settings = ReadLinuxSettings(lookup);
  EXPECT_FALSE(settings.DoorLocal);  // set but empty names nothing
  EXPECT_EQ(LineUtf8::kNo, settings.HandedLinesUtf8);
  EXPECT_FALSE(settings.CallerOnStdio());
  EXPECT_EQ("", settings.Term);

  vars = {{"DOOR32_UTF8", "in"}};  // UTF-8 typed in, code page 437 sent
  EXPECT_EQ(LineUtf8::kInput, ReadLinuxSettings(lookup).HandedLinesUtf8);
}

TEST(LogFileSettingTest, DoorLogNamesTheFileOrNone) {
  EXPECT_EQ("vorbos.log", LogFileSetting(nullptr));
  EXPECT_EQ("vorbos.log", LogFileSetting(""));
  EXPECT_EQ("", LogFileSetting("none"));
  EXPECT_EQ("/var/log/vorbos/node1.log", LogFileSetting("/var/log/vorbos/node1.log"));
}

TEST(SystemRandomTest, DrawsCoverTheRangeAndRepeatForASeed) {
  SystemRandom random;
  random.Seed(1234);
  std::vector<int> first;
  std::set<int> seen;
  // With 200 even draws from 14 values the chance of missing one is about five in a million, and
  // the fixed seed makes each run come out the same.
  for (int i = 0; i < 200; ++i) {
    int v = random.Next(14);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 14);
    first.push_back(v);
    seen.insert(v);
  }
  EXPECT_EQ(14u, seen.size());
  random.Seed(1234);
  for (int v : first) EXPECT_EQ(v, random.Next(14));
  EXPECT_EQ(0, random.Next(1));
}

TEST(SystemClockTest, GivesTheLocalDateAndTime) {
  auto local_now = [] {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    return local;
  };
  SystemClock clock;
  // If the hour turns between the readings, say from 10:59 to 11:00, the clock may fall on either
  // side, so each field may match either reading.
  std::tm before = local_now();
  Date today = clock.Today();
  TimeOfDay now = clock.Now();
  std::tm after = local_now();
  // Read between two readings of the system's own local time.
  EXPECT_TRUE(today.Day == before.tm_mday || today.Day == after.tm_mday);
  // tm_mon counts from 0 and tm_year from 1900: March 1996 is held as 2 and 96.
  EXPECT_TRUE(today.Month == before.tm_mon + 1 || today.Month == after.tm_mon + 1);
  EXPECT_TRUE(today.Year == before.tm_year + 1900 || today.Year == after.tm_year + 1900);
  EXPECT_TRUE(now.Hour == before.tm_hour || now.Hour == after.tm_hour);
  EXPECT_TRUE(now.Minute == before.tm_min || now.Minute == after.tm_min);
  EXPECT_GE(now.Hundredths, 0);
  EXPECT_LT(now.Hundredths, 100);
  std::uint64_t earlier = clock.Millis();
  clock.Delay(0);
  EXPECT_GE(clock.Millis(), earlier);
}

}  // namespace
}  // namespace platform
