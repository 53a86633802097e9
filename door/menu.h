// The door program: its entry, the title screen and the main menu.
#pragma once

namespace door {

// The program's body: start-up, title, menu loop, end.
void DoorMain();
void ShowTitle();
void MainMenu();

}  // namespace door
