#include "kit/core/status_line.h"
#include "kit/core/sysop_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/core/call_end.h"
#include "kit/core/door_info.h"
#include "kit/core/door_test_fixture.h"
#include "kit/core/door_input.h"
#include "kit/core/door_output.h"
#include "kit/core/serial.h"
#include "kit/core/status_line_test_fixture.h"
#include "platform/memory/memory_env.h"
#include "platform/program.h"

namespace kit {
namespace {

using status_test::StatusLineTest;

// A machine that hears when the key wait's next work is due.
class DueMachine : public platform::Machine {
 public:
  explicit DueMachine(platform::MemoryMachine& inner) : inner_(inner) {}
  platform::MultitaskerProfile Multitasker() override { return inner_.Multitasker(); }
  platform::VideoBiosProfile VideoBios() override { return inner_.VideoBios(); }
  void Idle(platform::IdleCall how, platform::IdleFor why) override { inner_.Idle(how, why); }
  void NextDueInSeconds(unsigned seconds) override { Told.push_back(seconds); }
  std::vector<unsigned> Told;

 private:
  platform::MemoryMachine& inner_;
};

// Nobody to see the countdown, the next thing due is the minutes left
// changing (where the time also runs out): the status line says when,
// and so does the seat's report without one.
TEST_F(StatusLineTest, TellsTheMachineWhenTheMinutesLeftChangeNext) {
  DueMachine due(env_.profile);
  env_.machine = &due;
  UpdateStatusLine();  // 12:00:00, the start
  env_.time.Advance(17'000);
  UpdateStatusLine();
  env_.time.Advance(42'000);
  TellSeat();
  env_.time.Advance(1'000);
  UpdateStatusLine();  // a full minute: 28:60
  EXPECT_EQ((std::vector<unsigned>{60, 43, 1, 60}), due.Told);
  EXPECT_EQ("28:60  ", Countdown());
}

TEST_F(StatusLineTest, TheRowAndTheCountdown) {
  UpdateStatusLine();
  EXPECT_EQ("JOHN SMITH", StatusRow().substr(0, 10));
  // The title is 38 characters long and centred on column 40: 40 - 38 / 2 = 21, which is index 20
  // here.
  EXPECT_EQ("Another Kestrix 7.0 Door Game - Node 1", StatusRow().substr(20, 38));
  // The countdown takes one from the minutes and counts seconds down from 60, so a full 30 minutes
  // reads 29:60 and not 30:00. After 59 seconds it reads 29:01, and at 60 seconds the minute drops
  // and the seconds start at 60 again.
  EXPECT_EQ("29:60  ", Countdown());
  EXPECT_EQ(0x17, platform::Screen().At(1, 25).Attr);  // grey on blue
  env_.time.Advance(59'000);
  UpdateStatusLine();
  EXPECT_EQ("29:01  ", Countdown());
  env_.time.Advance(1'000);
  UpdateStatusLine();
  EXPECT_EQ("28:60  ", Countdown());
  // The caller's side is untouched: nothing sent, cursor and colours back.
  EXPECT_EQ("", Sent());
  EXPECT_EQ(1, platform::Screen().WhereY());
  // The window must end one row above the status row, or the caller's output would scroll over it.
  EXPECT_EQ(24, platform::Screen().WindowBottom());
}

// 1000 minutes or more: the countdown moves left as far as it needs and
// never writes the last column, where a character scrolls the screen.
TEST_F(StatusLineTest, ALongCountdownMovesLeftAndNeverScrolls) {
  struct LongCase {
    std::int16_t Minutes, Adjust;
    const char* End;  // the row's end after three seconds
  };
  constexpr LongCase kCases[] = {
      {999, 0, "    998:58 "},
      {1440, 0, "  1439:58 "},
      {32767, 32767, " 65533:58 "},  // F7 after F7
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Minutes);
    FreshRun();
    Door.Caller.MinutesAllowed = c.Minutes;
    Door.Run.TimeAdjust = c.Adjust;
    platform::Screen().GotoXY(1, 1);
    platform::Screen().WriteLine("the title");
    for (int second = 0; second < 3; ++second) {
      UpdateStatusLine();
      env_.time.Advance(1000);
    }
    const std::string end = c.End;
    EXPECT_EQ(end, StatusRow().substr(80 - end.size()));
    EXPECT_EQ("the title", platform::Screen().RowText(1).substr(0, 9));  // nothing scrolled
    EXPECT_EQ("JOHN SMITH", StatusRow().substr(0, 10));
  }
  // Back under 1000 minutes, the column before the countdown is blank again.
  FreshRun();
  Door.Caller.MinutesAllowed = 1000;
  UpdateStatusLine();
  EXPECT_EQ("  999:60 ", StatusRow().substr(71));
  env_.time.Advance(60'000);
  UpdateStatusLine();
  EXPECT_EQ("   998:60 ", StatusRow().substr(70));
}

// A drop file's name may hold control characters (DOS ends a line only
// at CR): they are shown as the log shows them and never move the cursor.
TEST_F(StatusLineTest, AControlCharacterInTheNameIsShownNotObeyed) {
  Door.Caller.FirstName = "EVE\nX";
  Door.Caller.LastName = std::string(30, '\b');
  platform::Screen().WriteLine("the title");
  UpdateStatusLine();
  EXPECT_EQ("EVE^JX ^H^H^H", StatusRow().substr(0, 13));
  EXPECT_EQ("the title", platform::Screen().RowText(1).substr(0, 9));
  EXPECT_EQ("29:60  ", Countdown());
}

TEST_F(StatusLineTest, TimeUpEndsTheDoorAtTheFirstKeyWaitWithALineEndOnly) {
  // Zero minutes is already below the limit of one, so the first update in the key wait ends the
  // door.
  Door.Caller.MinutesAllowed = 0;
  EXPECT_EQ(0, RunGetKey());
  EXPECT_EQ("\r\n", Sent());
}

TEST_F(StatusLineTest, ThirtyFullMinutesEndTheCall) {
  env_.profile.SetIdleStep(1000);
  // At 29 minutes MinutesLeft is 30 - 29 = 1, the lowest value that keeps the call going. At 30
  // minutes it is 0, so a key due at 31 is too late.
  env_.Line().Receive("k", 29 * 60 * 1000);
  EXPECT_EQ(0, RunGetKey());
  EXPECT_EQ('k', last_key_);  // still time left at 29 minutes
  env_.Line().Receive("z", 31 * 60 * 1000);
  EXPECT_EQ(0, RunGetKey());
  EXPECT_EQ('k', last_key_);  // ended before the key came
}

TEST_F(StatusLineTest, WithoutTheStatusLineTheTimeLimitIsNotEnforced) {
  // The limit is checked inside UpdateStatusLine, so with the line switched off a caller with no
  // minutes left still gets the key.
  Door.Config.StatusLineOn = false;
  Door.Caller.MinutesAllowed = 0;
  env_.Line().Receive("k");
  EXPECT_EQ(0, RunGetKey());
  EXPECT_EQ('k', last_key_);
}

TEST_F(StatusLineTest, F7AddsAndF8TakesFiveMinutes) {
  env_.keys.PressExtended(kScanF7);
  env_.keys.Type("a");
  EXPECT_EQ('a', GetKey());
  EXPECT_EQ(5, Door.Run.TimeAdjust);
  UpdateStatusLine();
  // 30 allowed plus 5 added, less the one the countdown holds back, gives 34.
  EXPECT_EQ("34:60  ", Countdown());

  Door.Run.TimeAdjust = 0;
  Door.Caller.MinutesAllowed = 8;
  // The first F8 leaves 8 - 5 = 3 minutes and the second leaves -2, which is below one. The
  // adjustment of -10 shows that both presses were counted.
  env_.keys.PressExtended(kScanF8);
  env_.keys.PressExtended(kScanF8);
  EXPECT_EQ(0, RunGetKey());  // the next update finds the time used up
  EXPECT_EQ(-10, Door.Run.TimeAdjust);
}

TEST_F(StatusLineTest, F1ShowsTheHelpLineAndASecondPressPutsTheStatusBack) {
  UpdateStatusLine();
  env_.keys.PressExtended(kScanF1);
  env_.keys.Type("a");
  GetKey();
  EXPECT_TRUE(Door.Run.HelpLineShown);
  EXPECT_EQ(" F1=Help Toggel \xB3 F2=Chat \xB3 F7=+5Min \xB3 F8=-5Min \xB3 F10=Eject \xB3",
            StatusRow().substr(0, 61));
  // The help text is 61 characters long and ends well before column 74. Without StatusRedraw an
  // update writes from column 74 on, so the two share the row.
  UpdateStatusLine();  // the countdown goes on under the help line
  EXPECT_EQ("29:60  ", Countdown());
  env_.keys.PressExtended(kScanF1);
  env_.keys.Type("b");
  GetKey();
  EXPECT_FALSE(Door.Run.HelpLineShown);
  EXPECT_EQ("JOHN SMITH", StatusRow().substr(0, 10));  // redrawn by the key wait
}

// Everything of the screen and the record the status line may touch.
struct ScreenState {
  std::vector<std::uint16_t> Cells;
  int X = 0, Y = 0, Row = 0, Bottom = 0, Attr = 0, CursorStart = 0, CursorEnd = 0;
  int LocalFore = 0, LocalBack = 0;
  bool operator==(const ScreenState&) const = default;
};

ScreenState StateNow() {
  const auto& screen = platform::Screen();
  ScreenState state;
  for (int row = 1; row <= platform::ScreenGrid::kRows; ++row) {
    for (int column = 1; column <= platform::ScreenGrid::kColumns; ++column) {
      const auto& cell = screen.At(column, row);
      // Packs the attribute above the character, so 'x' in 0x17 becomes 0x1778 and a change in
      // either one shows up.
      state.Cells.push_back(static_cast<std::uint16_t>(cell.Char | cell.Attr << 8));
    }
  }
  state.X = screen.WhereX();
  state.Y = screen.WhereY();
  state.Row = screen.CursorRow();
  state.Bottom = screen.WindowBottom();
  state.Attr = screen.TextAttr();
  state.CursorStart = screen.CursorStart();
  state.CursorEnd = screen.CursorEnd();
  state.LocalFore = Door.Run.LocalFore;
  state.LocalBack = Door.Run.LocalBack;
  return state;
}

// The key wait asks for the status line at every key. Whatever happened
// since the last drawing, the update leaves the screen exactly as a full
// drawing from the same state would (one that remembers nothing drawn).
TEST_F(StatusLineTest, AnUpdateLeavesWhatAFullDrawingLeaves) {
  struct Case {
    const char* Name;
    std::function<void()> Between;
  };
  auto& screen = platform::Screen();
  const Case cases[] = {
      {"nothing", [] {}},
      {"the caller's cursor moved", [&] { screen.GotoXY(10, 5); }},
      {"a second passed", [this] { env_.time.Advance(1000); }},
      {"a countdown cell drawn over", [&] { screen.Put(76, 25, {'x', 0x4E}); }},
      {"the last column drawn over", [&] { screen.Put(80, 25, {'x', 0x17}); }},
      {"the screen's colour changed", [&] { screen.SetForeground(12); }},
      {"the caller's colour changed", [] { Door.Run.LocalFore = 3; }},
      {"the window changed", [&] { screen.SetWindow(1, 25); }},
      {"the cursor hidden", [&] { screen.SetCursorShape(0x20, 0); }},
      {"the row to be redrawn", [] { Door.Run.StatusRedraw = true; }},
      {"other status colours", [] { Door.Config.StatusBack = 4; }},
      {"no local colours", [] { Door.Config.LocalColor = false; }},
      {"the local screen off", [] { Door.Config.LocalScreenOff = true; }},
      {"another font", [this] { env_.profile.VideoAnswers().FontHeight = 14; }},
      {"a countdown too long for its columns",
       [] {
         Door.Caller.MinutesAllowed = 20000;  // left of the columns the scene keeps
         UpdateStatusLine();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    screen = platform::ScreenGrid{};
    env_.profile.VideoAnswers() = {};
    FreshRun();
    screen.WriteLine("the caller's screen");
    UpdateStatusLine();
    c.Between();
    const platform::ScreenGrid grid_before = screen;
    const DoorInfo door_before = Door;
    const std::uint64_t generation = screen.Generation();
    UpdateStatusLine();
    const ScreenState updated = StateNow();
    if (std::string_view(c.Name) == "nothing") {
      EXPECT_EQ(generation, screen.Generation());  // nothing redrawn
    }
    screen = grid_before;
    Door = door_before;
    Door.Run.Countdown = {};
    UpdateStatusLine();
    EXPECT_TRUE(StateNow() == updated);
  }
}

}  // namespace
}  // namespace kit

namespace kit {
namespace {

// What the sysop's seat (watchers, vorbos --nodes) is told about the call.
class SeatTest : public StatusLineTest {};

TEST_F(SeatTest, HearsWhoIsOnTheMinutesLeftAndTheAlias) {
  Door.Caller.NodeNumber = 3;
  Door.Run.Call.CallerName = "JOHN SMITH";
  UpdateStatusLine();
  ASSERT_TRUE(env_.keys.Call());
  EXPECT_EQ(3, env_.keys.Call()->Node);
  EXPECT_EQ("JOHN SMITH", env_.keys.Call()->Name);
  EXPECT_EQ("", env_.keys.Call()->Alias);
  // The seat gets the whole minutes left, 30, while the status row shows 29:60 for the same
  // moment.
  EXPECT_EQ(30, env_.keys.Call()->MinutesLeft);

  // The door program settles an alias; F8 takes five minutes.
  Door.Run.Call.CallerAlias = "Johnny";
  Door.Run.TimeAdjust = -5;
  env_.time.Advance(61'000);
  UpdateStatusLine();
  EXPECT_EQ("Johnny", env_.keys.Call()->Alias);
  // 30 allowed, less 5 taken and 1 full minute elapsed, is 24.
  EXPECT_EQ(24, env_.keys.Call()->MinutesLeft);
}

TEST_F(SeatTest, IsToldAgainOnlyWhatChanged) {
  Door.Caller.NodeNumber = 3;
  UpdateStatusLine();
  EXPECT_EQ(1, env_.keys.Descriptions());
  EXPECT_EQ("JOHN SMITH", env_.keys.Call()->Name);
  env_.time.Advance(1'000);
  UpdateStatusLine();
  TellSeat();
  EXPECT_EQ(1, env_.keys.Descriptions()) << "the same minutes left, name and alias";
  const std::function<void()> changes[] = {
      [] { Door.Run.TimeAdjust = 5; },
      [] { Door.Run.Call.CallerAlias = "Johnny"; },
      [] { Door.Caller.FirstName = "JOHNNY"; },
      [] { Door.Caller.LastName = "SMITHS"; },
      [] { Door.Run.Call.CallerName = "JOHNNY SMITHS"; },  // the same name, now from the drop file
      [] { Door.Run.Call.CallerName = "JOHN SMITH"; },
  };
  int told = 1;
  for (const auto& change : changes) {
    change();
    TellSeat();
    // Going from the first and last name to an equal CallerName changes nothing the seat shows, so
    // that step adds no report. The other five do, which takes the count from 1 to 6.
    told += Door.Run.Call.CallerName == "JOHNNY SMITHS" ? 0 : 1;
    EXPECT_EQ(told, env_.keys.Descriptions());
  }
  EXPECT_EQ("JOHN SMITH", env_.keys.Call()->Name);
  EXPECT_EQ("Johnny", env_.keys.Call()->Alias);
  EXPECT_EQ(35, env_.keys.Call()->MinutesLeft);
}

TEST_F(SeatTest, WithTheStatusLineOffItStillHearsTheTimeLeft) {
  Door.Config.StatusLineOn = false;
  env_.keys.Type("x");
  EXPECT_EQ(0, RunGetKey());
  EXPECT_EQ('x', last_key_);
  // Stops the test here if the seat was never told, because the next line reads through the
  // result.
  ASSERT_TRUE(env_.keys.Call());
  EXPECT_EQ(30, env_.keys.Call()->MinutesLeft);
  EXPECT_EQ(std::string(80, ' '), StatusRow()) << "and nothing is drawn";
}

TEST_F(SeatTest, ItsWarningsGoToTheLog) {
  env_.log_file = "vorbos.log";
  env_.keys.SetSeatWarnings("node 1 is already in use by another door here (pid 7)\n");
  TellSeat();
  std::string log = env_.disk.Get("vorbos.log");
  EXPECT_NE(std::string::npos,
            log.find("node 1 warning: node 1 is already in use by another door here (pid 7)\n"))
      << log;
  // The warning ends in a line end, and splitting it must not add an empty second entry to the
  // log.
  EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n'));
}

TEST_F(SeatTest, HearsHowTheCallEnded) {
  struct Case {
    const char* Name;
    std::function<void()> Body;
    platform::CallEnd Want;
  };
  const Case cases[] = {
      {"eject", [] { SysopKey(10); }, {platform::EndReason::kEjected, 0}},
      {"carrier", [] { CarrierDropped(); }, {platform::EndReason::kCarrierLost, 0}},
      {"time up",
       [] {
         Door.Caller.MinutesAllowed = 0;
         UpdateStatusLine();
       },
       {platform::EndReason::kTimeUp, 0}},
      {"a failed file", [] { platform::CheckIo(platform::kDiskWriteError, "vorbos.dat"); },
       {platform::EndReason::kRunTimeError, 101}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The cases share one fixture, so the ending recorded by one has to be cleared before the
    // next.
    Door.Run.Call.Ending = {};
    Door.Run.Call.Begun = true;
    // The time-up case sets this to 0, so it is put back for the case that follows.
    Door.Caller.MinutesAllowed = 30;
    platform::RunProgram(
        [&] {
          // Registered before the body runs, because the body ends the program and the report is
          // made on the way out.
          platform::AddExitProc(TellSeatHowCallEnded);
          c.Body();
        },
        {});
    ASSERT_TRUE(env_.keys.End());
    EXPECT_EQ(c.Want, *env_.keys.End());
  }
}

}  // namespace
}  // namespace kit
