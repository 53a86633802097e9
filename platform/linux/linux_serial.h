// Opens the caller's lines on Linux. COM port n (1 to 4) is whatever the
// sysop maps with DOOR_COMn:
//   unset           /dev/ttyS<n-1>
//   a path          a serial device (8N1, CLOCAL, no hang-up on close; DCD
//                   is the carrier, CTS flow control)
//   stdio           the door's stdin and stdout (a tty there goes raw)
//   fd:N            descriptor N from the BBS, clean of telnet
//   fd:N:telnet     descriptor N is a raw telnet connection
// and ":utf8" after any of them (fd:N:telnet:utf8, stdio:utf8) for a caller
// whose terminal takes UTF-8: the door's code page 437 goes out as UTF-8 and
// typed UTF-8 comes in as code page 437.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/linux/input_wait.h"
#include "platform/linux/linux_line.h"

namespace platform {

// Opens the line a DOOR_COMn value names for COM port `port` (an empty value
// names none), watched in `inputs`. Null, with the reason in `*error`, when
// it cannot. `before_stdio` runs just before a line takes stdin and stdout,
// so that the sysop's terminal there can let them go first.
std::unique_ptr<LinuxLine> OpenLinuxLine(InputWait& inputs, int port, std::string_view value,
                                         std::string* error,
                                         const std::function<void()>& before_stdio = {});

}  // namespace platform
