/*
 * Routes each port operation to one of two drivers through a table of function pointers, looked up
 * anew on each call from Door.Run.SerialDriver. The choice has to be made before SerialOpen and
 * kept until SerialClose, or later calls reach a driver that did not open the port. The drain and
 * the carrier loss also touch shared state: one marks the door as ending, the other records why
 * the call ended.
 */
#include "kit/core/serial.h"

#include <array>

#include "kit/core/call_end.h"
#include "kit/core/door_info.h"
#include "kit/core/fossil_driver.h"
#include "kit/core/multitasker.h"
#include "kit/core/send_wait.h"
#include "kit/core/uart_driver.h"
#include "platform/env.h"
#include "platform/program.h"

namespace kit {
namespace {

struct Driver {
  bool (*Open)(std::uint8_t port);
  void (*SetRate)(std::int32_t rate);
  void (*Send)(std::uint8_t byte);
  void (*SendBlock)(const std::uint8_t* data, std::size_t n);
  std::uint8_t (*Receive)();
  bool (*CharWaiting)();
  bool (*Carrier)();
  void (*Drain)();
  void (*Close)(std::uint8_t port);
  void (*Flush)();
};

// By Door.Run.SerialDriver.
constexpr std::array kDrivers{
    Driver{.Open = FossilOpen, .SetRate = FossilSetRate, .Send = FossilSend, .SendBlock = FossilSendBlock,
           .Receive = FossilReceive, .CharWaiting = FossilCharWaiting, .Carrier = FossilCarrier,
           .Drain = FossilDrain, .Close = FossilClose, .Flush = FossilFlush},
    Driver{.Open = UartOpen, .SetRate = UartSetRate, .Send = UartSend, .SendBlock = UartSendBlock,
           .Receive = UartReceive,
           .CharWaiting = UartCharWaiting, .Carrier = UartCarrier, .Drain = UartDrain,
           .Close = UartClose, .Flush = UartFlush},
};
// The table is filled by position, so renumbering the enum would swap the drivers without an
// error.
static_assert(kFossilDriver == 0 && kUartDriver == 1);

// Any value but kFossilDriver selects the UART driver, which keeps the index inside the table.
const Driver& Current() { return kDrivers[Door.Run.SerialDriver == kFossilDriver ? 0 : 1]; }

}  // namespace

void UseFossilDriver() { Door.Run.SerialDriver = kFossilDriver; }
void UseUartDriver() { Door.Run.SerialDriver = kUartDriver; }

// Stores the result of each open, so a failed one also clears a PortReady left true by an earlier
// port.
void SerialOpen(std::uint8_t port) { Door.Run.PortReady = Current().Open(port); }
void SerialSetRate(std::int32_t rate) { Current().SetRate(rate); }
void SerialSend(std::uint8_t byte) { Current().Send(byte); }
void SerialSendBlock(const std::uint8_t* data, std::size_t n) { Current().SendBlock(data, n); }
std::uint8_t SerialReceive() { return Current().Receive(); }
bool SerialCharWaiting() { return Current().CharWaiting(); }
bool CarrierPresent() { return Current().Carrier(); }
// The drain is the door's last: a caller who takes nothing is not waited for.
void SerialDrain() {
  // Must come before the drain: it is what shortens the waits inside it from two minutes to 0.8 s
  // without progress.
  BeginEnding();
  Current().Drain();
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

void CarrierDropped() {
  // Recorded first, because EndProgram does not return and the exit procedures may run from there.
  RecordCallEnd(CallEnd::kCarrierLost);
  auto& screen = platform::Screen();
  screen.WriteLine("");
  screen.WriteLine("Carrier Dropped, returning to BBS.");
  platform::EndProgram(0);
}

}  // namespace kit
