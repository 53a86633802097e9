#include "kit/core/door_start.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "kit/core/door_info.h"
#include "kit/core/door_input.h"
#include "kit/core/door_test_fixture.h"
#include "kit/core/serial.h"
#include "kit/core/sysop_keys.h"
#include "kit/core/door_output.h"
#include "platform/memory/memory_env.h"
#include "platform/program.h"

namespace kit {
namespace {

// A DOOR.SYS for a remote caller on COM1 at 19200 with ANSI graphics.
std::string DoorSys(std::string_view graphics = "GR") {
  // The name is in lower case so that the upper-casing shows, and the 2700 seconds agree with the
  // 45 minutes after them.
  return "COM1:\r\n19200\r\n8\r\n1\r\n19200\r\nY\r\nY\r\nY\r\nY\r\njohn smith\r\nTown\r\n1\r\n2\r\n"
         "pw\r\n100\r\n12\r\n03/14/96\r\n2700\r\n45\r\n" +
         std::string(graphics) + "\r\n";
}

class DoorStartTest : public testing::DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    // Fixed at 21:05:07, so StartHour tells how far a start-up came: 0 if it ended at the control
    // file, 21 if it ended at the drop file or later.
    env_.time.Set({1996, 3, 14}, {21, 5, 7, 0});
  }
  int Start(std::vector<std::string> args = {}) {
    return platform::RunProgram([] {
      PrepareDoorKit();
      DoorStart("VORBOS.CTL");
      // Reached only if DoorStart returns; a start-up that ends the program leaves the flag as it
      // was.
      started_ = true;
    }, std::move(args));
  }
  std::string LocalText() {
    std::string text;
    for (int row = 1; row <= 25; ++row) text += platform::Screen().RowText(row) + "\n";
    return text;
  }

  static inline bool started_ = false;
};

TEST_F(DoorStartTest, ARemoteCallOpensThePortAsksForRipAndAnsiEndsGreenOnBlack) {
  env_.disk.Put("VORBOS.CTL", "BBSTYPE DOORSYS\r\n");
  env_.disk.Put("DOOR.SYS", DoorSys());
  started_ = false;
  // Started by hand, so the exit chain does not run before the checks.
  PrepareDoorKit();
  DoorStart("VORBOS.CTL");
  auto& line = env_.Line(1);
  EXPECT_TRUE(Door.Run.PortOpen);
  EXPECT_TRUE(line.Dtr());
  EXPECT_EQ(19200, line.Rate());
  EXPECT_EQ(21, Door.Run.StartHour);
  EXPECT_EQ("JOHN", Door.Caller.FirstName.str());
  EXPECT_EQ(3, Door.Caller.GraphicsMode);
  SerialFlush();  // output leaves in bursts
  std::string sent = line.TakeSent();
  // The RIP query and the cursor position request, then the status
  // background, then green on black.
  EXPECT_TRUE(sent.starts_with("\x1b[0;30m\r\n\x1b[!\x1b[6n")) << sent;
  auto query_end = sent.find("\x1b[6n") + 4;
  EXPECT_EQ("\r\n\x1b[44m\x1b[32;40m", sent.substr(query_end)) << sent;
  EXPECT_EQ(2, Door.Run.CurrentFore);
  EXPECT_EQ(0, Door.Run.CurrentBack);
  EXPECT_NE(std::string::npos, LocalText().find("Checking for RIP"));
  EXPECT_NE(std::string::npos, LocalText().find("Dos 5.0+ Detected"));
  EXPECT_TRUE(DoorText.IsOpen());
}

