// The caller's lines on Linux. COM port n (1 to 4) is whatever the sysop maps
// with DOOR_COMn:
//   unset           /dev/ttyS<n-1>
//   a path          a serial device (8N1, CLOCAL, no hang-up on close; DCD
//                   is the carrier, CTS flow control)
//   stdio           the door's stdin and stdout (a tty there goes raw)
//   fd:N            descriptor N from the BBS, clean of telnet
//   fd:N:telnet     descriptor N is a raw telnet connection
// and ":utf8" after any of them (fd:N:telnet:utf8, stdio:utf8) for a caller
// whose terminal takes UTF-8: the door's code page 437 goes out as UTF-8 and
// typed UTF-8 comes in as code page 437.
// On a socket, pipe or pty the carrier is "the other side has not hung up";
// a termination request (SIGHUP, SIGTERM, SIGINT) drops it on every line.
// Output leaves in one write per burst; input is read only when the idle
// wait or a check every few milliseconds found some, so polling the line is
// cheap. A line is never shut down or hung up: at the end its output is
// drained and the descriptor let go, so the BBS can take the caller back.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace platform {

class LinuxLine : public SerialLine {
 public:
  bool Released() const { return released_; }

 protected:
  bool released_ = false;
};

// True for a value that puts the caller on stdin/stdout.
bool NamesStdio(std::string_view value);

// Opens the line a DOOR_COMn value names for COM port `port` (an empty value
// names none). Null, with the reason in `*error`, when it cannot.
// `before_stdio` runs just before a line takes stdin and stdout, so that the
// sysop's terminal there can let them go first.
std::unique_ptr<LinuxLine> OpenLinuxLine(int port, std::string_view value, std::string* error,
                                         const std::function<void()>& before_stdio = {});

}  // namespace platform
