// COM ports 1 to 4 on Linux and the line behind each. The sysop maps a port
// with DOOR_COMn; a BBS that hands the caller's line over with its drop file
// (the handle of a DOOR32.SYS) maps it where the sysop has not; a port
// neither names has no line (the first serial device is often the kernel's
// console, no place for a caller). A line opens when it is first asked for;
// one that cannot open keeps its reason for the start-up's message and the
// port has no line.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "platform/env.h"
#include "platform/linux/input_wait.h"
#include "platform/linux/linux_line.h"

namespace platform {

// True when `handle` is open for reading and writing; for 0, when stdin is
// open for reading and stdout for writing.
bool HandleUsable(int handle);

class LinuxPortMap : public SerialPorts {
 public:
  // The lines are watched in `inputs`. `sysop_lines`: DOOR_COM1..DOOR_COM4
  // (empty: not named). `handed_utf8`: what a handed-over line speaks
  // (DOOR32_UTF8). `before_stdio`: as for OpenLinuxLine.
  explicit LinuxPortMap(InputWait& inputs, std::array<std::string, 4> sysop_lines = {},
                        LineUtf8 handed_utf8 = LineUtf8::kNo, std::function<void()> before_stdio = {});

  SerialLine* Port(int port) override;
  bool SysopNamed(int port) override;
  bool HandleOpen(int handle) override { return HandleUsable(handle); }
  void UseHandle(int port, int handle) override;
  std::string LineProblem(int port) override;

  // What the line of `port` opens by: the sysop's DOOR_COMn, else the line
  // a BBS handed over ("fd:N", or "stdio" for handle 0, with ":utf8" when
  // DOOR32_UTF8 is 1), else empty: no line.
  std::string LineSetting(int port) const;

 private:
  struct Slot {
    std::unique_ptr<LinuxLine> Line;
    bool Failed = false;
    std::string Problem;  // why it failed
  };

  InputWait& inputs_;
  std::array<std::string, 4> sysop_;
  LineUtf8 handed_utf8_;
  std::function<void()> before_stdio_;
  std::array<std::string, 4> handed_;
  std::array<Slot, 4> slots_;
};

}  // namespace platform
