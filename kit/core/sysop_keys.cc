#include "kit/core/sysop_keys.h"

#include <string>

#include "kit/core/call_end.h"
#include "kit/core/door_info.h"
// The chat reads its keys through the key wait, which is what called the
// sysop key in the first place: the one call back up the ladder.
#include "kit/core/door_input.h"
#include "kit/core/door_output.h"
#include "kit/core/multitasker.h"
#include "kit/core/send_wait.h"
#include "kit/core/serial.h"
#include "kit/core/status_line.h"
#include "platform/env.h"
#include "platform/program.h"

namespace kit {
namespace {

constexpr std::string_view kHelpLine =
    " F1=Help Toggel \xB3 F2=Chat \xB3 F7=+5Min \xB3 F8=-5Min \xB3 F10=Eject \xB3";
constexpr std::string_view kChatMark = "\xAF";  // the start of a new chat line
constexpr std::uint8_t kEscape = 27;
constexpr int kChatWrapColumn = 75;
// Local keys kept for the key wait while the line is full; more are
// dropped, as a full keyboard buffer drops them.
constexpr std::size_t kHeldKeysMax = 64;

// The sysop's keys as the key wait would act on them. The chat (F2) reads
// and writes through the key wait and would wedge its text into the middle
// of what is being sent, so it waits for the key wait, with every typed key.
void TakeSysopKeys() {
  auto& console = platform::TheConsole();
  std::string& held = Door.Run.HeldLocalKeys;
  while (console.KeyPressed()) {
    std::uint8_t key = console.ReadKey();
    if (key != 0) {
      if (held.size() < kHeldKeysMax) held.push_back(static_cast<char>(key));
      continue;
    }
    if (!console.KeyPressed()) continue;  // a lone 0 is no key
    std::uint8_t scan = console.ReadKey();
    switch (scan) {
      case kScanF1:
      case kScanF7:
      case kScanF8:
      case kScanF10:
        SysopKey(scan - kScanF1 + 1);
        break;
      case kScanF2:
        if (held.size() + 2 <= kHeldKeysMax) held += std::string{'\0', static_cast<char>(scan)};
        break;
      default:  // keys the key wait does nothing with
        break;
    }
  }
}

// The countdown once a second; ends the door when the time is up.
void RefreshStatusLine() {
  if (!Door.Config.StatusLineOn) return;
  auto time = platform::TheClock().Now();
  int second = time.Hour * 3600 + time.Minute * 60 + time.Second;
  if (second == Door.Run.Send.StatusSecond) return;
  Door.Run.Send.StatusSecond = second;
  UpdateStatusLine();
}

}  // namespace

void SeatWhileLineFull() {
  TakeSysopKeys();
  RefreshStatusLine();
}

void ToggleHelpLine() {
  ShowOnStatusRow(kHelpLine);
  if (!Door.Run.HelpLineShown) {
    Door.Run.HelpLineShown = true;
  } else {
    Door.Run.HelpLineShown = false;
    Door.Run.StatusRedraw = true;
  }
}

std::uint8_t SysopKey(int n) {
  std::uint8_t deliver = 0;
  switch (n) {
    case 1:
      ToggleHelpLine();
      break;
    case 2:
      if (!Door.Run.InChat) {
        Door.Run.InChat = true;
        SysopChat();
        Door.Run.InChat = false;
        deliver = 3;
      }
      break;
    case 7:
      Door.Run.TimeAdjust = static_cast<std::int16_t>(Door.Run.TimeAdjust + 5);
      break;
    case 8:
      Door.Run.TimeAdjust = static_cast<std::int16_t>(Door.Run.TimeAdjust - 5);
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
    if (Door.Run.LastKeyRemote != last_remote) {
      SetForeground(Door.Run.LastKeyRemote ? 14 : 11);
      last_remote = Door.Run.LastKeyRemote;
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
        while (screen.WhereX() > wrap_column) DoorWrite("\b \b");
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
  // The goodbye goes as far as the line takes it; a caller who takes
  // nothing does not keep the door.
  BeginEnding();
  DoorWriteLn("");
  DoorWriteLn("");
  SetColors(15, 0);
  DoorWrite("The SYSOP has terminated the game and is returning you to the BBS!");
  FlushThenGiveTimeSlice();
  // The half second lets the goodbye leave; none of it will on a line that
  // took nothing.
  if (!SendGaveUp()) FlushThenDelay(500);
  FlushThenGiveTimeSlice();
}

}  // namespace kit
