// The serial port interface the door core calls for every byte. Two drivers
// stand behind it, chosen by Door.Run.SerialDriver: a FOSSIL driver resident
// beside the door, and the built-in UART driver.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kit {

void UseFossilDriver();
void UseUartDriver();
// Sets Door.Run.PortReady.
void SerialOpen(std::uint8_t port);
void SerialSetRate(std::int32_t rate);
// Returns when the driver has taken the byte, waiting for room meanwhile
// (kit/core/send_wait.h). The built-in driver ends the program (exit code
// 0) when the carrier drops while it waits to send.
void SerialSend(std::uint8_t byte);
// The same for a run of bytes: the built-in driver tests the line once for
// each piece its buffer can take, not once a byte.
void SerialSendBlock(const std::uint8_t* data, std::size_t n);
// The next received byte, 0 when none waits.
std::uint8_t SerialReceive();
bool SerialCharWaiting();
// The fast way of a send, where the driver has one: straight to the line
// while its last word (the carrier on) stands; the count taken, 0 when the
// send must go the long way, its carrier tested.
std::size_t SerialSendStraight(const std::uint8_t* data, std::size_t n);
bool CarrierPresent();
// CarrierPresent for a send: the line is asked again once it has handed a
// burst on or found its other side gone, not for every text sent.
bool CarrierPresentForSend();
// Returns when all output has left (or the carrier is gone).
void SerialDrain();
void SerialClose(std::uint8_t port);

// Hands the bytes queued for the caller to the line in one burst; the key
// wait calls it before it waits.
void SerialFlush();
// Bytes the door still holds for the line (the UART's send queue).
bool SerialOutputQueued();

// The door's other waits: what is queued for the caller leaves first, as
// the local screen is drawn first, so that nothing the caller is to see or
// answer (the RIP query, the sysop's goodbye) sits in the buffer meanwhile.
void FlushThenDelay(unsigned ms);
void FlushThenGiveTimeSlice();

}  // namespace kit
