// Our FOSSIL driver: the resident serial driver a BBS loads for its doors,
// played here over the platform's serial lines. It answers the interrupt 14h
// functions the door uses (00h-05h, 08h-0Ah) the way the FOSSIL interface
// defines them and leaves the registers alone for any other.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/env.h"

namespace platform {

enum FossilFunction : std::uint8_t {
  kFossilSetRate = 0x00,
  kFossilTransmit = 0x01,
  kFossilReceive = 0x02,
  kFossilStatus = 0x03,
  kFossilInit = 0x04,
  kFossilDeinit = 0x05,
  kFossilFlushOutput = 0x08,
  kFossilPurgeOutput = 0x09,
  kFossilPurgeInput = 0x0A,
};

// What function 04h answers in AX when the driver is there.
constexpr std::uint16_t kFossilSignature = 0x1954;

// Status bits of function 03h.
constexpr std::uint8_t kFossilDataReady = 0x01;    // AH: a received byte waits
constexpr std::uint8_t kFossilOutputRoom = 0x20;   // AH: the output buffer has room
constexpr std::uint8_t kFossilOutputEmpty = 0x40;  // AH: the output buffer is empty
constexpr std::uint8_t kFossilTimeout = 0x80;      // AH: a wait gave up
constexpr std::uint8_t kFossilAlwaysSet = 0x08;    // AL: always set
constexpr std::uint8_t kFossilCarrier = 0x80;      // AL: carrier detect

// The rate that function 00h's code selects (bits 7-5 of AL).
std::int32_t FossilCodeRate(std::uint8_t code);

class FossilStandIn : public Fossil {
 public:
  static constexpr std::size_t kBufferSize = 2048;

  explicit FossilStandIn(SerialPorts& ports) : ports_(ports) {}
  void Interrupt14(Registers& regs) override;

  // For tests: the functions called so far, in order.
  const std::vector<std::uint8_t>& Calls() const { return calls_; }
  bool Initialised(int fossil_port) const;

 private:
  struct PortState {
    bool Initialised = false;
    bool Polling = false;  // the last call was a status request
    std::array<std::uint8_t, kBufferSize> Out{};
    std::size_t OutStart = 0, OutEnd = 0;
    std::array<std::uint8_t, kBufferSize> In{};
    std::size_t InStart = 0, InCount = 0;
  };

  static std::size_t Queued(const PortState& port) { return port.OutEnd - port.OutStart; }
  void TakeInput(SerialLine& line, PortState& port);
  void SendOutput(SerialLine& line, PortState& port);
  std::uint16_t Status(SerialLine& line, PortState& port);
  void Wait();
  // Until the line takes more, a key comes or `max_ms` pass.
  void WaitForRoom(unsigned max_ms);

  SerialPorts& ports_;
  std::array<PortState, 4> state_;
  std::vector<std::uint8_t> calls_;
};

}  // namespace platform
