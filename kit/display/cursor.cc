/*
 * Formats 16-bit numbers and sizes the local text cursor. VideoAdapterKind sorts the BIOS answers
 * into four kinds, CharacterHeight turns the kind into scan lines, and ShowCursor derives the
 * shape from that height, asking the BIOS afresh each time.
 */
#include "kit/display/cursor.h"

#include "platform/env.h"

namespace kit {

std::string FormatNumber(std::int16_t n) { return std::to_string(n); }

bool HasEgaBios() { return platform::TheMachine().VideoBios().EgaBios; }

std::uint8_t VideoAdapterKind() {
  auto bios = platform::TheMachine().VideoBios();
  if (HasEgaBios()) return bios.ColorDisplay ? kEgaColor : kEgaMonochrome;
  // The initial video mode of the equipment list: 3 is 80-column monochrome.
  return bios.EquipmentVideo == 3 ? kMonochromeAdapter : kColorAdapter;
}

std::uint16_t CharacterHeight() {
  switch (VideoAdapterKind()) {
    case kColorAdapter: return 8;
    case kMonochromeAdapter: return 14;
    default: return static_cast<std::uint16_t>(platform::TheMachine().VideoBios().FontHeight);
  }
}

void HideCursor() { platform::Screen().SetCursorShape(0x20, 0x00); }

void ShowCursor() {
  auto h = CharacterHeight();
  platform::Screen().SetCursorShape(static_cast<std::uint8_t>(h - 2), static_cast<std::uint8_t>(h - 1));
}

}  // namespace kit
