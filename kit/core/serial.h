// The serial port interface the door core calls for every byte. Two drivers
// stand behind it, chosen by Door.SerialDriver: a FOSSIL driver and the
// built-in UART driver.
#pragma once

#include <cstdint>

namespace kit {

void UseFossilDriver();
void UseUartDriver();
void LoadPortDefaults();
void ApplyPortTable();

void SerialOpen(std::uint8_t port);
void SerialSetRate(std::int32_t rate);
void SerialSend(std::uint8_t byte);
std::uint8_t SerialReceive();
bool SerialCharWaiting();
bool CarrierPresent();
void SerialDrain();
void SerialClose(std::uint8_t port);

// Hands bytes queued for the caller to the line now (before a wait).
void SerialFlush();

}  // namespace kit
