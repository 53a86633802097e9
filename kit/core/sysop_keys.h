// The sysop's hot keys on the local keyboard: the help line, the chat, the
// time adjustment and the eject.
#pragma once

#include <cstdint>

namespace kit {

// Acts on sysop key 1 to 10 (F1-F10); gives back the key to deliver: 0, or 3
// after a chat.
std::uint8_t SysopKey(int n);
void ToggleHelpLine();
// Reads its keys through the key wait (GetKey) until ESC.
void SysopChat();
void EjectCaller();
// A pass of the wait for room on the caller's line (kit/core/send_wait.h):
// F1, F7, F8 and F10 act at once, other keys wait for the key wait, and the
// countdown moves once a second.
void SeatWhileLineFull();
// Clears rows first..last from the column on, on both sides.
void ClearLines(std::int16_t column, std::int16_t first, std::int16_t last);
// Moves to the next chat line, recycling the two halves of the chat area.
void ChatNewLine(bool wrapped);

}  // namespace kit
