/*
 * Collects the door's environment variables into one LinuxSettings value. Each lookup goes through
 * a single function, the one passed in or std::getenv when that is empty, so a caller can supply
 * its own variables. An empty variable has the same effect as an unset one, and both leave the
 * defaults in place.
 */
#include "platform/linux/linux_settings.h"

#include <cstdlib>

namespace platform {

// The colon belongs to the prefix: "stdio:x" counts, "stdiox" does not.
bool NamesStdio(std::string_view value) { return value == "stdio" || value.starts_with("stdio:"); }

bool LinuxSettings::CallerOnStdio() const {
  for (const auto& line : ComLines) {
    if (NamesStdio(line)) return true;
  }
  return false;
}

std::string LogFileSetting(const char* door_log) {
  std::string_view value = door_log ? door_log : "";
  if (value.empty()) return "vorbos.log";
  if (value == "none") return "";
  return std::string(value);
}

LinuxSettings ReadLinuxSettings(const EnvLookup& lookup) {
  auto find = [&lookup](const char* name) { return lookup ? lookup(name) : std::getenv(name); };
  // Copies the value at once, and turns null into an empty string because std::string must not be
  // built from a null pointer.
  auto get = [&find](const char* name) -> std::string {
    const char* value = find(name);
    return value ? value : "";
  };
  LinuxSettings settings;
  if (std::string local = get("DOOR_LOCAL"); !local.empty()) settings.DoorLocal = local;
  for (int port = 1; port <= 4; ++port) {
    // Ports count from 1 and the array from 0, so DOOR_COM4 lands in ComLines[3].
    settings.ComLines[port - 1] = get(("DOOR_COM" + std::to_string(port)).c_str());
  }
  const std::string handed_utf8 = get("DOOR32_UTF8");
  settings.HandedLinesUtf8 = handed_utf8 == "1"    ? LineUtf8::kBoth
                             : handed_utf8 == "in" ? LineUtf8::kInput
                                                   : LineUtf8::kNo;
  settings.Term = get("TERM");
  settings.LogFile = LogFileSetting(find("DOOR_LOG"));
  if (std::string dir = get("DOOR_RUNTIME_DIR"); !dir.empty()) settings.RuntimeDir = dir;
  return settings;
}

}  // namespace platform
