// Provisional until the composer is built: the A entry returns to the menu.
#include "door/composer.h"

namespace door {

void BeginMessage() {}
void EditMessage() {}
void ReviewAndSave() {}

}  // namespace door
