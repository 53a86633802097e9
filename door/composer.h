// The message composer: the A entry of the main menu.
#pragma once

namespace door {

void BeginMessage();
void EditMessage();
void ReviewAndSave();

}  // namespace door
