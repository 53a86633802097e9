// How the door waits while the caller's line takes no more output. The
// port interface calls the wait each time a driver finds no room; the
// sysop's seat goes on working meanwhile (the countdown and the time limit,
// F1, F7, F8 and F10), and a line that takes nothing for too long is taken
// as gone.
#pragma once

#include <cstdint>

namespace kit {

// One pass of the wait: sleeps until the line can take more, a key comes or
// the next second starts. `progress` is the driver's count of what the line
// has taken; a change since the last pass shows the caller reading.
// `for_cts`: the wait is for the modem's CTS, which wakes nothing, so it is
// looked at often.
// Ends the call as a carrier loss when the line has taken nothing for two
// minutes (or the caller's time left, when that is shorter). Gives false
// when the door is ending and the line has taken nothing for most of a
// second (0.8 s): the driver then lets go of what it could not send.
bool WaitForLineRoom(std::uint64_t progress, bool for_cts = false);

// What a pass of the wait does for the sysop's seat once the call has
// begun: his keys and the countdown. They stand above the wait (what they
// do writes to the caller), so the start-up hands them over as it opens
// the caller's line; without them the wait only waits.
void SetSeatWhileLineFull(void (*seat)());

// The door is about to end (the sysop's eject, the time limit, the
// shut-down's drain): from now on a line that takes nothing is waited for
// only briefly.
void BeginEnding();

// True once a wait of the ending let go of output the line would not take.
bool SendGaveUp();

}  // namespace kit
