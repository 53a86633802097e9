// The built-in UART driver: a receive and a transmit buffer of 2048 bytes
// for the open port, filled and emptied by the service routine that stands
// in for the UART's interrupt handler. Its state is Door.Run.Uart; the
// ports are Door.Ports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/core/line_full.h"

namespace kit {

// The rate the UART runs at when asked for `rate`: clamped to 300-115200,
// then the nearest the divisor (115200 / rate, rounded) gives.
std::int32_t UartEffectiveRate(std::int32_t rate);

// Closes whatever port is open, then opens `port` (1 to 4) with DTR and RTS
// raised; false when there is no such port or no line behind it.
bool UartOpen(std::uint8_t port);
void UartSetRate(std::int32_t rate);
// Hands a run of bytes straight to a line that gathers its own bursts
// while the buffer is empty, else queues it a piece at a time, as much as
// the buffer has room for, the line tested for each piece (its last word
// kept while its state count stands); gives the count taken. Short
// of `n`, CTS is low or the transmitter takes no more, and `*full` says
// how; with the carrier gone meanwhile the program ends (exit code 0).
std::size_t UartSendBlock(const std::uint8_t* data, std::size_t n, LineFull* full);
// The fast way of a send: straight to a line that gathers its own bursts,
// while nothing waits in the buffer and the line's last word (the carrier
// on, CTS up) still stands. The count taken; 0 when any of that is not so,
// and the send goes the long way (UartSendBlock, with its tests).
std::size_t UartSendStraight(const std::uint8_t* data, std::size_t n);
// While the door waits for room, reception goes on.
void UartWhileWaiting();
std::uint8_t UartReceive();
bool UartCharWaiting();
bool UartCarrier();
// The carrier as the line last said, asked again once its state has moved.
bool UartCarrierForSend();
void UartFlush();
bool UartOutputQueued();
// One pass of the drain: hands the line what is queued. True when all of
// it has left or the carrier is gone; else the line is full, as `*full`
// says.
bool UartDrainPass(LineFull* full);
// Lets go of what waits for a caller who takes nothing, here and in the line.
void UartLetGoOfOutput();
// The drain's end: what the line holds leaves.
void UartEndDrain();
// Frees the buffers and lets the line go; DTR and RTS stay raised.
void UartClose(std::uint8_t port);

// The interrupt handler's work: received bytes into the receive buffer,
// queued bytes to the line while CTS is up.
void UartService();

// For tests.
std::size_t UartQueuedOutput();

}  // namespace kit
