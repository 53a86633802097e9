// The fixture of the door's tests: a visit on the in-memory machine, the
// framework's record and the bar's both fresh, of a caller on COM1 with no
// time limit in the key waits.
#pragma once

#include "door/bar_state.h"
#include "kit/core/door_info.h"
#include "kit/core/door_test_fixture.h"

namespace door::testing {

class VisitTest : public kit::testing::DoorTest {
 protected:
  void FreshRun() override {
    DoorTest::FreshRun();
    Bar = BarState{};
    kit::Door.Config.StatusLineOn = false;
    OpenCallerLine();
  }
};

}  // namespace door::testing
