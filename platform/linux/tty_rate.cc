// The kernel's own termios2 carries the rate as a number; its header cannot
// share a file with <termios.h>, so it has this one to itself.
#include "platform/linux/tty_rate.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

#include <cerrno>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace platform {

bool SetCustomTtyRate(int fd, std::int32_t rate) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  t.c_cflag &= ~CBAUD;
  t.c_cflag |= BOTHER;
  t.c_cflag &= ~(CBAUD << IBSHIFT);  // the input rate follows the output rate
  t.c_cflag |= BOTHER << IBSHIFT;
  t.c_ispeed = t.c_ospeed = static_cast<speed_t>(rate);
  int r;
  do r = ioctl(fd, TCSETS2, &t); while (r != 0 && errno == EINTR);
  return r == 0;
}

}  // namespace platform
