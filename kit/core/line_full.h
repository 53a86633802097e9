// What a serial driver says when the caller's line takes no more: it
// returns at once, and the port interface above it waits for room.
#pragma once

#include <cstdint>

namespace kit {

struct LineFull {
  // The driver's count of what the line has taken: a change since the last
  // wait shows the caller reading.
  std::uint64_t Taken = 0;
  // Held up by the modem's CTS, which wakes nothing, so looked at often.
  bool ForCts = false;
};

}  // namespace kit
