/*
 * Asks the machine which multitasker the door runs under, keeps the answer as a row number in
 * Door.Run.Multitasker, and turns later waits into that row's idle call. DetectMultitasker has to
 * run before the waits, which otherwise use whatever row Door.Run holds. DESQview also needs
 * CheckDesqview: until that has set DesqviewArmed, GiveTimeSlice returns at once and
 * GiveTimeSliceForRoom falls back to the DOS idle call.
 */
#include "kit/core/multitasker.h"

#include <array>

#include "kit/core/door_info.h"

namespace kit {
namespace {

struct MultitaskerRow {
  std::string_view Message;
  platform::IdleCall Idle;
};
// Indexed by Door.Run.Multitasker, so the rows must stay in the order of the constants
// DetectMultitasker stores.
constexpr std::array<MultitaskerRow, 7> kMultitaskers{{
    {"No Multiplexer Detected", platform::IdleCall::kDosIdle},
    {"DESQview Detected", platform::IdleCall::kDesqviewPause},
    {"Windows 3.xx Detected", platform::IdleCall::kMultiplexRelease},
    {"OS/2 Detected", platform::IdleCall::kMultiplexRelease},
    {"Win/NT Detected", platform::IdleCall::kMultiplexRelease},
    {"Dos 5.0 with Network Detected", platform::IdleCall::kMultiplexRelease},
    {"Dos 5.0+ Detected", platform::IdleCall::kDosIdle},
}};

// A number beyond the table falls back to row 0, the plain DOS idle.
const MultitaskerRow& CurrentMultitasker() {
  return kMultitaskers[Door.Run.Multitasker < kMultitaskers.size() ? Door.Run.Multitasker : 0];
}

}  // namespace

void DetectMultitasker() {
  auto answers = platform::TheMachine().Multitasker();
  Door.Run.Multitasker = kNoMultitasker;
  if (answers.Desqview) {
    Door.Run.Multitasker = kDesqview;
  } else if (answers.WindowsAnswer != 0x00 && answers.WindowsAnswer != 0x01 &&
             answers.WindowsAnswer != 0x80 && answers.WindowsAnswer != 0xFF) {
    Door.Run.Multitasker = kWindows3;
  } else if (answers.DosMajor == 10 || answers.DosMajor == 20) {
    Door.Run.Multitasker = kOs2;
  } else if (answers.DosMajor >= 5 && answers.DosMajor <= 9) {
    // Windows NT's DOS box gives 5.50 as its true version. This test must come before the next
    // one, which 5.50 would pass too.
    if (answers.TrueMajor == 5 && answers.TrueMinor == 50) {
      Door.Run.Multitasker = kWindowsNt;
    } else if (answers.TrueMajor >= 5) {
      Door.Run.Multitasker = kDos5Multiplex;
    }
  }
}

void CheckDesqview() { Door.Run.DesqviewArmed = platform::TheMachine().Multitasker().Desqview; }

void GiveTimeSlice(platform::IdleFor why) {
  if (Door.Run.Multitasker == kDesqview && !Door.Run.DesqviewArmed) return;
  platform::TheMachine().Idle(CurrentMultitasker().Idle, why);
}

void GiveTimeSliceForRoom(unsigned max_ms) {
  // Not yet armed, DESQview is not called; the wait must still sleep.
  platform::IdleCall how = CurrentMultitasker().Idle;
  if (Door.Run.Multitasker == kDesqview && !Door.Run.DesqviewArmed) how = platform::IdleCall::kDosIdle;
  platform::TheMachine().IdleForRoom(how, max_ms);
}

std::string_view MultitaskerName() { return CurrentMultitasker().Message; }

}  // namespace kit
