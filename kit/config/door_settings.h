// The part of the door record that the start-up fills and the run then only
// reads: the caller the drop file names, what the control file and the
// command line set, and the ports. Every default is written here once; a
// fresh record (the door's one `Door`, kit/core/door_info.h) starts from it.
#pragma once

#include <array>
#include <cstdint>

#include "kit/config/short_string.h"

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

// Who calls and on what line, from the drop file (or the local logon); the
// command line and the control file may name the port and the node.
struct CallerInfo {
  ShortString<30> FirstName;
  ShortString<30> LastName;
  std::int16_t SecurityLevel = 0;
  std::int16_t MinutesAllowed = 0;
  std::uint8_t ComPort = 0;
  std::int32_t BaudRate = 0;
  std::uint8_t NodeNumber = 1;
  bool LocalMode = false;
  // The drop file's line that made the call local, as "DOOR.SYS line 1
  // (COM0:)"; empty for a remote call and for the local logon.
  ShortString<255> LocalBecause;
  std::uint8_t GraphicsMode = 0;
};

// What the control file and the command line set.
struct DoorConfig {
  std::uint8_t DropFileKind = kDropLocal;
  ShortString<31> SysopFirstName = "TOVAK";
  ShortString<31> SysopLastName = "MERIDO";
  ShortString<71> BBSName = "The Tinwhistle BBS";
  ShortString<255> PauseCode = "@PAUSE@";
  std::uint16_t MaxMinutes = 999;
  std::int32_t LockedBaud = 0;
  bool UseFossil = false;
  bool ExtendedFossil = false;
  bool StatusLineOn = true;
  std::uint8_t StatusFore = 7;
  std::uint8_t StatusBack = 1;
  bool LocalColor = true;
  bool Color1 = false;
  bool UseMultiplexIdle = false;
  bool LocalScreenOff = false;
  std::uint8_t RipSwitch = 0;
};

// What only the command line sets; each reading of it starts afresh.
struct CommandLineSwitches {
  // "/P": the directory of the drop file, ending in "\\".
  ShortString<255> DropFilePath;
  // "/L": the local logon whatever BBSTYPE says.
  bool ForceLocal = false;
  // "/M": put into the control file's name.
  ShortString<2> CtlNameSuffix;
  // "/N" was given: it names the node, whatever the drop file says.
  bool NodeGiven = false;
};

// A port's UART: its base address and interrupt line.
struct PortLine {
  std::uint16_t Base = 0;
  std::uint8_t Irq = 0;
};
using PortTable = std::array<PortLine, 4>;
// COM1 to COM4 as the PC has them; PORTn lines in the control file change
// them.
inline constexpr PortTable kStandardPorts{{{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}}};

struct DoorSettings {
  CallerInfo Caller;
  DoorConfig Config;
  CommandLineSwitches Switches;
  PortTable Ports = kStandardPorts;
};

}  // namespace kit
