// Measures the door whose caller stops reading in the middle of a non-stop
// listing (a stalled link, a paused terminal), beside the same door waiting
// at its menu in the same run: processor time and wake-ups a second while
// it waits, then how soon the sysop's F10 ends it. Run on demand:
//
//   build/bench/stall_bench [path/to/vorbos] [seconds]
//
// The caller is on a loopback TCP connection with small socket buffers,
// handed over as DOOR_COM1=fd:3; the sysop's terminal is a pty.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "bench/bench_util.h"

namespace {

using bench::Clock;
using bench::CpuSeconds;
namespace fs = std::filesystem;

constexpr int kSocketBuffer = 4096;
constexpr std::string_view kF10 = "\x1b[21~";

struct Door {
  pid_t pid = -1;
  int caller = -1;    // our end of the caller's connection
  int terminal = -1;  // the sysop's pty
};

// Reads what the door draws on the sysop's terminal, so that it never waits
// for us, for `ms`.
void DrainTerminal(const Door& door, int ms) {
  auto until = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
    if (left <= 0) return;
    pollfd p{door.terminal, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    char chunk[4096];
    if (read(door.terminal, chunk, sizeof chunk) <= 0) return;
  }
}

// Reads the caller's side until `want` came, the sysop's terminal meanwhile.
bool CallerReadsUntil(const Door& door, std::string_view want, int timeout_ms) {
  std::string seen;
  auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < until) {
    pollfd p[2] = {{door.caller, POLLIN, 0}, {door.terminal, POLLIN, 0}};
    if (poll(p, 2, 100) <= 0) continue;
    char chunk[4096];
    if (p[1].revents && read(door.terminal, chunk, sizeof chunk) <= 0) return false;
    if (!p[0].revents) continue;
    ssize_t n = read(door.caller, chunk, sizeof chunk);
    if (n <= 0) return false;
    seen.append(chunk, static_cast<std::size_t>(n));
    if (seen.find(want) != std::string::npos) return true;
    if (seen.size() > 2 * want.size() + 8192) seen.erase(0, seen.size() - want.size());
  }
  return false;
}

Door Start(const std::string& vorbos, const fs::path& dir) {
  bench::SetUpRemote(dir, dir / "node1");
  {
    std::ofstream messages(dir / "vorbos.dat", std::ios::binary);
    for (int i = 0; i < 20'000; ++i) {
      messages << "BENCH    01-01-90  01:02:0315\r\nmessage " << i << " of a long evening\r\n\r\n\r\n";
    }
  }
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  setsockopt(listener, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener, 1);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  Door door;
  door.caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  setsockopt(door.caller, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
  connect(door.caller, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int door_side = accept(listener, nullptr, nullptr);
  close(listener);
  winsize size{25, 80, 0, 0};
  fs::create_directories(dir / ".run");
  door.pid = forkpty(&door.terminal, nullptr, nullptr, &size);
  if (door.pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    dup2(door_side, 3);
    setenv("TERM", "xterm-256color", 1);
    setenv("DOOR_COM1", "fd:3", 1);
    setenv("DOOR_LOG", "none", 1);
    unsetenv("DOOR_LOCAL");
    // Watchers would meet the door in the bench's own directory.
    setenv("DOOR_RUNTIME_DIR", (dir / ".run").c_str(), 1);
    std::string path = "/P" + (dir / "node1").string();
    execl(vorbos.c_str(), vorbos.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(door_side);
  return door;
}

void Stop(Door& door) {
  if (door.pid > 0) {
    kill(door.pid, SIGKILL);
    waitpid(door.pid, nullptr, 0);
  }
  close(door.caller);
  close(door.terminal);
}

// Voluntary and involuntary context switches: how often the door woke.
long Switches(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  long total = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.find("ctxt_switches:") != std::string::npos) total += std::atol(line.c_str() + line.find(':') + 1);
  }
  return total;
}

void Measure(const char* what, const Door& door, int seconds) {
  double cpu = CpuSeconds(door.pid);
  long switches = Switches(door.pid);
  auto start = Clock::now();
  DrainTerminal(door, seconds * 1000);
  double wall = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%-34s %.3f%% of one core, %.1f wake-ups a second\n", what,
              (CpuSeconds(door.pid) - cpu) / wall * 100.0, static_cast<double>(Switches(door.pid) - switches) / wall);
}

}  // namespace

int main(int argc, char** argv) {
  std::string vorbos = fs::absolute(argc > 1 ? argv[1] : "build/door/vorbos").string();
  int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  signal(SIGPIPE, SIG_IGN);
  auto base = fs::temp_directory_path() / ("stall_bench." + std::to_string(getpid()));
  Door door = Start(vorbos, base);
  auto give_up = [&](const char* why) {
    std::fprintf(stderr, "%s\n", why);
    Stop(door);
    fs::remove_all(base);
    return 1;
  };
  bool ok = CallerReadsUntil(door, "Press any key to begin", 10000);
  if (ok) ok = write(door.caller, " ", 1) == 1 && CallerReadsUntil(door, "Enter your selection", 10000);
  if (!ok) return give_up("the door did not reach its menu");
  DrainTerminal(door, 1500);
  Measure("waiting at the menu (reference):", door, seconds);

  ok = write(door.caller, "r", 1) == 1 && CallerReadsUntil(door, "on-Stop: ", 10000) &&
       write(door.caller, "n", 1) == 1;
  if (!ok) return give_up("the listing did not start");
  // The caller reads no more; the buffers fill within the second.
  DrainTerminal(door, 1500);
  Measure("stalled in a non-stop listing:", door, seconds);
  // More typed than the door's receive buffer holds, as a paste would.
  std::string typed(50'000, 'x');
  std::size_t sent = 0;
  while (sent < typed.size()) {
    ssize_t n = send(door.caller, typed.data() + sent, typed.size() - sent, MSG_DONTWAIT);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  DrainTerminal(door, 500);
  Measure("stalled, the caller typing on:", door, seconds);

  auto pressed = Clock::now();
  if (write(door.terminal, kF10.data(), kF10.size()) != static_cast<ssize_t>(kF10.size())) return 1;
  int status = 0;
  while (waitpid(door.pid, &status, WNOHANG) == 0 && Clock::now() - pressed < std::chrono::seconds(60)) {
    DrainTerminal(door, 5);
  }
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();
  std::printf("F10 to the door's end on the stalled line: %.0f ms\n", ms);
  door.pid = -1;
  Stop(door);
  fs::remove_all(base);
  return 0;
}
