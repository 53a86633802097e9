#include "kit/core/door_start.h"

#include <algorithm>
#include <string>

#include "kit/config/control_file.h"
#include "kit/core/call_end.h"
#include "kit/core/call_log.h"
#include "kit/config/drop_file_loader.h"
#include "kit/config/startup_error.h"
#include "kit/config/text_to_number.h"
#include "kit/core/door_info.h"
#include "kit/core/door_input.h"
#include "kit/core/door_output.h"
#include "kit/core/multitasker.h"
#include "kit/core/send_wait.h"
#include "kit/core/serial.h"
#include "kit/core/status_line.h"
#include "kit/core/sysop_keys.h"
#include "kit/display/cursor.h"
#include "platform/env.h"
#include "platform/program.h"

namespace kit {
namespace {

// Keeps the last screen row out of the window for the status line: with 25 rows, output stays in
// rows 1 to 24.
void ConfineLocalOutput() { platform::Screen().SetWindow(1, Door.Run.ScreenRows - 1); }

}  // namespace

// Has to run before DoorStart, which reads Door.Run.Multitasker near its end.
void PrepareDoorKit() { DetectMultitasker(); }

void ShowMultitasker() {
  SetColors(2, 0);
  platform::Screen().WriteLine(MultitaskerName());
  FlushThenGiveTimeSlice();
}

namespace {

// The RIP wait of old: 222 ms, then up to 667 tries 2 ms apart.
constexpr std::uint64_t kRipFirstWaitMs = 222;
constexpr std::uint64_t kRipTryMs = 2;
constexpr std::uint64_t kRipTries = 667;
constexpr std::size_t kRipReplyBytes = 14;

// The terminal's answer to the cursor position request, ESC [ row ; column
// R, picked out of what comes back; the other bytes are the reply.
class CursorReport {
 public:
  // True when `byte` completes a report. Bytes of what began like one and
  // broke off go to `reply`.
  bool Take(std::uint8_t byte, std::string& reply) {
    const bool digits = byte == ';' || (byte >= '0' && byte <= '9');
    if (held_.empty() ? byte == 27 : held_.size() == 1 ? byte == '[' : digits) {
      held_.push_back(static_cast<char>(byte));
      return false;
    }
    if (held_.size() >= 2 && byte == 'R') {
      held_.clear();
      return true;
    }
    reply += held_;
    held_.clear();
    if (byte == 27) {
      held_.push_back(static_cast<char>(byte));
    } else {
      reply.push_back(static_cast<char>(byte));
    }
    return false;
  }

