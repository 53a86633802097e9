#include "kit/core/serial.h"

#include <array>

#include "kit/core/door_info.h"
#include "kit/core/fossil_driver.h"
#include "kit/core/line_full.h"
#include "kit/core/multitasker.h"
#include "kit/core/send_wait.h"
#include "kit/core/uart_driver.h"
#include "platform/env.h"

namespace kit {
namespace {

struct Driver {
  bool (*Open)(std::uint8_t port);
  void (*SetRate)(std::int32_t rate);
  // Hands over what the line takes of a run; short of it, the line is full.
  std::size_t (*SendBlock)(const std::uint8_t* data, std::size_t n, LineFull* full);
  // What an ending door lets go of when the line takes nothing: the FOSSIL's
  // transmit call takes a byte at a time, and the next byte may find room;
  // the UART lets go of the rest of the run.
  bool LetsGoByByte;
  void (*WhileWaiting)();
  std::uint8_t (*Receive)();
  bool (*CharWaiting)();
  bool (*Carrier)();
  // The carrier for a send, which may be the line's last answer.
  bool (*CarrierForSend)();
  // The drain: passes until all has left (true), each followed by a wait
  // for room; what a caller who takes nothing leaves is let go; the end.
  bool (*DrainPass)(LineFull* full);
  void (*LetGoOfOutput)();
  void (*EndDrain)(bool gave_up);
  void (*Close)(std::uint8_t port);
  void (*Flush)();
};

// By Door.Run.SerialDriver.
constexpr std::array kDrivers{
    // The FOSSIL driver sends on its own: its drain is the one call at the end.
    Driver{.Open = FossilOpen, .SetRate = FossilSetRate, .SendBlock = FossilSendBlock,
           .LetsGoByByte = true, .WhileWaiting = [] {}, .Receive = FossilReceive,
           .CharWaiting = FossilCharWaiting, .Carrier = FossilCarrier, .CarrierForSend = FossilCarrier,
           .DrainPass = [](LineFull*) { return true; }, .LetGoOfOutput = [] {},
           .EndDrain = FossilDrain, .Close = FossilClose, .Flush = FossilFlush},
    Driver{.Open = UartOpen, .SetRate = UartSetRate, .SendBlock = UartSendBlock,
           .LetsGoByByte = false, .WhileWaiting = UartWhileWaiting, .Receive = UartReceive,
           .CharWaiting = UartCharWaiting, .Carrier = UartCarrier,
           .CarrierForSend = UartCarrierForSend, .DrainPass = UartDrainPass,
           .LetGoOfOutput = UartLetGoOfOutput, .EndDrain = [](bool) { UartEndDrain(); }, .Close = UartClose,
           .Flush = UartFlush},
};
// The table is filled by position, so renumbering the enum would swap the drivers without an
// error.
static_assert(kFossilDriver == 0 && kUartDriver == 1);

// Any value but kFossilDriver selects the UART driver, which keeps the index inside the table.
const Driver& Current() { return kDrivers[Door.Run.SerialDriver == kFossilDriver ? 0 : 1]; }

}  // namespace

void UseFossilDriver() { Door.Run.SerialDriver = kFossilDriver; }
void UseUartDriver() { Door.Run.SerialDriver = kUartDriver; }

void SerialOpen(std::uint8_t port) { Door.Run.PortReady = Current().Open(port); }
void SerialSetRate(std::int32_t rate) { Current().SetRate(rate); }
void SerialSend(std::uint8_t byte) { SerialSendBlock(&byte, 1); }

void SerialSendBlock(const std::uint8_t* data, std::size_t n) {
  const Driver& driver = Current();
  while (n > 0) {
    LineFull full;
    const std::size_t taken = driver.SendBlock(data, n, &full);
    data += taken;
    n -= taken;
    if (n == 0) break;
    if (WaitForLineRoom(full.Taken, full.ForCts)) {
      driver.WhileWaiting();
      continue;
    }
    // The door is ending and the line took nothing for too long.
    const std::size_t let_go = driver.LetsGoByByte ? 1 : n;
    data += let_go;
    n -= let_go;
  }
}

std::size_t SerialSendStraight(const std::uint8_t* data, std::size_t n) {
  return Door.Run.SerialDriver == kUartDriver ? UartSendStraight(data, n) : 0;
}

std::uint8_t SerialReceive() { return Current().Receive(); }
bool SerialCharWaiting() { return Current().CharWaiting(); }
bool CarrierPresent() { return Current().Carrier(); }
bool CarrierPresentForSend() { return Current().CarrierForSend(); }

// The drain is the door's last: a caller who takes nothing is not waited for.
void SerialDrain() {
  BeginEnding();
  const Driver& driver = Current();
  LineFull full;
  while (!driver.DrainPass(&full)) {
    if (!WaitForLineRoom(full.Taken, full.ForCts)) {
      // The caller takes nothing: what waits for him is let go rather
      // than waited for again.
      driver.LetGoOfOutput();
      break;
    }
    driver.WhileWaiting();
  }
  driver.EndDrain(SendGaveUp());
}

void SerialClose(std::uint8_t port) { Current().Close(port); }
void SerialFlush() { Current().Flush(); }
// The FOSSIL driver sends on its own.
bool SerialOutputQueued() { return Door.Run.SerialDriver == kUartDriver && UartOutputQueued(); }

void FlushThenDelay(unsigned ms) {
  SerialFlush();
  platform::TheClock().Delay(ms);
}

void FlushThenGiveTimeSlice() {
  SerialFlush();
  GiveTimeSlice();
}

}  // namespace kit
