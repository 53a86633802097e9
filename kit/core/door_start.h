// Door start-up and shut-down, and the multitasker support.
#pragma once

#include <string_view>

namespace kit {

// Gives the rest of the time slice to the multitasker (on Linux: a short
// wait for input).
void GiveTimeSlice();

// Brings the framework up in local mode with the record's defaults, until
// the full start-up reads the control file and the drop file.
void DoorStartLocal();

}  // namespace kit
