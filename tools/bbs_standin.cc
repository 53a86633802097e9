// A stand-in BBS for trying the door over telnet before wiring it into a
// real one. It listens on 127.0.0.1 only; each caller gets a node of its
// own, is asked for a name, and gets a call of the door on its own socket,
// with a DOOR32.SYS naming that socket's handle, as a Linux BBS gives a
// native door. When the door ends the caller is back here and may call it
// again.
//
//   vorbos-standin [--cp437] PORT DOOR_DIR [DOOR [DOOR_ARGS...]]
//
// The door (the installed vorbos unless named) runs in DOOR_DIR with
// DOOR_ARGS and /P naming the node's directory, DOOR_DIR/nodes/N, where its
// DOOR32.SYS is. The socket is handed
// over raw, with DOOR_COM1=fd:N:telnet, so the door speaks telnet on it
// itself: a DOOR32.SYS handle alone is taken as a line clean of telnet,
// which a raw connection is not (the client's negotiations would reach the
// door as keys, and nobody would put the client in character mode).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Telnet's bytes (RFC 854, 857, 858).
constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                        kSe = 240;
constexpr unsigned char kEcho = 1, kSuppressGoAhead = 3;

constexpr std::size_t kMaxName = 30;
constexpr int kNameTimeoutMs = 120000;  // a caller who says nothing is let go

// Made-up names for callers who leave the question empty.
constexpr std::string_view kNames[] = {
    "Mira Quill", "Otto Vance", "Juno Park", "Rafe Dunmore", "Lina Sorrel", "Cass Whitby",
};

struct Options {
  bool Utf8 = true;
  int Port = 0;
  std::filesystem::path DoorDir;
  std::vector<std::string> Door;  // program and its arguments
};

void Say(const std::string& line) { std::fprintf(stderr, "stand-in: %s\n", line.c_str()); }

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One caller's connection between door calls: the stand-in's own bit of
// telnet. It asks for character mode with the server's echo, as the door
// does, so the client stays in one mode from connect to hang-up.
class Caller {
 public:
  explicit Caller(int fd) : fd_(fd) {}

  bool Negotiate() {
    const unsigned char offer[] = {kIac, kWill, kEcho, kIac, kWill, kSuppressGoAhead};
    return SendAll(fd_, std::string_view(reinterpret_cast<const char*>(offer), sizeof offer));
  }

  bool Send(std::string_view text) { return SendAll(fd_, text); }

  // The next typed byte, telnet commands taken out; -1 on hang-up or after
  // `timeout_ms`. Reads one byte at a time, so nothing meant for the door
  // is taken from the socket.
  int Key(int timeout_ms) {
    for (;;) {
      int byte = Byte(timeout_ms);
      if (byte != kIac) return byte;
      int command = Byte(timeout_ms);
      if (command < 0) return -1;
      if (command == kIac) return kIac;  // a doubled 0xFF is the byte
      if (command == kSb) {              // skip to IAC SE
        for (int last = 0, b; (b = Byte(timeout_ms)) >= 0; last = b) {
          if (last == kIac && b == kSe) break;
        }
        continue;
      }
      if (command >= kWill && command <= kDont) {
        int option = Byte(timeout_ms);
        if (option < 0) return -1;
        Answer(static_cast<unsigned char>(command), static_cast<unsigned char>(option));
      }
    }
  }

  // A line typed with the stand-in's echo; Backspace and DEL erase. Empty
  // on hang-up.
  std::optional<std::string> Line(std::size_t max) {
    std::string line;
    for (;;) {
      int key = Key(kNameTimeoutMs);
      if (key < 0) return std::nullopt;
      if (key == '\r' || key == '\n') {
        SkipLineEnd();
        Send("\r\n");
        return line;
      }
      if ((key == 8 || key == 127) && !line.empty()) {
        line.pop_back();
        Send("\b \b");
      } else if (key >= 32 && key < 127 && line.size() < max) {
        line += static_cast<char>(key);
        Send(std::string(1, static_cast<char>(key)));
      }
    }
  }

