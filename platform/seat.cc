/*
 * Maps a call's end reason to fixed words; ErrorNumber is read for a run-time error alone.
 */
#include "platform/seat.h"

namespace platform {

std::string EndWords(const CallEnd& end) {
  switch (end.Reason) {
    case EndReason::kQuit:
      return "quit";
    case EndReason::kCarrierLost:
      return "carrier lost";
    case EndReason::kTimeUp:
      return "time up";
    case EndReason::kEjected:
      return "ejected by the sysop";
    case EndReason::kRunTimeError:
      return "run-time error " + std::to_string(end.ErrorNumber);
    case EndReason::kStartupError:
      return "start-up error";
    case EndReason::kUnknown:
      break;
  }
  // kUnknown lands here, as does a value no case matches, such as 9.
  return "ended";
}

}  // namespace platform
