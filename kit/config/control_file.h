// The door's command line and its control file: they fill the configuration
// settings (door_settings.h) before the drop file is read; the defaults are
// the record's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/config/door_settings.h"

namespace kit {

// The configuration back to its defaults, then the switches and the control
// file `name` (with the "/M" suffix; "kestrix.ctl" when it is missing); "/L"
// finally forces the local logon. Ends the program on a missing control
// file or a bad BBSTYPE or STATUS value.
void ReadDoorConfig(std::string_view name, DoorSettings& door);

// The switches of the program's arguments; what only they set starts afresh.
void ParseCommandLine(DoorSettings& door);

// The first of the door's arguments that it does not know, for a refusal
// before the door starts: an option of the Linux kind ("--bogus", "-V"; the
// ones the program answers are taken before the door is started) or a
// switch of no letter of the door's ("/X"). Plain words (the local logon's
// node) and "/" alone are the door's, as is "-" alone.
std::optional<std::string> UnknownArgument(const std::vector<std::string>& args);

// Puts the "/M" suffix between the name part and the extension of `name`.
void AddNameSuffix(const DoorSettings& door, std::string& name);

// Words of a control-file line are separated by blanks only.
int CountWords(std::string_view line);
// Word 1, 2 or 3, upper case; empty when there is none.
std::string LineWord(std::string_view line, int n);
// The line without its first word and the blanks around, in its own case.
std::string LineRest(std::string_view line);

// The start-up error display; returns after the wait. `detail` is what
// the screen leaves out (which file, which line), for the log and stderr.
void ConfigError(const DoorSettings& door, std::string_view message, std::string_view detail = {});
// "Invalid parameter", then the program ends with exit code 0.
[[noreturn]] void InvalidParameter(const DoorSettings& door, std::string_view detail = {});

}  // namespace kit
