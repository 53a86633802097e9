#include "kit/core/serial.h"

#include <gtest/gtest.h>

#include <vector>

#include "kit/core/door_info.h"
#include "kit/core/door_test_fixture.h"
#include "kit/core/door_input.h"
#include "kit/core/door_output.h"
#include "kit/core/fossil_driver.h"
#include "kit/core/uart_driver.h"
#include "platform/fossil.h"
#include "platform/memory/memory_env.h"
#include "platform/program.h"

namespace kit {
namespace {

using platform::kFossilDeinit;
using platform::kFossilFlushOutput;
using platform::kFossilInit;
using platform::kFossilPurgeInput;
using platform::kFossilPurgeOutput;
using platform::kFossilSetRate;

class SerialTest : public testing::DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    Door.Config.StatusLineOn = false;  // no time limit in the key waits here
  }
  platform::MemoryLine& Line(int port = 1) { return env_.Line(port); }
  // Flushes before it looks. A test about bytes that are still queued has to ask Line().Sent() or
  // Line().TakeSent() itself.
  std::string Sent(int port = 1) {
    SerialFlush();
    return Line(port).TakeSent();
  }
  // Goes through SerialSend a byte at a time and so past DoorWrite and its carrier test.
  void SendText(std::string_view text) {
    for (char c : text) SerialSend(static_cast<std::uint8_t>(c));
  }
  std::string ReceiveAll() {
    std::string got;
    while (SerialCharWaiting()) got.push_back(static_cast<char>(SerialReceive()));
    return got;
  }
  // Finds the text only when it stands whole within one of the 25 rows.
  bool ScreenShows(std::string_view text) {
    for (int row = 1; row <= 25; ++row) {
      if (platform::Screen().RowText(row).find(text) != std::string::npos) return true;
    }
    return false;
  }
  const std::vector<std::uint8_t>& FossilCalls() { return env_.resident_fossil.Calls(); }
};

// ---- built-in UART driver ------------------------------------------------------

TEST_F(SerialTest, UartRateIsClampedAndFollowsTheDivisor) {
  struct Case {
    std::int32_t Asked, Runs;
  };
  // Rates below 300 or above 115200 are clamped, also negative ones. Between them the divisor of
  // 115200 is a whole number: 33600 gives 3.4, taken as 3, which runs at 38400; 76800 gives 1.5,
  // taken as 2, which runs at 57600.
  constexpr Case kCases[] = {
      {0, 300},           {-9600, 300},     {110, 300},    {300, 300},
      {2400, 2400},       {14400, 14400},   {28800, 28800}, {33600, 38400},  // divisor 3
      {76800, 57600},     {115200, 115200}, {200000, 115200},
  };
  SerialOpen(1);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Asked);
    SerialSetRate(c.Asked);
    EXPECT_EQ(c.Runs, Line().Rate());
  }
}

TEST_F(SerialTest, UartOpenRaisesDtrAndRtsAndCloseLeavesThemUp) {
  SerialOpen(2);
  EXPECT_TRUE(Door.Run.PortReady);
  EXPECT_TRUE(Line(2).Dtr());
  EXPECT_TRUE(Line(2).Rts());
  SerialSetRate(19200);
  SendText("bye");
  // The drain comes before the close, as it is what gets the queued "bye" onto the line.
  SerialDrain();
  SerialClose(2);
  EXPECT_EQ("bye", Line(2).TakeSent());
  EXPECT_EQ(1, Line(2).Drains());
  EXPECT_EQ(1, Line(2).Releases());
  EXPECT_TRUE(Line(2).Dtr());  // the caller is not hung up
  EXPECT_TRUE(Line(2).Rts());
  EXPECT_FALSE(CarrierPresent());  // the port is closed
}

