// What the door benchmarks share: starting a door as a BBS would (a remote
// caller on a socket, or the sysop on a pty), reading what it sends, the
// processor time and memory of a process, and the command line, which names
// one or more builds so that a run can set them side by side:
//
//   --vorbos build/door/vorbos --vorbos ../old/build/door/vorbos
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

inline double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

inline void WriteFile(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Reads from fd until every marker has been seen, in order, or the time
// runs out. What was read is appended to *seen when given.
inline bool ReadUntil(int fd, std::initializer_list<std::string_view> markers, int timeout_ms,
                      std::string* seen = nullptr) {
  std::string buffer;
  std::size_t from = 0;
  auto marker = markers.begin();
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  bool ok = marker == markers.end();
  while (!ok && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (poll(&p, 1, static_cast<int>(std::max<long>(left, 1))) <= 0) continue;
    char chunk[65536];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    while (marker != markers.end()) {
      const std::size_t at = buffer.find(*marker, from);
      if (at == std::string::npos) break;
      from = at + marker->size();
      ++marker;
    }
    ok = marker == markers.end();
  }
  if (seen) seen->append(buffer);
  return ok;
}

inline bool ReadUntil(int fd, std::string_view marker, int timeout_ms, std::string* seen = nullptr) {
  return ReadUntil(fd, {marker}, timeout_ms, seen);
}

inline void Send(int fd, std::string_view keys) {
  if (write(fd, keys.data(), keys.size()) < 0) std::perror("write");
}

// Processor time of a running process in seconds: the scheduler's own
// nanosecond count (the tick counts of /proc/PID/stat are too coarse for an
// idle door).
inline double CpuSeconds(pid_t pid) {
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  schedstat >> ns;
  return ns / 1e9;
}

// A field of /proc/PID/status in kB (VmHWM: the peak resident set so far).
inline long StatusKb(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::atol(line.c_str() + field.size() + 1);
    }
  }
  return 0;
}

struct Door {
  pid_t pid = -1;
  int line = -1;  // our end of the caller's socket (remote) or the sysop's pty (local)
};

// Prefix run before the door: empty, or `faketime` with its settings, to
// give every run the same wall clock (and so the same random draws).
struct Launch {
  std::vector<std::pair<std::string, std::string>> Env;
};

// The wall clock frozen at one moment for the door (its monotonic clock
// runs on), so two builds draw the same bartender visits; empty when
// libfaketime is not installed.
inline Launch FrozenClock() {
  for (const char* lib : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                          "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
                          "/usr/lib/faketime/libfaketime.so.1"}) {
    if (access(lib, R_OK) == 0) {
      return Launch{{{"LD_PRELOAD", lib},
                     {"FAKETIME", "2026-01-01 12:00:00"},
                     {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
                     {"TZ", "UTC"}}};
    }
  }
  return {};
}

// The door directory of a remote call: the control file, DOOR.SYS for the
// caller BENCH CALLER in `node`, and the alias file, unless they are there
// (a door of another node may be reading them).
inline void SetUpRemote(const fs::path& dir, const fs::path& node) {
  fs::create_directories(node);
  if (!fs::exists(dir / "VORBOS.CTL")) WriteFile(dir / "VORBOS.CTL", "BBSTYPE DOORSYS\r\n");
  WriteFile(node / "door.sys",
            "COM1:\r\n38400\r\n8\r\n1\r\n38400\r\nY\r\nY\r\nY\r\nY\r\nBENCH CALLER\r\n"
            "Town\r\n555\r\n555\r\npw\r\n100\r\n1\r\n01/01/90\r\n3600\r\n60\r\nGR\r\n");
  if (!fs::exists(dir / "user.dat")) WriteFile(dir / "user.dat", "Bench,CALLER,BENCH\r\n");
}

