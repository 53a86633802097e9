#include "kit/config/startup_error.h"

#include <string>

#include "kit/log/door_log.h"
#include "platform/env.h"
#include "platform/program.h"

namespace kit {
namespace {

// The caller, once a drop file has named one.
LogCaller CallerSoFar(const DoorSettings& door) {
  std::string name = door.Caller.FirstName.str();
  if (!door.Caller.LastName.empty()) name += (name.empty() ? "" : " ") + door.Caller.LastName.str();
  return LogCaller{.Name = name, .Alias = ""};
}

}  // namespace

void ShowStartupError(const DoorSettings& door, std::string_view message, std::string_view detail) {
  auto& screen = platform::Screen();
  std::string line = "ERROR: " + std::string(message);
  // A terminal draws what changed, then rings: the first two bells go out
  // on a frame of their own, before the line is drawn.
  screen.Write("\a\a");
  platform::TheConsole().Present();
  screen.WriteLine(line);
  screen.Write("\a\a");
  platform::TheConsole().Present();
  WriteLog(StartupErrorLine(StampNow(door.Caller.NodeNumber), CallerSoFar(door), message, detail));
  // The terminal is given back when the program ends, and with it this
  // screen; the line on stderr stays. In the log's form: a drop file's text
  // must not reach the sysop's terminal as control sequences.
  if (!detail.empty()) line += " (" + std::string(detail) + ")";
  platform::AddEndMessage("vorbos: " + LogText(line));
  platform::TheClock().Delay(2000);
}

void WarnSysop(const DoorSettings& door, std::string_view text) {
  WriteLog(WarningLine(StampNow(door.Caller.NodeNumber), text));
  platform::AddEndMessage("vorbos: warning: " + LogText(text));
}

}  // namespace kit
