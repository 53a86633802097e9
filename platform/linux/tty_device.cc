/*
 * Opens a serial device by its path and hands it back as a line whose bit rate can be changed
 * while it is open. OpenTtyDevice turns away what cannot be opened or is no tty, wraps the
 * descriptor in a TtyDeviceLine and then makes it raw. Later rate changes go through SetRateOn,
 * which sets the listed rates with termios and passes others to SetCustomTtyRate.
 */
#include "platform/linux/tty_device.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/linux/descriptor_line.h"
#include "platform/linux/tty_rate.h"

namespace platform {
namespace {

struct NamedRate {
  std::int32_t Rate;
  speed_t Speed;
};
constexpr std::array kNamedRates{
    NamedRate{300, B300},     NamedRate{600, B600},     NamedRate{1200, B1200},
    NamedRate{2400, B2400},   NamedRate{4800, B4800},   NamedRate{9600, B9600},
    NamedRate{19200, B19200}, NamedRate{38400, B38400}, NamedRate{57600, B57600},
    NamedRate{115200, B115200},
};

void SetRateOn(int fd, std::int32_t rate) {
  // 9600 is in the table and takes the termios path below; 14400 is not, so it goes to
  // SetCustomTtyRate.
  auto named = std::ranges::find_if(kNamedRates, [rate](const NamedRate& r) { return r.Rate == rate; });
  if (named == kNamedRates.end()) {
    SetCustomTtyRate(fd, rate);
    return;
  }
  termios attrs{};
  if (tcgetattr(fd, &attrs) != 0) return;
  cfsetispeed(&attrs, named->Speed);
  cfsetospeed(&attrs, named->Speed);
  while (tcsetattr(fd, TCSANOW, &attrs) != 0 && errno == EINTR) {
  }
}

class TtyDeviceLine : public DescriptorLine {
 public:
  TtyDeviceLine(InputWait& inputs, int fd) : DescriptorLine(inputs, fd, fd, true, true) {}

  void SetRate(std::int32_t bits_per_second) override {
    if (!Released()) SetRateOn(Out().Fd, bits_per_second);
  }
};

}  // namespace

std::unique_ptr<LinuxLine> OpenTtyDevice(InputWait& inputs, const std::string& path, LineUtf8 utf8,
                                         std::string* error) {
  // O_NONBLOCK keeps the open from waiting for carrier, and O_NOCTTY keeps the device from
  // becoming the controlling terminal.
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (!isatty(fd)) {
    close(fd);
    *error = path + ": not a serial device";
    return nullptr;
  }
  auto line = std::make_unique<TtyDeviceLine>(inputs, fd);
  if (!line->MakeRaw(fd, TtyUse::kDevice, error)) {
    *error = path + ": " + *error;
    return nullptr;
  }
  line->SetUtf8(utf8);
  return line;
}

}  // namespace platform
