#include "kit/core/uart_driver.h"

#include <algorithm>
#include <cstring>

#include "kit/core/call_end.h"
#include "kit/core/door_info.h"
#include "kit/core/line_full.h"
#include "platform/env.h"
#include "platform/program.h"

namespace kit {
namespace {

constexpr std::int32_t kMinRate = 300;
constexpr std::int32_t kMaxRate = 115200;  // the UART clock over 16: divisor 1

UartState& U() { return Door.Run.Uart; }

// Every pass of the key wait asks for the line twice: the look-up is made
// once for the open port.
platform::SerialLine* Line() {
  auto* ports = platform::CurrentEnv().serial;
  if (!U().OpenPort || !ports) return nullptr;
  if (ports != U().LinePorts || !U().Line) {
    U().Line = ports->Port(U().OpenPort);
    U().LinePorts = ports;
  }
  return U().Line;
}

void ForgetLine() {
  U().Line = nullptr;
  U().LinePorts = nullptr;
}

std::size_t Queued() { return U().TxEnd - U().TxStart; }

// The signals as the line gives them now.
const platform::ModemSignals& AskSignals(platform::SerialLine& line) {
  U().Signals = line.Signals();
  U().SignalsCount = line.StateCount();  // asking may have moved it
  U().SignalsKnown = true;
  return U().Signals;
}

// The signals for a send: the last answer while the line's state count
// stands, so that the line is asked once a burst rather than once a line.
const platform::ModemSignals& SignalsForSend(platform::SerialLine& line) {
  if (line.KeepsStateCount() && U().SignalsKnown && U().SignalsCount == line.StateCount()) return U().Signals;
  return AskSignals(line);
}

void ClearBuffers() {
  U().RxStart = U().RxCount = 0;
  U().TxStart = U().TxEnd = 0;
  U().RetryAtMs = 0;
  U().SignalsKnown = false;
}

void Receive(platform::SerialLine& line) {
  while (U().RxCount < kUartBufferSize) {
    std::size_t at = (U().RxStart + U().RxCount) % kUartBufferSize;
    std::size_t room = std::min(kUartBufferSize - U().RxCount, kUartBufferSize - at);
    std::size_t got = line.Read(U().Rx.data() + at, room);
    U().RxCount += got;
    if (got < room) break;
  }
  if (U().RxCount == kUartBufferSize) line.HoldInput(true);
}

// Hands everything queued to the line in one write; held while CTS is low.
// `more`: the buffer filled in the middle of a send, so the line may gather
// it with what follows; otherwise the line sends what it gathered too.
void Transmit(platform::SerialLine& line, bool more = false) {
  if (Queued() == 0) {
    if (!more) line.Push();
    return;
  }
  if (!SignalsForSend(line).Cts) return;
  const std::uint8_t* queued = U().Tx.data() + U().TxStart;
  std::size_t taken = more ? line.WriteMore(queued, Queued()) : line.Write(queued, Queued());
  U().TxStart += taken;
  U().Written += taken;
  if (U().TxStart == U().TxEnd) {
    U().TxStart = U().TxEnd = 0;
  } else {
    U().RetryAtMs = platform::TheClock().Millis() + 1;
  }
}

}  // namespace

std::int32_t UartEffectiveRate(std::int32_t rate) {
  rate = std::clamp(rate, kMinRate, kMaxRate);
  std::int32_t divisor = (kMaxRate + rate / 2) / rate;
  return kMaxRate / divisor;
}

bool UartOpen(std::uint8_t port) {
  if (U().OpenPort) UartClose(U().OpenPort);
  if (port < 1 || port > 4) return false;
  U().OpenPort = port;
  ForgetLine();
  auto* line = Line();
  if (!line) {
    U().OpenPort = 0;
    ForgetLine();
    return false;
  }
  ClearBuffers();
  line->HoldInput(false);
  line->SetDtrRts(true, true);
  return true;
}

void UartSetRate(std::int32_t rate) {
  auto* line = Line();
  if (!line) return;
  line->SetRate(UartEffectiveRate(rate));
  line->SetDtrRts(true, true);
  ClearBuffers();
  line->HoldInput(false);
}

void UartService() {
  auto* line = Line();
  if (!line) return;
  Receive(*line);
  if (!Queued()) {
    line->Push();  // what the line gathered, or could not all write before
  } else if (platform::TheClock().Millis() >= U().RetryAtMs) {
    Transmit(*line);
  }
}

std::size_t UartSendBlock(const std::uint8_t* data, std::size_t n, LineFull* full) {
  std::size_t queued = 0;
  platform::SerialLine* line = Line();
  // Nothing waits in the buffer and CTS is up: a line that gathers its
  // own bursts takes the bytes straight, as a UART whose transmitter is
  // free takes a byte at once; that is the one copy between the text and
  // the descriptor. A line that gathers nothing (a tty, whose driver is
  // the UART) gets the buffer's bursts.
  if (line && line->GathersBursts() && Queued() == 0 && SignalsForSend(*line).Cts) {
    queued = line->WriteMore(data, n);
    U().Written += queued;
  }
  while (queued < n) {
    bool room = false;
    if (line) {
      if (Queued() == kUartBufferSize) Transmit(*line, true);
      room = Queued() < kUartBufferSize && SignalsForSend(*line).Cts;
    }
    if (!room) {
      // The carrier gone while the door waits to send: the end comes at
      // once and without a word, and the call ended as a lost carrier.
      if (!UartCarrier()) {
        RecordCallEnd(CallEnd::kCarrierLost);
        platform::EndProgram(0);
      }
      // Held up by CTS, or by a line that takes no more.
      *full = LineFull{.Taken = U().Written, .ForCts = Queued() < kUartBufferSize};
      return queued;
    }
    const std::size_t piece = std::min(n - queued, kUartBufferSize - Queued());
    if (U().TxEnd + piece > kUartBufferSize) {  // the room is at the front
      std::memmove(U().Tx.data(), U().Tx.data() + U().TxStart, Queued());
      U().TxEnd -= U().TxStart;
      U().TxStart = 0;
    }
    std::memcpy(U().Tx.data() + U().TxEnd, data + queued, piece);
    U().TxEnd += piece;
    queued += piece;
    if (Queued() == kUartBufferSize) Transmit(*line, true);
  }
  return queued;
}

std::size_t UartSendStraight(const std::uint8_t* data, std::size_t n) {
  platform::SerialLine* line = U().Line;
  // As Line() found it, and the line's last word still standing.
  if (!line || U().LinePorts != platform::CurrentEnv().serial || Queued() != 0 || !U().SignalsKnown ||
      !line->KeepsStateCount() || U().SignalsCount != line->StateCount() || !U().Signals.Dcd || !U().Signals.Cts ||
      !line->GathersBursts()) {
    return 0;
  }
  const std::size_t taken = line->WriteMore(data, n);
  U().Written += taken;
  return taken;
}

void UartWhileWaiting() {
  if (auto* line = Line()) Receive(*line);
}

std::uint8_t UartReceive() {
  if (U().RxCount == 0) UartService();
  if (U().RxCount == 0) return 0;
  std::uint8_t byte = U().Rx[U().RxStart];
  U().RxStart = (U().RxStart + 1) % kUartBufferSize;
  if (U().RxCount-- == kUartBufferSize) {
    if (auto* line = Line()) line->HoldInput(false);
  }
  return byte;
}

bool UartCharWaiting() {
  UartService();
  return U().RxCount > 0;
}

bool UartCarrier() {
  auto* line = Line();
  return line && AskSignals(*line).Dcd;
}

bool UartCarrierForSend() {
  auto* line = Line();
  return line && SignalsForSend(*line).Dcd;
}

bool UartOutputQueued() { return Queued() > 0; }

void UartFlush() {
  if (auto* line = Line()) Transmit(*line);
}

bool UartDrainPass(LineFull* full) {
  auto* line = Line();
  if (!line) return true;
  Transmit(*line);
  if (Queued() == 0 || !AskSignals(*line).Dcd) return true;
  *full = LineFull{.Taken = U().Written, .ForCts = !U().Signals.Cts};
  return false;
}

void UartLetGoOfOutput() {
  U().TxStart = U().TxEnd = 0;
  if (auto* line = Line()) line->Purge(false, true);
}

void UartEndDrain() {
  if (auto* line = Line()) line->Drain();
}

void UartClose(std::uint8_t port) {
  if (!U().OpenPort || port != U().OpenPort) return;
  if (auto* line = Line()) line->Release();
  ClearBuffers();
  U().OpenPort = 0;
  ForgetLine();
}

std::size_t UartQueuedOutput() { return Queued(); }

}  // namespace kit
