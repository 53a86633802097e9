#include "kit/core/send_wait.h"

#include <algorithm>

#include "kit/core/call_end.h"
#include "kit/core/door_info.h"
#include "kit/core/multitasker.h"
#include "kit/core/time_left.h"
#include "platform/env.h"

namespace kit {
namespace {

// A caller who has taken nothing for this long is gone, whatever the line says.
constexpr std::uint64_t kStallLimitMs = 120'000;
// How long an ending door offers output to a line that takes none: short
// enough that the door is gone within a second of the sysop's F10, the
// eject's time slices and the shut-down included.
constexpr std::uint64_t kEndingPatienceMs = 800;
// A caller out of time still gets this much (a line held up that long has
// more than a full buffer's hiccup).
constexpr std::uint64_t kShortestStallLimitMs = 1000;
// CTS rising wakes nothing: how often a wait for it looks.
constexpr unsigned kCtsLookMs = 50;

SendWaitState& S() { return Door.Run.Send; }

std::uint64_t Now() { return platform::TheClock().Millis(); }

// When a caller who has taken nothing since the last progress counts as
// gone: two minutes on, or once his time left has run out, when that is
// sooner and the door keeps the time. Once the call has begun the wait
// keeps the status line, whose time limit ends the call then (as time up,
// at the next update after F8, as in the key wait).
std::uint64_t LostAtMs(std::uint64_t now) {
  std::uint64_t at = S().ProgressAtMs + kStallLimitMs;
  if (Door.Config.StatusLineOn && !Door.Run.Call.Begun) {
    auto left_ms = static_cast<std::uint64_t>(std::max(SecondsLeft(), 0)) * 1000;
    at = std::min(at, std::max(now + left_ms, S().ProgressAtMs + kShortestStallLimitMs));
  }
  return at;
}

std::uint64_t GiveUpAtMs() { return std::max(S().ProgressAtMs, S().EndingAtMs) + kEndingPatienceMs; }

class PassScope {
 public:
  PassScope() { S().InPass = true; }
  ~PassScope() { S().InPass = false; }
  PassScope(const PassScope&) = delete;
  PassScope& operator=(const PassScope&) = delete;
};

}  // namespace

bool WaitForLineRoom(std::uint64_t progress, bool for_cts) {
  SendWaitState& s = S();
  std::uint64_t now = Now();
  if (!s.Waited || progress != s.Progress) {
    s.Waited = true;
    s.Progress = progress;
    s.ProgressAtMs = now;
    s.GaveUp = false;
  }
  if (s.Ending && (s.GaveUp || now >= GiveUpAtMs())) {
    s.GaveUp = true;
    return false;
  }
  // Nothing of the seat before the call has begun, and nothing twice over
  // when acting on a key had the door write (and wait) itself.
  if (!s.Ending && !s.InPass && Door.Run.Call.Begun && s.Seat) {
    PassScope pass;
    s.Seat();
    now = Now();
  }
  std::uint64_t until = LostAtMs(now);
  if (now >= until) {
    s.GaveUp = true;
    BeginEnding();
    CarrierDropped();
  }
  if (s.Ending) until = std::min(until, GiveUpAtMs());
  auto max_ms = static_cast<unsigned>(std::min<std::uint64_t>(for_cts ? kCtsLookMs : 1000, until - now));
  GiveTimeSliceForRoom(std::max(1u, max_ms));
  return true;
}

void SetSeatWhileLineFull(void (*seat)()) { S().Seat = seat; }

void BeginEnding() {
  if (S().Ending) return;
  S().Ending = true;
  S().EndingAtMs = Now();
}

bool SendGaveUp() { return S().GaveUp; }

}  // namespace kit