// A door directory whose mount is known to answer stale: the sysop is told
// once in the log and on stderr, and the screens are what they would be.
TEST_F(DoorStartTest, AMountKnownToAnswerStaleIsToldInTheLogAndOnStderrOnly) {
  std::string screens[2], sent[2];
  for (int run = 0; run < 2; ++run) {
    SetUp();
    env_.log_file = "vorbos.log";
    env_.disk.Put("VORBOS.CTL", "BBSTYPE DOORSYS\r\n");
    env_.disk.Put("DOOR.SYS", DoorSys());
    env_.disk.mount_warning = run == 1 ? "the door directory is on a test mount" : "";
    platform::TakeEndMessages();
    PrepareDoorKit();
    DoorStart("VORBOS.CTL");
    platform::Warn(env_.disk.mount_warning);  // met again: said once
    SerialFlush();
    sent[run] = env_.Line(1).TakeSent();
    screens[run] = LocalText();
    const std::string log = env_.disk.Get("vorbos.log");
    const auto messages = platform::TakeEndMessages();
    if (run == 0) {
      EXPECT_EQ(std::string::npos, log.find("warning")) << log;
      EXPECT_TRUE(messages.empty());
      continue;
    }
    EXPECT_NE(std::string::npos, log.find("node 1 warning: the door directory is on a test mount\n")) << log;
    EXPECT_EQ(log.find("warning"), log.rfind("warning")) << log;
    EXPECT_EQ(std::vector<std::string>{"vorbos: warning: the door directory is on a test mount"}, messages);
  }
  EXPECT_EQ(screens[0], screens[1]);
  EXPECT_EQ(sent[0], sent[1]);
}

// A clock that notes what the caller had received when each wait began.
class SentAtDelayClock : public platform::MemoryClock {
 public:
  explicit SentAtDelayClock(platform::MemoryLine& line) : line_(line) {}
  void Delay(unsigned ms) override {
    waits.push_back({ms, line_.Sent()});
    MemoryClock::Delay(ms);
  }
  std::vector<std::pair<unsigned, std::string>> waits;

 private:
  platform::MemoryLine& line_;
};

// The RIP query is on the line when the wait for its answer begins, and the
// sysop's goodbye when the eject waits: nothing sits in the buffer while the
// door waits.
TEST_F(DoorStartTest, EveryWaitFirstSendsWhatIsQueuedForTheCaller) {
  SentAtDelayClock clock(env_.Line(1));
  env_.clock = &clock;
  env_.disk.Put("VORBOS.CTL", "BBSTYPE DOORSYS\r\n");
  env_.disk.Put("DOOR.SYS", DoorSys());
  PrepareDoorKit();
  DoorStart("VORBOS.CTL");
  ASSERT_FALSE(clock.waits.empty());
  EXPECT_TRUE(clock.waits[0].second.ends_with("\x1b[!\x1b[6n")) << clock.waits[0].second;
  clock.waits.clear();
  EXPECT_EQ(0, platform::RunProgram(EjectCaller, {}));
  auto eject = std::ranges::find(clock.waits, 500u, &std::pair<unsigned, std::string>::first);
  ASSERT_NE(clock.waits.end(), eject);
  EXPECT_TRUE(eject->second.ends_with("returning you to the BBS!")) << eject->second;
}

// A remote call whose port has no line (on Linux: DOOR_COM1 not set) ends
// the start-up at once with what the sysop must set: no title for nobody.
TEST_F(DoorStartTest, ARemoteCallWithoutALineEndsAtOnceSayingWhatToSet) {
  env_.disk.Put("VORBOS.CTL", "BBSTYPE DOORSYS\r\n");
  env_.disk.Put("DOOR.SYS", DoorSys());
  // This text is what LineProblem reports, and it comes back in the error on the screen and in the
  // end message.
  env_.lines.Unplug(1, "DOOR_COM1 is not set");
  // Drops messages left by earlier runs, since the last check wants exactly one.
  platform::TakeEndMessages();
  started_ = false;
  EXPECT_EQ(0, Start());
  EXPECT_FALSE(started_);
  EXPECT_NE(std::string::npos, LocalText().find("ERROR: DOOR_COM1 is not set")) << LocalText();
  // The port is checked before the RIP question, so a call without a line is never asked.
  EXPECT_EQ(std::string::npos, LocalText().find("Checking for RIP"));
  EXPECT_EQ(std::vector<std::string>{"vorbos: ERROR: DOOR_COM1 is not set"}, platform::TakeEndMessages());
}

