/*
 * Takes the time run since the door's start from the minutes allowed plus the sysop's adjustment;
 * no result is kept, so a changed adjustment counts at the next call.
 */
#include "kit/core/time_left.h"

#include "kit/core/door_info.h"
#include "platform/env.h"

namespace kit {

Elapsed ElapsedTime(int now_hour, int now_minute, int now_second, int start_hour,
                    int start_minute, int start_second) {
  // A smaller hour means midnight has passed: 0:10 after a 23:50 start counts as 24:10, 20 minutes
  // on.
  if (now_hour < start_hour) now_hour += 24;
  std::int32_t d = (now_hour * 3600 + now_minute * 60 + now_second) -
                   (start_hour * 3600 + start_minute * 60 + start_second);
  Elapsed e;
  e.Hours = static_cast<std::uint16_t>(d >= 3600 ? d / 3600 : 0);
  d -= d / 3600 * 3600;
  e.Minutes = static_cast<std::uint16_t>(d >= 60 ? d / 60 : 0);
  d -= d / 60 * 60;
  e.Seconds = static_cast<std::uint16_t>(d);
  return e;
}

Elapsed ElapsedSinceStart() {
  auto now = platform::TheClock().Now();
  return ElapsedTime(now.Hour, now.Minute, now.Second, Door.Run.StartHour, Door.Run.StartMinute,
                     Door.Run.StartSecond);
}

// Seconds are dropped: 59 seconds into 30 minutes, 30 are still left.
int MinutesLeftAfter(const Elapsed& e) {
  return Door.Caller.MinutesAllowed + Door.Run.TimeAdjust - (e.Hours * 60 + e.Minutes);
}

std::int16_t MinutesLeft() {
  auto e = ElapsedSinceStart();
  return static_cast<std::int16_t>(Door.Caller.MinutesAllowed + Door.Run.TimeAdjust - (e.Hours * 60 + e.Minutes));
}

std::int32_t SecondsLeft() {
  auto e = ElapsedSinceStart();
  // One minute is held back and returned as 60 seconds: 30 allowed, 5:07 gone, gives 24 * 60 + 60
  // - 7 = 1493.
  std::int32_t minutes = Door.Caller.MinutesAllowed - 1 + Door.Run.TimeAdjust - (e.Hours * 60 + e.Minutes);
  return minutes * 60 + 60 - e.Seconds;
}

}  // namespace kit
