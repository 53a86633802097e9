// What watching costs the door: the processor time of a door waiting at its
// menu for a remote caller, with nobody watching and with `vorbos --watch`
// attached in a pty of 80x24, in alternating rounds of the same run, side by
// side. Run on demand:
//
//   build/bench/watch_bench [path/to/vorbos] [seconds per round] [rounds]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

bool ReadUntil(int fd, std::string_view want, int timeout_ms) {
  std::string buffer;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char chunk[4096];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    if (buffer.find(want) != std::string::npos) return true;
  }
  return false;
}

// Reads and drops what `fd` sends for `seconds`, as a terminal would.
void Drain(int fd, double seconds) {
  auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char chunk[4096];
    if (read(fd, chunk, sizeof chunk) <= 0) return;
  }
}

double CpuSeconds(pid_t pid) {
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  schedstat >> ns;
  return ns / 1e9;
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

struct Process {
  pid_t Pid = -1;
  int Fd = -1;
};

Process StartDoor(const std::string& vorbos, const fs::path& dir, const fs::path& runtime) {
  fs::create_directories(dir / "node1");
  WriteFile(dir / "VORBOS.CTL", "BBSTYPE DOORSYS\r\n");
  WriteFile(dir / "node1" / "door.sys",
            "COM1:\r\n38400\r\n8\r\n1\r\n38400\r\nY\r\nY\r\nY\r\nY\r\nBENCH CALLER\r\nTown\r\n555\r\n"
            "555\r\npw\r\n100\r\n1\r\n01/01/90\r\n3600\r\n60\r\nGR\r\n");
  WriteFile(dir / "user.dat", "Bench,CALLER,BENCH\r\n");
  int pair[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
  Process door;
  door.Pid = fork();
  if (door.Pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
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
  close(pair[1]);
  door.Fd = pair[0];
  return door;
}

Process StartWatcher(const std::string& vorbos, const fs::path& dir, const fs::path& runtime) {
  Process watcher;
  winsize size{24, 80, 0, 0};
  watcher.Pid = forkpty(&watcher.Fd, nullptr, nullptr, &size);
  if (watcher.Pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("TERM", "xterm-256color", 1);
    setenv("DOOR_RUNTIME_DIR", runtime.c_str(), 1);
    execl(vorbos.c_str(), vorbos.c_str(), "--watch", "1", static_cast<char*>(nullptr));
    _exit(127);
  }
  return watcher;
}

void Stop(Process& p) {
  if (p.Pid > 0) {
    kill(p.Pid, SIGTERM);
    for (int i = 0; i < 50 && waitpid(p.Pid, nullptr, WNOHANG) == 0; ++i) usleep(20000);
    kill(p.Pid, SIGKILL);
    waitpid(p.Pid, nullptr, 0);
  }
  if (p.Fd >= 0) close(p.Fd);
  p = {};
}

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
  bool ok = ReadUntil(door.Fd, "Press any key to begin", 10000);
  if (ok) {
    if (write(door.Fd, " ", 1) != 1) ok = false;
    ok = ok && ReadUntil(door.Fd, "Enter your selection", 10000);
  }
  if (!ok) {
    std::fprintf(stderr, "the door did not reach its menu\n");
    Stop(door);
    fs::remove_all(base);
    return 1;
  }
  std::vector<double> alone, watched, watcher_cost;
  for (int round = 0; round < rounds; ++round) {
    double before = CpuSeconds(door.Pid);
    auto start = Clock::now();
    Drain(door.Fd, seconds);
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    alone.push_back((CpuSeconds(door.Pid) - before) / wall * 100);

    Process watcher = StartWatcher(vorbos, dir, runtime);
    if (!ReadUntil(watcher.Fd, "BENCH CALLER", 10000)) {
      std::fprintf(stderr, "the watcher did not show the door\n");
      Stop(watcher);
      break;
    }
    before = CpuSeconds(door.Pid);
    double watcher_before = CpuSeconds(watcher.Pid);
    start = Clock::now();
    // The watcher's pty is read as a terminal reads it; the caller's line too.
    auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
      pollfd p[2] = {{door.Fd, POLLIN, 0}, {watcher.Fd, POLLIN, 0}};
      if (poll(p, 2, 100) <= 0) continue;
      char chunk[4096];
      for (auto& q : p) {
        if (q.revents && read(q.fd, chunk, sizeof chunk) <= 0) q.fd = -1;
      }
    }
    wall = std::chrono::duration<double>(Clock::now() - start).count();
    watched.push_back((CpuSeconds(door.Pid) - before) / wall * 100);
    watcher_cost.push_back((CpuSeconds(watcher.Pid) - watcher_before) / wall * 100);
    if (write(watcher.Fd, "\x1d", 1) != 1) {
      // Ctrl-] detaches; Stop below ends it either way.
    }
    ReadUntil(watcher.Fd, "detached", 3000);
    Stop(watcher);
  }
  Stop(door);
  fs::remove_all(base);
  double a = Median(alone), w = Median(watched);
  std::printf("idle at the menu, remote, %d rounds of %.0f s (medians):\n", rounds, seconds);
  std::printf("  nobody watching:        %.4f%% of one core\n", a);
  std::printf("  one vorbos --watch:     %.4f%% of one core (%.2fx)\n", w, a > 0 ? w / a : 0.0);
  std::printf("  the watcher itself:     %.4f%% of one core\n", Median(watcher_cost));
  return 0;
}
