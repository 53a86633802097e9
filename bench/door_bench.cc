// Measures the door as a BBS would run it: the processor time of a door
// waiting at its menu, and how soon a key the caller types comes back as its
// echo. The builds named run side by side in one run, their keys taking
// turns, so that the machine's moods fall on all of them alike:
//
//   build/bench/door_bench --vorbos /path/to/old/build --vorbos build
//
// A remote call: DOOR.SYS in a node directory, the caller on a socket pair
// handed over as DOOR_COM1=fd:3. A local call: the sysop's terminal is a pty.
#include <sys/un.h>

#include <iterator>

#include "bench/bench_util.h"

namespace {

using namespace bench;

constexpr std::string_view kUsage =
    "usage: door_bench [--vorbos PATH]... [--seconds S] [--keys N] [--hostile]\n"
    "  --vorbos PATH  the door program or a build directory (repeat to compare builds)\n"
    "  --seconds S    how long each idle door is measured (10)\n"
    "  --keys N       keys typed to each build for the echo (500)\n"
    "  --hostile      while the keys are typed, a peer hammers each door's watch socket\n";

// A peer of the door's own user at its watch socket, without end: on
// connections of their own, garbage, a header of the largest size and no
// more, half a message, or nothing at all, a few thousand a second, and
// the silent ones held open (up to 4,000). The door must keep its
// descriptors and its caller's echo. Returns the peer's pid.
pid_t HammerWatchSocket(const fs::path& dir, pid_t door) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
  setrlimit(RLIMIT_NOFILE, &limit);
  const std::string name = "node1." + std::to_string(door);
  std::string path;
  for (int tries = 0; path.empty() && tries < 200; ++tries) {
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(dir / ".run", ignored)) {
      if (entry.path().filename() == name) path = entry.path().string();
    }
    if (path.empty()) usleep(10000);
  }
  if (path.empty()) _exit(1);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  static constexpr std::string_view kWords[] = {"GET / HTTP/1.0\r\n\r\n", "K\xff\xff", "A\x00", ""};
  std::vector<int> held;
  for (unsigned i = 0;; ++i) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const auto words = kWords[i % std::size(kWords)];
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        words.empty() && held.size() < 4000) {
      held.push_back(fd);
    } else {
      if (fd >= 0 && !words.empty()) send(fd, words.data(), words.size(), MSG_NOSIGNAL);
      if (fd >= 0) close(fd);
    }
    usleep(200);
  }
}

Door StartLocal(const std::string& vorbos, const fs::path& dir) {
  fs::create_directories(dir);
  WriteFile(dir / "VORBOS.CTL", "BBSTYPE LOCAL\r\n");
  WriteFile(dir / "user.dat", "Sysop,MERIDO,TOVAK\r\n");
  return StartOnPty({vorbos}, dir);
}

