// Provisional: the caller's line reached directly through the platform,
// until the FOSSIL and UART drivers stand behind these operations.
#include "kit/core/serial.h"

#include "kit/core/door_info.h"
#include "platform/env.h"

namespace kit {
namespace {

std::uint8_t current_port = 1;
int read_ahead = -1;  // a byte taken from the line by SerialCharWaiting

platform::SerialLine* Line() { return platform::CurrentEnv().serial->Port(current_port); }

}  // namespace

void UseFossilDriver() { Door.SerialDriver = kFossilDriver; }
void UseUartDriver() { Door.SerialDriver = kUartDriver; }

void LoadPortDefaults() {
  Door.PortBase = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
  Door.PortIrq = {4, 3, 4, 3};
}

void ApplyPortTable() {}

void SerialOpen(std::uint8_t port) {
  current_port = port;
  Door.PortReady = Line() != nullptr;
  if (auto* line = Line()) line->SetDtrRts(true, true);
}

void SerialSetRate(std::int32_t rate) {
  if (auto* line = Line()) line->SetRate(rate);
}

void SerialSend(std::uint8_t byte) {
  if (auto* line = Line()) {
    while (line->Write(&byte, 1) == 0) {
      if (!line->Signals().Dcd) return;
    }
  }
}

bool SerialCharWaiting() {
  if (read_ahead < 0) {
    std::uint8_t byte = 0;
    if (auto* line = Line(); line && line->Read(&byte, 1) == 1) read_ahead = byte;
  }
  return read_ahead >= 0;
}

std::uint8_t SerialReceive() {
  if (!SerialCharWaiting()) return 0;
  auto byte = static_cast<std::uint8_t>(read_ahead);
  read_ahead = -1;
  return byte;
}

bool CarrierPresent() {
  auto* line = Line();
  return line && line->Signals().Dcd;
}

void SerialDrain() {
  if (auto* line = Line()) line->Drain();
}

void SerialClose(std::uint8_t port) {
  if (auto* line = platform::CurrentEnv().serial->Port(port)) line->Release();
}

void SerialFlush() {}

}  // namespace kit