TEST_F(SerialTest, UartPortOutsideOneToFourFailsAndHasNoCarrier) {
  for (std::uint8_t port : {0, 5}) {
    SCOPED_TRACE(port);
    // Set beforehand, so that the check below proves the failed open cleared it.
    Door.Run.PortReady = true;
    SerialOpen(port);
    EXPECT_FALSE(Door.Run.PortReady);
    EXPECT_FALSE(CarrierPresent());
    EXPECT_FALSE(SerialCharWaiting());
    EXPECT_EQ(0, SerialReceive());
    // The first output ends the door through the carrier test.
    EXPECT_EQ(0, platform::RunProgram([] { DoorWrite("hello"); }, {}));
    EXPECT_TRUE(ScreenShows("Carrier Dropped"));
    // Nothing may slip out through one of the real ports when the number is out of range.
    for (int line = 1; line <= 4; ++line) EXPECT_EQ("", Line(line).Sent());
  }
}

TEST_F(SerialTest, UartOpeningAPortClosesTheOneOpenBefore) {
  SerialOpen(1);
  SerialOpen(3);
  EXPECT_EQ(1, Line(1).Releases());
  EXPECT_EQ(0, Line(3).Releases());
  // Output now goes to port 3: the driver serves one port at a time, the one last opened.
  SendText("x");
  EXPECT_EQ("x", Sent(3));
}

TEST_F(SerialTest, UartCtsHeldLowStallsOutputUntilTheCarrierDropsAndEndsTheDoor) {
  SerialOpen(1);
  Line().SetCts(false);
  // The carrier falls at 5,000 ms on the test clock, while the first SerialSend is waiting for
  // CTS. The driver ends the program from inside that wait, so RunProgram is needed around it.
  Line().SetCarrier(false, 5000);
  EXPECT_EQ(0, platform::RunProgram([this] { SendText("lost"); }, {}));
  EXPECT_EQ("", Sent());
  EXPECT_GE(env_.time.Millis(), 5000u);   // it waited for the carrier to go
  EXPECT_FALSE(ScreenShows("Carrier Dropped"));  // and said nothing
  EXPECT_EQ(0u, UartQueuedOutput());  // the byte was never queued
}

TEST_F(SerialTest, UartOutputHeldWhileCtsIsLowLeavesWhenItRises) {
  SerialOpen(1);
  SendText("ab");
  // "ab" was queued while CTS was high. The flush that follows must leave it in the queue and not
  // drop it.
  Line().SetCts(false);
  EXPECT_EQ("", Sent());
  Line().SetCts(true, 300);
  SendText("c");  // waits for CTS
  EXPECT_GE(env_.time.Millis(), 300u);
  EXPECT_EQ("abc", Sent());
  // One write for all three bytes: the two held back leave together with the late one.
  EXPECT_EQ(1, Line().Writes());
}

TEST_F(SerialTest, UartOutputLeavesInBurstsOfAtMostTheBuffer) {
  SerialOpen(1);
  std::string text;
  // 5,000 bytes are more than two buffers and less than three. Steps of 7 pass through all 256
  // byte values, so zero and FF are covered too.
  for (int i = 0; i < 5000; ++i) text.push_back(static_cast<char>(i * 7));
  SendText(text);
  EXPECT_EQ(2, Line().Writes());  // the buffer filled twice
  // Mid-burst: a line may gather them with what follows.
  EXPECT_EQ(2, Line().MoreWrites());
  // The two full buffers have gone out by themselves; the remainder waits for the flush in Sent().
  EXPECT_EQ(text.size() - 2 * kUartBufferSize, UartQueuedOutput());
  EXPECT_EQ(text, Sent());
  EXPECT_EQ(3, Line().Writes());
  EXPECT_EQ(2, Line().MoreWrites());  // the flush ends the burst
  // With nothing left in the buffer, a flush has the line send what it
  // gathered.
  const int pushes = Line().Pushes();
  SerialFlush();
  EXPECT_EQ(pushes + 1, Line().Pushes());
}

