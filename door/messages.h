// The message file "vorbos.dat" and the listing of its messages.
#pragma once

namespace door {

// The R entry of the main menu.
void ReadMessages();

}  // namespace door
