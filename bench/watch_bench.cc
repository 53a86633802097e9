// What watching costs the door: the processor time of a door waiting at its
// menu for a remote caller, with nobody watching and with `vorbos --watch`
// attached in a pty of 80x24, in alternating rounds of the same run, side by
// side. Run on demand:
//
//   build/bench/watch_bench [path/to/vorbos] [seconds per round] [rounds]
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"

namespace {

using bench::Clock;
using bench::CpuSeconds;
using bench::ReadUntil;
using bench::Stop;
namespace fs = std::filesystem;
using Process = bench::Door;

// Reads and drops what `fd` sends for `seconds`, as a terminal would.
void Drain(int fd, double seconds) {
  auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    // The 100 ms cap lets a silent line still reach the deadline check, so the wait may run about
    // that much past `seconds`; main divides by the wall time it measured, not by the time it
    // asked for.
    if (poll(&p, 1, 100) <= 0) continue;
    char chunk[4096];
    if (read(fd, chunk, sizeof chunk) <= 0) return;
  }
}

// Forks the door on one end of a socket pair and returns the other end as the caller's line. The
// child enters `dir` before exec, while `runtime` must be the directory StartWatcher is given too.
Process StartDoor(const std::string& vorbos, const fs::path& dir, const fs::path& runtime) {
  bench::SetUpRemote(dir, dir / "node1");
  int pair[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
  Process door;
  door.pid = fork();
  if (door.pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    // DOOR_COM1 below names descriptor 3, so the socket has to sit at that number when the door is
    // executed.
    dup2(pair[1], 3);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    setenv("DOOR_COM1", "fd:3", 1);
    setenv("DOOR_LOCAL", "none", 1);
    setenv("DOOR_RUNTIME_DIR", runtime.c_str(), 1);
    std::string path = "/P" + (dir / "node1").string();
    execl(vorbos.c_str(), vorbos.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the parent's copy closed, a read on pair[0] can report end of file once the door is gone.
  close(pair[1]);
  door.line = pair[0];
  return door;
}

// The child gets the pty as its controlling terminal and standard streams; winsize takes rows
// before columns.
Process StartWatcher(const std::string& vorbos, const fs::path& dir, const fs::path& runtime) {
  Process watcher;
  winsize size{24, 80, 0, 0};
  watcher.pid = forkpty(&watcher.line, nullptr, nullptr, &size);
  if (watcher.pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("TERM", "xterm-256color", 1);
    setenv("DOOR_RUNTIME_DIR", runtime.c_str(), 1);
    execl(vorbos.c_str(), vorbos.c_str(), "--watch", "1", static_cast<char*>(nullptr));
    _exit(127);
  }
  return watcher;
}

// Takes a copy, so the sort leaves the caller's samples in order. An even count gives the upper
// middle value ({1, 2, 3, 4} gives 3), and no samples give 0.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string vorbos = fs::absolute(argc > 1 ? argv[1] : "build/door/vorbos").string();
  double seconds = argc > 2 ? std::atof(argv[2]) : 5;
  int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  signal(SIGPIPE, SIG_IGN);
  auto base = fs::temp_directory_path() / ("watch_bench." + std::to_string(getpid()));
  fs::path dir = base / "door", runtime = base / "run";
  fs::create_directories(runtime);

  Process door = StartDoor(vorbos, dir, runtime);
  // The door must be waiting at its menu before the first sample, or its startup work would count
  // as idle cost.
  bool ok = ReadUntil(door.line, "Press any key to begin", 10000);
  if (ok) {
    if (write(door.line, " ", 1) != 1) ok = false;
    ok = ok && ReadUntil(door.line, "Enter your selection", 10000);
  }
  if (!ok) {
    std::fprintf(stderr, "the door did not reach its menu\n");
    Stop(door);
    fs::remove_all(base);
    return 1;
  }
  std::vector<double> alone, watched, watcher_cost;
  for (int round = 0; round < rounds; ++round) {
    double before = CpuSeconds(door.pid);
    auto start = Clock::now();
    Drain(door.line, seconds);
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    // Share of one core in percent: 0.01 s of processor time over 5 s of wall time is 0.2.
    alone.push_back((CpuSeconds(door.pid) - before) / wall * 100);

    Process watcher = StartWatcher(vorbos, dir, runtime);
    if (!ReadUntil(watcher.line, "BENCH CALLER", 10000)) {
      std::fprintf(stderr, "the watcher did not show the door\n");
      Stop(watcher);
      // Rounds already measured are still reported.
      break;
    }
    // Sampled after the watcher has drawn the caller's name, which keeps the cost of starting and
    // attaching out of the figures.
    before = CpuSeconds(door.pid);
    double watcher_before = CpuSeconds(watcher.pid);
    start = Clock::now();
    // The watcher's pty is read as a terminal reads it; the caller's line too.
    auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
      pollfd p[2] = {{door.line, POLLIN, 0}, {watcher.line, POLLIN, 0}};
      if (poll(p, 2, 100) <= 0) continue;
      char chunk[4096];
      for (auto& q : p) {
        // poll skips a negative descriptor; a closed line left in the set would wake it at once
        // each time and spin until the deadline.
        if (q.revents && read(q.fd, chunk, sizeof chunk) <= 0) q.fd = -1;
      }
    }
    wall = std::chrono::duration<double>(Clock::now() - start).count();
    watched.push_back((CpuSeconds(door.pid) - before) / wall * 100);
    watcher_cost.push_back((CpuSeconds(watcher.pid) - watcher_before) / wall * 100);
    if (write(watcher.line, "\x1d", 1) != 1) {
      // Ctrl-] detaches; Stop below ends it either way.
    }
    // Waits up to 3 s for the detach, so that the next round's unwatched half does not begin with
    // this watcher attached.
    ReadUntil(watcher.line, "detached", 3000);
    Stop(watcher);
  }
  Stop(door);
  fs::remove_all(base);
  double a = Median(alone), w = Median(watched);
  std::printf("idle at the menu, remote, %d rounds of %.0f s (medians):\n", rounds, seconds);
  std::printf("  nobody watching:        %.4f%% of one core\n", a);
  // The ratio is watched over unwatched, so 0.02% against 0.01% prints 2.00x; an unwatched median
  // of 0 prints 0.00x instead of dividing by zero.
  std::printf("  one vorbos --watch:     %.4f%% of one core (%.2fx)\n", w, a > 0 ? w / a : 0.0);
  std::printf("  the watcher itself:     %.4f%% of one core\n", Median(watcher_cost));
  return 0;
}