TEST_F(DoorStartTest, ATerminalThatAnswersRipIsTakenAsRip) {
  struct Case {
    const char* Reply;
    std::uint8_t Graphics;
  };
  // The first reply has 14 characters, just enough to end the wait early. "RI" is too short and
  // "xRIP" does not begin with RIP, so both keep the 3 that GR in the drop file gives.
  for (auto c : {Case{"RIPSCRIP015400", 5}, Case{"RI", 3}, Case{"xRIP", 3}, Case{"", 3}}) {
    SCOPED_TRACE(c.Reply);
    // Each case needs its own record and machine: DoorStart builds on the defaults, and nothing
    // may be left on the line from the case before.
    Door = DoorInfo{};
    platform::MemoryEnv env;
    platform::ScopedEnv use(env);
    env.disk.Put("VORBOS.CTL", "BBSTYPE DOORSYS\r\n");
    env.disk.Put("DOOR.SYS", DoorSys());
    env.Line(1).Receive(c.Reply);
    PrepareDoorKit();
    DoorStart("VORBOS.CTL");
    EXPECT_EQ(c.Graphics, Door.Caller.GraphicsMode);
  }
}

// The RIP query is followed by a cursor position request: a terminal that
// answers that and not the query is no RIP terminal, and the wait ends at
// once; one that answers nothing is waited for 1556 ms, to the millisecond.
TEST_F(DoorStartTest, TheRipWaitEndsAtTheCursorReport) {
  struct RipCase {
    const char* Name;
    std::string Reply;
    std::uint64_t ReplyAtMs;
    bool Rip;
    std::uint64_t EndsAtMs;
  };
  const std::string report = "\x1b[24;80R";
  const RipCase cases[] = {
      {"a terminal of today", report, 0, false, 0},
      {"a slow one", report, 300, false, 300},
      {"a RIP terminal", "RIPSCRIP015400" + report, 0, true, 0},
      {"a RIP terminal that gives no report", "RIPSCRIP015400\r", 0, true, 0},
      {"a short RIP answer", "RIPSCRIP" + report, 0, true, 0},
      {"something else first", "xRIP" + report, 0, false, 0},
      {"a broken report", "\x1b[24;x", 0, false, 1556},
      {"nothing at all", "", 0, false, 1556},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    platform::MemoryEnv env;
    platform::ScopedEnv use(env);
    Door = DoorInfo{};
    Door.Config.StatusLineOn = false;
    env.profile.SetIdleStep(0);  // only the waits move the clock
    OpenCallerLine();
    if (!c.Reply.empty()) env.Line().Receive(c.Reply, c.ReplyAtMs);
    env.Line().Receive("k", 2000);  // typed once the title is up
    EXPECT_EQ(c.Rip, DetectRip());
    EXPECT_EQ(c.EndsAtMs, env.time.Millis());
    SerialFlush();
    EXPECT_TRUE(env.Line().TakeSent().starts_with("\x1b[0;30m\r\n\x1b[!\x1b[6n"));
    // The report is taken out whole, whatever DetectRip left of it.
    env.profile.SetIdleStep(10);
    EXPECT_EQ('k', GetKey());
  }
}

TEST_F(DoorStartTest, ALocalCallSendsNothingAndRWithALocalLogonGivesRip) {
  env_.disk.Put("VORBOS.CTL", "BBSTYPE LOCAL\r\n");
  // The local logon reads the keyboard, so Enter has to be waiting before DoorStart runs.
  env_.keys.Type("\r");
  PrepareDoorKit();
  platform::RunProgram([] {}, {"/R"});  // sets the arguments only
  DoorStart("VORBOS.CTL");
  EXPECT_TRUE(Door.Caller.LocalMode);
  EXPECT_FALSE(Door.Run.PortOpen);
  EXPECT_EQ(5, Door.Caller.GraphicsMode);
  for (int port = 1; port <= 4; ++port) {
    EXPECT_EQ("", env_.Line(port).Sent());
    // DTR is up once a port has been opened, so this tells an unopened port from one that was
    // merely quiet.
    EXPECT_FALSE(env_.Line(port).Dtr());
  }
  EXPECT_EQ(std::string::npos, LocalText().find("Checking for RIP"));
  EXPECT_NE(std::string::npos, LocalText().find("Detected"));
}

