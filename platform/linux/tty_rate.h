// A bit rate on a tty that termios has no name for (14400, 28800).
#pragma once

#include <cstdint>

namespace platform {

// False when the device refuses the rate.
bool SetCustomTtyRate(int fd, std::int32_t rate);

}  // namespace platform
