#include "kit/core/status_line.h"

#include <string>

#include "kit/core/call_end.h"
#include "kit/core/door_info.h"
#include "kit/core/door_input.h"
#include "kit/core/door_output.h"
#include "kit/core/door_start.h"
#include "kit/display/cursor.h"
#include "platform/env.h"
#include "platform/program.h"

namespace kit {
namespace {

constexpr std::string_view kHelpLine =
    " F1=Help Toggel \xB3 F2=Chat \xB3 F7=+5Min \xB3 F8=-5Min \xB3 F10=Eject \xB3";
constexpr std::string_view kChatMark = "\xAF";  // the start of a new chat line
constexpr std::uint8_t kEscape = 27;
constexpr int kChatWrapColumn = 75;

// The status row is drawn with the whole screen open to output and the
// caller's colours and cursor put back afterwards.
class StatusRowScope {
 public:
  StatusRowScope()
      : x_(platform::Screen().WhereX()),
        y_(platform::Screen().WhereY()),
        fore_(Door.LocalFore),
        back_(Door.LocalBack) {
    HideCursor();
    platform::Screen().SetWindow(1, Door.ScreenRows);
    SetLocalFore(Door.StatusFore);
    SetLocalBack(Door.StatusBack);
  }
  ~StatusRowScope() { Restore(); }
  void Restore() {
    if (restored_) return;
    restored_ = true;
    SetLocalFore(fore_);
    SetLocalBack(back_);
    auto& screen = platform::Screen();
    screen.SetWindow(1, Door.ScreenRows - 1);
    screen.GotoXY(x_, y_);
    if (!Door.LocalScreenOff) ShowCursor();
  }