// A remote call: the caller's end `door_side` (a socket or a tty) handed
// over as DOOR_COM1=fd:3, no local screen; `door_side` is closed here.
inline Door StartRemoteOn(const std::string& vorbos, const fs::path& dir, const fs::path& node, int door_side,
                          const Launch& launch = {}) {
  Door door;
  fs::create_directories(dir / ".run");
  door.pid = fork();
  if (door.pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    dup2(door_side, 3);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    for (int fd = 4; fd < 1024; ++fd) close(fd);
    setenv("DOOR_COM1", "fd:3", 1);
    setenv("DOOR_LOCAL", "none", 1);
    for (const auto& [name, value] : launch.Env) setenv(name.c_str(), value.c_str(), 1);
    // Watchers would meet the door in the bench's own directory.
    setenv("DOOR_RUNTIME_DIR", (dir / ".run").c_str(), 1);
    const std::string path = "/P" + node.string();
    execl(vorbos.c_str(), vorbos.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(door_side);
  return door;
}

// A connected pair of sockets: [0] ours, [1] the door's. `tcp`: over the
// loopback address, else a Unix socket pair.
inline bool SocketPair(bool tcp, int pair[2]) {
  if (!tcp) return socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0;
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  bool ok = listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            listen(listener, 1) == 0 && getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) == 0;
  pair[0] = ok ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  ok = ok && pair[0] >= 0 && connect(pair[0], reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  pair[1] = ok ? accept(listener, nullptr, nullptr) : -1;
  if (listener >= 0) close(listener);
  return ok && pair[1] >= 0;
}

// A remote call: the caller on a socket pair (or a loopback TCP connection)
// handed over as DOOR_COM1=fd:3, no local screen.
inline Door StartRemote(const std::string& vorbos, const fs::path& dir, const fs::path& node,
                        const Launch& launch = {}, bool tcp = false) {
  int pair[2];
  if (!SocketPair(tcp, pair)) {
    std::perror("socket pair");
    std::exit(1);
  }
  Door door = StartRemoteOn(vorbos, dir, node, pair[1], launch);
  door.line = pair[0];
  return door;
}

// Any program on a fresh 80x25 pty, as the sysop's terminal.
inline Door StartOnPty(const std::vector<std::string>& argv, const fs::path& dir) {
  Door door;
  winsize size{25, 80, 0, 0};
  door.pid = forkpty(&door.line, nullptr, nullptr, &size);
  if (door.pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("TERM", "xterm-256color", 1);
    unsetenv("DOOR_LOCAL");
    unsetenv("DOOR_COM1");
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return door;
}

// The door directory of a local call: the sysop TOVAK MERIDO logs on by
// leaving the name blank.
inline void SetUpLocal(const fs::path& dir) {
  fs::create_directories(dir);
  WriteFile(dir / "VORBOS.CTL", "BBSTYPE LOCAL\r\nSYSOPFIRST TOVAK\r\nSYSOPLAST MERIDO\r\n");
  if (!fs::exists(dir / "user.dat")) WriteFile(dir / "user.dat", "Sysop,MERIDO,TOVAK\r\n");
}

inline void Stop(Door& door) {
  if (door.pid > 0) {
    kill(door.pid, SIGTERM);
    for (int i = 0; i < 50 && waitpid(door.pid, nullptr, WNOHANG) == 0; ++i) usleep(20000);
    kill(door.pid, SIGKILL);
    waitpid(door.pid, nullptr, 0);
    door.pid = -1;
  }
  if (door.line >= 0) close(door.line);
  door.line = -1;
}

// The builds named with --vorbos (the one beside the benchmark when none),
// and the other options as name/value pairs.
struct Options {
  std::vector<std::string> Builds;
  std::vector<std::pair<std::string, std::string>> Values;

  std::string Get(std::string_view name, std::string fallback) const {
    for (const auto& [n, v] : Values) {
      if (n == name) return v;
    }
    return fallback;
  }
  long Number(std::string_view name, long fallback) const {
    const std::string v = Get(name, "");
    return v.empty() ? fallback : std::atol(v.c_str());
  }
  bool Flag(std::string_view name) const { return !Get(name, "").empty(); }
};

// Parses "--name value" pairs and bare "--flag"s (those named in `flags`).
// --vorbos takes a program or a build directory (its door/vorbos).
inline Options ParseOptions(int argc, char** argv, std::string_view usage,
                            std::initializer_list<std::string_view> flags = {}) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h" || !arg.starts_with("--")) {
      std::fprintf(arg.starts_with("--") ? stdout : stderr, "%.*s", static_cast<int>(usage.size()), usage.data());
      std::exit(arg.starts_with("--") ? 0 : 2);
    }
    std::string name(arg.substr(2));
    if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
      options.Values.emplace_back(name, "1");
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "--%s needs a value\n%.*s", name.c_str(), static_cast<int>(usage.size()),
                   usage.data());
      std::exit(2);
    }
    std::string value = argv[++i];
    if (name == "vorbos") {
      fs::path path = fs::absolute(value);
      if (fs::is_directory(path)) path /= "door/vorbos";
      options.Builds.push_back(path.string());
    } else {
      options.Values.emplace_back(name, value);
    }
  }
  if (options.Builds.empty()) options.Builds.push_back(fs::absolute(VORBOS_PATH).string());
  for (const auto& build : options.Builds) {
    if (access(build.c_str(), X_OK) != 0) {
      std::fprintf(stderr, "no door program at %s\n", build.c_str());
      std::exit(2);
    }
  }
  return options;
}

// A short name for a build in a table: the directory above door/.
inline std::string BuildLabel(const std::string& vorbos) {
  fs::path p(vorbos);
  if (p.parent_path().filename() == "door") return p.parent_path().parent_path().string();
  return vorbos;
}

inline fs::path TempDir(std::string_view name) {
  std::string pattern = (fs::temp_directory_path() / (std::string(name) + ".XXXXXX")).string();
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return pattern;
}

// In a forked child: becomes argv (looked up on PATH), or exits 127.
[[noreturn]] inline void ExecArgv(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

// Runs argv with stdin from /dev/null and stdout to `out_fd` (or /dev/null)
// and returns its wall time in ms; *peak_kb gets its peak resident set.
inline double RunTimed(const std::vector<std::string>& argv, const fs::path& dir, int out_fd = -1,
                       long* peak_kb = nullptr) {
  const auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(out_fd >= 0 ? out_fd : null, 1);
    ExecArgv(argv);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double ms = MsSince(start);
  if (peak_kb) *peak_kb = usage.ru_maxrss;
  return ms;
}

}  // namespace bench
