// Small services for the sysop's screen: the number text of the status line
// and the local text cursor, whose shape follows the video adapter.
#pragma once

#include <cstdint>
#include <string>

namespace kit {

enum VideoAdapters : std::uint8_t {
  kMonochromeAdapter = 0,
  kColorAdapter = 1,
  kEgaMonochrome = 2,
  kEgaColor = 3,
};

std::string FormatNumber(std::int16_t n);
bool HasEgaBios();
std::uint8_t VideoAdapterKind();
std::uint16_t CharacterHeight();
void HideCursor();
void ShowCursor();

}  // namespace kit
