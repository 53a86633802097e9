// The status line's and the sysop keys' test fixture: a caller of 30
// minutes on the in-memory machine, the door started at noon.
#pragma once

#include <cstdint>
#include <string>

#include "kit/core/door_info.h"
#include "kit/core/door_input.h"
#include "kit/core/door_test_fixture.h"
#include "kit/core/serial.h"
#include "platform/memory/memory_env.h"
#include "platform/program.h"

namespace kit::status_test {

inline constexpr std::uint8_t kEsc = 27;

class StatusLineTest : public testing::DoorTest {
 protected:
  void FreshRun() override {
    DoorTest::FreshRun();
    Door.Caller.FirstName = "JOHN";
    Door.Caller.LastName = "SMITH";
    Door.Caller.MinutesAllowed = 30;
    env_.time.Set({1996, 3, 14}, {12, 0, 0, 0});
    Door.Run.StartHour = 12;
    OpenCallerLine();
  }
  // What reached the caller: output leaves in bursts, so flush first.
  std::string& Sent() {
    SerialFlush();
    return env_.Line().Sent();
  }
  std::string StatusRow() { return platform::Screen().RowText(25); }
  std::string Countdown() { return StatusRow().substr(73, 7); }
  int RunGetKey() {
    return platform::RunProgram([this] { last_key_ = GetKey(); }, {});
  }

  std::uint8_t last_key_ = 0;
};

}  // namespace kit::status_test
