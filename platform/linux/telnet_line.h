// A caller's line on a raw telnet connection: the client's commands and
// negotiations are taken out of the input (we echo and suppress go-ahead,
// and refuse the rest), CR LF and CR NUL come in as one CR, and a 0xFF in
// the output is doubled.
#pragma once

#include <memory>

#include "platform/linux/descriptor_line.h"

namespace platform {

// The line on socket `fd`, which stays the BBS's: never shut down or closed.
std::unique_ptr<DescriptorLine> MakeTelnetLine(InputWait& inputs, int fd);

}  // namespace platform
