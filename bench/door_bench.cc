// Measures the door as a BBS would run it: the processor time of a door
// waiting at its menu, and how soon a key the caller types comes back as its
// echo. Run on demand:
//
//   build/bench/door_bench [path/to/vorbos] [seconds]
//
// A remote call: DOOR.SYS in a node directory, the caller on a socket pair
// handed over as DOOR_COM1=fd:3. A local call: the sysop's terminal is a pty.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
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

// Reads from fd until `want` has been seen or the time runs out.
bool ReadUntil(int fd, std::string_view want, int timeout_ms, std::string* seen = nullptr) {
  std::string buffer;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (poll(&p, 1, std::max(left, 1)) <= 0) continue;
    char chunk[4096];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    if (buffer.find(want) != std::string::npos) {
      if (seen) *seen = buffer;
      return true;
    }
  }
  return false;
}

// Processor time of a process, in seconds (the scheduler's nanosecond
// count; the tick counts of /proc/PID/stat are too coarse for an idle door).
double CpuSeconds(pid_t pid) {
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  schedstat >> ns;
  return ns / 1e9;
}

struct Door {
  pid_t pid = -1;
  int caller = -1;  // our end of the caller's line, remote calls
  int terminal = -1;  // the sysop's pty, local calls
};

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

Door StartRemote(const std::string& vorbos, const fs::path& dir) {
  fs::create_directories(dir / "node1");
  WriteFile(dir / "VORBOS.CTL", "BBSTYPE DOORSYS\r\n");
  std::string doorsys = "COM1:\r\n38400\r\n8\r\n1\r\n38400\r\nY\r\nY\r\nY\r\nY\r\nBENCH CALLER\r\n"
                        "Town\r\n555\r\n555\r\npw\r\n100\r\n1\r\n01/01/90\r\n3600\r\n60\r\nGR\r\n";
  WriteFile(dir / "node1" / "door.sys", doorsys);
  WriteFile(dir / "user.dat", "Bench,CALLER,BENCH\r\n");
  int pair[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
  Door door;
  fs::create_directories(dir / ".run");
  door.pid = fork();
  if (door.pid == 0) {
    chdir(dir.c_str());
    dup2(pair[1], 3);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    setenv("DOOR_COM1", "fd:3", 1);
    setenv("DOOR_LOCAL", "none", 1);
    std::string path = "/P" + (dir / "node1").string();
    // Watchers would meet the door in the bench's own directory.
    setenv("DOOR_RUNTIME_DIR", (dir / ".run").c_str(), 1);
    execl(vorbos.c_str(), vorbos.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pair[1]);
  door.caller = pair[0];
  return door;
}

Door StartLocal(const std::string& vorbos, const fs::path& dir) {
  fs::create_directories(dir);
  WriteFile(dir / "VORBOS.CTL", "BBSTYPE LOCAL\r\n");
  WriteFile(dir / "user.dat", "Sysop,MERIDO,TOVAK\r\n");
  Door door;
  winsize size{25, 80, 0, 0};
  door.pid = forkpty(&door.terminal, nullptr, nullptr, &size);
  if (door.pid == 0) {
    chdir(dir.c_str());
    setenv("TERM", "xterm-256color", 1);
    unsetenv("DOOR_LOCAL");
    execl(vorbos.c_str(), vorbos.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return door;
}

void Stop(Door& door) {
  if (door.pid > 0) {
    kill(door.pid, SIGTERM);
    for (int i = 0; i < 50 && waitpid(door.pid, nullptr, WNOHANG) == 0; ++i) usleep(20000);
    kill(door.pid, SIGKILL);
    waitpid(door.pid, nullptr, 0);
  }
  if (door.caller >= 0) close(door.caller);
  if (door.terminal >= 0) close(door.terminal);
}

double IdlePercent(const Door& door, int seconds) {
  double before = CpuSeconds(door.pid);
  auto start = Clock::now();
  sleep(static_cast<unsigned>(seconds));
  double wall = std::chrono::duration<double>(Clock::now() - start).count();
  return (CpuSeconds(door.pid) - before) / wall * 100.0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string vorbos = argc > 1 ? argv[1] : "build/door/vorbos";
  int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  vorbos = fs::absolute(vorbos).string();
  signal(SIGPIPE, SIG_IGN);
  auto base = fs::temp_directory_path() / ("door_bench." + std::to_string(getpid()));

  // Remote: to the menu, idle, then the echo of typed keys in the alias prompt.
  Door remote = StartRemote(vorbos, base / "remote");
  bool ok = ReadUntil(remote.caller, "Press any key to begin", 10000);
  if (ok) {
    write(remote.caller, " ", 1);
    ok = ReadUntil(remote.caller, "Enter your selection", 10000);
  }
  if (!ok) {
    std::fprintf(stderr, "the remote door did not reach its menu\n");
    Stop(remote);
    return 1;
  }
  std::printf("idle at the menu, remote: %.3f%% of one core over %d s\n", IdlePercent(remote, seconds),
              seconds);
  write(remote.caller, "c", 1);
  ReadUntil(remote.caller, "Enter your NEW alias: ", 5000);
  std::vector<double> echo_ms;
  for (int i = 0; i < 500; ++i) {
    char key = static_cast<char>('a' + i % 26);
    auto sent = Clock::now();
    write(remote.caller, &key, 1);
    if (!ReadUntil(remote.caller, std::string_view(&key, 1), 2000)) break;
    echo_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    usleep(2000);  // a typist, not a flood
  }
  Stop(remote);
  if (!echo_ms.empty()) {
    std::sort(echo_ms.begin(), echo_ms.end());
    std::printf("echo of a typed key over %zu keys: median %.3f ms, 99th percentile %.3f ms\n",
                echo_ms.size(), echo_ms[echo_ms.size() / 2], echo_ms[echo_ms.size() * 99 / 100]);
  }

  // Local: the sysop at the keyboard.
  Door local = StartLocal(vorbos, base / "local");
  ok = ReadUntil(local.terminal, ">", 10000);
  if (ok) {
    write(local.terminal, "\r", 1);
    ok = ReadUntil(local.terminal, "begin", 10000);
  }
  if (ok) {
    write(local.terminal, " ", 1);
    ok = ReadUntil(local.terminal, "selection", 10000);
  }
  if (ok) {
    std::printf("idle at the menu, local: %.3f%% of one core over %d s\n", IdlePercent(local, seconds),
                seconds);
  } else {
    std::fprintf(stderr, "the local door did not reach its menu\n");
  }
  Stop(local);
  fs::remove_all(base);
  return 0;
}
