#include "kit/core/call_log.h"

#include <string>

#include "kit/core/call_end.h"
#include "kit/core/door_info.h"
#include "kit/core/status_line.h"
#include "kit/log/door_log.h"
#include "platform/env.h"
#include "platform/program.h"

namespace kit {
namespace {

LogCaller Caller() { return LogCaller{.Name = Door.CallerName, .Alias = Door.CallerAlias}; }

int MinutesUsed() {
  auto now = platform::TheClock().Now();
  Elapsed e = ElapsedTime(now.Hour, now.Minute, now.Second, Door.StartHour, Door.StartMinute,
                          Door.StartSecond);
  return e.Hours * 60 + e.Minutes;
}

}  // namespace

void LogCallStart() {
  Door.CallerName = Door.FirstName.str();
  if (!Door.LastName.empty()) Door.CallerName += (Door.CallerName.empty() ? "" : " ") + Door.LastName.str();
  if (Door.CallerAlias.empty() && Door.StoredAlias) Door.CallerAlias = Door.StoredAlias();
  WriteLog(CallStartLine(StampNow(Door.NodeNumber), Caller()));
  Door.CallStartLogged = true;
}

void LogCallEnd() {
  CallEnding end = HowCallEnded();
  if (end.How == CallEnd::kStartupError || end.How == CallEnd::kRunning) return;
  std::string how = CallEndText(end);
  if (end.How == CallEnd::kRunTimeError) {
    std::string file = platform::RunTimeErrorFile();
    how += " (" + (file.empty() ? "" : file + ": ") + std::string(platform::IoErrorText(end.ErrorNumber)) + ")";
    if (!Door.CallStartLogged) {
      std::string name = Door.FirstName.str();
      if (!Door.LastName.empty()) name += (name.empty() ? "" : " ") + Door.LastName.str();
      WriteLog(StartupErrorLine(StampNow(Door.NodeNumber), LogCaller{.Name = name, .Alias = ""}, how, ""));
      return;
    }
  }
  // Ended while the start-up still talked to the caller (carrier lost
  // during the RIP query): the call did begin.
  if (!Door.CallStartLogged) LogCallStart();
  WriteLog(CallEndLine(StampNow(Door.NodeNumber), Caller(), how, MinutesUsed()));
}

}  // namespace kit
