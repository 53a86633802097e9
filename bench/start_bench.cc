// Measures how soon the door shows a caller something, beside a reference
// build of the door run in the same way, turn about, in the same run:
//
// - the RIP query on the caller's line, from the start of the process (the
//   port opens a few milliseconds after it);
// - a remote call from the start of the process to the title on the line,
//   with a terminal that answers nothing (the whole RIP wait is in it) and
//   with one that answers a cursor position request as terminals do;
// - a local call from the Enter that answers the name prompt to the title
//   on the sysop's terminal;
// - the processor time of a door idle at its menu, remote and local (once
//   for each build: it takes a while).
//
// Run on demand:
//
//   build/bench/start_bench REFERENCE [VORBOS] [RUNS] [IDLE_SECONDS]
//
// REFERENCE is the vorbos binary to compare with (a build of an earlier
// commit); VORBOS defaults to the one built beside this bench, RUNS to 5,
// IDLE_SECONDS to 10. Medians are printed, and the ratio new / reference.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_util.h"

namespace {

using bench::Clock;
using bench::CpuSeconds;
using bench::MsSince;
using bench::WriteFile;
namespace fs = std::filesystem;

constexpr std::string_view kRipQuery = "\x1b[!";
constexpr std::string_view kCursorQuery = "\x1b[6n";
constexpr std::string_view kCursorReport = "\x1b[24;80R";
constexpr std::string_view kTitle = "a conversation door";

struct Door {
  pid_t pid = -1;
  int fd = -1;  // the caller's end of the line, or the sysop's pty
  Clock::time_point started;
  std::string seen;          // what came so far
  std::size_t searched = 0;  // where the next search begins
  // A terminal that answers: each cursor position request is answered as
  // soon as it is read, as a terminal answers it.
  bool answers = false;
  std::size_t answered = 0;  // where the next request is looked for
};

// Reads the door's output until `want` comes after what was found before,
// or the time runs out.
bool ReadUntil(Door& door, std::string_view want, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (auto at = door.seen.find(want, door.searched); at != std::string::npos) {
      door.searched = at + want.size();
      return true;
    }
    if (Clock::now() >= deadline) return false;
    pollfd p{door.fd, POLLIN, 0};
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (poll(&p, 1, std::max(left, 1)) <= 0) continue;
    char chunk[4096];
    ssize_t n = read(door.fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    door.seen.append(chunk, static_cast<std::size_t>(n));
    while (door.answers) {
      auto at = door.seen.find(kCursorQuery, door.answered);
      if (at == std::string::npos) break;
      door.answered = at + kCursorQuery.size();
      (void)!write(door.fd, kCursorReport.data(), kCursorReport.size());
    }
  }
}

void Stop(Door& door) {
  if (door.pid > 0) {
    kill(door.pid, SIGKILL);
    waitpid(door.pid, nullptr, 0);
  }
  if (door.fd >= 0) close(door.fd);
}

// A remote call as a BBS starts it: DOOR.SYS, the caller on a socket pair
// handed over as DOOR_COM1=fd:3, no sysop's terminal.
Door StartRemote(const std::string& vorbos, const fs::path& dir) {
  fs::create_directories(dir / "node1");
  // Written afresh each run: a door of an earlier run may have changed them.
  WriteFile(dir / "VORBOS.CTL", "BBSTYPE DOORSYS\r\n");
  WriteFile(dir / "user.dat", "Bench,CALLER,BENCH\r\n");
  bench::SetUpRemote(dir, dir / "node1");
  Door door;
  door.started = Clock::now();
  bench::Door started = bench::StartRemote(vorbos, dir, dir / "node1");
  door.pid = started.pid;
  door.fd = started.line;
  return door;
}

// A local call: the sysop at a terminal of type xterm (a pty here).
Door StartLocal(const std::string& vorbos, const fs::path& dir) {
  fs::create_directories(dir);
  WriteFile(dir / "VORBOS.CTL", "BBSTYPE LOCAL\r\n");
  WriteFile(dir / "user.dat", "Sysop,MERIDO,TOVAK\r\n");
  Door door;
  winsize size{25, 80, 0, 0};
  door.started = Clock::now();
  door.pid = forkpty(&door.fd, nullptr, nullptr, &size);
  if (door.pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("TERM", "xterm-256color", 1);
    for (const char* name : {"DOOR_LOCAL", "DOOR_COM1", "DOOR_COM2", "DOOR_COM3", "DOOR_COM4"}) unsetenv(name);
    execl(vorbos.c_str(), vorbos.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return door;
}

struct Figures {
  std::vector<double> RipMs, RemoteTitleMs, AnsweringTitleMs, LocalTitleMs, RemoteIdlePercent, LocalIdlePercent;
};

// From the title on to the menu, then the share of a core the door takes
// while it waits there.
void MeasureIdle(Door& door, int idle_seconds, std::vector<double>& percent) {
  if (idle_seconds <= 0) return;
  (void)!write(door.fd, " ", 1);
  if (!ReadUntil(door, "selection", 10000)) return;
  usleep(300000);  // let the menu settle
  double before = CpuSeconds(door.pid);
  auto start = Clock::now();
  sleep(static_cast<unsigned>(idle_seconds));
  double wall = MsSince(start) / 1000;
  percent.push_back((CpuSeconds(door.pid) - before) / wall * 100.0);
}

void MeasureRemote(const std::string& vorbos, const fs::path& dir, int idle_seconds, Figures& f) {
  Door door = StartRemote(vorbos, dir);
  if (ReadUntil(door, kRipQuery, 10000)) f.RipMs.push_back(MsSince(door.started));
  if (ReadUntil(door, kTitle, 10000)) {
    f.RemoteTitleMs.push_back(MsSince(door.started));
    if (ReadUntil(door, "begin", 10000)) MeasureIdle(door, idle_seconds, f.RemoteIdlePercent);
  }
  Stop(door);
}

// The same call with a terminal that answers the cursor position request.
void MeasureAnswering(const std::string& vorbos, const fs::path& dir, Figures& f) {
  Door door = StartRemote(vorbos, dir);
  door.answers = true;
  if (ReadUntil(door, kTitle, 10000)) f.AnsweringTitleMs.push_back(MsSince(door.started));
  Stop(door);
}

void MeasureLocal(const std::string& vorbos, const fs::path& dir, int idle_seconds, Figures& f) {
  Door door = StartLocal(vorbos, dir);
  if (ReadUntil(door, "Please enter your name", 10000)) {
    usleep(100000);  // the prompt is up and waiting
    auto typed = Clock::now();
    (void)!write(door.fd, "\r", 1);
    if (ReadUntil(door, "begin", 10000)) {
      f.LocalTitleMs.push_back(MsSince(typed));
      MeasureIdle(door, idle_seconds, f.LocalIdlePercent);
    }
  }
  Stop(door);
}

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void Row(const char* what, const char* unit, const std::vector<double>& reference,
         const std::vector<double>& now, const char* goal) {
  double r = Median(reference), n = Median(now);
  std::printf("%-34s %10.3f %s %10.3f %s   x%.3f   (%zu/%zu runs; goal %s)\n", what, r, unit, n, unit,
              r > 0 ? n / r : 0.0, reference.size(), now.size(), goal);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: start_bench REFERENCE [VORBOS] [RUNS] [IDLE_SECONDS]\n");
    return 2;
  }
  std::string reference = fs::absolute(argv[1]).string();
  std::string vorbos = fs::absolute(argc > 2 ? argv[2] : VORBOS_PATH).string();
  int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  int idle_seconds = argc > 4 ? std::max(0, std::atoi(argv[4])) : 10;
  signal(SIGPIPE, SIG_IGN);
  auto base = fs::temp_directory_path() / ("start_bench." + std::to_string(getpid()));

  Figures ref, now;
  for (int run = 0; run < runs; ++run) {
    // Turn about, so that a slow moment of the machine falls on both.
    bool idle = run == 0;  // once each: it takes a while
    MeasureRemote(reference, base / "r-remote", idle ? idle_seconds : 0, ref);
    MeasureRemote(vorbos, base / "n-remote", idle ? idle_seconds : 0, now);
    MeasureAnswering(reference, base / "r-answering", ref);
    MeasureAnswering(vorbos, base / "n-answering", now);
    MeasureLocal(reference, base / "r-local", idle ? idle_seconds : 0, ref);
    MeasureLocal(vorbos, base / "n-local", idle ? idle_seconds : 0, now);
  }
  fs::remove_all(base);

  std::printf("%-34s %13s %13s   %s\n", "median of each", "reference", "this build", "ratio");
  Row("RIP query on the line", "ms", ref.RipMs, now.RipMs, "<= 50 ms after the port opens");
  Row("remote start to the title, silent", "ms", ref.RemoteTitleMs, now.RemoteTitleMs, "<= 1570 ms");
  Row("remote start to the title, answers", "ms", ref.AnsweringTitleMs, now.AnsweringTitleMs, "<= 100 ms");
  Row("local name to the title", "ms", ref.LocalTitleMs, now.LocalTitleMs, "<= 10 ms");
  Row("idle at the menu, remote", "% ", ref.RemoteIdlePercent, now.RemoteIdlePercent, "<= 0.05% of a core");
  Row("idle at the menu, local", "% ", ref.LocalIdlePercent, now.LocalIdlePercent, "<= 0.05% of a core");
  return 0;
}
