// The sysop's status line, the time limit and the sysop's hot keys, all
// driven from the key wait.
#pragma once

#include <cstdint>

namespace kit {

// Redraws the status row as needed and ends the door when the time is up.
void UpdateStatusLine();
// Acts on sysop key 1 to 10 (F1-F10); gives back the key to deliver: 0, or 3
// after a chat.
std::uint8_t SysopKey(int n);
// Ends the door after the carrier was lost.
[[noreturn]] void CarrierDropped();

}  // namespace kit
