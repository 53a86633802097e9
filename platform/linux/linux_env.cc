#include "platform/linux/linux_env.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fossil.h"
#include "platform/linux/input_wait.h"
#include "platform/linux/linux_clock.h"
#include "platform/linux/linux_files.h"
#include "platform/linux/linux_port_map.h"
#include "platform/linux/linux_settings.h"
#include "platform/linux/linux_signals.h"
#include "platform/linux/linux_terminal.h"
#include "platform/program.h"
#include "platform/termination.h"

namespace platform {
namespace {

// The exit code when the program failed in a way nothing else handles.
constexpr int kInternalErrorCode = 255;

class NoPorts : public SerialPorts {
 public:
  SerialLine* Port(int) override { return nullptr; }
};

// For the exit hook: the console of the program running now.
LinuxConsole* running_console = nullptr;
bool exit_hook = false;

class LinuxMachine : public Machine {
 public:
  LinuxMachine(LinuxConsole& console, Clock& clock, InputWait& inputs)
      : console_(console), clock_(clock), inputs_(inputs) {}

  // A DOS of today: "DOS 5 or later", no multitasker to name.
  MultitaskerProfile Multitasker() override {
    return {.Desqview = false,
            .WindowsAnswer = 0,
            .DosMajor = 7,
            .DosMinor = 0,
            .TrueMajor = 7,
            .TrueMinor = 0};
  }

  // A VGA with a colour display: 80x25 colour text, 16 scan lines a character.
  VideoBiosProfile VideoBios() override {
    return {.EgaBios = true, .ColorDisplay = true, .EquipmentVideo = 2, .FontHeight = 16};
  }

  void Idle(IdleCall, IdleFor why) override {
    if (TerminationRequested()) {
      // With a caller, the line reports the carrier lost on the key wait's
      // next pass and the door ends that way; still here at the next idle
      // call, the call is local and ends now.
      if (termination_seen_) EndProgram(0);
      termination_seen_ = true;
      return;
    }
    if (why == IdleFor::kTimeSlice) {
      // A yield, not a sleep: the door goes on at once when nothing else
      // wants the processor (see TimeSliceWaitMs).
      console_.OnIdle();
      int wait = TimeSliceWaitMs(clock_.Millis(), last_slice_ms_);
      inputs_.WaitForInput(wait);
      if (wait == 0) sched_yield();
      last_slice_ms_ = clock_.Millis();
      return;
    }
    // The key wait gives up ten slices between two refreshes of the status
    // line. One of them sleeps until the next whole second, when the
    // countdown moves; the others return at once unless something was
    // drawn meanwhile. A door waiting for a key so wakes once a second,
    // or, with nobody to see the countdown, when the door has something
    // to do (the minutes left change, the time runs out) or input comes.
    auto generation = console_.Grid().Generation();
    if (generation == slept_generation_ && ++calls_since_sleep_ < kSlicesPerRefresh) return;
    calls_since_sleep_ = 0;
    slept_generation_ = generation;
    console_.OnIdle();
    int wait = console_.Seen() ? MillisToNextSecond() : MillisToDue();
    if (int due = console_.DueInMs(); due >= 0) wait = std::min(wait, due);
    // Output the caller's line would not all take wakes the wait too when
    // it has room: it would otherwise wait for the next second.
    inputs_.WaitForInput(wait, true);
  }

  void NextDueInSeconds(unsigned seconds) override { due_second_ = RealtimeNow().tv_sec + seconds; }

  // Flags are raised only by the poll; a termination request comes by a
  // signal and is looked at on the next pass.
  std::uint64_t InputGeneration() override {
    if (TerminationRequested()) return ++termination_generation_;
    return inputs_.InputPollCount();
  }

