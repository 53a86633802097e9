// Measures many doors idle at their menus, as on a board with many nodes:
// 256 remote doors (of each build named) wait at the main menu together, and
// their processor time over a minute is summed from the scheduler's own
// per-process count (/proc/PID/schedstat). The reference, in the same run:
// as many processes that each wake once a second and check only the clock
// and their line, which is all an idle door has to do.
#include <sys/resource.h>
#include <time.h>

#include "bench/bench_util.h"

namespace {

using namespace bench;

constexpr std::string_view kUsage =
    "usage: idle_bench [--vorbos PATH]... [--doors N] [--seconds S]\n"
    "  --vorbos PATH  the door program or a build directory (repeat to compare builds)\n"
    "  --doors N      doors of each build (256)\n"
    "  --seconds S    how long they are measured (60; 10 for a quick look)\n";

// The reference: wakes at every whole second, reads the clock and polls
// its line, as an idle door's countdown needs.
[[noreturn]] void WakeEverySecond(int line) {
  for (;;) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    pollfd p{line, POLLIN, 0};
    const int wait = 1000 - static_cast<int>(now.tv_nsec / 1'000'000) + 2;
    if (poll(&p, 1, wait) > 0) {
      char byte;
      if (read(line, &byte, 1) <= 0) _exit(0);
    }
  }
}

Door StartReference() {
  int pair[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
  Door process;
  process.pid = fork();
  if (process.pid == 0) {
    close(pair[0]);
    WakeEverySecond(pair[1]);
  }
  close(pair[1]);
  process.line = pair[0];
  return process;
}

double SumCpu(const std::vector<Door>& group) {
  double sum = 0;
  for (const auto& process : group) sum += CpuSeconds(process.pid);
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv, kUsage);
  const int doors = static_cast<int>(std::max(1L, options.Number("doors", 256)));
  const int seconds = static_cast<int>(std::max(1L, options.Number("seconds", 60)));
  signal(SIGPIPE, SIG_IGN);
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  const fs::path dir = TempDir("idle_bench");
  std::vector<std::vector<Door>> groups(options.Builds.size());
  bool ok = true;
  // All started at once: each spends a few seconds on its start-up waits.
  for (std::size_t b = 0; b < options.Builds.size(); ++b) {
    for (int i = 0; i < doors; ++i) {
      const fs::path node = dir / ("node" + std::to_string(b) + "_" + std::to_string(i));
      SetUpRemote(dir, node);
      groups[b].push_back(StartRemote(options.Builds[b], dir, node));
    }
  }
  for (auto& group : groups) {
    for (auto& door : group) {
      ok = ok && ReadUntil(door.line, "Press any key to begin", 60000);
      if (ok) Send(door.line, " ");
    }
  }
  for (auto& group : groups) {
    for (auto& door : group) ok = ok && ReadUntil(door.line, "Enter your selection", 20000);
  }
  std::vector<Door> reference;
  for (int i = 0; i < doors; ++i) reference.push_back(StartReference());
  if (!ok) {
    std::fprintf(stderr, "a door did not reach its menu\n");
    for (auto& group : groups) {
      for (auto& door : group) {
        int status = 0;
        if (waitpid(door.pid, &status, WNOHANG) == door.pid) std::fprintf(stderr, "door %d ended: %d\n", door.pid, status);
      }
    }
  } else {
    sleep(2);  // every door past its first drawing
    std::vector<double> before;
    for (const auto& group : groups) before.push_back(SumCpu(group));
    const double reference_before = SumCpu(reference);
    const auto start = Clock::now();
    sleep(static_cast<unsigned>(seconds));
    const double wall = MsSince(start) / 1000;
    const double reference_cpu = SumCpu(reference) - reference_before;
    std::printf("%d processes of each kind idle together for %.1f s; %% of one core, all of them together\n",
                doors, wall);
    std::printf("%-34s %10s %12s\n", "", "% of core", "us each a s");
    const double wakes = doors * wall;  // once a second each
    std::printf("%-34s %10.3f %12.1f\n", "reference: a wake-up a second", reference_cpu / wall * 100,
                reference_cpu / wakes * 1e6);
    for (std::size_t b = 0; b < groups.size(); ++b) {
      const double cpu = SumCpu(groups[b]) - before[b];
      std::printf("%-34s %10.3f %12.1f\n", BuildLabel(options.Builds[b]).c_str(), cpu / wall * 100,
                  cpu / wakes * 1e6);
    }
    std::printf("goal: %d doors at most 1%% of a core together\n", doors);
  }
  for (auto& group : groups) {
    for (auto& door : group) kill(door.pid, SIGTERM);
  }
  for (auto& process : reference) kill(process.pid, SIGTERM);
  for (auto& group : groups) {
    for (auto& door : group) Stop(door);
  }
  for (auto& process : reference) Stop(process);
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
