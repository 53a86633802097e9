// The fixture the framework's tests and the door's share: a fresh run on the
// in-memory machine for each test. A test adds only what shows its fault.
#pragma once

#include <gtest/gtest.h>

#include "kit/core/door_info.h"
#include "kit/core/serial.h"
#include "platform/env.h"
#include "platform/memory/memory_env.h"

namespace kit::testing {

class DoorTest : public ::testing::Test {
 protected:
  void SetUp() override { FreshRun(); }

  // The record at its defaults, the door's output above the status row.
  // Also the start of a second run within one test.
  virtual void FreshRun() {
    Door = DoorInfo{};
    platform::Screen().SetWindow(1, 24);
  }
  // The caller's line: COM1 of the memory machine, open.
  static void OpenCallerLine() {
    Door.Caller.ComPort = 1;
    SerialOpen(1);
  }

  platform::MemoryEnv env_;
  platform::ScopedEnv use_env_{env_};
};

}  // namespace kit::testing
