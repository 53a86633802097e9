// The multitasker under the door: found once at start, then asked for the
// rest of each time slice while the door waits.
#pragma once

#include <string_view>

#include "platform/env.h"

namespace kit {

void DetectMultitasker();
// DESQview is only paused once it has answered at start-up.
void CheckDesqview();
// Gives the rest of the time slice to the multitasker (on Linux: a wait
// for input, longer when the key wait asks).
void GiveTimeSlice(platform::IdleFor why = platform::IdleFor::kTimeSlice);
// The time slice of a wait for room on the caller's line: on Linux a
// sleep until the line takes more, a key comes, the next second starts or
// `max_ms` pass.
void GiveTimeSliceForRoom(unsigned max_ms);
// The start-up line naming what was found.
std::string_view MultitaskerName();

}  // namespace kit
