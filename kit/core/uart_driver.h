// The built-in UART driver: a receive and a transmit buffer of 2048 bytes
// for the open port, filled and emptied by the service routine that stands
// in for the UART's interrupt handler. Its state is Door.Run.Uart; the
// ports are Door.Ports.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kit {

// The rate the UART runs at when asked for `rate`: clamped to 300-115200,
// then the nearest the divisor (115200 / rate, rounded) gives.
std::int32_t UartEffectiveRate(std::int32_t rate);

// Closes whatever port is open, then opens `port` (1 to 4) with DTR and RTS
// raised; false when there is no such port or no line behind it.
bool UartOpen(std::uint8_t port);
void UartSetRate(std::int32_t rate);
// Waits while CTS is low or the transmitter cannot take more, ending the
// program with exit code 0 if the carrier drops meanwhile; then queues.
void UartSend(std::uint8_t byte);
// The same for a run of bytes, queued a piece at a time: as much as the
// buffer has room for, the line tested once for each piece.
void UartSendBlock(const std::uint8_t* data, std::size_t n);
std::uint8_t UartReceive();
bool UartCharWaiting();
bool UartCarrier();
void UartFlush();
bool UartOutputQueued();
void UartDrain();
// Frees the buffers and lets the line go; DTR and RTS stay raised.
void UartClose(std::uint8_t port);

// The interrupt handler's work: received bytes into the receive buffer,
// queued bytes to the line while CTS is up.
void UartService();

// For tests.
std::size_t UartQueuedOutput();

}  // namespace kit
