#include "kit/core/door_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/core/door_info.h"
#include "kit/core/door_test_fixture.h"
#include "kit/core/door_output.h"
#include "kit/core/serial.h"
#include "platform/memory/memory_env.h"
#include "platform/program.h"

namespace kit {
namespace {

class DoorInputTest : public testing::DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    Door.Config.StatusLineOn = false;
    OpenCallerLine();
  }
  platform::MemoryLine& Caller() { return env_.Line(); }
  // What reached the caller: output leaves in bursts, so flush first.
  std::string Sent() {
    SerialFlush();
    return Caller().TakeSent();
  }
};

TEST_F(DoorInputTest, CtrlAAndCtrlNAreNeverDeliveredAndZeroFromTheCallerIsNoKey) {
  Caller().Receive(std::string("\x01\x0e\0x", 4));
  env_.keys.Type("\x01");
  EXPECT_EQ('x', GetKey());
  EXPECT_TRUE(Door.Run.LastKeyRemote);
  env_.keys.Type("\x0ey");
  EXPECT_EQ('y', GetKey());
  EXPECT_FALSE(Door.Run.LastKeyRemote);
}

TEST_F(DoorInputTest, ExtendedKeysOtherThanSysopKeysDeliverNothing) {
  env_.keys.PressExtended(0x48);  // cursor up
  env_.keys.PressExtended(0x3D);  // F3
  env_.keys.Type("k");
  EXPECT_EQ('k', GetKey());
}

TEST_F(DoorInputTest, GetTypedKeyShowsControlCodesAsDots) {
  env_.keys.Type("\x1b\t\x7f~");
  EXPECT_EQ('.', GetTypedKey());
  EXPECT_EQ('\t', GetTypedKey());
  EXPECT_EQ('.', GetTypedKey());
  EXPECT_EQ('~', GetTypedKey());
}

TEST_F(DoorInputTest, ReadLineEchoesEditsAndStoresEscapeAsDot) {
  Caller().Receive("ab\bc\x1b\r");
  EXPECT_EQ("ac.", ReadLine());
  EXPECT_EQ("ab\b \bc.\r\n", Sent());
}

// Linux telnet clients and PuTTY send DEL for Backspace.
TEST_F(DoorInputTest, TheCallersDelIsBackspace) {
  Caller().Receive("ab\x7f" "c\r");
  EXPECT_EQ("ac", ReadLine());
  EXPECT_EQ("ab\b \bc\r\n", Sent());
  Caller().Receive("\x7f");
  EXPECT_EQ(8, GetKey());
  EXPECT_TRUE(Door.Run.LastKeyRemote);
}