  // Telnet ends a typed line with CR LF or CR NUL; the second byte may
  // come a moment later and must not reach the door as a key.
  void SkipLineEnd() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) return;
    unsigned char next = 0;
    if (recv(fd_, &next, 1, MSG_PEEK) == 1 && (next == 0 || next == '\n')) recv(fd_, &next, 1, 0);
  }

 private:
  int Byte(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
      int ready = poll(&p, 1, timeout_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return -1;
      unsigned char byte = 0;
      ssize_t n = recv(fd_, &byte, 1, 0);
      if (n < 0 && errno == EINTR) continue;
      return n == 1 ? byte : -1;
    }
  }

  // Echo and go-ahead suppression are ours to do; the client's own options
  // are refused, each once.
  void Answer(unsigned char command, unsigned char option) {
    unsigned char reply = 0;
    if (command == kWill) reply = kDont;
    if (command == kDo && option != kEcho && option != kSuppressGoAhead) reply = kWont;
    if (reply == 0 || !refused_.insert({reply, option}).second) return;
    const unsigned char bytes[] = {kIac, reply, option};
    SendAll(fd_, std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
  }

  int fd_;
  std::set<std::pair<unsigned char, unsigned char>> refused_;
};

// DOOR32.SYS as a BBS writes it for a native door on a telnet socket.
bool WriteDoor32(const std::filesystem::path& dir, int handle, const std::string& name, int node) {
  std::ofstream out(dir / "DOOR32.SYS", std::ios::binary | std::ios::trunc);
  const std::string lines[] = {
      "2",                      // comm type: telnet
      std::to_string(handle),   // the socket's handle
      "115200",                 // rate
      "VORBOS stand-in BBS",    // the BBS's name
      std::to_string(node),     // user record number
      name,                     // real name
      name,                     // alias
      "100",                    // security level
      "60",                     // minutes left
      "1",                      // emulation: ANSI
      std::to_string(node),     // node
  };
  for (const auto& line : lines) out << line << "\r\n";
  return static_cast<bool>(out.flush());
}

