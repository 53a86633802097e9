// The door's side of a FOSSIL driver: every operation is an interrupt 14h
// call with the port, counted from 0, in DX. The port last opened is
// Door.Run.FossilPort.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/core/line_full.h"

namespace kit {

// The function 00h code for a rate: the rate in bits 7-5, 8N1 in the low bits.
std::uint8_t FossilRateCode(std::int32_t rate);

// With Door.Config.ExtendedFossil the BBS has set the driver up: opening only purges
// both buffers, no rate is set and the driver is never deinitialised.
bool FossilOpen(std::uint8_t port);
void FossilSetRate(std::int32_t rate);
// Byte by byte: the driver's transmit call takes one at a time. Gives the
// count handed over; short of `n`, the driver's buffer is full, as `*full`
// says (without carrier the transmit call gives up at once, as before).
std::size_t FossilSendBlock(const std::uint8_t* data, std::size_t n, LineFull* full);
std::uint8_t FossilReceive();
bool FossilCharWaiting();
bool FossilCarrier();
void FossilFlush();
// The drain: the driver sends on its own. `gave_up`: the door gave up on a
// caller who takes nothing, and what is left is thrown away instead.
void FossilDrain(bool gave_up);
void FossilClose(std::uint8_t port);

}  // namespace kit
