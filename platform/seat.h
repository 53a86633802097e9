// What the door tells the sysop's seat about the call: who is on, while it
// runs, and at the end how the call ended. Watchers, vorbos --nodes and the
// line on stderr at the end read it.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct CallInfo {
  int Node = 0;
  std::string Name;   // code page 437, as the status line shows it
  std::string Alias;  // empty until the caller has one
  int MinutesLeft = 0;
};

enum class EndReason : std::uint8_t {
  kUnknown = 0,
  kQuit = 1,
  kCarrierLost = 2,
  kTimeUp = 3,
  kEjected = 4,
  kRunTimeError = 5,
  kStartupError = 6,
};

struct CallEnd {
  EndReason Reason = EndReason::kUnknown;
  int ErrorNumber = 0;  // with kRunTimeError
  bool operator==(const CallEnd&) const = default;
};

// The words the sysop reads: "quit", "carrier lost", "time up", "ejected by
// the sysop", "run-time error 101".
std::string EndWords(const CallEnd& end);

}  // namespace platform
