// Which line each COM port is on Linux. The sysop maps a port with
// DOOR_COMn; a BBS that hands the caller's line over with its drop file (the
// handle of a DOOR32.SYS) maps it where the sysop has not.
#pragma once

#include <array>
#include <string>

#include "platform/env.h"

namespace platform {

// The sysop's DOOR_COMn for `port`; empty when it is unset or empty.
std::string SysopLineSetting(int port);

// True when `handle` is open for reading and writing; for 0, when stdin is
// open for reading and stdout for writing.
bool HandleUsable(int handle);

// The handle side of the Linux port tables.
class LinuxPortMap : public SerialPorts {
 public:
  bool SysopNamed(int port) override { return !SysopLineSetting(port).empty(); }
  bool HandleOpen(int handle) override { return HandleUsable(handle); }
  void UseHandle(int port, int handle) override;

  // What the line of `port` opens by: the sysop's DOOR_COMn, else the line
  // a BBS handed over ("fd:N", or "stdio" for handle 0, with ":utf8" when
  // DOOR32_UTF8 is 1), else empty (the port's serial device).
  std::string LineSetting(int port) const;

 private:
  std::array<std::string, 4> handed_;
};

}  // namespace platform
