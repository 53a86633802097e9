#include "kit/core/uart_driver.h"

#include <algorithm>
#include <cstring>

#include "kit/core/multitasker.h"
#include "platform/env.h"
#include "platform/program.h"

namespace kit {
namespace {

constexpr std::int32_t kMinRate = 300;
constexpr std::int32_t kMaxRate = 115200;  // the UART clock over 16: divisor 1

UartPortTable port_table{{{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}}};
std::uint8_t open_port = 0;  // 0: none

// Received bytes, a ring.
std::array<std::uint8_t, kUartBufferSize> rx;
std::size_t rx_start = 0, rx_count = 0;
// Bytes to send, kept in one piece so that a burst is one write.
std::array<std::uint8_t, kUartBufferSize> tx;
std::size_t tx_start = 0, tx_end = 0;
// After the line took less than offered, the service routine leaves it
// alone until this moment instead of asking again on every pass.
std::uint64_t retry_at_ms = 0;

platform::SerialLine* Line() {
  auto* ports = platform::CurrentEnv().serial;
  return open_port && ports ? ports->Port(open_port) : nullptr;
}

std::size_t Queued() { return tx_end - tx_start; }

void ClearBuffers() {
  rx_start = rx_count = 0;
  tx_start = tx_end = 0;
  retry_at_ms = 0;
}

void Receive(platform::SerialLine& line) {
  while (rx_count < kUartBufferSize) {
    std::size_t at = (rx_start + rx_count) % kUartBufferSize;
    std::size_t room = std::min(kUartBufferSize - rx_count, kUartBufferSize - at);
    std::size_t got = line.Read(rx.data() + at, room);
    rx_count += got;
    if (got < room) break;
  }
}

// Hands everything queued to the line in one write; held while CTS is low.
void Transmit(platform::SerialLine& line) {
  if (Queued() == 0 || !line.Signals().Cts) return;
  tx_start += line.Write(tx.data() + tx_start, Queued());
  if (tx_start == tx_end) {
    tx_start = tx_end = 0;
  } else {
    retry_at_ms = platform::TheClock().Millis() + 1;
  }
}

}  // namespace

void UartSetPortTable(const UartPortTable& table) { port_table = table; }
const UartPortTable& UartPorts() { return port_table; }

std::int32_t UartEffectiveRate(std::int32_t rate) {
  rate = std::clamp(rate, kMinRate, kMaxRate);
  std::int32_t divisor = (kMaxRate + rate / 2) / rate;
  return kMaxRate / divisor;
}

bool UartOpen(std::uint8_t port) {
  if (open_port) UartClose(open_port);
  if (port < 1 || port > 4) return false;
  open_port = port;
  auto* line = Line();
  if (!line) {
    open_port = 0;
    return false;
  }
  ClearBuffers();
  line->SetDtrRts(true, true);
  return true;
}

void UartSetRate(std::int32_t rate) {
  auto* line = Line();
  if (!line) return;
  line->SetRate(UartEffectiveRate(rate));
  line->SetDtrRts(true, true);
  ClearBuffers();
}

void UartService() {
  auto* line = Line();
  if (!line) return;
  Receive(*line);
  if (Queued() && platform::TheClock().Millis() >= retry_at_ms) Transmit(*line);
}

void UartSend(std::uint8_t byte) {
  for (;;) {
    if (auto* line = Line()) {
      if (Queued() == kUartBufferSize) Transmit(*line);
      if (Queued() < kUartBufferSize && line->Signals().Cts) break;
    }
    if (!UartCarrier()) platform::EndProgram(0);
    GiveTimeSlice();
    if (auto* line = Line()) Receive(*line);  // reception goes on while the door waits
  }
  if (tx_end == kUartBufferSize) {  // the room is at the front
    std::memmove(tx.data(), tx.data() + tx_start, Queued());
    tx_end -= tx_start;
    tx_start = 0;
  }
  tx[tx_end++] = byte;
  if (Queued() == kUartBufferSize) Transmit(*Line());
}

std::uint8_t UartReceive() {
  if (rx_count == 0) UartService();
  if (rx_count == 0) return 0;
  std::uint8_t byte = rx[rx_start];
  rx_start = (rx_start + 1) % kUartBufferSize;
  --rx_count;
  return byte;
}

bool UartCharWaiting() {
  UartService();
  return rx_count > 0;
}

bool UartCarrier() {
  auto* line = Line();
  return line && line->Signals().Dcd;
}

void UartFlush() {
  if (auto* line = Line()) Transmit(*line);
}

void UartDrain() {
  auto* line = Line();
  if (!line) return;
  for (;;) {
    Transmit(*line);
    if (Queued() == 0 || !line->Signals().Dcd) break;
    GiveTimeSlice();
    Receive(*line);
  }
  line->Drain();
}

void UartClose(std::uint8_t port) {
  if (!open_port || port != open_port) return;
  if (auto* line = Line()) line->Release();
  ClearBuffers();
  open_port = 0;
}

void UartReset() {
  open_port = 0;
  ClearBuffers();
}

std::size_t UartQueuedOutput() { return Queued(); }

}  // namespace kit