 private:
  int x_, y_;
  int fore_, back_;
  bool restored_ = false;
};

Elapsed ElapsedNow() {
  auto now = platform::TheClock().Now();
  return ElapsedTime(now.Hour, now.Minute, now.Second, Door.StartHour, Door.StartMinute,
                     Door.StartSecond);
}

}  // namespace

Elapsed ElapsedTime(int now_hour, int now_minute, int now_second, int start_hour,
                    int start_minute, int start_second) {
  if (now_hour < start_hour) now_hour += 24;
  std::int32_t d = (now_hour * 3600 + now_minute * 60 + now_second) -
                   (start_hour * 3600 + start_minute * 60 + start_second);
  Elapsed e;
  e.Hours = static_cast<std::uint16_t>(d >= 3600 ? d / 3600 : 0);
  d -= d / 3600 * 3600;
  e.Minutes = static_cast<std::uint16_t>(d >= 60 ? d / 60 : 0);
  d -= d / 60 * 60;
  e.Seconds = static_cast<std::uint16_t>(d);
  return e;
}

std::int16_t MinutesLeft() {
  auto e = ElapsedNow();
  return static_cast<std::int16_t>(Door.MinutesAllowed + Door.TimeAdjust - (e.Hours * 60 + e.Minutes));
}

void UpdateStatusLine() {
  StatusRowScope scope;
  auto& screen = platform::Screen();
  int row = Door.ScreenRows;
  if (Door.StatusRedraw) {
    screen.GotoXY(1, row);
    screen.ClearToEndOfLine();
    screen.Write(Door.FirstName + " " + Door.LastName.str());
    std::string title = Door.ProgramName + " - Node " + FormatNumber(Door.NodeNumber);
    screen.GotoXY(40 - static_cast<int>(title.size()) / 2, row);
    screen.Write(title);
    Door.StatusRedraw = false;
  }
  auto e = ElapsedNow();
  if (MinutesLeft() < 1) {
    RecordCallEnd(CallEnd::kTimeUp);
    scope.Restore();
    ShowCursor();
    DoorWriteLn("");
    platform::EndProgram(0);
  }
  int minutes = Door.MinutesAllowed - 1 + Door.TimeAdjust - (e.Hours * 60 + e.Minutes);
  int seconds = 60 - e.Seconds;
  screen.GotoXY(74, row);
  screen.ClearToEndOfLine();
  screen.GotoXY(74, row);
  screen.Write(std::to_string(minutes) + ":" + (seconds < 10 ? "0" : "") + std::to_string(seconds));
}

void ToggleHelpLine() {
  {
    StatusRowScope scope;
    auto& screen = platform::Screen();
    screen.GotoXY(1, Door.ScreenRows);
    screen.ClearToEndOfLine();
    screen.Write(kHelpLine);
  }
  if (!Door.HelpLineShown) {
    Door.HelpLineShown = true;
  } else {
    Door.HelpLineShown = false;
    Door.StatusRedraw = true;
  }
}

std::uint8_t SysopKey(int n) {
  std::uint8_t deliver = 0;
  switch (n) {
    case 1:
      ToggleHelpLine();
      break;
    case 2:
      if (!Door.InChat) {
        Door.InChat = true;
        SysopChat();
        Door.InChat = false;
        deliver = 3;
      }
      break;
    case 7:
      Door.TimeAdjust = static_cast<std::int16_t>(Door.TimeAdjust + 5);
      break;
    case 8:
      Door.TimeAdjust = static_cast<std::int16_t>(Door.TimeAdjust - 5);
      break;
    case 10:
      EjectCaller();
      platform::EndProgram(0);
    default:
      break;
  }
  return deliver;
}

void ClearLines(std::int16_t column, std::int16_t first, std::int16_t last) {
  for (std::int16_t row = first; row <= last; ++row) {
    DoorGotoXY(column, row);
    DoorClearEol();
  }
}

void ChatNewLine(bool wrapped) {
  auto& screen = platform::Screen();
  if (screen.WhereY() == 24) {
    ClearLines(1, 19, 21);
    DoorGotoXY(1, 19);
    DoorWrite(kChatMark);
  } else if (wrapped) {
    DoorWriteLn("");
  }
  if (screen.WhereY() == 22) {
    ClearLines(1, 22, 24);
    DoorGotoXY(1, 22);
  }
}

void SysopChat() {
  auto& screen = platform::Screen();
  DoorGotoXY(1, 19);
  SetColors(0, 6);
  DoorWrite(" The SYSOP wants to chat with you.       [ESC] to exit.");
  DoorClearEol();
  SetColors(7, 0);
  ClearLines(1, 20, 24);
  DoorGotoXY(1, 20);
  DoorWrite(kChatMark);
  SetForeground(11);
  bool last_remote = false;
  int wrap_column = 0;
  std::string word;
  std::uint8_t key = 0;
  while (key != kEscape) {
    key = GetKey();
    if (Door.LastKeyRemote != last_remote) {
      SetForeground(Door.LastKeyRemote ? 14 : 11);
      last_remote = Door.LastKeyRemote;
    }
    DoorWrite(std::string(1, static_cast<char>(key)));
    if (key == 8) {
      DoorWrite(" \b");
      if (!word.empty()) word.pop_back();
    }
    if (key == 13) {
      if (screen.WhereY() <= 23) {
        DoorWrite("\n");
        if (screen.WhereY() == 22) ChatNewLine(false);
        DoorWrite(kChatMark);
      } else {
        ChatNewLine(false);
      }
      wrap_column = 0;
      word.clear();
    }
    if (key != ' ' && key != 8 && key != 13) word.push_back(static_cast<char>(key));
    if (key == ' ') {
      wrap_column = screen.WhereX();
      word.clear();
    }
    if (screen.WhereX() > kChatWrapColumn) {
      if (wrap_column == 0) {
        ChatNewLine(true);
      } else {
        // Counted before: with the local screen off the cursor does not
        // move back, and a loop on it would never end.
        for (int n = screen.WhereX() - wrap_column; n > 0; --n) DoorWrite("\b \b");
        ChatNewLine(true);
        DoorWrite(word);
        wrap_column = 0;
      }
    }
  }
  SetColors(7, 0);
  ClearLines(1, 19, 24);
}

void EjectCaller() {
  RecordCallEnd(CallEnd::kEjected);
  DoorWriteLn("");
  DoorWriteLn("");
  SetColors(15, 0);
  DoorWrite("The SYSOP has terminated the game and is returning you to the BBS!");
  GiveTimeSlice();
  platform::TheClock().Delay(500);
  GiveTimeSlice();
}

void CarrierDropped() {
  RecordCallEnd(CallEnd::kCarrierLost);
  auto& screen = platform::Screen();
  screen.WriteLine("");
  screen.WriteLine("Carrier Dropped, returning to BBS.");
  platform::EndProgram(0);
}

}  // namespace kit
