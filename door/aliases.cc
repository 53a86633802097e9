// Provisional until the alias file is kept: the caller goes by the first name.
#include "door/aliases.h"

#include "door/screen.h"
#include "kit/core/door_info.h"

namespace door {

void LookUpAlias() { CurrentAlias = kit::Door.FirstName.str(); }

void ChangeAlias() {}

}  // namespace door
