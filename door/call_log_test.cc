// The log of whole calls through the door, on the in-memory platform: one
// line when a call begins, one when it ends and how, one for a start-up
// error; a log that cannot be written costs the call nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "door/menu.h"
#include "door/screen.h"
#include "kit/core/call_end.h"
#include "kit/core/door_info.h"
#include "platform/memory/memory_env.h"
#include "platform/program.h"

namespace door {
namespace {

// A remote caller, John Smith on COM1, with 45 minutes left.
constexpr std::string_view kDoorSys =
    "COM1:\r\n19200\r\n8\r\n1\r\n19200\r\nY\r\nY\r\nY\r\nY\r\njohn smith\r\nTown\r\n1\r\n2\r\n"
    "pw\r\n100\r\n12\r\n03/14/96\r\n2700\r\n45\r\nGR\r\n";
constexpr std::uint8_t kF10 = 0x44;
// Past the start-up's RIP query, which takes what the caller sends before.
constexpr std::uint64_t kAfterStart = 5000;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    // Without the date and time: the node on.
    lines.push_back(text.substr(at + 20, end - at - 20));
    at = end + 1;
  }
  return lines;
}

// A door directory with a log, a control file for DOOR.SYS and a caller
// who chose an alias on an earlier call.
void SetUpNode(platform::MemoryEnv& env) {
  kit::Door = kit::DoorInfo{};
  platform::TakeEndMessages();
  env.log_file = "vorbos.log";
  env.time.Set({2026, 12, 22}, {9, 5, 7, 0});
  env.disk.Put("VORBOS.CTL", "BBSTYPE DOORSYS\r\n");
  env.disk.Put("DOOR.SYS", std::string(kDoorSys));
  env.disk.Put("user.dat", "Night Owl,SMITH,JOHN\r\n");
}

struct EndCase {
  const char* Name;
  std::function<void(platform::MemoryEnv&)> Script;
  int Code;
  kit::CallEnd How;
  std::vector<std::string> Log;
};

TEST(CallLogTest, EachEndOfACall) {
  const std::string start = "node 2 call start: JOHN SMITH (alias Night Owl)";
  const std::string end = "node 2 call end: JOHN SMITH (alias Night Owl): ";
  const EndCase cases[] = {
      {"the caller quits",
       [](platform::MemoryEnv& env) { env.Line().Receive(" q", kAfterStart); },
       0, kit::CallEnd::kQuit, {start, end + "quit, 0 min used"}},
      {"the caller hangs up after three minutes",
       [](platform::MemoryEnv& env) {
         env.Line().Receive(" ", kAfterStart);
         env.Line().SetCarrier(false, 3 * 60 * 1000 + 500);
         env.profile.SetIdleStep(1000);
       },
       0, kit::CallEnd::kCarrierLost, {start, end + "carrier lost, 3 min used"}},
      {"the sysop ejects the caller",
       [](platform::MemoryEnv& env) {
         env.Line().Receive(" ", kAfterStart);
         env.keys.PressExtended(kF10, kAfterStart + 1000);
       },
       0, kit::CallEnd::kEjected, {start, end + "ejected by the sysop, 0 min used"}},
      {"the time runs out",
       [](platform::MemoryEnv& env) {
         env.disk.Put("VORBOS.CTL", "BBSTYPE DOORSYS\r\nMAXTIME 2\r\n");
         env.Line().Receive(" ", kAfterStart);
         env.profile.SetIdleStep(1000);
       },
       0, kit::CallEnd::kTimeUp, {start, end + "time up, 2 min used"}},
      {"the caller changes the alias, then hangs up",
       [](platform::MemoryEnv& env) {
         env.Line().Receive(" cRaven\r", kAfterStart);
         env.Line().SetCarrier(false, kAfterStart + 1000);
       },
       0, kit::CallEnd::kCarrierLost, {start, "node 2 call end: JOHN SMITH (alias Raven): carrier lost, 0 min used"}},
      {"a new caller leaves without choosing an alias",
       [](platform::MemoryEnv& env) {
         env.disk.Erase("user.dat");
         env.Line().SetCarrier(false, kAfterStart + 1000);
       },
       0, kit::CallEnd::kCarrierLost,
       {"node 2 call start: JOHN SMITH", "node 2 call end: JOHN SMITH: carrier lost, 0 min used"}},
      {"the alias file cannot be written",
       [](platform::MemoryEnv& env) {
         env.disk.Erase("user.dat");
         env.disk.MakeDirectory("user.dat");
       },
       platform::kAccessDenied, kit::CallEnd::kRunTimeError,
       {"node 2 call start: JOHN SMITH",
        "node 2 call end: JOHN SMITH: run-time error 5 (user.dat: file access denied), 0 min used"}},
      {"no drop file",
       [](platform::MemoryEnv& env) { env.disk.Erase("DOOR.SYS"); },
       0, kit::CallEnd::kStartupError,
       {"node 2 start-up error: Cannot load DOOR.SYS (looked in the door directory for DOOR.SYS in any letter "
        "case: file not found)"}},
      {"a control file that cannot be read",
       [](platform::MemoryEnv& env) { env.disk.FailFrom(2, platform::kDiskReadError); },
       platform::kDiskReadError, kit::CallEnd::kRunTimeError,
       {"node 2 start-up error: run-time error 100 (VORBOS.CTL: disk read error)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    platform::MemoryEnv env;
    platform::ScopedEnv use(env);
    SetUpNode(env);
    c.Script(env);
    kit::CallEnding seen;
    EXPECT_EQ(c.Code, platform::RunProgram(
                          [&] {
                            // Runs after the door's shut-down: what a watcher
                            // of the node is told.
                            platform::AddExitProc([&] { seen = kit::HowCallEnded(); });
                            DoorMain();
                          },
                          {"/N2"}));
    EXPECT_EQ(c.How, seen.How);
    EXPECT_EQ(c.Log, Lines(env.disk.Get("vorbos.log")));
  }
}

}  // namespace
}  // namespace door