// What terminals send for their cursor and function keys, and their
// answers, are no keys; the keys around them are all there.
TEST_F(DoorInputTest, TheCallersTerminalSequencesAreNoKeys) {
  struct Burst {
    std::string Bytes;
    std::uint64_t AtMs;
  };
  struct SequenceCase {
    const char* Name;
    std::vector<Burst> Bursts;
    std::string Keys;  // GetKey's, in order
  };
  const SequenceCase cases[] = {
      {"arrows in either mode", {{"\x1b[Aa\x1bOB\x1b[Cb\x1b[D\r", 0}}, "ab\r"},
      {"function keys and a cursor report", {{"\x1bOP\x1b[15~\x1b[[A\x1b[24;80Rz", 0}}, "z"},
      {"a sequence split across reads", {{"x\x1b", 0}, {"[1;", 2}, {"5A", 4}, {"y", 6}}, "xy"},
      {"a lone Esc, then a letter", {{"\x1b", 0}, {"q", 500}}, "\x1bq"},
      {"a flood of escapes", {{"\x1b\x1b\x1b\x1b[Bk", 0}}, "\x1b\x1b\x1bk"},
      {"half a sequence broken off by Enter", {{"\x1b[12\rm", 0}}, "\rm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::uint64_t start = env_.time.Millis();
    for (const auto& burst : c.Bursts) Caller().Receive(burst.Bytes, start + burst.AtMs);
    std::string keys;
    for (std::size_t n = 0; n < c.Keys.size(); ++n) keys.push_back(static_cast<char>(GetKey()));
    EXPECT_EQ(c.Keys, keys);
    EXPECT_TRUE(Door.Run.LastKeyRemote);
    EXPECT_TRUE(Caller().InputEmpty());
    DropTypedAhead();
  }
}

// A lone Esc waits only for a sequence that might follow, not for the
// next second of the countdown; half a sequence is dropped after as long.
TEST_F(DoorInputTest, ALoneEscComesAfterAShortWait) {
  const std::uint64_t start = env_.time.Millis();
  Caller().Receive("\x1b");
  EXPECT_EQ(27, GetKey());
  const std::uint64_t waited = env_.time.Millis() - start;
  EXPECT_GE(waited, CallerKeys::kSequenceWaitMs);
  EXPECT_LT(waited, CallerKeys::kSequenceWaitMs + 50);

  Caller().Receive("\x1b[2", env_.time.Millis());
  Caller().Receive("w", env_.time.Millis() + CallerKeys::kSequenceWaitMs + 30);
  EXPECT_EQ('w', GetKey());
}

TEST_F(DoorInputTest, AUtf8CallersKeysComeInAsCodePage437) {
  Caller().SetUtf8(true);
  Caller().Receive("\xC3");
  Caller().Receive("\xA9", 5);  // the rest of the character in a later read
  Caller().Receive("\u00BB\u20AC", 10);
  EXPECT_EQ(0x82, GetKey());
  EXPECT_EQ(0xAF, GetKey());
  EXPECT_EQ('.', GetKey());  // no such character in code page 437
  EXPECT_TRUE(Door.Run.LastKeyRemote);
}

TEST_F(DoorInputTest, StackedCommandsComeBackWithoutWaiting) {
  Caller().Receive("1;2;3\r");
  EXPECT_EQ("1", ReadLine());
  EXPECT_EQ("2", ReadLine());
  EXPECT_EQ("3", ReadLine());
  EXPECT_EQ("1;2;3\r\n2\r\n3\r\n", Sent());
}

TEST_F(DoorInputTest, AnEmptyStackedCommandReadsTypedKeysAgain) {
  Caller().Receive("a;;b\rz\r");
  EXPECT_EQ("a", ReadLine());
  EXPECT_EQ("z", ReadLine());
  EXPECT_EQ("b", ReadLine());
}

TEST_F(DoorInputTest, ALineKeeps255CharactersButEchoesEveryKey) {
  Caller().Receive(std::string(260, 'q') + "\r");
  EXPECT_EQ(std::string(255, 'q'), ReadLine());
  EXPECT_EQ(std::string(260, 'q') + "\r\n", Sent());
}

TEST_F(DoorInputTest, CarrierLossInTheKeyWaitEndsTheDoor) {
  Caller().SetCarrier(false);
  EXPECT_EQ(0, platform::RunProgram([] { GetKey(); }, {}));
}

TEST_F(DoorInputTest, TimeSliceOnEveryHundredthIdlePass) {
  Door.Caller.LocalMode = true;
  env_.keys.Type("x", 25);  // the clock moves 10 ms per idle call
  EXPECT_EQ('x', GetKey());
  EXPECT_EQ(3, env_.profile.IdleCalls(platform::IdleCall::kDosIdle));
}

// A machine that tells when input may have come: only its idle call can
// bring any, as on Linux, where only the poll raises the flags.
class TellingMachine : public platform::Machine {
 public:
  explicit TellingMachine(platform::MemoryMachine& inner) : inner_(inner) {}
  platform::MultitaskerProfile Multitasker() override { return inner_.Multitasker(); }
  platform::VideoBiosProfile VideoBios() override { return inner_.VideoBios(); }
  void Idle(platform::IdleCall how, platform::IdleFor why) override {
    ++generation_;
    inner_.Idle(how, why);
  }
  std::uint64_t InputGeneration() override { return generation_; }

 private:
  platform::MemoryMachine& inner_;
  std::uint64_t generation_ = 0;
};

TEST_F(DoorInputTest, PassesThatSkipLookingStillFindBytesKeysAndHangUps) {
  TellingMachine telling(env_.profile);
  env_.machine = &telling;
  Caller().Receive("a", 25);  // the clock moves 10 ms per idle call
  EXPECT_EQ('a', GetKey());
  EXPECT_EQ(3, env_.profile.IdleCalls(platform::IdleCall::kDosIdle));  // still every hundredth pass
  env_.keys.Type("k", 45);
  EXPECT_EQ('k', GetKey());
  Caller().SetCarrier(false, 65);
  EXPECT_EQ(0, platform::RunProgram([] { GetKey(); }, {}));
}

// The memory machine tells too: its generation moves only when the test
// scripts more, input is taken, or the clock reaches a scripted moment
// (including one behind a byte that is due but not yet read).
TEST_F(DoorInputTest, TheMemoryMachineTellsWhenInputCanCome) {
  auto& machine = env_.profile;
  auto generation = machine.InputGeneration();
  env_.time.Advance(500);
  EXPECT_EQ(generation, machine.InputGeneration());  // nothing scripted: nothing can come
  Caller().Receive("a");
  Caller().Receive("b", 1000);
  Caller().SetCarrier(false, 2000);
  const auto scripted = machine.InputGeneration();
  EXPECT_NE(generation, scripted);
  EXPECT_EQ(scripted, machine.InputGeneration());
  EXPECT_EQ('a', GetKey());
  env_.time.Set({1996, 3, 14}, {21, 0, 0, 0});  // moving the time of day moves no moment
  EXPECT_EQ('b', GetKey());
  EXPECT_EQ(1000u, env_.time.Millis());
  generation = machine.InputGeneration();
  env_.time.Advance(999);
  EXPECT_EQ(generation, machine.InputGeneration());
  env_.time.Advance(1);
  EXPECT_NE(generation, machine.InputGeneration());  // the carrier's moment
  env_.keys.Type("k", 2500);
  EXPECT_EQ(0, platform::RunProgram([] { GetKey(); }, {}));  // the hang-up comes first
}

// A console someone comes to look at (a watcher attaching): what the
// status row shows when the console next looks at the keys is what the
// newcomer is shown.
class LookedAtConsole : public platform::MemoryConsole {
 public:
  using MemoryConsole::MemoryConsole;
  bool OnlookerWaiting() override { return Coming; }
  bool KeyPressed() override {
    if (Coming) {
      Coming = false;
      Shown = Grid().RowText(25);
    }
    return MemoryConsole::KeyPressed();
  }
  bool Coming = false;
  std::string Shown;
};

// With nobody watching, the status line may stand a minute old (the door
// sleeps until something is due): someone who comes to look gets it up to
// date, before the console answers him.
TEST_F(DoorInputTest, SomeoneComingToLookSeesTheStatusLineAsItIsNow) {
  Door.Config.StatusLineOn = true;
  Door.Caller.MinutesAllowed = 30;
  env_.time.Set({1996, 3, 14}, {12, 0, 0, 0});
  Door.Run.StartHour = 12;
  LookedAtConsole looked_at(env_);
  env_.console = &looked_at;
  looked_at.Grid().SetWindow(1, 24);
  Caller().Receive("a");
  EXPECT_EQ('a', GetKey());
  const std::string before = looked_at.Grid().RowText(25);
  env_.time.Advance(20'000);
  looked_at.Coming = true;
  Caller().Receive("b");
  EXPECT_EQ('b', GetKey());
  EXPECT_EQ("29:40", looked_at.Shown.substr(73, 5)) << before;
}

// Records at each time slice the pass count and how often the sysop's seat
// has heard the time left (the status line's refresh tells it too), which
// pins the passes that call out: a quiet wait counts the others in one step.
// Each slice gives the caller a minute, so that no report repeats the last
// (the seat is told only what changed).
class CountingMachine : public platform::Machine {
 public:
  CountingMachine(platform::MemoryMachine& inner, platform::MemoryConsole& console)
      : inner_(inner), console_(console) {}
  platform::MultitaskerProfile Multitasker() override { return inner_.Multitasker(); }
  platform::VideoBiosProfile VideoBios() override { return inner_.VideoBios(); }
  void Idle(platform::IdleCall how, platform::IdleFor why) override {
    Slices.push_back({Door.Run.IdleCount, console_.Descriptions()});
    ++Door.Run.TimeAdjust;
    inner_.Idle(how, why);
  }
  std::uint64_t InputGeneration() override { return inner_.InputGeneration(); }
  std::vector<std::pair<int, int>> Slices;

 private:
  platform::MemoryMachine& inner_;
  platform::MemoryConsole& console_;
};

TEST_F(DoorInputTest, AQuietWaitKeepsItsSlicesStatusLineAndSeatOnTheirPasses) {
  for (bool status_line : {false, true}) {
    SCOPED_TRACE(status_line);
    CountingMachine counting(env_.profile, env_.keys);
    env_.machine = &counting;
    Door.Config.StatusLineOn = status_line;
    env_.time.Set({1996, 3, 14}, {12, 0, 0, 0});  // the status line keeps the time limit
    Door.Run.StartHour = 12;
    Door.Caller.MinutesAllowed = 60;
    const int told = env_.keys.Descriptions();
    Caller().Receive("a", env_.time.Millis() + 245);  // the clock moves 10 ms per idle call
    EXPECT_EQ('a', GetKey());
    // Slices at every hundredth pass; the seat told at the first pass and
    // every 1001st (status line) or 1000th (none) after it.
    std::vector<std::pair<int, int>> expected;
    for (int slice = 0; slice < 25; ++slice) {
      expected.push_back({status_line ? slice % 10 * 100 + 99 : slice * 100 + 99, told + slice / 10 + 1});
    }
    EXPECT_EQ(expected, counting.Slices);
    // With a status line the count starts again after pass 1000; without,
    // it runs on.
    EXPECT_EQ(status_line ? 501 : 2501, Door.Run.IdleCount);
  }
}

TEST_F(DoorInputTest, AnUnscriptedWaitFailsInsteadOfHanging) {
  Door.Caller.LocalMode = true;
  EXPECT_THROW(GetKey(), platform::ScriptExhausted);
}

}  // namespace
}  // namespace kit
