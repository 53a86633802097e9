// The caller's alias, kept from call to call in "user.dat".
#pragma once

namespace door {

// Settles CurrentAlias at the title screen.
void LookUpAlias();
// The C entry of the main menu.
void ChangeAlias();

}  // namespace door
