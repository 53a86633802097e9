// The sysop's status line, the time limit and the sysop's hot keys, all
// driven from the key wait.
#pragma once

#include <cstdint>

namespace kit {

struct Elapsed {
  std::uint16_t Hours = 0, Minutes = 0, Seconds = 0;
};

// Time since the start; a day boundary passed once is allowed for.
Elapsed ElapsedTime(int now_hour, int now_minute, int now_second, int start_hour,
                    int start_minute, int start_second);
std::int16_t MinutesLeft();

// Redraws the status row as needed and ends the door when the time is up.
void UpdateStatusLine();
// Acts on sysop key 1 to 10 (F1-F10); gives back the key to deliver: 0, or 3
// after a chat.
std::uint8_t SysopKey(int n);
void ToggleHelpLine();
void SysopChat();
void EjectCaller();
// Ends the door after the carrier was lost.
[[noreturn]] void CarrierDropped();
// Clears rows first..last from the column on, on both sides.
void ClearLines(std::int16_t column, std::int16_t first, std::int16_t last);
// Moves to the next chat line, recycling the two halves of the chat area.
void ChatNewLine(bool wrapped);

}  // namespace kit