TEST_F(SerialTest, UartBusyTransmitterIsWaitedForAndDrainingSendsTheRest) {
  SerialOpen(1);
  Line().SetWriteLimit(100);
  // The 500 bytes beyond one buffer force SendText to wait for room, with the line taking 100 at a
  // time. What is still queued when it returns is left to the drain.
  std::string text(kUartBufferSize + 500, 'q');
  SendText(text);  // waits for room while the line takes 100 at a time
  SerialDrain();
  EXPECT_EQ(text, Line().TakeSent());
  EXPECT_EQ(0u, UartQueuedOutput());
}

// A run handed over at once leaves as the same bytes, in the same bursts,
// as when it is handed over a byte at a time, also to a line that takes
// only a little at a time.
TEST_F(SerialTest, UartBlockLeavesAsByteByByte) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text.push_back(static_cast<char>(i * 7));
  for (std::size_t limit : {0u, 100u}) {
    SCOPED_TRACE(limit);
    struct Result {
      std::string Sent;
      int Writes;
      std::size_t Queued;
      bool operator==(const Result&) const = default;
    };
    std::vector<Result> results;
    for (bool block : {false, true}) {
      // Reopening gives each run an empty start, so that bytes still queued by the run before are
      // not counted in this one.
      SerialOpen(1);
      Line().TakeSent();
      Line().SetWriteLimit(limit);
      // The line's write count runs on through the whole test, so only the difference belongs to
      // this run.
      const int writes = Line().Writes();
      if (block) {
        SerialSendBlock(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
      } else {
        SendText(text);
      }
      // Taken without a flush: how much had left and how much was still queued must agree between
      // the two ways of sending.
      results.push_back({Line().TakeSent(), Line().Writes() - writes, UartQueuedOutput()});
    }
    EXPECT_TRUE(results[0] == results[1]);
    // Only the start of the text is compared, because the tail is still in the driver's buffer.
    EXPECT_EQ(text.substr(0, results[0].Sent.size()), results[0].Sent);
  }
}

// A line that gathers its own bursts (a socket's) is handed the text as
// it comes, nothing of it waiting in the buffer, and is asked for its
// signals once its state moved, not once a text; a carrier lost ends the
// door at the next send, which sends nothing further.
TEST_F(SerialTest, ALineThatGathersTakesTheTextStraightAndIsAskedOnceABurst) {
  SerialOpen(1);
  Line().GatherLikeASocket(true);
  for (int i = 0; i < 100; ++i) DoorWrite("a line of the listing\r\n");
  EXPECT_EQ(0u, UartQueuedOutput());
  EXPECT_EQ("", Line().Sent()) << "gathered until the burst ends";
  EXPECT_LE(Line().SignalReads(), 2);
  SerialFlush();
  EXPECT_EQ(100 * std::string("a line of the listing\r\n").size(), Line().TakeSent().size());
  DoorWrite("more");
  Line().SetCarrier(false);
  EXPECT_EQ(0, platform::RunProgram([] { DoorWrite("never"); }, {}));
  EXPECT_TRUE(ScreenShows("Carrier Dropped"));
  EXPECT_EQ("more", Sent());
}

// CTS low holds the text for such a line too, until it rises.
TEST_F(SerialTest, ALineThatGathersWaitsForCtsAsAnyLine) {
  SerialOpen(1);
  Line().GatherLikeASocket(true);
  Line().SetCts(false);
  Line().SetCts(true, 300);
  DoorWrite("held");
  EXPECT_GE(env_.time.Millis(), 300u);
  EXPECT_EQ("held", Sent());
}

TEST_F(SerialTest, UartDrainGivesUpWhenTheCarrierIsGone) {
  SerialOpen(1);
  SendText("never");
  Line().SetCts(false);
  Line().SetCarrier(false, 1000);
  // Unlike a send, the drain returns when nothing can leave and does not end the program, so no
  // RunProgram is needed around it.
  SerialDrain();
  EXPECT_EQ("", Line().Sent());
  EXPECT_EQ(1, Line().Drains());
}