// The door on this caller's socket, as descriptor 3; its exit code, or -1.
int CallDoor(const Options& options, int socket_fd, const std::string& name, int node) {
  const std::filesystem::path node_dir = options.DoorDir / "nodes" / std::to_string(node);
  std::error_code error;
  std::filesystem::create_directories(node_dir, error);
  constexpr int kHandle = 3;
  if (error || !WriteDoor32(node_dir, kHandle, name, node)) {
    Say("node " + std::to_string(node) + ": cannot write " + (node_dir / "DOOR32.SYS").string());
    return -1;
  }
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // The socket becomes descriptor 3, open across exec; the stand-in's
    // own stdin and stdout are no business of the door's, and no terminal
    // is its local screen (DOOR_LOCAL=none).
    if (socket_fd == kHandle) {
      fcntl(kHandle, F_SETFD, 0);
    } else if (dup2(socket_fd, kHandle) < 0) {
      _exit(126);
    }
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    if (null > kHandle) close(null);
    if (chdir(options.DoorDir.c_str()) != 0) _exit(126);
    setenv("DOOR_COM1", options.Utf8 ? "fd:3:telnet:utf8" : "fd:3:telnet", 1);
    setenv("DOOR_LOCAL", "none", 1);
    unsetenv("DOOR32_UTF8");
    std::vector<std::string> args = options.Door;
    args.push_back("/P" + node_dir.string());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    std::fprintf(stderr, "stand-in: %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// One caller from connect to hang-up, in a process of its own.
int Serve(const Options& options, int fd, int node, unsigned serial) {
  Caller caller(fd);
  const std::string prefix = "node " + std::to_string(node) + ": ";
  if (!caller.Negotiate() ||
      !caller.Send("\r\nVORBOS stand-in BBS, node " + std::to_string(node) +
                   ".\r\n\r\nYour name (Enter for a made-up one): ")) {
    return 0;
  }
  std::optional<std::string> typed = caller.Line(kMaxName);
  if (!typed) {
    Say(prefix + "hung up at the name");
    return 0;
  }
  std::string name = *typed;
  while (!name.empty() && name.back() == ' ') name.pop_back();
  while (!name.empty() && name.front() == ' ') name.erase(name.begin());
  if (name.empty()) {
    name = std::string(kNames[serial % std::size(kNames)]);
    caller.Send("You are " + name + ".\r\n");
  }
  for (;;) {
    Say(prefix + name + " goes into the door");
    int code = CallDoor(options, fd, name, node);
    Say(prefix + "the door ended with exit code " + std::to_string(code));
    if (!caller.Send("\r\n\r\nBack at the stand-in BBS, node " + std::to_string(node) +
                     ". D: the door again, G: goodbye. ")) {
      break;
    }
    int key = 0;
    do {
      key = caller.Key(kNameTimeoutMs);
    } while (key >= 0 && key != 'd' && key != 'D' && key != 'g' && key != 'G');
    if (key < 0) break;
    caller.Send(std::string(1, static_cast<char>(key)) + "\r\n");
    caller.SkipLineEnd();
    if (key == 'g' || key == 'G') {
      caller.Send("Goodbye.\r\n");
      break;
    }
  }
  Say(prefix + name + " hung up");
  return 0;
}

int Listen(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never on the network: nobody logs in
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int Usage() {
  std::fprintf(stderr, "usage: vorbos-standin [--cp437] PORT DOOR_DIR [DOOR [DOOR_ARGS...]]\n"
                       "  DOOR: %s unless named; DOOR_DIR needs BBSTYPE DOOR32 in VORBOS.CTL\n",
               VORBOS_INSTALLED_DOOR);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int i = 1;
  if (i < argc && std::string_view(argv[i]) == "--cp437") {
    options.Utf8 = false;
    ++i;
  }
  if (argc - i < 2) return Usage();
  char* end = nullptr;
  long port = std::strtol(argv[i], &end, 10);
  if (*end != '\0' || port < 1 || port > 65535) return Usage();
  options.Port = static_cast<int>(port);
  std::error_code error;
  options.DoorDir = std::filesystem::absolute(argv[i + 1], error);
  std::string door =
      argc - i >= 3 ? std::filesystem::absolute(argv[i + 2], error).string() : VORBOS_INSTALLED_DOOR;
  if (!std::filesystem::is_directory(options.DoorDir, error)) {
    std::fprintf(stderr, "vorbos-standin: %s: not a directory\n", options.DoorDir.c_str());
    return 1;
  }
  if (access(door.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "vorbos-standin: %s: not a program\n", door.c_str());
    return 1;
  }
  options.Door.push_back(door);
  for (int a = i + 3; a < argc; ++a) options.Door.push_back(argv[a]);

  signal(SIGPIPE, SIG_IGN);
  int listener = Listen(options.Port);
  if (listener < 0) {
    std::fprintf(stderr, "vorbos-standin: cannot listen on 127.0.0.1:%d: %s\n", options.Port,
                 std::strerror(errno));
    return 1;
  }
  Say("listening on 127.0.0.1:" + std::to_string(options.Port) + "; call it with: telnet 127.0.0.1 " +
      std::to_string(options.Port) + " (Ctrl-C here ends it)");

  std::map<pid_t, int> node_of;  // the caller processes and their nodes
  unsigned serial = 0;
  // Callers who hung up give their nodes back.
  auto reap = [&node_of] {
    for (pid_t done; (done = waitpid(-1, nullptr, WNOHANG)) > 0;) node_of.erase(done);
  };
  for (;;) {
    reap();
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 500) <= 0) continue;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) continue;
    reap();
    int node = 1;  // the lowest free one
    while (std::ranges::any_of(node_of, [node](const auto& entry) { return entry.second == node; })) {
      ++node;
    }
    char host[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
    Say("node " + std::to_string(node) + ": a call from " + host + ":" +
        std::to_string(ntohs(peer.sin_port)));
    pid_t pid = fork();
    if (pid == 0) {
      close(listener);
      _exit(Serve(options, fd, node, serial));
    }
    close(fd);
    if (pid > 0) node_of[pid] = node;
    ++serial;
  }
}
