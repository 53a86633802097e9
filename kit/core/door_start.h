// Door start-up and shut-down, and the multitasker support.
#pragma once

#include <string_view>

#include "platform/env.h"

namespace kit {

// What each module prepares when the program starts: the serial module
// selects the built-in driver and the multitasker is found.
void PrepareDoorKit();

// The whole start-up: defaults, the command line and the control file, the
// drop file, the port, RIP detection and the door's text stream.
void DoorStart(std::string_view control_file);
// Runs at every end of the program (registered by DoorStart).
void DoorShutdown();

void DetectMultitasker();
void CheckDesqview();
// Gives the rest of the time slice to the multitasker (on Linux: a wait
// for input, longer when the key wait asks).
void GiveTimeSlice(platform::IdleFor why = platform::IdleFor::kTimeSlice);
bool DetectRip();
void ShowMultitasker();
void OpenPort();
void ClosePort();

}  // namespace kit
