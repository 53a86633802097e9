// Provisional until the message file is read: the R entry returns to the menu.
#include "door/messages.h"

namespace door {

void ReadMessages() {}

}  // namespace door
