// Measures how soon a door ends once its caller hangs up: at the main menu,
// in the sysop's chat, in the middle of a non-stop listing and in one whose
// caller stopped reading (the door waiting for room), for a TCP
// connection closed, a TCP connection reset and a pty hung up. The hang-ups
// of one kind are spread over the wall clock's second (the countdown's
// tick), and the time is taken from the hang-up to the door's exit. The
// reference, in the same run: a process that only waits on the same kind
// of line and exits when it is hung up.
//
//   build/bench/hangup_bench --vorbos /path/to/old/build --vorbos build
#include <netinet/in.h>
#include <sys/syscall.h>
#include <time.h>

#include "bench/bench_util.h"
#include "bench/message_file.h"

namespace {

using namespace bench;

constexpr std::string_view kUsage =
    "usage: hangup_bench [--vorbos PATH]... [--trials N] [--places LIST]\n"
    "  --vorbos PATH  the door program or a build directory (repeat to compare builds)\n"
    "  --trials N     hang-ups of each kind, spread over the second (8)\n"
    "  --places LIST  some of menu,chat,listing,stalled (all)\n";

constexpr std::string_view kF2 = "\x1bOQ";  // xterm-256color's F2
constexpr long kListedMessages = 100'000;   // read as below, a listing that outlasts the wait for its second

enum class Way { kClose, kReset, kPty };
enum class Place { kMenu, kChat, kListing, kStalled };

constexpr std::string_view WayName(Way way) {
  return way == Way::kClose ? "close" : way == Way::kReset ? "reset" : "pty";
}
constexpr std::string_view PlaceName(Place place) {
  switch (place) {
    case Place::kMenu: return "menu";
    case Place::kChat: return "chat";
    case Place::kListing: return "listing";
    case Place::kStalled: return "stalled";
  }
  return "";
}

// Both ends of a caller's line: ours and the one handed over.
struct Line {
  int ours = -1, theirs = -1;
};

Line TcpLine() {
  Line line;
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    std::perror("listen");
    std::exit(1);
  }
  line.ours = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(line.ours, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  line.theirs = accept(listener, nullptr, nullptr);
  close(listener);
  return line;
}

Line PtyLine() {
  Line line;
  if (openpty(&line.ours, &line.theirs, nullptr, nullptr, nullptr) != 0) {
    std::perror("openpty");
    std::exit(1);
  }
  fcntl(line.ours, F_SETFD, FD_CLOEXEC);
  return line;
}

Line NewLine(Way way) { return way == Way::kPty ? PtyLine() : TcpLine(); }

void HangUp(Way way, int fd) {
  if (way == Way::kReset) {
    linger abort{1, 0};  // close sends RST
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  close(fd);
}

struct Process {
  pid_t pid = -1;
  int line = -1;      // our end of the caller's line
  int terminal = -1;  // the sysop's pty, when there is one
  int exited = -1;    // a pidfd: readable once the process ended
};

int PidFd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// A remote door with the caller's line as descriptor 3; with `terminal`,
// the sysop's terminal is a pty of ours, else there is none.
Process StartDoor(const std::string& vorbos, const fs::path& dir, const fs::path& node, Way way, bool terminal) {
  Line line = NewLine(way);
  Process door;
  fs::create_directories(dir / ".run");
  auto child = [&] {
    if (chdir(dir.c_str()) != 0) _exit(127);
    dup2(line.theirs, 3);
    if (!terminal) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    for (int fd = 4; fd < 1024; ++fd) close(fd);
    setenv("DOOR_COM1", "fd:3", 1);
    setenv("TERM", "xterm-256color", 1);
    if (terminal) {
      unsetenv("DOOR_LOCAL");
    } else {
      setenv("DOOR_LOCAL", "none", 1);
    }
    setenv("DOOR_RUNTIME_DIR", (dir / ".run").c_str(), 1);
    const std::string path = "/P" + node.string();
    execl(vorbos.c_str(), vorbos.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  };
  if (terminal) {
    winsize size{25, 80, 0, 0};
    door.pid = forkpty(&door.terminal, nullptr, nullptr, &size);
  } else {
    door.pid = fork();
  }
  if (door.pid == 0) child();
  close(line.theirs);
  door.line = line.ours;
  door.exited = PidFd(door.pid);
  return door;
}

// The floor: a process that waits on its line and exits when it is hung up.
Process StartReference(Way way) {
  Line line = NewLine(way);
  Process process;
  process.pid = fork();
  if (process.pid == 0) {
    close(line.ours);
    for (;;) {
      pollfd p{line.theirs, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) continue;
      char chunk[512];
      if ((p.revents & (POLLHUP | POLLERR)) || read(line.theirs, chunk, sizeof chunk) <= 0) _exit(0);
    }
  }
  close(line.theirs);
  process.line = line.ours;
  process.exited = PidFd(process.pid);
  return process;
}

// Reads the sysop's terminal for up to `ms`, so that the door never waits
// for us there.
void DrainTerminal(const Process& door, int ms) {
  if (door.terminal < 0) return;
  pollfd p{door.terminal, POLLIN, 0};
  char chunk[65536];
  while (poll(&p, 1, ms) > 0 && read(door.terminal, chunk, sizeof chunk) > 0) ms = 0;
}

bool CallerReadsUntil(const Process& door, std::string_view want, int timeout_ms) {
  std::string seen;
  const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < until) {
    DrainTerminal(door, 0);
    pollfd p{door.line, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    char chunk[65536];
    const ssize_t n = read(door.line, chunk, sizeof chunk);
    if (n <= 0) return false;
    seen.append(chunk, static_cast<std::size_t>(n));
    if (seen.find(want) != std::string::npos) return true;
    if (seen.size() > 4096) seen.erase(0, seen.size() - want.size());
  }
  return false;
}

// Brings a started door to `place`; false when it does not get there.
bool BringTo(const Process& door, Place place) {
  if (!CallerReadsUntil(door, "Press any key to begin", 30000)) return false;
  Send(door.line, " ");
  if (!CallerReadsUntil(door, "Enter your selection", 10000)) return false;
  switch (place) {
    case Place::kMenu:
      return true;
    case Place::kChat:
      Send(door.terminal, kF2);
      return CallerReadsUntil(door, "[ESC] to exit.", 10000);
    case Place::kListing:
    case Place::kStalled:
      Send(door.line, "r");
      return CallerReadsUntil(door, "on-Stop: ", 10000);
  }
  return false;
}

// Milliseconds from now until the wall clock is `phase` (0 to 1) into a
// second, at least `at_least_ms` away.
double MsToPhase(double phase, double at_least_ms) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const double into = static_cast<double>(now.tv_nsec) / 1e6;
  double wait = phase * 1000 - into;
  while (wait < at_least_ms) wait += 1000;
  return wait;
}

// Reads the listing for `ms` at about 16 MB/s, a caller on a fast line:
// the door both sends and waits for room.
void ReadListing(const Process& door, double ms) {
  const auto until = Clock::now() + std::chrono::microseconds(static_cast<long>(ms * 1000));
  char chunk[16 * 1024];
  while (Clock::now() < until) {
    pollfd p{door.line, POLLIN, 0};
    if (poll(&p, 1, 1) > 0 && read(door.line, chunk, sizeof chunk) <= 0) return;
    usleep(1000);
  }
}

void SleepMs(double ms) {
  const auto until = Clock::now() + std::chrono::microseconds(static_cast<long>(ms * 1000));
  while (Clock::now() < until) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now()).count();
    if (left > 0) usleep(static_cast<useconds_t>(left));
  }
}

