#include "kit/core/door_start.h"

#include "kit/core/door_info.h"
#include "kit/core/door_output.h"
#include "platform/env.h"
#include "platform/program.h"

namespace kit {

void GiveTimeSlice() { platform::TheMachine().Idle(platform::IdleCall::kDosIdle); }

void DoorStartLocal() {
  Door = DoorInfo{};
  Door.LocalMode = true;
  Door.MinutesAllowed = 120;
  auto now = platform::TheClock().Now();
  Door.StartHour = static_cast<std::uint16_t>(now.Hour);
  Door.StartMinute = static_cast<std::uint16_t>(now.Minute);
  Door.StartSecond = static_cast<std::uint16_t>(now.Second);
  auto& screen = platform::Screen();
  Door.SavedVideoMode = screen.VideoMode();
  screen.SetWindow(1, 24);
  screen.ClearWindow();
  platform::AddExitProc([] {
    auto& grid = platform::Screen();
    grid.SetWindow(1, 25);
    grid.SetCursorShape(6, 7);
  });
  AssignDoorText();
  DoorText.Open();
}

}  // namespace kit
