// How the start-up tells the sysop that it cannot go on: before the port is
// open there is only the local screen, and the log.
#pragma once

#include <string_view>

#include "kit/config/door_settings.h"

namespace kit {

// Two BELs, the line "ERROR: " and the message, two BELs, then a 2-second
// wait, all on the local screen. The line, with `detail` (what the screen
// leaves out: which file, which line, where it was looked for), also goes
// into the log, for the node and the caller `door` names so far, and is
// kept for stderr, where it outlasts the terminal's screen and is all a
// headless start shows. Every start-up error comes through here.
void ShowStartupError(const DoorSettings& door, std::string_view message, std::string_view detail = {});

// Something the sysop should fix that does not stop the door: a line in
// the log and on stderr.
void WarnSysop(const DoorSettings& door, std::string_view text);

}  // namespace kit
