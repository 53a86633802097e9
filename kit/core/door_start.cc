#include "kit/core/door_start.h"

#include <string>

#include "kit/config/control_file.h"
#include "kit/config/drop_file_loader.h"
#include "kit/config/text_to_number.h"
#include "kit/core/door_info.h"
#include "kit/core/door_input.h"
#include "kit/core/door_output.h"
#include "kit/core/multitasker.h"
#include "kit/core/serial.h"
#include "kit/core/status_line.h"
#include "kit/display/cursor.h"
#include "platform/env.h"
#include "platform/program.h"

namespace kit {
namespace {

void ConfineLocalOutput() { platform::Screen().SetWindow(1, Door.ScreenRows - 1); }

}  // namespace

void PrepareDoorKit() {
  ResetSerial();  // no port open, the built-in driver selected
  DetectMultitasker();
}

void ShowMultitasker() {
  SetColors(2, 0);
  platform::Screen().WriteLine(MultitaskerName());
  GiveTimeSlice();
}

bool DetectRip() {
  if (Door.LocalMode) return false;
  auto& screen = platform::Screen();
  SendToCaller("\x1b[0;30m\r\n");
  screen.WriteLine("");
  screen.WriteLine("Checking for RIP");
  SendToCaller("\x1b[!");
  platform::TheClock().Delay(222);
  std::string reply;
  int tries = 0;
  int bytes = 0;
  Door.LastKeyRemote = false;
  do {
    ++tries;
    if (!CarrierPresent()) CarrierDropped();
    if (auto byte = ReadCallerByte()) {
      Door.LastKeyRemote = true;
      if (*byte != 0) {
        reply.push_back(static_cast<char>(*byte));
        ++bytes;
      }
    } else if (tries % 50 == 0) {
      GiveTimeSlice();
    }
    platform::TheClock().Delay(2);
  } while (tries <= 666 && bytes <= 13);
  bool rip = reply.starts_with("RIP");
  if (rip) {
    screen.WriteLine("Rip Detected");
    if (ReadCallerByte()) Door.LastKeyRemote = true;
  }
  DoorWriteLn("");
  return rip;
}

void OpenPort() {
  SerialOpen(Door.ComPort);
  SerialSetRate(Door.LockedBaud != 0 ? Door.LockedBaud : Door.BaudRate);
  Door.PortOpen = true;
}

void ClosePort() {
  if (Door.PortOpen) SerialDrain();
  if (!Door.ExtendedFossil) SerialClose(Door.ComPort);
  Door.PortOpen = false;
}

void DoorShutdown() {
  if (!Door.LocalMode) ClosePort();
  auto& screen = platform::Screen();
  if (screen.VideoMode() != Door.SavedVideoMode) screen.SetVideoMode(Door.SavedVideoMode);
  ShowCursor();
}

void DoorStart(std::string_view control_file) {
  auto& screen = platform::Screen();
  Door.SavedVideoMode = screen.VideoMode();
  Door.ScreenRows = 25;
  Door.IdleCount = 0;
  Door.HelpLineShown = false;
  Door.InChat = false;
  screen.SetWindow(1, 25);
  screen.ClearWindow();
  ConfineLocalOutput();
  Door.NodeNumber = 1;
  Door.StatusFore = 7;
  Door.StatusBack = 1;
  Door.RipSwitch = 0;
  Door.ComPort = 0;
  Door.StackedCommands.clear();
  Door.PortOpen = false;
  platform::AddExitProc(DoorShutdown);
  Door.StatusRedraw = true;
  LoadPortDefaults();
  ReadDoorConfig(control_file);
  Door.ScreenRows = 25;
  screen.SetWindow(1, 25);
  screen.ClearWindow();
  ConfineLocalOutput();
  SetLocalFore(7);
  SetLocalBack(0);
  auto now = platform::TheClock().Now();
  Door.StartHour = static_cast<std::uint16_t>(now.Hour);
  Door.StartMinute = static_cast<std::uint16_t>(now.Minute);
  Door.StartSecond = static_cast<std::uint16_t>(now.Second);
  LoadDropFile();
  ApplyPortTable();
  if (!Door.LocalMode) {
    if (Door.UseFossil) {
      UseFossilDriver();
    } else {
      UseUartDriver();
    }
    OpenPort();
  }
  if (Door.UseFossil && !Door.PortReady && !Door.LocalMode) {
    screen.WriteLine("");
    screen.WriteLine("Fossil was not initialized properly! You should change to INTERNAL");
    screen.WriteLine("communications routines.");
    platform::TheClock().Delay(1500);
  }
  if (Door.RipSwitch == 4 && Door.LocalMode) Door.GraphicsMode = 5;
  if (Door.GraphicsMode != 5 && DetectRip()) Door.GraphicsMode = 5;
  CheckDesqview();
  Door.CurrentFore = 7;
  Door.CurrentBack = 0;
  if (Door.GraphicsMode == 3) {
    SetForeground(Door.StatusFore);
    SetBackground(Door.StatusBack);
  }
  Door.TimeAdjust = 0;
  Door.FirstName = UpperCase(Door.FirstName);
  Door.LastName = UpperCase(Door.LastName);
  if (Door.NodeNumber == 0) Door.NodeNumber = 1;
  AssignDoorText();
  DoorText.Open();
  if (!Door.UseMultiplexIdle && Door.Multitasker == kDos5Multiplex) Door.Multitasker = kDos5;
  ShowMultitasker();
  TellSeat();
}

}  // namespace kit
