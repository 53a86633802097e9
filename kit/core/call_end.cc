#include "kit/core/call_end.h"

#include "platform/env.h"
#include "platform/program.h"
#include "platform/termination.h"

namespace kit {

void RecordCallEnd(CallEnd how) {
  CallEnding& ending = Door.Run.Call.Ending;
  if (ending.How == CallEnd::kRunning) ending = CallEnding{.How = how, .ErrorNumber = 0};
}

void CarrierDropped() {
  RecordCallEnd(CallEnd::kCarrierLost);
  auto& screen = platform::Screen();
  screen.WriteLine("");
  screen.WriteLine("Carrier Dropped, returning to BBS.");
  platform::EndProgram(0);
}

CallEnding HowCallEnded() {
  CallEnding end = Door.Run.Call.Ending;
  std::optional<int> code = platform::EndingCode();
  if (end.How != CallEnd::kRunning || !code) return end;
  if (*code != 0) return CallEnding{.How = CallEnd::kRunTimeError, .ErrorNumber = *code};
  // SIGHUP or SIGTERM: a local call ends at the next idle call, and like a
  // caller's line that reports no carrier it is a carrier loss.
  if (platform::TerminationRequested()) return CallEnding{.How = CallEnd::kCarrierLost, .ErrorNumber = 0};
  // The start-up's errors (the control file, the drop file, the line) end
  // the program before the call begins; the door program's own end after.
  return CallEnding{.How = Door.Run.Call.Begun ? CallEnd::kQuit : CallEnd::kStartupError, .ErrorNumber = 0};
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