TEST_F(SerialTest, UartReceiveBufferKeepsOrderAndLosesNothingBeyondItsSize) {
  SerialOpen(1);
  EXPECT_FALSE(SerialCharWaiting());
  EXPECT_EQ(0, SerialReceive());
  std::string incoming;
  // The repeating alphabet makes a lost, doubled or swapped byte show up in the comparison.
  for (int i = 0; i < 3000; ++i) incoming.push_back(static_cast<char>('a' + i % 26));
  Line().Receive(incoming);
  EXPECT_EQ(incoming, ReceiveAll());
}

// The table counts from 0 while ports count from 1: entry 0 is COM1 at 3F8 with IRQ 4, entry 2 is
// COM3 and entry 3 is COM4.
TEST_F(SerialTest, APortTableStartsWithThePcsStandardPorts) {
  EXPECT_EQ(0x3F8, Door.Ports[0].Base);
  EXPECT_EQ(4, Door.Ports[0].Irq);
  EXPECT_EQ(0x3E8, Door.Ports[2].Base);
  EXPECT_EQ(3, Door.Ports[3].Irq);
}

// ---- FOSSIL driver -----------------------------------------------------------------

TEST_F(SerialTest, FossilRateCodes) {
  struct Case {
    std::int32_t Rate;
    std::uint8_t Code;
  };
  // The low bits are 3 for 8N1 and the top three hold the rate: 2400 is 101, so A0 plus 3 makes
  // A3. 19200 is 000 and 38400 is 001. 14400 and 0 get the code for 19200, and rates above 38400
  // get the one for 38400.
  constexpr Case kCases[] = {
      {300, 0x43},   {600, 0x63},   {1200, 0x83},  {2400, 0xA3},   {4800, 0xC3},
      {9600, 0xE3},  {19200, 0x03}, {38400, 0x23}, {14400, 0x03},  {0, 0x03},
      {57600, 0x23}, {76800, 0x23}, {115200, 0x23},  // the fastest the call can say
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Rate);
    EXPECT_EQ(c.Code, FossilRateCode(c.Rate));
  }
}

TEST_F(SerialTest, FossilOpenDeinitialisesThenInitialisesAndSetsTheRate) {
  UseFossilDriver();
  SerialOpen(2);
  EXPECT_TRUE(Door.Run.PortReady);
  // Port 2 of the interface is port 1 to the driver, which counts from 0.
  EXPECT_TRUE(env_.resident_fossil.Initialised(1));
  EXPECT_TRUE(Line(2).Dtr());
  SerialSetRate(14400);
  EXPECT_EQ(19200, Line(2).Rate());
  SerialSetRate(115200);
  EXPECT_EQ(38400, Line(2).Rate());
  // The exact list also fails on a stray call. The deinitialise has to come before the initialise,
  // or the port would be left without a driver.
  std::vector<std::uint8_t> want{kFossilDeinit, kFossilInit, kFossilSetRate, kFossilSetRate};
  EXPECT_EQ(want, FossilCalls());
}

TEST_F(SerialTest, FossilNotAnsweringLeavesThePortNotReady) {
  UseFossilDriver();
  // Without a resident driver no call is answered, so the open has to notice that by itself.
  env_.fossil = nullptr;
  SerialOpen(1);
  EXPECT_FALSE(Door.Run.PortReady);
  EXPECT_FALSE(CarrierPresent());
  env_.fossil = &env_.resident_fossil;
  SerialOpen(5);  // a port the driver does not have
  EXPECT_FALSE(Door.Run.PortReady);
}