TEST_F(DoorStartTest, AMissingControlFileEndsBeforeTheDropFileAndThePort) {
  env_.disk.Put("DOOR.SYS", DoorSys());
  EXPECT_EQ(0, Start());
  EXPECT_FALSE(started_);
  EXPECT_EQ(0, Door.Run.StartHour);  // ended before the start time was taken
  EXPECT_FALSE(env_.Line(1).Dtr());
  EXPECT_NE(std::string::npos, LocalText().find("ERROR: Configuration file, VORBOS.CTL, is missing!"));
  EXPECT_TRUE(platform::Screen().CursorVisible());  // the shut-down still ran
}

TEST_F(DoorStartTest, AMissingDropFileEndsAfterTheStartTimeWithoutOpeningThePort) {
  env_.disk.Put("VORBOS.CTL", "BBSTYPE DOORSYS\r\n");
  EXPECT_EQ(0, Start());
  EXPECT_FALSE(started_);
  EXPECT_EQ(21, Door.Run.StartHour);
  EXPECT_FALSE(env_.Line(1).Dtr());
  EXPECT_NE(std::string::npos, LocalText().find("ERROR: Cannot load DOOR.SYS"));
}

TEST_F(DoorStartTest, TheShutDownDrainsAndReleasesThePort) {
  env_.disk.Put("VORBOS.CTL", "BBSTYPE DOORSYS\r\n");
  env_.disk.Put("DOOR.SYS", DoorSys());
  // RunProgram runs the exit procedures, so DoorShutdown has already closed the port when the
  // checks begin.
  EXPECT_EQ(0, Start());
  EXPECT_TRUE(started_);
  EXPECT_GE(env_.Line(1).Drains(), 1);
  EXPECT_EQ(1, env_.Line(1).Releases());
  EXPECT_TRUE(env_.Line(1).Dtr());  // never hung up
  EXPECT_FALSE(Door.Run.PortOpen);
}

struct MultitaskerCase {
  const char* Name;
  platform::MultitaskerProfile Answers;
  bool Multiplex;  // /W
  const char* Message;
  platform::IdleCall Idle;
};

TEST_F(DoorStartTest, EveryMultitaskerHasItsMessageAndItsIdleCall) {
  using platform::IdleCall;
  // DosMajor 20 is taken as OS/2, and a true version of 5.50 as Win/NT although DosMajor is a
  // plain 5. The two DOS 6 rows differ only in /W, which changes both the message and the idle
  // call.
  const MultitaskerCase cases[] = {
      {"desqview", {.Desqview = true}, false, "DESQview Detected", IdleCall::kDesqviewPause},
      {"windows", {.WindowsAnswer = 3}, false, "Windows 3.xx Detected", IdleCall::kMultiplexRelease},
      {"os/2", {.DosMajor = 20}, false, "OS/2 Detected", IdleCall::kMultiplexRelease},
      {"nt", {.DosMajor = 5, .TrueMajor = 5, .TrueMinor = 50}, false, "Win/NT Detected",
       IdleCall::kMultiplexRelease},
      {"dos 6 with /W", {.DosMajor = 6, .TrueMajor = 6}, true, "Dos 5.0 with Network Detected",
       IdleCall::kMultiplexRelease},
      {"dos 6", {.DosMajor = 6, .TrueMajor = 6}, false, "Dos 5.0+ Detected", IdleCall::kDosIdle},
      {"dos 3.3", {.DosMajor = 3, .TrueMajor = 3}, false, "No Multiplexer Detected", IdleCall::kDosIdle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Door = DoorInfo{};
    platform::MemoryEnv env;
    platform::ScopedEnv use(env);
    env.profile.MultitaskerAnswers() = c.Answers;
    env.disk.Put("VORBOS.CTL", "BBSTYPE LOCAL\r\n");
    env.keys.Type("\r");
    // The empty program only sets the arguments. A case without /W passes an empty list, so that
    // the /W of an earlier case does not carry over.
    platform::RunProgram([] {}, c.Multiplex ? std::vector<std::string>{"/W"} : std::vector<std::string>{});
    PrepareDoorKit();
    DoorStart("VORBOS.CTL");
    std::string text;
    for (int row = 1; row <= 24; ++row) text += platform::Screen().RowText(row);
    EXPECT_NE(std::string::npos, text.find(c.Message));
    EXPECT_EQ(1, env.profile.IdleCalls(c.Idle));  // ShowMultitasker gives one slice
  }
}

}  // namespace
}  // namespace kit