namespace door {
namespace {

// The disk under the log is full: every write to it fails.
class FullLogDisk : public platform::ForwardingFiles {
 public:
  explicit FullLogDisk(platform::MemoryFiles& disk) : ForwardingFiles(disk) {}

 protected:
  int OpenOnce(std::string_view name, platform::OpenMode mode, platform::FileLock lock,
               std::unique_ptr<platform::File>* out) override {
    int status = inner_.Open(name, mode, lock, out);
    if (status == platform::kIoOk && name == "vorbos.log") *out = std::make_unique<Full>(std::move(*out));
    return status;
  }

 private:
  struct Full : platform::ForwardingFile {
    explicit Full(std::unique_ptr<platform::File> file) : ForwardingFile(std::move(file)) {}
    int Write(const void*, std::size_t) override { return platform::kDiskWriteError; }
  };
};

// A log that cannot be written (its directory gone, its disk full) stops
// nothing: the caller still leaves a message, the call ends as it would,
// and stderr says at the end which lines the log lost.
TEST(CallLogTest, ALogThatCannotBeWrittenCostsTheCallNothing) {
  struct Case {
    std::string LogFile;
    bool DiskFull;
    std::string_view Why;
  };
  for (const auto& c : {Case{"gone/vorbos.log", false, "path not found"}, Case{"vorbos.log", true, "disk write error"}}) {
    SCOPED_TRACE(c.Why);
    platform::MemoryEnv env;
    FullLogDisk full(env.disk);
    if (c.DiskFull) env.files = &full;
    platform::ScopedEnv use(env);
    SetUpNode(env);
    env.log_file = c.LogFile;
    // A message of one line, saved, then quit.
    env.Line().Receive(" ahello\x1by q", kAfterStart);
    EXPECT_EQ(0, platform::RunProgram(DoorMain, {"/N2"}));
    EXPECT_NE(std::string::npos, env.disk.Get("vorbos.dat").find("hello"));
    EXPECT_EQ("", env.disk.Get("vorbos.log"));
    auto messages = platform::TakeEndMessages();
    ASSERT_EQ(2u, messages.size());
    const std::string failed = "vorbos: the log " + c.LogFile + " could not be written (" + std::string(c.Why) + "): ";
    EXPECT_EQ(failed + "2026-12-22 09:05:08 node 2 call start: JOHN SMITH (alias Night Owl)", messages[0]);
    EXPECT_TRUE(messages[1].starts_with(failed)) << messages[1];
    EXPECT_TRUE(messages[1].ends_with("call end: JOHN SMITH (alias Night Owl): quit, 0 min used")) << messages[1];
  }
}

}  // namespace
}  // namespace door
