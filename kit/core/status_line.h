// The sysop's status line and the time limit, driven from the key wait.
#pragma once

#include <string_view>

namespace kit {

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
