#include "kit/log/door_log.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/program.h"
#include "platform/replace.h"
#include "platform/safe_text.h"

namespace kit {
namespace {

// The text ends in a space so that the event can follow directly, as in "2026-12-22 09:05:07 node
// 3 ". snprintf would cut a text longer than 63 characters rather than overrun.
std::string Stamp(const LogStamp& stamp) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d node %d ", stamp.Date.Year,
                stamp.Date.Month, stamp.Date.Day, stamp.Time.Hour, stamp.Time.Minute,
                stamp.Time.Second, stamp.Node);
  return text;
}

std::string Caller(const LogCaller& caller) {
  std::string text = caller.Name.empty() ? "(name not known)" : LogText(caller.Name);
  if (!caller.Alias.empty()) text += " (alias " + LogText(caller.Alias) + ")";
  return text;
}

}  // namespace

std::string LogText(std::string_view cp437) {
  return platform::SafeText(cp437, platform::TextCode::kCp437);
}

std::string CallStartLine(const LogStamp& stamp, const LogCaller& caller) {
  return Stamp(stamp) + "call start: " + Caller(caller) + "\n";
}

std::string CallEndLine(const LogStamp& stamp, const LogCaller& caller, std::string_view how,
                        int minutes_used) {
  return Stamp(stamp) + "call end: " + Caller(caller) + ": " + LogText(how) + ", " +
         std::to_string(minutes_used) + " min used\n";
}

std::string StartupErrorLine(const LogStamp& stamp, const LogCaller& caller, std::string_view shown,
                             std::string_view detail) {
  std::string line = Stamp(stamp) + "start-up error: " + LogText(shown);
  if (!detail.empty()) line += " (" + LogText(detail) + ")";
  if (!caller.Name.empty()) line += ", caller " + Caller(caller);
  return line + "\n";
}

std::string WarningLine(const LogStamp& stamp, std::string_view text) {
  return Stamp(stamp) + "warning: " + LogText(text) + "\n";
}

int AppendLogLine(platform::Files& files, std::string_view file, std::string_view line) {
  std::unique_ptr<platform::File> log;
  int status = files.Open(file, platform::OpenMode::kAppend, platform::FileLock::kExclusive, &log);
  if (status != platform::kIoOk) return status;
  // A write that stops short (a full disk) is cut back under the lock, so
  // the next node's line does not begin in the middle of this one.
  return platform::AppendWhole(*log, line);
}

}  // namespace kit

namespace kit {

namespace {

void AppendToLog(const std::string& file, std::string_view line) {
  int status = AppendLogLine(platform::TheFiles(), file, line);
  if (status != platform::kIoOk) {
    platform::AddEndMessage("vorbos: the log " + file + " could not be written (" +
                            std::string(platform::IoErrorText(status)) + "): " +
                            std::string(line.substr(0, line.find('\n'))));
  }
}

}  // namespace

void WriteLog(std::string_view line) {
  const std::string& file = platform::CurrentEnv().log_file;
  if (file.empty()) return;
  // A line met while the log itself is being written (a warning the log's
  // own open gave, under its lock) waits for that write: taking the lock a
  // second time would wait for ever on ourselves.
  static bool writing = false;
  static std::vector<std::string> held;
  if (writing) {
    held.emplace_back(line);
    return;
  }
  writing = true;
  AppendToLog(file, line);
  while (!held.empty()) {
    const std::string next = std::move(held.front());
    held.erase(held.begin());
    AppendToLog(file, next);
  }
  writing = false;
}

LogStamp StampNow(int node) {
  auto& clock = platform::TheClock();
  return LogStamp{.Date = clock.Today(), .Time = clock.Now(), .Node = node};
}

}  // namespace kit
