// The sysop's status line and the time limit, driven from the key wait.
#pragma once

#include <cstdint>
#include <string_view>

namespace kit {

struct Elapsed {
  std::uint16_t Hours = 0, Minutes = 0, Seconds = 0;
};

// Time since the start; a day boundary passed once is allowed for.
Elapsed ElapsedTime(int now_hour, int now_minute, int now_second, int start_hour,
                    int start_minute, int start_second);
std::int16_t MinutesLeft();
// The countdown in seconds: what the status line shows; 0 or below when
// the time is up.
std::int32_t SecondsLeft();

// Redraws the status row as needed and ends the door when the time is up.
void UpdateStatusLine();
// Tells the sysop's seat (watchers, vorbos --nodes) who is on and how many
// minutes are left; what it warns of goes to the log.
void TellSeat();
// Tells the sysop's seat how the call ended (from the door's shut-down).
void TellSeatHowCallEnded();
// `text` over the whole status row, the caller's colours and cursor kept.
void ShowOnStatusRow(std::string_view text);

}  // namespace kit
