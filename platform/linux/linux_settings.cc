#include "platform/linux/linux_settings.h"

#include <cstdlib>
#include <string_view>

#include "platform/linux/linux_serial.h"

namespace platform {

bool LinuxSettings::CallerOnStdio() const {
  for (const auto& line : ComLines) {
    if (NamesStdio(line)) return true;
  }
  return false;
}

LinuxSettings ReadLinuxSettings(const EnvLookup& lookup) {
  auto get = [&lookup](const char* name) -> std::string {
    const char* value = lookup ? lookup(name) : std::getenv(name);
    return value ? value : "";
  };
  LinuxSettings settings;
  if (std::string local = get("DOOR_LOCAL"); !local.empty()) settings.DoorLocal = local;
  for (int port = 1; port <= 4; ++port) {
    settings.ComLines[port - 1] = get(("DOOR_COM" + std::to_string(port)).c_str());
  }
  settings.HandedLinesUtf8 = get("DOOR32_UTF8") == "1";
  settings.Term = get("TERM");
  return settings;
}

}  // namespace platform
