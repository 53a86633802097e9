// How the start-up tells the sysop that it cannot go on: before the port is
// open there is only the local screen.
#pragma once

#include <string_view>

namespace kit {

// Two BELs, the line "ERROR: " and the message, two BELs, then a 2-second
// wait, all on the local screen. The line is also kept for stderr, where it
// outlasts the terminal's screen and reaches the log of a headless start.
void ShowStartupError(std::string_view message);

}  // namespace kit