// Hangs up and gives the time until the process ended, in ms (negative
// when it did not end within 10 s).
double HangUpAndTime(Process& process, Way way) {
  const auto start = Clock::now();
  HangUp(way, process.line);
  process.line = -1;
  double ms = -1;
  for (;;) {
    pollfd p[2] = {{process.exited, POLLIN, 0}, {process.terminal, POLLIN, 0}};
    const int r = poll(p, process.terminal >= 0 ? 2 : 1, 10);
    if (r > 0 && (p[0].revents & POLLIN)) {
      ms = MsSince(start);
      break;
    }
    if (MsSince(start) > 10000) break;
    if (process.terminal >= 0 && (p[1].revents & POLLIN)) DrainTerminal(process, 0);
  }
  kill(process.pid, SIGKILL);
  waitpid(process.pid, nullptr, 0);
  for (int* fd : {&process.terminal, &process.exited}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  return ms;
}

struct Figure {
  double Median = 0, Max = 0;
  bool Ok = true;
};

Figure Summarise(const std::vector<double>& ms) {
  Figure figure;
  for (double m : ms) figure.Ok = figure.Ok && m >= 0;
  figure.Median = Median(ms);
  figure.Max = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
  return figure;
}

// N doors of one build started together and brought to `place`, then hung
// up one by one, each at its own phase of the second.
Figure TimeDoors(const std::string& vorbos, const fs::path& dir, Place place, Way way, int trials) {
  std::vector<Process> doors;
  for (int i = 0; i < trials; ++i) {
    const fs::path node = dir / ("node" + std::to_string(i));
    SetUpRemote(dir, node);
    doors.push_back(StartDoor(vorbos, dir, node, way, place == Place::kChat));
  }
  std::vector<double> ms;
  for (int i = 0; i < trials; ++i) {
    Process& door = doors[static_cast<std::size_t>(i)];
    if (!BringTo(door, place)) {
      std::fprintf(stderr, "%s: a door did not reach the %s\n", vorbos.c_str(), PlaceName(place).data());
      ms.push_back(-1);
      HangUpAndTime(door, way);
      continue;
    }
    const double phase = (i + 0.5) / trials;
    if (place == Place::kListing) {
      Send(door.line, "n");
      ReadListing(door, MsToPhase(phase, 300));
    } else if (place == Place::kStalled) {
      Send(door.line, "n");
      ReadListing(door, 200);
      SleepMs(MsToPhase(phase, 200));  // the buffers fill; the door waits for room
    } else {
      DrainTerminal(door, 0);
      SleepMs(MsToPhase(phase, 50));
    }
    ms.push_back(HangUpAndTime(door, way));
  }
  return Summarise(ms);
}

Figure TimeReference(Way way, int trials) {
  std::vector<double> ms;
  for (int i = 0; i < trials; ++i) {
    Process process = StartReference(way);
    SleepMs(MsToPhase((i + 0.5) / trials, 50));
    ms.push_back(HangUpAndTime(process, way));
  }
  return Summarise(ms);
}

std::string Shown(const Figure& figure) {
  if (!figure.Ok) return "FAILED";
  char text[48];
  std::snprintf(text, sizeof text, "%.2f (%.2f)", figure.Median, figure.Max);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv, kUsage);
  const int trials = static_cast<int>(std::max(1L, options.Number("trials", 8)));
  const std::string places = options.Get("places", "menu,chat,listing,stalled");
  signal(SIGPIPE, SIG_IGN);
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  const fs::path dir = TempDir("hangup_bench");
  SetUpRemote(dir, dir / "node0");
  if (places.find("listing") != std::string::npos || places.find("stalled") != std::string::npos) WriteMessages(dir / "vorbos.dat", kListedMessages);

  std::printf("a caller's hang-up to the door's end, ms: median (max) of %d hang-ups spread over the second\n",
              trials);
  std::printf("%-8s %-6s %18s", "place", "way", "reference");
  for (const auto& build : options.Builds) std::printf(" %30s", BuildLabel(build).c_str());
  std::printf("\n");
  bool ok = true;
  for (Place place : {Place::kMenu, Place::kChat, Place::kListing, Place::kStalled}) {
    if (places.find(PlaceName(place)) == std::string::npos) continue;
    for (Way way : {Way::kClose, Way::kReset, Way::kPty}) {
      const Figure reference = TimeReference(way, trials);
      std::printf("%-8s %-6s %18s", PlaceName(place).data(), WayName(way).data(), Shown(reference).c_str());
      std::fflush(stdout);
      for (const auto& build : options.Builds) {
        const Figure figure = TimeDoors(build, dir, place, way, trials);
        ok = ok && figure.Ok;
        std::printf(" %30s", Shown(figure).c_str());
        std::fflush(stdout);
      }
      std::printf("\n");
    }
  }
  std::printf("goal: the door ends within 10 ms of the hang-up, wherever it waits\n");
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
