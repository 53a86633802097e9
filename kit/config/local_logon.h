// The local logon: with BBS type LOCAL the door asks the person at the local
// keyboard for a name instead of reading a drop file.
#pragma once

#include "kit/config/door_settings.h"

namespace kit {

// Takes the node number from the first argument, draws the logon box and
// asks for the caller's name (the sysop's on an empty answer). Ends the
// program when no terminal for the sysop is attached, as nobody could answer.
void LocalLogon(DoorSettings& door);

}  // namespace kit
