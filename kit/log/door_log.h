// The door's log: one line for each call's start and end, each start-up
// error and each warning, appended to a file that the nodes of one door
// directory share. The sysop reads it with the usual tools, so it is UTF-8
// text with Linux line ends, one event to a line.
#pragma once

#include <string>
#include <string_view>

#include "platform/env.h"

namespace kit {

// When and where a line was written.
struct LogStamp {
  platform::Date Date;
  platform::TimeOfDay Time;
  int Node = 1;
};

// Who the call is with; an empty text is not known (yet).
struct LogCaller {
  std::string Name;
  std::string Alias;
};

// A text of the door (code page 437) as it goes into the log: UTF-8, with
// control characters in caret notation (a tab is "^I") so that no text can
// end a line early or hide part of it.
std::string LogText(std::string_view cp437);

// The lines, each ended by "\n":
//   2026-12-22 12:30:01 node 1 call start: JOHN SMITH (alias Johnny)
//   2026-12-22 12:42:10 node 1 call end: JOHN SMITH (alias Johnny): quit, 12 min used
//   2026-12-22 12:30:01 node 1 start-up error: Invalid parameter (VORBOS.CTL line 7: STATUS MAYBE)
//   2026-12-22 12:30:01 node 1 warning: VORBOS.CTL line 3: unknown keyword STAUTS, the line has no effect
std::string CallStartLine(const LogStamp& stamp, const LogCaller& caller);
std::string CallEndLine(const LogStamp& stamp, const LogCaller& caller, std::string_view how,
                        int minutes_used);
// `shown` is what the local screen showed, `detail` what it left out.
std::string StartupErrorLine(const LogStamp& stamp, const LogCaller& caller, std::string_view shown,
                             std::string_view detail);
std::string WarningLine(const LogStamp& stamp, std::string_view text);

// Appends `line` to `file` in one write, holding the file's exclusive lock,
// so that lines of nodes writing at once never mix; a write that stops
// short or fails is cut back to the file's old length before the lock goes,
// so no torn line is left. Returns kIoOk or the DOS error number; nothing
// here ends the program.
int AppendLogLine(platform::Files& files, std::string_view file, std::string_view line);

// Appends `line` to the log the sysop set up (the Env's log file), if any.
// A log that cannot be written never stops the door: the failure is told
// on stderr when the program ends, and the call goes on.
void WriteLog(std::string_view line);

// Now, on the node `node`.
LogStamp StampNow(int node);

}  // namespace kit