// Processor time of each door over the same `seconds`, in % of a core.
std::vector<double> IdlePercent(const std::vector<Door>& doors, int seconds) {
  std::vector<double> before;
  for (const auto& door : doors) before.push_back(CpuSeconds(door.pid));
  const auto start = Clock::now();
  sleep(static_cast<unsigned>(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> percent;
  for (std::size_t i = 0; i < doors.size(); ++i) percent.push_back((CpuSeconds(doors[i].pid) - before[i]) / wall * 100);
  return percent;
}

double Percentile(std::vector<double> values, int percent) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() * static_cast<std::size_t>(percent) / 100];
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv, kUsage, {"hostile"});
  const int seconds = static_cast<int>(std::max(1L, options.Number("seconds", 10)));
  const int keys = static_cast<int>(std::max(1L, options.Number("keys", 500)));
  signal(SIGPIPE, SIG_IGN);
  const fs::path base = TempDir("door_bench");
  const std::size_t builds = options.Builds.size();

  // Remote: to the menu, idle, then the echo of typed keys in the alias prompt.
  std::vector<Door> remote;
  bool ok = true;
  for (std::size_t b = 0; b < builds; ++b) {
    const fs::path dir = base / ("remote" + std::to_string(b));
    SetUpRemote(dir, dir / "node1");
    remote.push_back(StartRemote(options.Builds[b], dir, dir / "node1"));
  }
  for (auto& door : remote) {
    ok = ok && ReadUntil(door.line, "Press any key to begin", 10000);
    if (ok) Send(door.line, " ");
    ok = ok && ReadUntil(door.line, "Enter your selection", 10000);
  }
  if (!ok) {
    std::fprintf(stderr, "a remote door did not reach its menu\n");
    for (auto& door : remote) Stop(door);
    fs::remove_all(base);
    return 1;
  }
  sleep(1);  // past the menu's first drawing
  const std::vector<double> idle = IdlePercent(remote, seconds);
  for (auto& door : remote) {
    Send(door.line, "c");
    ReadUntil(door.line, "Enter your NEW alias: ", 5000);
  }
  std::vector<pid_t> hostile;
  if (options.Flag("hostile")) {
    for (std::size_t b = 0; b < builds; ++b) {
      hostile.push_back(HammerWatchSocket(base / ("remote" + std::to_string(b)), remote[b].pid));
    }
    sleep(1);  // the peers at work
  }
  std::vector<std::vector<double>> echo_ms(builds);
  std::vector<double> busy_before;
  for (const auto& door : remote) busy_before.push_back(CpuSeconds(door.pid));
  const auto typing = Clock::now();
  for (int i = 0; i < keys; ++i) {
    for (std::size_t b = 0; b < builds; ++b) {
      const char key = static_cast<char>('a' + i % 26);
      const auto sent = Clock::now();
      Send(remote[b].line, std::string_view(&key, 1));
      if (!ReadUntil(remote[b].line, std::string_view(&key, 1), 2000)) continue;
      echo_ms[b].push_back(MsSince(sent));
      usleep(2000);  // a typist, not a flood
    }
  }
  const double typed = std::chrono::duration<double>(Clock::now() - typing).count();
  std::vector<double> busy;
  for (std::size_t b = 0; b < builds; ++b) busy.push_back((CpuSeconds(remote[b].pid) - busy_before[b]) / typed * 100);
  std::vector<int> descriptors;
  for (const auto& door : remote) {
    std::error_code ignored;
    const fs::path fds = "/proc/" + std::to_string(door.pid) + "/fd";
    descriptors.push_back(static_cast<int>(std::distance(fs::directory_iterator(fds, ignored), fs::directory_iterator())));
  }
  for (pid_t pid : hostile) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  for (auto& door : remote) Stop(door);

  // Local: the sysop at the keyboard.
  std::vector<Door> local;
  for (std::size_t b = 0; b < builds; ++b) local.push_back(StartLocal(options.Builds[b], base / ("local" + std::to_string(b))));
  for (auto& door : local) {
    ok = ok && ReadUntil(door.line, ">", 10000);
    if (ok) Send(door.line, "\r");
    ok = ok && ReadUntil(door.line, "begin", 10000);
    if (ok) Send(door.line, " ");
    ok = ok && ReadUntil(door.line, "selection", 10000);
  }
  std::vector<double> idle_local;
  if (ok) {
    sleep(1);  // past the menu's first drawing
    idle_local = IdlePercent(local, seconds);
  } else {
    std::fprintf(stderr, "a local door did not reach its menu\n");
  }
  for (auto& door : local) Stop(door);
  fs::remove_all(base);

  std::printf("%-30s %16s %16s %12s %12s %10s %6s\n", "build", "idle remote %", "idle local %", "echo median",
              "echo 99th", "typing %", "fds");
  for (std::size_t b = 0; b < builds; ++b) {
    std::printf("%-30s %16.4f %16.4f %9.3f ms %9.3f ms %10.1f %6d\n", BuildLabel(options.Builds[b]).c_str(), idle[b],
                idle_local.empty() ? 0.0 : idle_local[b], Percentile(echo_ms[b], 50), Percentile(echo_ms[b], 99),
                busy[b], descriptors[b]);
  }
  std::printf("idle: %% of one core over %d s at the menu; echo: a typed key to its echo over %d keys each%s;\n"
              "typing: %% of one core while the keys were typed; fds: the door's descriptors at the end of it\n",
              seconds, keys, hostile.empty() ? "" : ", a hostile peer at each door's watch socket");
  return ok ? 0 : 1;
}
