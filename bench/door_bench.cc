// Measures the door as a BBS would run it: the processor time of a door
// waiting at its menu, and how soon a key the caller types comes back as its
// echo. Run on demand:
//
//   build/bench/door_bench [path/to/vorbos] [seconds]
//
// A remote call: DOOR.SYS in a node directory, the caller on a socket pair
// handed over as DOOR_COM1=fd:3. A local call: the sysop's terminal is a pty.
#include <signal.h>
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
using bench::Door;
using bench::ReadUntil;
using bench::Stop;
using bench::WriteFile;
namespace fs = std::filesystem;

Door StartRemote(const std::string& vorbos, const fs::path& dir) {
  bench::SetUpRemote(dir, dir / "node1");
  return bench::StartRemote(vorbos, dir, dir / "node1");
}

Door StartLocal(const std::string& vorbos, const fs::path& dir) {
  fs::create_directories(dir);
  WriteFile(dir / "VORBOS.CTL", "BBSTYPE LOCAL\r\n");
  WriteFile(dir / "user.dat", "Sysop,MERIDO,TOVAK\r\n");
  return bench::StartOnPty({vorbos}, dir);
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
  bool ok = ReadUntil(remote.line, "Press any key to begin", 10000);
  if (ok) {
    write(remote.line, " ", 1);
    ok = ReadUntil(remote.line, "Enter your selection", 10000);
  }
  if (!ok) {
    std::fprintf(stderr, "the remote door did not reach its menu\n");
    Stop(remote);
    return 1;
  }
  std::printf("idle at the menu, remote: %.3f%% of one core over %d s\n", IdlePercent(remote, seconds),
              seconds);
  write(remote.line, "c", 1);
  ReadUntil(remote.line, "Enter your NEW alias: ", 5000);
  std::vector<double> echo_ms;
  for (int i = 0; i < 500; ++i) {
    char key = static_cast<char>('a' + i % 26);
    auto sent = Clock::now();
    write(remote.line, &key, 1);
    if (!ReadUntil(remote.line, std::string_view(&key, 1), 2000)) break;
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
  ok = ReadUntil(local.line, ">", 10000);
  if (ok) {
    write(local.line, "\r", 1);
    ok = ReadUntil(local.line, "begin", 10000);
  }
  if (ok) {
    write(local.line, " ", 1);
    ok = ReadUntil(local.line, "selection", 10000);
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
