// The caller's time: how long the door has run since its start, and how
// much of the time allowed is left.
#pragma once

#include <cstdint>

namespace kit {

struct Elapsed {
  std::uint16_t Hours = 0, Minutes = 0, Seconds = 0;
};

// Time since the start; a day boundary passed once is allowed for.
Elapsed ElapsedTime(int now_hour, int now_minute, int now_second, int start_hour,
                    int start_minute, int start_second);
// The same from the door's start (Door.Run) to the clock's time now.
Elapsed ElapsedSinceStart();
// The minutes left once `e` has passed, the sysop's adjustment counted.
int MinutesLeftAfter(const Elapsed& e);
std::int16_t MinutesLeft();
// The countdown in seconds: what the status line shows; 0 or below when
// the time is up.
std::int32_t SecondsLeft();

}  // namespace kit
