// How the start-up tells the sysop that it cannot go on: before the port is
// open there is only the local screen.
#pragma once

#include <string_view>

namespace kit {

// Two BELs, the line "ERROR: " and the message, two BELs, then a 2-second
// wait, all on the local screen. With no terminal to show that screen the
// line is also kept for stderr, so a headless start still says why it ended.
void ShowStartupError(std::string_view message);

}  // namespace kit
