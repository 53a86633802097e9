// The door's side of a FOSSIL driver: every operation is an interrupt 14h
// call with the port, counted from 0, in DX. The port last opened is
// Door.Run.FossilPort.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kit {

// The function 00h code for a rate: the rate in bits 7-5, 8N1 in the low bits.
std::uint8_t FossilRateCode(std::int32_t rate);

// With Door.Config.ExtendedFossil the BBS has set the driver up: opening only purges
// both buffers, no rate is set and the driver is never deinitialised.
bool FossilOpen(std::uint8_t port);
void FossilSetRate(std::int32_t rate);
void FossilSend(std::uint8_t byte);
// Byte by byte: the driver's transmit call takes one at a time.
void FossilSendBlock(const std::uint8_t* data, std::size_t n);
std::uint8_t FossilReceive();
bool FossilCharWaiting();
bool FossilCarrier();
void FossilFlush();
void FossilDrain();
void FossilClose(std::uint8_t port);

}  // namespace kit
