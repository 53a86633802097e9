#include "kit/core/call_end.h"

#include "platform/program.h"

namespace kit {

void RecordCallEnd(CallEnd how) {
  if (Door.Ending.How == CallEnd::kRunning) Door.Ending = CallEnding{.How = how, .ErrorNumber = 0};
}

CallEnding HowCallEnded() {
  CallEnding end = Door.Ending;
  std::optional<int> code = platform::EndingCode();
  if (end.How != CallEnd::kRunning || !code) return end;
  if (*code != 0) return CallEnding{.How = CallEnd::kRunTimeError, .ErrorNumber = *code};
  return CallEnding{.How = CallEnd::kQuit, .ErrorNumber = 0};
}

std::string CallEndText(const CallEnding& end) {
  switch (end.How) {
    case CallEnd::kRunning: return "";
    case CallEnd::kQuit: return "quit";
    case CallEnd::kCarrierLost: return "carrier lost";
    case CallEnd::kTimeUp: return "time up";
    case CallEnd::kEjected: return "ejected by the sysop";
    case CallEnd::kRunTimeError: return "run-time error " + std::to_string(end.ErrorNumber);
    case CallEnd::kStartupError: return "start-up error";
  }
  return "";
}

}  // namespace kit
