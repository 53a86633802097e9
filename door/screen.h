// The small screen helpers every part of the door program shares (the bar's
// state for the visit is in bar_state.h). All text goes to the door's text
// stream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/bar_state.h"

namespace door {


// Text to the caller and the local screen, without and with a line end.
void Write(std::string_view text);
void WriteLine(std::string_view text = {});
void Color(int color);

void ShowHeader();
void CenterLine(std::string_view text);
void ClearRows(std::int16_t first);
char AskContinue();
bool FileExists(std::string_view name);
// The key, upper-cased (a to z only).
char UpperKey(std::uint8_t key);

}  // namespace door