  // The door waits to send: no slices skipped and no fixed tick. The line
  // that would not take more wakes the wait when it has room.
  void IdleForRoom(IdleCall, unsigned max_ms) override {
    if (TerminationRequested()) {
      if (termination_seen_) EndProgram(0);
      termination_seen_ = true;
      return;
    }
    int wait = std::min(static_cast<int>(std::min(max_ms, 60'000u)), MillisToNextSecond());
    console_.OnIdle();
    if (int due = console_.DueInMs(); due >= 0) wait = std::min(wait, due);
    inputs_.WaitForInput(wait, true);
  }

 private:
  static constexpr int kSlicesPerRefresh = 10;
  // Above any poll count: a termination request never looks like "no change".
  std::uint64_t termination_generation_ = std::uint64_t{1} << 63;

  static timespec RealtimeNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
  }
  // Just past the next whole second of the wall clock, which the status
  // line counts in.
  static int MillisToNextSecond() { return 1000 - static_cast<int>(RealtimeNow().tv_nsec / 1'000'000) + 2; }
  // Just past the whole second the key wait said its next work is due at
  // (the next one at the soonest, a minute at the most).
  int MillisToDue() const {
    const timespec now = RealtimeNow();
    const auto ahead = std::clamp<std::int64_t>(due_second_ - now.tv_sec, 1, 60);
    return static_cast<int>(ahead - 1) * 1000 + 1000 - static_cast<int>(now.tv_nsec / 1'000'000) + 2;
  }

  LinuxConsole& console_;
  Clock& clock_;
  InputWait& inputs_;
  std::uint64_t last_slice_ms_ = 0;
  std::uint64_t slept_generation_ = ~0ULL;
  int calls_since_sleep_ = 0;
  bool termination_seen_ = false;
  std::int64_t due_second_ = 0;  // of the wall clock
};

void RestoreAtExit() {
  if (running_console) running_console->Restore();
}

std::string ProgramName(int argc, char** argv) {
  if (argc < 1 || !argv[0]) return "vorbos";
  std::string_view path(argv[0]);
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Who has stdin and stdout is decided here, once: the sysop's terminal,
// unless the settings put the caller there; a line the BBS hands over on
// stdio later takes them from the console before it starts.
int Run(const std::function<void()>& body, int argc, char** argv, bool com_ports) {
  const LinuxSettings settings = ReadLinuxSettings();
  InstallSignalHandlers();
  if (!exit_hook) exit_hook = std::atexit(RestoreAtExit) == 0;

  // The poll set of every part that waits or is waited for: it outlives them.
  InputWait inputs;
  LinuxFiles files;
  SystemClock clock;
  SystemRandom random;
  TerminalFacts facts{.DoorLocal = settings.DoorLocal,
                      .StdinTty = isatty(STDIN_FILENO) == 1,
                      .StdoutTty = isatty(STDOUT_FILENO) == 1,
                      .CallerOnStdio = settings.CallerOnStdio()};
  LinuxConsole console(clock, inputs, ChooseLocalTerminal(facts), settings.Term, settings.RuntimeDir);
  LinuxMachine machine(console, clock, inputs);
  clock.SetBeforeDelay([&console] { console.Present(); });
  NoPorts no_ports;
  std::unique_ptr<LinuxPortMap> ports;
  std::unique_ptr<FossilStandIn> fossil;
  if (com_ports) {
    ports = std::make_unique<LinuxPortMap>(inputs, settings.ComLines, settings.HandedLinesUtf8,
                                           [&console] { console.ReleaseStdio(); });
    fossil = std::make_unique<FossilStandIn>(*ports);
  }
  Env env{&files,   &clock,       &random, &console, ports ? static_cast<SerialPorts*>(ports.get()) : &no_ports,
          &machine, fossil.get(), com_ports ? settings.LogFile : std::string()};  // the door's log only
  running_console = &console;

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::string failure;
  int code = 0;
  try {
    ScopedEnv use(env);
    // Anything else thrown ends the program the orderly way, so that the
    // exit chain still lets the caller's line go.
    code = RunProgram(
        [&] {
          try {
            body();
          } catch (const ProgramEnd&) {
            throw;
          } catch (const std::exception& e) {
            failure = e.what();
            EndProgram(kInternalErrorCode);
          } catch (...) {
            failure = "unknown exception";
            EndProgram(kInternalErrorCode);
          }
        },
        std::move(args));
  } catch (const std::exception& e) {
    failure = e.what();
    code = kInternalErrorCode;
  }

  // The last frame to the terminal and to the watchers, who hear how the
  // call ended, before the terminal is given back.
  console.Finish(code);
  console.Restore();
  running_console = nullptr;
  std::string name = ProgramName(argc, argv);
  std::string warnings = console.TakeWarnings();
  std::size_t start = 0;
  while (start < warnings.size()) {
    auto end = warnings.find('\n', start);
    std::fprintf(stderr, "%s: %s\n", name.c_str(), warnings.substr(start, end - start).c_str());
    start = end + 1;
  }
  for (const auto& line : TakeEndOutput()) std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  for (const auto& line : TakeEndMessages()) std::fprintf(stderr, "%s\n", line.c_str());
  // The terminal's alternate screen took the last frame away: one line says
  // how the call ended.
  if (std::string end = console.EndLine(); !end.empty())
    std::fprintf(stderr, "%s: %s\n", name.c_str(), end.c_str());
  if (!failure.empty())
    std::fprintf(stderr, "%s: internal error: %s\n", name.c_str(), failure.c_str());
  return code;
}

}  // namespace

int TimeSliceWaitMs(std::uint64_t now_ms, std::uint64_t last_ms) {
  return last_ms != 0 && now_ms - last_ms <= 2 ? kBackToBackSliceMs : 0;
}

int RunOnLinux(const std::function<void()>& body, int argc, char** argv) {
  return Run(body, argc, argv, false);
}

int RunDoorOnLinux(const std::function<void()>& body, int argc, char** argv) {
  return Run(body, argc, argv, true);
}

}  // namespace platform
