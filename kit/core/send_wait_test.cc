/*
 * Stops the caller's line from reading while the door sends, and checks what the wait for room
 * does meanwhile: sysop keys, countdown, time limit, carrier loss and the last drain. Time is the
 * memory environment's clock, so keys and line changes are scheduled in milliseconds ahead and two
 * minutes of stall need not be sat through. Most tests send the long listing inside RunListing and
 * then ask how the program ended, when, and what the line had taken.
 */
#include "kit/core/send_wait.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/core/door_info.h"
#include "kit/core/door_input.h"
#include "kit/core/door_output.h"
#include "kit/core/door_start.h"
#include "kit/core/serial.h"
#include "platform/memory/memory_env.h"
#include "platform/program.h"

namespace kit {
namespace {

using platform::EndReason;

// A non-stop listing to a caller who stops reading: far more than the
// driver's buffer holds.
const std::string kListing = [] {
  std::string text;
  for (int i = 0; text.size() < 20'000; ++i) text += "message " + std::to_string(i) + "\r\n";
  return text;
}();
constexpr std::string_view kGoodbye = "The SYSOP has terminated the game and is returning you to the BBS!";

class SendWaitTest : public ::testing::TestWithParam<SerialDrivers> {
 protected:
  // Starts at noon with 60 minutes allowed and an open port. Call.Begun must be set, because
  // before the call has begun the wait takes no sysop keys and does not refresh the status line.
  void SetUp() override {
    Door = DoorInfo{};
    Door.Caller.FirstName = "JOHN";
    Door.Caller.LastName = "SMITH";
    Door.Caller.MinutesAllowed = 60;
    env_.time.Set({1996, 3, 14}, {12, 0, 0, 0});
    Door.Run.StartHour = 12;
    Door.Caller.ComPort = 1;
    Door.Run.SerialDriver = GetParam();
    OpenPort();
    Door.Run.Call.Begun = true;
    platform::Screen().SetWindow(1, 24);
  }
  platform::MemoryLine& Line() { return env_.Line(); }

  // The listing inside a run of the program with the door's shut-down;
  // the exit code.
  int RunListing() {
    // Ending the door leaves the lambda in the middle of SendToCaller, so listed_ turns true only
    // when the whole listing was handed over. DoorShutdown runs as an exit procedure on either way
    // out.
    return platform::RunProgram(
        [this] {
          platform::AddExitProc(DoorShutdown);
          SendToCaller(kListing);
          listed_ = true;
        },
        {});
  }
  EndReason HowItEnded() {
    // Reports a missing end record as a failure first, then returns kQuit so that it is not
    // dereferenced.
    EXPECT_TRUE(env_.keys.End());
    return env_.keys.End() ? env_.keys.End()->Reason : EndReason::kQuit;
  }
  std::string StatusRow() { return platform::Screen().RowText(25); }
  std::uint64_t Now() { return env_.time.Millis(); }

  platform::MemoryEnv env_;
  platform::ScopedEnv use_env_{env_};
  bool listed_ = false;
};

TEST_P(SendWaitTest, TheSysopsKeysWorkWhileTheLineTakesNothingAndF10EndsTheDoorWithinASecond) {
  Line().SetReading(false);
  env_.keys.PressExtended(kScanF7, 3'000);
  env_.keys.PressExtended(kScanF10, 5'000);
  EXPECT_EQ(0, RunListing());
  EXPECT_FALSE(listed_);
  EXPECT_EQ(EndReason::kEjected, HowItEnded());
  EXPECT_GE(Now(), 5'000u);
  EXPECT_LT(Now(), 6'000u);
  // F7 gave five minutes and the countdown went on meanwhile.
  EXPECT_EQ(5, Door.Run.TimeAdjust);
  // 60 minutes and F7's five make 65:00; less four seconds that is 64:56. The pass that takes F10
  // at second five handles keys before it would refresh the countdown.
  EXPECT_EQ("64:56", StatusRow().substr(73, 5)) << StatusRow();
  EXPECT_EQ("", Line().Sent());
}

TEST_P(SendWaitTest, TheGoodbyeGoesAsFarAsTheLineTakesItWithinTheSecond) {
  Line().SetReading(false);
  // The line reads again 300 ms after F10. An ending door waits 800 ms without progress, here
  // until 5,800, so the goodbye still gets out.
  Line().SetReading(true, 5'300);
  env_.keys.PressExtended(kScanF10, 5'000);
  EXPECT_EQ(0, RunListing());
  EXPECT_EQ(EndReason::kEjected, HowItEnded());
  // What was queued of the listing, then the goodbye, whole.
  const std::string& sent = Line().Sent();
  // The goodbye begins with two line ends and an escape, so everything before them must be an
  // unbroken start of the listing.
  EXPECT_TRUE(kListing.starts_with(sent.substr(0, sent.find("\r\n\r\n\x1b"))));
  EXPECT_TRUE(sent.ends_with(kGoodbye)) << sent.substr(sent.size() - 100);
}

// With the call begun, the wait leaves the time limit to the status line. The end at 60 s is
// therefore recorded as time up and not as a carrier loss, which would come only at 120 s.
TEST_P(SendWaitTest, TheTimeLimitEndsAStalledCall) {
  Door.Caller.MinutesAllowed = 1;
  Line().SetReading(false);
  EXPECT_EQ(0, RunListing());
  EXPECT_EQ(EndReason::kTimeUp, HowItEnded());
  EXPECT_GE(Now(), 60'000u);
  EXPECT_LT(Now(), 61'000u);
}

TEST_P(SendWaitTest, ACallerWhoTakesNothingForTwoMinutesIsACarrierLoss) {
  struct Case {
    std::string_view Name;
    bool StatusLine;
    std::int16_t Minutes;
    std::uint64_t ReadsAgainAt;  // 0: never
    std::uint64_t F7At;          // 0: not pressed
    bool Lost;
    std::uint64_t EndsBy;
  };
  // With F7 at 30 s the one minute becomes six, so the 120 s stall limit is reached first. In the
  // last case the line moves again at 110 s, ten seconds before that limit.
  const Case kCases[] = {
      {"stalled for good", true, 60, 0, 0, true, 121'000},
      // The sysop keeps no time limit: two minutes all the same.
      {"no status line, one minute", false, 1, 0, 0, true, 121'000},
      // Five minutes more: the one minute left no longer ends the call.
      {"one minute, F7 at 30 s", true, 1, 0, 30'000, true, 121'000},
      {"reads again after 110 s", true, 60, 110'000, 0, false, 111'000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    env_.time.Set({1996, 3, 14}, {12, 0, 0, 0});
    // A fresh DoorInfo also clears Door.Run.Send. Without that, the ending state of the case
    // before would make this one give up at once.
    Door = DoorInfo{};
    Door.Caller.MinutesAllowed = c.Minutes;
    Door.Config.StatusLineOn = c.StatusLine;
    Door.Run.StartHour = 12;
    Door.Caller.ComPort = 1;
    Door.Run.SerialDriver = GetParam();
    OpenPort();
    Door.Run.Call.Begun = true;
    Line().TakeSent();
    listed_ = false;
    // Line changes and keys are scheduled relative to this start, and the elapsed time is measured
    // from it.
    std::uint64_t start = Now();
    Line().SetReading(false);
    if (c.ReadsAgainAt) Line().SetReading(true, start + c.ReadsAgainAt);
    if (c.F7At) env_.keys.PressExtended(kScanF7, start + c.F7At);
    EXPECT_EQ(0, RunListing());
    EXPECT_EQ(!c.Lost, listed_);
    EXPECT_EQ(c.Lost ? EndReason::kCarrierLost : EndReason::kQuit, HowItEnded());
    EXPECT_LT(Now() - start, c.EndsBy);
    if (c.Lost) {
      EXPECT_GE(Now() - start, 120'000u);
    } else {
      EXPECT_EQ(kListing, Line().Sent());
    }
  }
}

TEST_P(SendWaitTest, WhileStalledTheDoorWakesOnceASecond) {
  Line().SetReading(false);
  env_.keys.PressExtended(kScanF10, 10'000);
  EXPECT_EQ(0, RunListing());
  // A pass sleeps at most 1,000 ms, so ten seconds take at least ten waits. The upper bound fails
  // if the wait turns into a busy loop.
  EXPECT_GE(env_.profile.RoomWaits(), 10);
  EXPECT_LE(env_.profile.RoomWaits(), 14);  // the ten seconds and the eject's one
}

TEST_P(SendWaitTest, KeysTypedMeanwhileWaitForTheKeyWait) {
  Line().SetReading(false);
  Line().SetReading(true, 3'000);
  env_.keys.Type("x", 1'000);
  env_.keys.PressExtended(kScanF1, 1'500);
  // Runs without DoorShutdown, so that the port is still open for GetKey and the flush below.
  EXPECT_EQ(0, platform::RunProgram([] { SendToCaller(kListing); }, {}));
  // The help line came at once; the typed key is the next key.
  EXPECT_TRUE(StatusRow().starts_with(" F1=Help Toggel")) << StatusRow();
  EXPECT_EQ('x', GetKey());
  EXPECT_FALSE(Door.Run.LastKeyRemote);
  SerialFlush();
  EXPECT_EQ(kListing, Line().Sent());
}

TEST_P(SendWaitTest, TheLastDrainLetsGoOfWhatAStalledCallerLeftWithinASecond) {
  SendToCaller("goodbye");
  // The text is short enough to stay in the driver's buffer, so SendToCaller returns and it is
  // ClosePort that meets the stalled line. Its drain gives up after 0.8 s and the rest is purged.
  Line().SetReading(false);
  std::uint64_t start = Now();
  ClosePort();
  EXPECT_LE(Now() - start, 1'000u);
  EXPECT_EQ("", Line().Sent());
  EXPECT_EQ(1, Line().OutputPurges());
}

INSTANTIATE_TEST_SUITE_P(Drivers, SendWaitTest, ::testing::Values(kFossilDriver, kUartDriver),
                         [](const auto& info) {
                           return std::string(info.param == kFossilDriver ? "Fossil" : "Uart");
                         });

}  // namespace
}  // namespace kit
