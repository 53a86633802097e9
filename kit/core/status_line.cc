#include "kit/core/status_line.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string>

#include "kit/core/call_end.h"
#include "kit/core/door_info.h"
#include "kit/core/door_output.h"
#include "kit/core/send_wait.h"
#include "kit/core/time_left.h"
#include "kit/display/cursor.h"
#include "kit/log/door_log.h"
#include "platform/env.h"
#include "platform/program.h"
#include "platform/safe_text.h"

namespace kit {
namespace {

void TellSeatMinutesLeft(std::int16_t minutes_left);

// The status row is drawn with the whole screen open to output and the
// caller's colours and cursor put back afterwards.
class StatusRowScope {
 public:
  StatusRowScope()
      : x_(platform::Screen().WhereX()),
        y_(platform::Screen().WhereY()),
        fore_(Door.Run.LocalFore),
        back_(Door.Run.LocalBack) {
    HideCursor();
    platform::Screen().SetWindow(1, Door.Run.ScreenRows);
    SetLocalFore(Door.Config.StatusFore);
    SetLocalBack(Door.Config.StatusBack);
  }
  ~StatusRowScope() { Restore(); }
  void Restore() {
    if (restored_) return;
    restored_ = true;
    SetLocalFore(fore_);
    SetLocalBack(back_);
    auto& screen = platform::Screen();
    screen.SetWindow(1, Door.Run.ScreenRows - 1);
    screen.GotoXY(x_, y_);
    if (!Door.Config.LocalScreenOff) ShowCursor();
  }

 private:
  int x_, y_;
  int fore_, back_;
  bool restored_ = false;
};

// The countdown as the status line shows it, "minutes:seconds".
class Countdown {
 public:
  explicit Countdown(const Elapsed& e) : minutes_(MinutesLeftAfter(e) - 1), seconds_(60 - e.Seconds) {}
  int Minutes() const { return minutes_; }
  int Seconds() const { return seconds_; }
  // The text, built on the stack.
  std::string_view Text() {
    if (size_ == 0) {
      char* end = std::to_chars(text_.data(), text_.data() + 12, minutes_).ptr;
      *end++ = ':';
      if (seconds_ < 10) *end++ = '0';
      end = std::to_chars(end, text_.data() + text_.size(), seconds_).ptr;
      size_ = static_cast<std::size_t>(end - text_.data());
    }
    return {text_.data(), size_};
  }

