// Door start-up and shut-down: the top of the framework, which calls
// everything below it and nothing calls back.
#pragma once

#include <string_view>

namespace kit {

// What the kit prepares when the program starts, on a fresh record
// (`Door = DoorInfo{}`): the multitasker is found.
void PrepareDoorKit();

// The whole start-up: defaults, the command line and the control file, the
// drop file, the port, RIP detection and the door's text stream.
void DoorStart(std::string_view control_file);
// Runs at every end of the program (registered by DoorStart).
void DoorShutdown();

bool DetectRip();
void ShowMultitasker();
// Opens the caller's line, with the sysop's seat handed to the wait for
// room on it.
void OpenPort();
void ClosePort();

}  // namespace kit
