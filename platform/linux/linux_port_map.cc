#include "platform/linux/linux_port_map.h"

#include <fcntl.h>

#include <cstdlib>
#include <string_view>

namespace platform {
namespace {

bool ValidPort(int port) { return port >= 1 && port <= 4; }

int AccessMode(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags < 0 ? -1 : flags & O_ACCMODE;
}

}  // namespace

std::string SysopLineSetting(int port) {
  if (!ValidPort(port)) return {};
  const char* value = std::getenv(("DOOR_COM" + std::to_string(port)).c_str());
  return value ? value : "";
}

bool HandleUsable(int handle) {
  if (handle < 0) return false;
  if (handle == 0) {
    int in = AccessMode(0), out = AccessMode(1);
    return (in == O_RDONLY || in == O_RDWR) && (out == O_WRONLY || out == O_RDWR);
  }
  return AccessMode(handle) == O_RDWR;
}

void LinuxPortMap::UseHandle(int port, int handle) {
  if (!ValidPort(port) || handle < 0) return;
  handed_[port - 1] = handle == 0 ? "stdio" : "fd:" + std::to_string(handle);
}

std::string LinuxPortMap::LineSetting(int port) const {
  if (!ValidPort(port)) return {};
  std::string sysop = SysopLineSetting(port);
  if (!sysop.empty() || handed_[port - 1].empty()) return sysop;
  const char* utf8 = std::getenv("DOOR32_UTF8");
  return handed_[port - 1] + (utf8 && std::string_view(utf8) == "1" ? ":utf8" : "");
}

}  // namespace platform
