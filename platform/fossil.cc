#include "platform/fossil.h"

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

// Bits 7-5 of the rate code, in code order.
constexpr std::array<std::int32_t, 8> kCodeRates{19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

// A flush gives up on a line that has taken nothing for this long.
constexpr std::uint64_t kFlushPatienceMs = 1000;

// Revision of the interface we answer, and the highest function number.
constexpr std::uint8_t kRevision = 5;
constexpr std::uint8_t kHighestFunction = kFossilPurgeInput;

}  // namespace

std::int32_t FossilCodeRate(std::uint8_t code) { return kCodeRates[code >> 5]; }

bool FossilStandIn::Initialised(int fossil_port) const {
  return fossil_port >= 0 && fossil_port < 4 && state_[fossil_port].Initialised;
}

void FossilStandIn::Wait() {
  if (auto* machine = CurrentEnv().machine) machine->Idle(IdleCall::kDosIdle, IdleFor::kTimeSlice);
}

void FossilStandIn::WaitForRoom(unsigned max_ms) {
  if (auto* machine = CurrentEnv().machine) machine->IdleForRoom(IdleCall::kDosIdle, max_ms);
}

void FossilStandIn::TakeInput(SerialLine& line, PortState& port) {
  while (port.InCount < kBufferSize) {
    std::size_t at = (port.InStart + port.InCount) % kBufferSize;
    std::size_t room = std::min(kBufferSize - port.InCount, kBufferSize - at);
    std::size_t got = line.Read(port.In.data() + at, room);
    port.InCount += got;
    if (got < room) break;
  }
  if (port.InCount == kBufferSize) line.HoldInput(true);
}

// The transmitter: hands what waits to the line in one piece.
void FossilStandIn::SendOutput(SerialLine& line, PortState& port) {
  if (port.OutEnd == port.OutStart) return;
  port.OutStart += line.Write(port.Out.data() + port.OutStart, port.OutEnd - port.OutStart);
  if (port.OutStart == port.OutEnd) port.OutStart = port.OutEnd = 0;
}

std::uint16_t FossilStandIn::Status(SerialLine& line, PortState& port) {
  std::size_t queued = Queued(port);
  std::uint8_t ah = 0;
  if (port.InCount) ah |= kFossilDataReady;
  if (queued < kBufferSize) ah |= kFossilOutputRoom;
  if (queued == 0) ah |= kFossilOutputEmpty;
  std::uint8_t al = kFossilAlwaysSet;
  if (line.Signals().Dcd) al |= kFossilCarrier;
  return static_cast<std::uint16_t>(ah << 8 | al);
}

void FossilStandIn::Interrupt14(Registers& regs) {
  std::uint8_t function = regs.Ah();
  calls_.push_back(function);
  if (function > kHighestFunction || function == 0x06 || function == 0x07) return;
  SerialLine* line = regs.Dx < 4 ? ports_.Port(regs.Dx + 1) : nullptr;
  if (!line) {
    regs.Ax = 0;  // no such port: no signature, no data, no carrier
    return;
  }
  PortState& port = state_[regs.Dx];
  // The transmitter runs in the background on a real driver. Ours sends
  // once the door stops feeding it and polls: two status requests in a row.
  bool was_polling = port.Polling;
  port.Polling = function == kFossilStatus;

  switch (function) {
    case kFossilSetRate:
      line->SetRate(FossilCodeRate(regs.Al()));  // our lines are always 8N1
      regs.Ax = Status(*line, port);
      break;
    case kFossilTransmit:
      while (Queued(port) == kBufferSize) {
        SendOutput(*line, port);
        if (Queued(port) < kBufferSize) break;
        if (!line->Signals().Dcd) {
          regs.Ax = static_cast<std::uint16_t>(Status(*line, port) | kFossilTimeout << 8);
          return;
        }
        WaitForRoom(1000);
        TakeInput(*line, port);  // reception goes on meanwhile
      }
      if (port.OutEnd == kBufferSize) {  // the room is at the front
        std::memmove(port.Out.data(), port.Out.data() + port.OutStart, Queued(port));
        port.OutEnd -= port.OutStart;
        port.OutStart = 0;
      }
      port.Out[port.OutEnd++] = regs.Al();
      if (Queued(port) == kBufferSize) SendOutput(*line, port);
      regs.Ax = Status(*line, port);
      break;
    case kFossilReceive:
      TakeInput(*line, port);
      while (port.InCount == 0) {
        if (!line->Signals().Dcd) {
          regs.Ax = kFossilTimeout << 8;
          return;
        }
        Wait();
        TakeInput(*line, port);
      }
      regs.Ax = port.In[port.InStart];
      port.InStart = (port.InStart + 1) % kBufferSize;
      if (port.InCount-- == kBufferSize) line->HoldInput(false);
      break;
    case kFossilStatus:
      TakeInput(*line, port);
      if (was_polling) SendOutput(*line, port);
      regs.Ax = Status(*line, port);
      break;
    case kFossilInit:
      port.Initialised = true;
      line->SetDtrRts(true, true);
      regs.Ax = kFossilSignature;
      regs.Bx = static_cast<std::uint16_t>(kRevision << 8 | kHighestFunction);
      break;
    case kFossilDeinit:
      // DTR stays as it is: deinitialising never hangs up.
      if (!port.Initialised) break;
      SendOutput(*line, port);
      port.Initialised = false;
      line->Release();
      break;
    case kFossilFlushOutput: {
      SendOutput(*line, port);
      // A caller who takes nothing is not waited for: what he left is
      // thrown away, here and in the line.
      auto& clock = *CurrentEnv().clock;
      std::size_t left = Queued(port);
      std::uint64_t moved_at = clock.Millis();
      while (port.OutEnd != port.OutStart && line->Signals().Dcd) {
        std::uint64_t now = clock.Millis();
        if (Queued(port) != left) {
          left = Queued(port);
          moved_at = now;
        } else if (now - moved_at >= kFlushPatienceMs) {
          port.OutStart = port.OutEnd = 0;
          line->Purge(false, true);
          break;
        }
        WaitForRoom(static_cast<unsigned>(moved_at + kFlushPatienceMs - now));
        TakeInput(*line, port);
        SendOutput(*line, port);
      }
      line->Drain();
      break;
    }
    case kFossilPurgeOutput:
      port.OutStart = port.OutEnd = 0;
      line->Purge(false, true);
      break;
    case kFossilPurgeInput:
      port.InStart = port.InCount = 0;
      line->HoldInput(false);
      line->Purge(true, false);
      break;
    default:
      break;
  }
}

}  // namespace platform
