/*
 * Resolves a COM port to a line on first use. The setting is the sysop's value or, failing that, a
 * handle given earlier; the line is opened from that text, and the result, line or failure, stays
 * in the port's slot. A failure is final for the life of the map, so a handle given after a failed
 * first try changes nothing.
 */
#include "platform/linux/linux_port_map.h"

#include <fcntl.h>

#include <utility>

#include "platform/linux/linux_serial.h"

namespace platform {
namespace {

bool ValidPort(int port) { return port >= 1 && port <= 4; }

// The -1 for a closed descriptor equals none of the O_* modes, so callers need no check of their
// own.
int AccessMode(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags < 0 ? -1 : flags & O_ACCMODE;
}

}  // namespace

bool HandleUsable(int handle) {
  if (handle < 0) return false;
  if (handle == 0) {
    int in = AccessMode(0), out = AccessMode(1);
    return (in == O_RDONLY || in == O_RDWR) && (out == O_WRONLY || out == O_RDWR);
  }
  return AccessMode(handle) == O_RDWR;
}

LinuxPortMap::LinuxPortMap(InputWait& inputs, std::array<std::string, 4> sysop_lines, LineUtf8 handed_utf8,
                           std::function<void()> before_stdio)
    : inputs_(inputs),
      sysop_(std::move(sysop_lines)),
      handed_utf8_(handed_utf8),
      before_stdio_(std::move(before_stdio)) {}

SerialLine* LinuxPortMap::Port(int port) {
  if (!ValidPort(port)) return nullptr;
  Slot& slot = slots_[port - 1];
  // A released line is not handed out again: the port opens a new one, and the old object, along
  // with any pointer to it, ends when the assignment below replaces it.
  if (slot.Line && !slot.Line->Released()) return slot.Line.get();
  if (slot.Failed) return nullptr;
  std::string value = LineSetting(port);
  std::string name = "DOOR_COM" + std::to_string(port);
  if (value.empty()) {
    slot.Failed = true;
    slot.Problem = name + " is not set; name the caller's line in it: stdio, fd:N, fd:N:telnet or a device path (" +
                   name + "=/dev/ttyS" + std::to_string(port - 1) + " for a serial port)";
    return nullptr;
  }
  std::string error;
  slot.Line = OpenLinuxLine(inputs_, port, value, &error, before_stdio_);
  if (!slot.Line) {
    slot.Failed = true;  // asked once; the start-up tells the sysop why
    std::string source = SysopNamed(port) ? name : "handed over by the BBS";
    slot.Problem = "COM" + std::to_string(port) + " (" + source + "): " + error;
  }
  return slot.Line.get();
}

std::string LinuxPortMap::LineProblem(int port) { return ValidPort(port) ? slots_[port - 1].Problem : ""; }

bool LinuxPortMap::SysopNamed(int port) { return ValidPort(port) && !sysop_[port - 1].empty(); }

void LinuxPortMap::UseHandle(int port, int handle) {
  if (!ValidPort(port) || handle < 0) return;
  handed_[port - 1] = handle == 0 ? "stdio" : "fd:" + std::to_string(handle);
}

std::string LinuxPortMap::LineSetting(int port) const {
  if (!ValidPort(port)) return {};
  const std::string& sysop = sysop_[port - 1];
  // With no handle given, the sysop's value is returned even when empty, which Port takes as no
  // line. The suffix goes on handed lines only: handle 5 with kInput gives "fd:5:utf8in".
  if (!sysop.empty() || handed_[port - 1].empty()) return sysop;
  const char* code = handed_utf8_ == LineUtf8::kBoth ? ":utf8" : handed_utf8_ == LineUtf8::kInput ? ":utf8in" : "";
  return handed_[port - 1] + code;
}

}  // namespace platform
