/*
 * Writes the log's start and end lines for a call. LogCallStart copies the name into
 * Door.Run.Call, so later changes to the drop-file fields leave the end line's name alone. Its
 * Begun flag tells LogCallEnd whether a start line must be written first.
 */
#include "kit/core/call_log.h"

#include <string>

#include "kit/core/call_end.h"
#include "kit/core/door_info.h"
#include "kit/core/time_left.h"
#include "kit/log/door_log.h"
#include "platform/env.h"
#include "platform/program.h"

namespace kit {
namespace {

std::string DropFileName() {
  std::string name = Door.Caller.FirstName.str();
  // The space goes in only after a first name, so a last name alone gets no leading blank.
  if (!Door.Caller.LastName.empty()) name += (name.empty() ? "" : " ") + Door.Caller.LastName.str();
  return name;
}

LogCaller Caller() { return LogCaller{.Name = Door.Run.Call.CallerName, .Alias = Door.Run.Call.CallerAlias}; }

LogStamp Now() { return StampNow(Door.Caller.NodeNumber); }

int MinutesUsed() {
  Elapsed e = ElapsedSinceStart();
  // Hours 1 and Minutes 5 give 65.
  return e.Hours * 60 + e.Minutes;
}

}  // namespace

void LogCallStart() {
  CallState& call = Door.Run.Call;
  call.CallerName = DropFileName();
  // An alias already settled wins; with no StoredAlias function it stays empty.
  if (call.CallerAlias.empty() && call.StoredAlias) call.CallerAlias = call.StoredAlias();
  WriteLog(CallStartLine(Now(), Caller()));
  call.Begun = true;
}

void LogCallEnd() {
  CallEnding end = HowCallEnded();
  if (end.How == CallEnd::kStartupError || end.How == CallEnd::kRunning) return;
  std::string how = CallEndText(end);
  if (end.How == CallEnd::kRunTimeError) {
    const std::string& file = platform::RunTimeErrorFile();
    how += " (" + (file.empty() ? "" : file + ": ") + std::string(platform::IoErrorText(end.ErrorNumber)) + ")";
    if (!Door.Run.Call.Begun) {
      // LogCallStart has not completed, so the name is built directly from the drop-file fields.
      WriteLog(StartupErrorLine(Now(), LogCaller{.Name = DropFileName(), .Alias = ""}, how, ""));
      return;
    }
  }
  // Ended while the start-up already talked to the caller (carrier lost
  // during the RIP query): the call did begin.
  if (!Door.Run.Call.Begun) LogCallStart();
  WriteLog(CallEndLine(Now(), Caller(), how, MinutesUsed()));
}

}  // namespace kit
