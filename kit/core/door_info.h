// The framework's one record of the door for the whole run, in two parts by
// lifetime: the settings the start-up fills (kit/config/door_settings.h) and
// the run state below, which holds every kit module's own state as well. A
// fresh run is one assignment: `Door = DoorInfo{};`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/config/door_settings.h"
#include "kit/config/short_string.h"
#include "kit/core/caller_keys.h"
#include "platform/env.h"
#include "platform/screen_grid.h"
#include "platform/seat.h"

namespace platform {
class SerialLine;
class SerialPorts;
}  // namespace platform

namespace kit {

// The multitasker found under the door.
enum MultitaskerKinds : std::uint8_t {
  kNoMultitasker = 0,
  kDesqview = 1,
  kWindows3 = 2,
  kOs2 = 3,
  kWindowsNt = 4,
  kDos5Multiplex = 5,
  kDos5 = 6,
};

enum SerialDrivers : std::uint8_t { kFossilDriver = 0, kUartDriver = 1 };

constexpr std::size_t kUartBufferSize = 2048;

// The built-in UART driver's open port and its two buffers.
struct UartState {
  std::uint8_t OpenPort = 0;  // 0: none
  // Received bytes, a ring.
  std::array<std::uint8_t, kUartBufferSize> Rx{};
  std::size_t RxStart = 0, RxCount = 0;
  // Bytes to send, kept in one piece so that a burst is one write.
  std::array<std::uint8_t, kUartBufferSize> Tx{};
  std::size_t TxStart = 0, TxEnd = 0;
  // After the line took less than offered, the service routine leaves it
  // alone until this moment instead of asking again on every pass.
  std::uint64_t RetryAtMs = 0;
  std::uint64_t Written = 0;  // bytes the line has taken, all told
  // The line behind the open port, as the ports gave it: looked up again
  // when the port is opened or closed or the ports are others.
  platform::SerialLine* Line = nullptr;
  platform::SerialPorts* LinePorts = nullptr;
  // The modem signals as the line last gave them, and its state count then:
  // a send asks the line again only once the count has moved (a burst
  // handed on, a hang-up found), not for every line of text.
  platform::ModemSignals Signals{};
  std::uint64_t SignalsCount = 0;
  bool SignalsKnown = false;
};

// The wait for room on the caller's line (kit/core/send_wait.h).
struct SendWaitState {
  // What the driver's count of bytes the line took stood at on the last
  // pass, and since when it stands there.
  std::uint64_t Progress = 0;
  std::uint64_t ProgressAtMs = 0;
  bool Waited = false;  // a pass has run: Progress means something
  // The door is ending (eject, time up, shut-down) since this moment.
  bool Ending = false;
  std::uint64_t EndingAtMs = 0;
  // A wait of the ending let go of output the line would not take.
  bool GaveUp = false;
  bool InPass = false;  // a pass is running: the keys are not read again
  // The sysop's keys and the countdown while the line is full (installed
  // by the start-up: they stand above the wait).
  void (*Seat)() = nullptr;
  // The time of day (in seconds) the status line was last refreshed at.
  int StatusSecond = -1;
};

// How the call ended (kit/core/call_end.h records and reads it).
enum class CallEnd : std::uint8_t {
  kRunning,       // not ended (yet)
  kQuit,          // the caller left the door the door's own way
  kCarrierLost,   // the caller hung up, or the line went
  kTimeUp,        // the time limit ran out
  kEjected,       // the sysop's F10
  kRunTimeError,  // a file operation failed; ErrorNumber says which
  kStartupError,  // the door ended before the call began (its line is logged)
};

struct CallEnding {
  CallEnd How = CallEnd::kRunning;
  int ErrorNumber = 0;  // of a run-time error
};

// The call as the log and the sysop's tools name it.
struct CallState {
  // The caller's name from the drop file, taken when the call began (the
  // door program may put an alias into the first name later).
  std::string CallerName;
  // The alias the door program calls the caller by; empty until settled.
  std::string CallerAlias;
  // Set by the door program before DoorStart: the alias kept for this
  // caller from earlier calls, read without asking (empty when none).
  std::string (*StoredAlias)() = nullptr;
  // The call's start is logged: the start-up is over.
  bool Begun = false;
  CallEnding Ending;
  // What the sysop's seat was told last (kit/core/status_line.cc): told
  // again only when some of it changed.
  bool SeatTold = false;
  platform::CallInfo Told;
};

// A countdown on the status row, the settings it was drawn with and the
// screen around it (kit/core/status_line.cc): while all of it stands as
// the last full drawing left it, drawing the same countdown again would
// change nothing.
struct CountdownScene {
  int Minutes = 0, Seconds = 0;  // its text at most six characters
  std::uint8_t Rows = 0;
  std::uint8_t StatusFore = 0, StatusBack = 0;
  bool LocalColor = false, LocalScreenOff = false;
  int FontHeight = 0;  // and the video BIOS's other answers the cursor's shape follows
  bool EgaBios = false, ColorDisplay = false;
  int EquipmentVideo = 0;
  std::uint16_t LocalFore = 0, LocalBack = 0;
  // The screen: its colours, the cursor's shape, and columns 74 to 80 of
  // the status row.
  std::uint8_t Attr = 0;
  std::uint8_t CursorStart = 0, CursorEnd = 0;
  std::array<platform::Cell, 7> Cells{};
  bool operator==(const CountdownScene&) const = default;
};

struct CountdownShown {
  bool Valid = false;
  CountdownScene Scene;  // as the last full drawing left it
};

// The door text stream (kit/core/door_output.h).
struct DoorTextState {
  bool Open = false;
};

struct RunState {
  // The door's name on the status line and the screen-off notice.
  ShortString<80> ProgramName = "Another Kestrix 7.0 Door Game";

  // Screen and multitasker.
  std::uint8_t ScreenRows = 25;
  std::uint16_t SavedVideoMode = 3;
  std::uint8_t Multitasker = kNoMultitasker;
  // DESQview answered at start-up, so its pause may be used.
  bool DesqviewArmed = false;

  // Time.
  std::uint16_t StartHour = 0, StartMinute = 0, StartSecond = 0;
  std::int16_t TimeAdjust = 0;

  // Output state.
  std::uint8_t CurrentFore = 7;
  std::uint8_t CurrentBack = 0;
  std::uint16_t LocalFore = 7;
  std::uint16_t LocalBack = 0;
  DoorTextState Text;

  // Input state.
  bool LastKeyRemote = false;
  // The caller's bytes on their way to keys: an Esc or a sequence begun.
  CallerKeys CallerInput;
  // Local keys that came while the door waited to send, for the next key
  // wait, as the keyboard gave them.
  std::string HeldLocalKeys;
  ShortString<255> StackedCommands;
  std::int16_t IdleCount = 0;

  // Status line and sysop.
  bool StatusRedraw = true;
  CountdownShown Countdown;
  bool HelpLineShown = false;
  bool InChat = false;

  // Serial port.
  std::uint8_t SerialDriver = kUartDriver;
  bool PortReady = false;
  bool PortOpen = false;
  UartState Uart;
  std::uint8_t FossilPort = 1;
  // The FOSSIL driver's last answer: room in its output buffer.
  bool FossilRoom = true;
  std::uint64_t FossilTaken = 0;  // bytes the driver has taken from the door
  SendWaitState Send;

  CallState Call;
};

struct DoorInfo : DoorSettings {
  RunState Run;
};

inline DoorInfo Door;

}  // namespace kit