 private:
  int minutes_, seconds_;
  std::array<char, 32> text_{};
  std::size_t size_ = 0;
};

constexpr int kCountdownColumn = 74;
// The widest countdown, "65533:60" (the minutes allowed and the sysop's
// extra time, each 16 bits), starts here: the row's last column stays
// empty, for a character there moves the cursor past the end of the
// status row and scrolls the whole screen. Nothing else reaches so far
// right (the name is cut short of it, the title is in the middle).
constexpr int kWidestCountdownColumn = platform::ScreenGrid::kColumns - 8;
constexpr std::size_t kNameColumns = 61;  // a first and last name of 30 each

// The countdown's columns of the status row, as they stand: cells lie one
// after the other along a row.
const platform::Cell* CountdownCells(const platform::ScreenGrid& screen, int row) {
  static_assert(sizeof(platform::Cell) == 2);
  return &screen.At(kCountdownColumn, row);
}

// The scene of `countdown` as the screen and the settings stand now; the
// status row must be on the screen.
CountdownScene SceneNow(const Countdown& countdown) {
  const auto& screen = platform::Screen();
  const auto video = platform::TheMachine().VideoBios();
  CountdownScene scene;
  scene.Minutes = countdown.Minutes();
  scene.Seconds = countdown.Seconds();
  scene.Rows = Door.Run.ScreenRows;
  scene.StatusFore = Door.Config.StatusFore;
  scene.StatusBack = Door.Config.StatusBack;
  scene.LocalColor = Door.Config.LocalColor;
  scene.LocalScreenOff = Door.Config.LocalScreenOff;
  scene.FontHeight = video.FontHeight;
  scene.EgaBios = video.EgaBios;
  scene.ColorDisplay = video.ColorDisplay;
  scene.EquipmentVideo = video.EquipmentVideo;
  scene.LocalFore = Door.Run.LocalFore;
  scene.LocalBack = Door.Run.LocalBack;
  scene.Attr = screen.TextAttr();
  scene.CursorStart = screen.CursorStart();
  scene.CursorEnd = screen.CursorEnd();
  std::memcpy(scene.Cells.data(), CountdownCells(screen, scene.Rows), sizeof scene.Cells);
  return scene;
}

// After a full drawing of `countdown`: what it left, for the next time. A
// countdown of seven characters or more starts left of the columns the
// scene keeps, so it is drawn again each time.
void RememberCountdown(Countdown& countdown) {
  CountdownShown& shown = Door.Run.Countdown;
  shown.Valid = countdown.Text().size() <= 6 && Door.Run.ScreenRows >= 2 &&
                Door.Run.ScreenRows <= platform::ScreenGrid::kRows;
  if (shown.Valid) shown.Scene = SceneNow(countdown);
}

// The status row needs no name and title, the countdown is the one drawn
// last with the same settings, and the screen stands as that drawing
// left it: the countdown in its columns, the window above the status row,
// the colours and the cursor's shape as they were put back. Drawing it
// again would then change nothing (the drawing saves and puts back the
// cursor's place), so the key wait, which asks for it at every key, is
// spared the work.
bool CountdownStands(const Countdown& countdown) {
  const CountdownShown& shown = Door.Run.Countdown;
  // The rows first: the scene is read from the status row they place.
  if (!shown.Valid || Door.Run.StatusRedraw || shown.Scene.Rows != Door.Run.ScreenRows) return false;
  const auto& screen = platform::Screen();
  const int top = screen.CursorRow() - screen.WhereY() + 1;
  return top == 1 && screen.WindowBottom() == shown.Scene.Rows - 1 && SceneNow(countdown) == shown.Scene;
}

}  // namespace

namespace {

// The minutes left change when the seconds elapsed come round to a whole
// minute, and the time runs out at such a change: nothing of the status
// line is due before then for nobody to see.
void TellMachineWhenDue(const Elapsed& e) {
  platform::TheMachine().NextDueInSeconds(60u - e.Seconds % 60u);
}

}  // namespace

void UpdateStatusLine() {
  auto e = ElapsedSinceStart();
  TellMachineWhenDue(e);
  const int minutes_left = MinutesLeftAfter(e);
  Countdown countdown(e);
  if (minutes_left >= 1 && CountdownStands(countdown)) {
    TellSeatMinutesLeft(static_cast<std::int16_t>(minutes_left));
    return;
  }
  {
    StatusRowScope scope;
    auto& screen = platform::Screen();
    int row = Door.Run.ScreenRows;
    if (Door.Run.StatusRedraw) {
      screen.GotoXY(1, row);
      screen.ClearToEndOfLine();
      // A control character in a name (a DOS drop file's lone LF) is shown
      // as the log shows it: it must not move the cursor off the row.
      screen.Write(platform::CaretText(Door.Caller.FirstName + " " + Door.Caller.LastName.str()).substr(0, kNameColumns));
      std::string title = Door.Run.ProgramName + " - Node " + FormatNumber(Door.Caller.NodeNumber);
      screen.GotoXY(40 - static_cast<int>(title.size()) / 2, row);
      screen.Write(title);
      Door.Run.StatusRedraw = false;
    }
    if (minutes_left < 1) {
      RecordCallEnd(CallEnd::kTimeUp);
      BeginEnding();  // a line that takes nothing is not waited for
      scope.Restore();
      ShowCursor();
      DoorWriteLn("");
      platform::EndProgram(0);
    }
    TellSeatMinutesLeft(static_cast<std::int16_t>(minutes_left));
    // 1000 minutes or more: as far left as the countdown needs, never into
    // the last column. The clearing starts where the widest would, so a
    // countdown one digit shorter leaves nothing behind.
    const std::string_view text = countdown.Text();
    const int column = std::min(kCountdownColumn, platform::ScreenGrid::kColumns - static_cast<int>(text.size()));
    screen.GotoXY(std::min(column, kWidestCountdownColumn), row);
    screen.ClearToEndOfLine();
    screen.GotoXY(column, row);
    screen.Write(text);
  }
  RememberCountdown(countdown);
}

void TellSeat() {
  const Elapsed e = ElapsedSinceStart();
  TellMachineWhenDue(e);
  TellSeatMinutesLeft(static_cast<std::int16_t>(MinutesLeftAfter(e)));
}

namespace {

// The name the seat shows: the caller's from the drop file, or the first
// and last name the door has now, compared without building it.
bool SameName(const std::string& told) {
  const std::string& caller = Door.Run.Call.CallerName;
  if (!caller.empty()) return told == caller;
  std::string_view first = Door.Caller.FirstName.str(), last = Door.Caller.LastName.str();
  return told.size() == first.size() + 1 + last.size() && told.starts_with(first) &&
         told[first.size()] == ' ' && told.ends_with(last);
}

void TellSeatMinutesLeft(std::int16_t minutes_left) {
  CallState& call = Door.Run.Call;
  platform::CallInfo& info = call.Told;
  // Told what it was told before, the seat would show the same: every key
  // wait refreshes the status line, so this is most of them.
  if (call.SeatTold && info.Node == Door.Caller.NodeNumber && info.MinutesLeft == minutes_left &&
      info.Alias == call.CallerAlias && SameName(info.Name)) {
    return;
  }
  call.SeatTold = true;
  info.Node = Door.Caller.NodeNumber;
  if (!call.CallerName.empty()) {
    info.Name = call.CallerName;
  } else {
    info.Name.assign(Door.Caller.FirstName.str()).append(" ").append(Door.Caller.LastName.str());
  }
  info.Alias = call.CallerAlias;
  info.MinutesLeft = minutes_left;
  std::string warnings = platform::TheConsole().DescribeCall(info);
  for (std::size_t at = 0; at < warnings.size();) {
    std::size_t end = std::min(warnings.find('\n', at), warnings.size());
    WriteLog(WarningLine(StampNow(info.Node), warnings.substr(at, end - at)));
    at = end + 1;
  }
}

}  // namespace

void TellSeatHowCallEnded() {
  struct Row {
    CallEnd How;
    platform::EndReason Reason;
  };
  static constexpr Row kReasons[] = {
      {CallEnd::kQuit, platform::EndReason::kQuit},
      {CallEnd::kCarrierLost, platform::EndReason::kCarrierLost},
      {CallEnd::kTimeUp, platform::EndReason::kTimeUp},
      {CallEnd::kEjected, platform::EndReason::kEjected},
      {CallEnd::kRunTimeError, platform::EndReason::kRunTimeError},
      {CallEnd::kStartupError, platform::EndReason::kStartupError},
  };
  CallEnding end = HowCallEnded();
  platform::CallEnd told;
  for (const auto& row : kReasons) {
    if (row.How == end.How) told.Reason = row.Reason;
  }
  told.ErrorNumber = end.ErrorNumber;
  platform::TheConsole().EndCall(told);
}

void ShowOnStatusRow(std::string_view text) {
  StatusRowScope scope;
  auto& screen = platform::Screen();
  screen.GotoXY(1, Door.Run.ScreenRows);
  screen.ClearToEndOfLine();
  screen.Write(text);
}

}  // namespace kit
