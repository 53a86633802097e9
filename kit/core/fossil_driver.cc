#include "kit/core/fossil_driver.h"

#include <algorithm>
#include <array>

#include "kit/core/door_info.h"
#include "kit/core/line_full.h"
#include "platform/env.h"
#include "platform/fossil.h"

namespace kit {
namespace {

struct RateCode {
  std::int32_t Rate;
  std::uint8_t Code;
};
// Function 00h can only express 300 to 38400. A faster connection gets the
// fastest code there is: sent as 300, 600 or 1200, it would reprogram a port
// whose rate is not locked to a crawl the modem is not talking at.
constexpr std::array kRateCodes{
    RateCode{.Rate = 300, .Code = 0x43},    RateCode{.Rate = 600, .Code = 0x63},
    RateCode{.Rate = 1200, .Code = 0x83},   RateCode{.Rate = 2400, .Code = 0xA3},
    RateCode{.Rate = 4800, .Code = 0xC3},   RateCode{.Rate = 9600, .Code = 0xE3},
    RateCode{.Rate = 19200, .Code = 0x03},  RateCode{.Rate = 38400, .Code = 0x23},
    RateCode{.Rate = 57600, .Code = 0x23},  RateCode{.Rate = 76800, .Code = 0x23},
    RateCode{.Rate = 115200, .Code = 0x23},
};
constexpr std::uint8_t kOtherRateCode = 0x03;  // 19200

platform::Registers Call(std::uint8_t function, std::uint8_t port, std::uint8_t al = 0,
                         std::uint16_t bx = 0) {
  platform::Registers regs;
  regs.SetAh(function);
  regs.SetAl(al);
  regs.Bx = bx;
  regs.Dx = static_cast<std::uint8_t>(port - 1);  // the driver counts ports from 0
  if (auto* fossil = platform::CurrentEnv().fossil) {
    fossil->Interrupt14(regs);
  } else {
    regs.Ax = 0;  // nothing loaded: no signature, no data, no carrier
  }
  return regs;
}

platform::Registers Status() { return Call(platform::kFossilStatus, Door.Run.FossilPort); }

}  // namespace

std::uint8_t FossilRateCode(std::int32_t rate) {
  auto row = std::ranges::find_if(kRateCodes, [rate](const RateCode& r) { return r.Rate == rate; });
  return row == kRateCodes.end() ? kOtherRateCode : row->Code;
}

bool FossilOpen(std::uint8_t port) {
  Door.Run.FossilPort = port;
  Door.Run.FossilRoom = true;
  if (Door.Config.ExtendedFossil) {
    Call(platform::kFossilPurgeOutput, port);
    Call(platform::kFossilPurgeInput, port);
    return true;
  }
  Call(platform::kFossilDeinit, port);
  return Call(platform::kFossilInit, port).Ax == platform::kFossilSignature;
}

void FossilSetRate(std::int32_t rate) {
  if (Door.Config.ExtendedFossil) return;
  Call(platform::kFossilSetRate, Door.Run.FossilPort, FossilRateCode(rate));
}

// The transmit call waits inside the driver while its buffer is full, where
// nothing else of the door runs. When the last answer said the buffer is
// full, the door asks the status, and waits for room itself.
std::size_t FossilSendBlock(const std::uint8_t* data, std::size_t n, LineFull* full) {
  for (std::size_t i = 0; i < n; ++i) {
    if (!Door.Run.FossilRoom) {
      auto status = Status();
      if (!(status.Ah() & platform::kFossilOutputRoom) && (status.Al() & platform::kFossilCarrier)) {
        *full = LineFull{.Taken = Door.Run.FossilTaken, .ForCts = false};
        return i;
      }
    }
    auto answer = Call(platform::kFossilTransmit, Door.Run.FossilPort, data[i]);
    Door.Run.FossilRoom = answer.Ah() & platform::kFossilOutputRoom;
    ++Door.Run.FossilTaken;
  }
  return n;
}

std::uint8_t FossilReceive() {
  if (!(Status().Ah() & platform::kFossilDataReady)) return 0;
  return Call(platform::kFossilReceive, Door.Run.FossilPort).Al();
}

bool FossilCharWaiting() { return Status().Ah() & platform::kFossilDataReady; }

bool FossilCarrier() { return Status().Al() & platform::kFossilCarrier; }

// The driver sends on its own once the door stops feeding it; two status
// requests in a row are the door polling instead of writing.
void FossilFlush() {
  Status();
  Status();
}

void FossilDrain(bool gave_up) {
  if (gave_up) Call(platform::kFossilPurgeOutput, Door.Run.FossilPort);
  Call(platform::kFossilFlushOutput, Door.Run.FossilPort);
}

void FossilClose(std::uint8_t port) {
  if (Door.Config.ExtendedFossil) return;  // the BBS's driver stays set up for the BBS
  Call(platform::kFossilDeinit, port);
}

}  // namespace kit
