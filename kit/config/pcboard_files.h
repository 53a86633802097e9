// The readers of PCBoard's system file, a 128-byte record in two layouts:
// the old one (PCB12) and the new one (PCB14, PCB15 with the RIP flag).
#pragma once

#include <cstdint>
#include <span>

#include "kit/config/door_settings.h"

namespace kit {

void ReadPcboardOld(DoorSettings& door);
void ReadPcboardNew(DoorSettings& door);

// The whole part of a Microsoft Binary Format single (4 bytes, fraction low
// byte first, sign in the top bit of byte 2, exponent in byte 3), cut
// towards zero.
double MbfWhole(std::span<const std::uint8_t, 4> bytes);

}  // namespace kit
