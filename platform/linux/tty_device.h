// A serial device the door opens itself (DOOR_COMn naming a path, or the
// port's /dev/ttyS device): raw 8N1 with CTS flow control, CLOCAL, no
// hang-up on close; DCD is the carrier and the door sets the rate.
#pragma once

#include <memory>
#include <string>

#include "platform/linux/input_wait.h"
#include "platform/linux/linux_line.h"

namespace platform {

// Null, with the reason in `*error`, when `path` is no serial device. The
// line is watched in `inputs`.
std::unique_ptr<LinuxLine> OpenTtyDevice(InputWait& inputs, const std::string& path, LineUtf8 utf8,
                                         std::string* error);

}  // namespace platform