TEST_F(SerialTest, ExtendedFossilOnlyPurgesAtOpenSetsNoRateAndIsNeverDeinitialised) {
  UseFossilDriver();
  Door.Config.ExtendedFossil = true;
  Line().Receive("stale");
  SerialOpen(1);
  EXPECT_TRUE(Door.Run.PortReady);
  EXPECT_EQ(1, Line().InputPurges());
  EXPECT_EQ(1, Line().OutputPurges());
  EXPECT_FALSE(SerialCharWaiting());
  SerialSetRate(2400);
  // Still 0, so no rate has reached the line, although SerialSetRate was called.
  EXPECT_EQ(0, Line().Rate());
  SendText("end");
  SerialDrain();   // the shut-down's drain
  SerialClose(1);  // and a close, which does nothing to the BBS's driver
  EXPECT_EQ("end", Line().TakeSent());
  EXPECT_EQ(1, Line().Drains());
  EXPECT_EQ(0, Line().Releases());
  EXPECT_FALSE(env_.resident_fossil.Initialised(0));
  for (std::uint8_t call : FossilCalls()) {
    SCOPED_TRACE(call);
    EXPECT_NE(kFossilInit, call);
    EXPECT_NE(kFossilDeinit, call);
    EXPECT_NE(kFossilSetRate, call);
  }
  std::vector<std::uint8_t> opened{kFossilPurgeOutput, kFossilPurgeInput};
  EXPECT_EQ(opened, std::vector<std::uint8_t>(FossilCalls().begin(), FossilCalls().begin() + 2));
  // The drain's flush is still the last call logged, which shows that the close after it made
  // none.
  EXPECT_EQ(kFossilFlushOutput, FossilCalls().back());
}

TEST_F(SerialTest, FossilCloseDeinitialisesAndLeavesDtrUp) {
  UseFossilDriver();
  SerialOpen(1);
  SerialDrain();
  SerialClose(1);
  EXPECT_EQ(kFossilDeinit, FossilCalls().back());
  EXPECT_EQ(1, Line().Releases());
  EXPECT_TRUE(Line().Dtr());
}

TEST_F(SerialTest, FossilCarrierReceiveAndBurstOutput) {
  UseFossilDriver();
  SerialOpen(1);
  EXPECT_TRUE(CarrierPresent());
  // The length is given because the text holds a zero byte. SerialReceive returns 0 for that byte
  // and for an empty buffer alike, so ReceiveAll relies on SerialCharWaiting to tell them apart.
  Line().Receive(std::string("k\0\xFF", 3));
  EXPECT_EQ(std::string("k\0\xFF", 3), ReceiveAll());
  EXPECT_EQ(0, SerialReceive());
  DoorWrite("hello, ");
  DoorWrite("caller");
  EXPECT_EQ("", Line().Sent());  // still in the driver's buffer
  EXPECT_EQ("hello, caller", Sent());
  // The two DoorWrite calls left as a single write, so the caller gets them in one burst.
  EXPECT_EQ(1, Line().Writes());
  Line().SetCarrier(false);
  EXPECT_FALSE(CarrierPresent());
}

// ---- both drivers ------------------------------------------------------------------

class BothDriversTest : public SerialTest, public ::testing::WithParamInterface<SerialDrivers> {};

TEST_P(BothDriversTest, TheKeyWaitSendsWhatWasWrittenBeforeItWaits) {
  Door.Run.SerialDriver = GetParam();
  SerialOpen(1);
  DoorWrite("Your choice? ");
  // The key comes 30 ms later, so GetKey really has to wait. The prompt is then read without a
  // flush by the test, which proves that the key wait sent it.
  Line().Receive("q", 30);
  EXPECT_EQ('q', GetKey());
  EXPECT_EQ("Your choice? ", Line().TakeSent());
  EXPECT_EQ(1, Line().Writes());
}

TEST_P(BothDriversTest, CarrierLossInTheKeyWaitEndsTheDoor) {
  Door.Run.SerialDriver = GetParam();
  SerialOpen(1);
  // The carrier falls 100 ms into the wait. Here both drivers end through the door's own carrier
  // test and show the note, unlike the UART driver's silent end while sending.
  Line().SetCarrier(false, 100);
  EXPECT_EQ(0, platform::RunProgram([] { GetKey(); }, {}));
  EXPECT_TRUE(ScreenShows("Carrier Dropped"));
}

INSTANTIATE_TEST_SUITE_P(Drivers, BothDriversTest,
                         ::testing::Values(kFossilDriver, kUartDriver),
                         [](const auto& info) {
                           return std::string(info.param == kFossilDriver ? "Fossil" : "Uart");
                         });

}  // namespace
}  // namespace kit
