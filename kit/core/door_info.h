// The framework's one record of the door's state for the whole run: who the
// caller is, how the BBS and the port are set up, the local screen, the
// colours the caller's terminal is in and the state of the key input.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "kit/core/short_string.h"

namespace kit {

// Which drop file the BBS writes (BBSTYPE).
enum DropFileKinds : std::uint8_t {
  kDropLocal = 1,
  kDropQuick = 3,
  kDropPcb12 = 4,
  kDropWwiv = 5,
  kDropPcb15 = 6,
  kDropRbbs = 7,
  kDropPhoenix = 8,
  kDropCallinfo = 9,
  kDropPcb14 = 10,
  kDropDoorSys = 11,
  kDropSpitfire = 12,
  kDrop2am = 13,
  kDropTribbs = 14,
  kDropDoor32 = 15,
};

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

struct DoorInfo {
  // Caller and call.
  ShortString<30> FirstName;
  ShortString<30> LastName;
  std::int16_t SecurityLevel = 0;
  std::int16_t MinutesAllowed = 0;
  std::uint8_t ComPort = 0;
  std::int32_t BaudRate = 0;
  std::uint8_t NodeNumber = 1;
  bool LocalMode = false;
  std::uint8_t GraphicsMode = 0;

  // BBS and door configuration.
  std::uint8_t DropFileKind = kDropLocal;
  ShortString<255> DropFilePath;
  ShortString<31> SysopFirstName = "TOVAK";
  ShortString<31> SysopLastName = "MERIDO";
  ShortString<71> BBSName = "The Tinwhistle BBS";
  ShortString<255> PauseCode = "@PAUSE@";
  std::uint16_t MaxMinutes = 999;
  std::int32_t LockedBaud = 0;
  bool UseFossil = false;
  bool ExtendedFossil = false;
  std::array<std::uint16_t, 4> PortBase{0x3F8, 0x2F8, 0x3E8, 0x2E8};
  std::array<std::uint8_t, 4> PortIrq{4, 3, 4, 3};
  bool StatusLineOn = true;
  std::uint8_t StatusFore = 7;
  std::uint8_t StatusBack = 1;
  bool LocalColor = true;
  bool Color1 = false;
  bool UseMultiplexIdle = false;
  bool LocalScreenOff = false;
  std::uint8_t RipSwitch = 0;

  // Fixed texts and screen.
  ShortString<80> ProgramName = "Another Kestrix 7.0 Door Game";
  std::uint8_t ScreenRows = 25;
  std::uint16_t SavedVideoMode = 3;
  std::uint8_t Multitasker = kNoMultitasker;

  // Time.
  std::uint16_t StartHour = 0, StartMinute = 0, StartSecond = 0;
  std::int16_t TimeAdjust = 0;

  // Output state.
  std::uint8_t CurrentFore = 7;
  std::uint8_t CurrentBack = 0;
  std::uint16_t LocalFore = 7;
  std::uint16_t LocalBack = 0;

  // Input state.
  bool LastKeyRemote = false;
  ShortString<255> StackedCommands;
  std::int16_t IdleCount = 0;

  // Status line and sysop.
  bool StatusRedraw = true;
  bool HelpLineShown = false;
  bool InChat = false;

  // Serial port.
  std::uint8_t SerialDriver = kUartDriver;
  bool PortReady = false;
  bool PortOpen = false;

  // The call, as the log and the sysop's tools name it: the caller's name
  // from the drop file, taken when the call began (the door program may
  // put an alias into FirstName later), and the alias the door program
  // calls the caller by (empty until it is settled).
  std::string CallerName;
  std::string CallerAlias;
  // Set by the door program before DoorStart: the caller's alias as kept
  // from earlier calls, without asking (empty when none), for the log's
  // line at the call's start.
  std::string (*StoredAlias)() = nullptr;
  bool CallStartLogged = false;
  CallEnding Ending;
};

inline DoorInfo Door;

}  // namespace kit
