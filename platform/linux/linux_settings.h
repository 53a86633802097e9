// What the sysop sets for the door in its environment, read once at the
// start. The assembler hands each part of the Linux platform the settings
// it needs; no part reads the environment itself.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/linux_line.h"

namespace platform {

struct LinuxSettings {
  // DOOR_LOCAL: the sysop's terminal when it is not the one on stdio, or
  // "none" for no terminal. Unset when the variable is unset or empty.
  std::optional<std::string> DoorLocal;
  // DOOR_COM1..DOOR_COM4: the line behind each COM port; empty when unset
  // or empty (the port's serial device, or a line the BBS hands over).
  std::array<std::string, 4> ComLines;
  // DOOR32_UTF8=1: a line the BBS hands over speaks UTF-8; =in: its
  // caller types UTF-8 and is sent code page 437.
  LineUtf8 HandedLinesUtf8 = LineUtf8::kNo;
  // TERM: the terminal description the sysop's terminal is drawn with.
  std::string Term;
  // DOOR_LOG: the log file (see LogFileSetting).
  std::string LogFile = "vorbos.log";
  // DOOR_RUNTIME_DIR: where a door and the sysop's watchers meet; /tmp when
  // unset or empty.
  std::string RuntimeDir = "/tmp";

  // True when the sysop put the caller's line on stdin/stdout.
  bool CallerOnStdio() const;
};

// True for a DOOR_COMn value that puts the caller on stdin/stdout.
bool NamesStdio(std::string_view value);

// The log file that DOOR_LOG names: "vorbos.log" in the door directory when
// it is unset or empty, none (an empty name) for "none".
std::string LogFileSetting(const char* door_log);

// Looks a variable up: its value, or null when unset.
using EnvLookup = std::function<const char*(const char* name)>;

// The settings from `lookup` (the process environment by default).
LinuxSettings ReadLinuxSettings(const EnvLookup& lookup = nullptr);

}  // namespace platform