 private:
  std::string held_;
};

}  // namespace

bool DetectRip() {
  if (Door.Caller.LocalMode) return false;
  auto& screen = platform::Screen();
  SendToCaller("\x1b[0;30m\r\n");
  screen.WriteLine("");
  screen.WriteLine("Checking for RIP");
  // The RIP query, then a cursor position request: terminals answer in
  // order, so a cursor report with no RIP answer before it says the
  // terminal is none, and the wait ends there. A terminal that answers
  // neither is waited for as long as ever, to deadlines taken from one
  // start, so that the many short waits add no time of their own.
  SendToCaller("\x1b[!\x1b[6n");
  SerialFlush();
  auto& clock = platform::TheClock();
  const std::uint64_t end = clock.Millis() + kRipFirstWaitMs + kRipTries * kRipTryMs;
  std::string reply;
  CursorReport report;
  bool answered = false;
  Door.Run.LastKeyRemote = false;
  for (int quiet_passes = 0;;) {
    if (!CarrierPresent()) CarrierDropped();
    bool came = false;
    while (!answered && reply.size() < kRipReplyBytes) {
      auto byte = ReadCallerByte();
      if (!byte) break;
      came = true;
      Door.Run.LastKeyRemote = true;
      if (*byte != 0) answered = report.Take(*byte, reply);
    }
    reply.resize(std::min(reply.size(), kRipReplyBytes));
    if (answered || reply.size() >= kRipReplyBytes) break;
    const std::uint64_t now = clock.Millis();
    if (now >= end) break;
    if (!came && ++quiet_passes % 50 == 0) FlushThenGiveTimeSlice();
    FlushThenDelay(static_cast<unsigned>(std::min(kRipTryMs, end - now)));
  }
  bool rip = reply.starts_with("RIP");
  if (rip) {
    screen.WriteLine("Rip Detected");
    // The byte after the answer, unless the terminal's cursor report
    // came (it has answered whole) or begins there: the key wait takes
    // that out, with the Esc that begins it.
    if (!answered) {
      if (auto byte = ReadCallerByte()) {
        Door.Run.LastKeyRemote = true;
        if (*byte == 27) Door.Run.CallerInput.Take(*byte, clock.Millis());
      }
    }
  }
  DoorWriteLn("");
  return rip;
}

void OpenPort() {
  SetSeatWhileLineFull(SeatWhileLineFull);
  SerialOpen(Door.Caller.ComPort);
  SerialSetRate(Door.Config.LockedBaud != 0 ? Door.Config.LockedBaud : Door.Caller.BaudRate);
  Door.Run.PortOpen = true;
}

void ClosePort() {
  if (Door.Run.PortOpen) SerialDrain();
  if (!Door.Config.ExtendedFossil) SerialClose(Door.Caller.ComPort);
  Door.Run.PortOpen = false;
}

void DoorShutdown() {
  LogCallEnd();
  TellSeatHowCallEnded();
  if (!Door.Caller.LocalMode) ClosePort();
  auto& screen = platform::Screen();
  if (screen.VideoMode() != Door.Run.SavedVideoMode) screen.SetVideoMode(Door.Run.SavedVideoMode);
  ShowCursor();
}

// Starts from the record's defaults: the fresh run (`Door = DoorInfo{}`)
// is the caller's.
void DoorStart(std::string_view control_file) {
  auto& screen = platform::Screen();
  Door.Run.SavedVideoMode = screen.VideoMode();
  screen.SetWindow(1, 25);
  screen.ClearWindow();
  ConfineLocalOutput();
  platform::AddExitProc(DoorShutdown);
  ReadDoorConfig(control_file, Door);
  screen.SetWindow(1, 25);
  screen.ClearWindow();
  ConfineLocalOutput();
  SetLocalFore(7);
  SetLocalBack(0);
  auto now = platform::TheClock().Now();
  Door.Run.StartHour = static_cast<std::uint16_t>(now.Hour);
  Door.Run.StartMinute = static_cast<std::uint16_t>(now.Minute);
  Door.Run.StartSecond = static_cast<std::uint16_t>(now.Second);
  LoadDropFile(Door);
  // What the platform finds wrong with the machine (the door directory on
  // a file system whose client caches answer stale) goes to the log and
  // stderr, once; the screens stay as they are.
  platform::SetWarningSink([](std::string_view text) { WarnSysop(Door, text); });
  platform::Warn(platform::TheFiles().MountWarning());
  if (!Door.Caller.LocalMode) {
    if (Door.Config.UseFossil) {
      UseFossilDriver();
    } else {
      UseUartDriver();
    }
    OpenPort();
  }
  if (!Door.Caller.LocalMode && !Door.Run.PortReady) {
    std::string problem = platform::ThePorts().LineProblem(Door.Caller.ComPort);
    if (problem.empty()) problem = "COM" + std::to_string(Door.Caller.ComPort) + " has no line to the caller";
    if (Door.Config.UseFossil) {
      screen.WriteLine("");
      screen.WriteLine("Fossil was not initialized properly! You should change to INTERNAL");
      screen.WriteLine("communications routines.");
      WarnSysop(Door, problem);
      platform::TheClock().Delay(1500);
    } else {
      // Nobody is on the other end: the door would run for nobody, or on a
      // device that is no caller's (the kernel's console), until its time
      // is up. The sysop is told what to set.
      ShowStartupError(Door, problem);
      platform::EndProgram(0);
    }
  }
  if (Door.Config.RipSwitch == 4 && Door.Caller.LocalMode) Door.Caller.GraphicsMode = 5;
  if (Door.Caller.GraphicsMode != 5 && DetectRip()) Door.Caller.GraphicsMode = 5;
  CheckDesqview();
  Door.Run.CurrentFore = 7;
  Door.Run.CurrentBack = 0;
  if (Door.Caller.GraphicsMode == 3) {
    SetForeground(Door.Config.StatusFore);
    SetBackground(Door.Config.StatusBack);
  }
  Door.Caller.FirstName = UpperCase(Door.Caller.FirstName);
  Door.Caller.LastName = UpperCase(Door.Caller.LastName);
  if (Door.Caller.NodeNumber == 0) Door.Caller.NodeNumber = 1;
  AssignDoorText();
  DoorText.Open();
  if (!Door.Config.UseMultiplexIdle && Door.Run.Multitasker == kDos5Multiplex) Door.Run.Multitasker = kDos5;
  ShowMultitasker();
  LogCallStart();
  TellSeat();
}

}  // namespace kit
