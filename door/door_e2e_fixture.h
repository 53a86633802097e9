// The harness of the door's end-to-end tests: the built door run as a sysop
// runs it, in a pty with a real terminal type, in a temporary directory,
// and a caller on a loopback TCP connection. The pty's output goes through
// a small VT100/xterm interpreter, so a test reads the screen the sysop
// would see, colours included, and the terminal's state once the door is
// gone.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "door/e2e_terminal.h"
#include "platform/linux/socket_test_util.h"

namespace vorbos_e2e {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline constexpr milliseconds kTimeout{10000};

// Terminal sequences the checks look for.
inline constexpr std::string_view kEnterAlternateScreen = "\x1b[?1049h";
inline constexpr std::string_view kLeaveAlternateScreen = "\x1b[?1049l";
inline constexpr std::string_view kUnderlineCursor = "\x1b[3 q";     // blinking, as the PC's
inline constexpr std::string_view kTerminalsOwnCursor = "\x1b[2 q";  // xterm-256color's reset

// PC colour numbers as the terminal shows them (xterm's 16 colours in the
// PC's order: the interpreter maps them back).
inline constexpr int kLightCyan = 11, kLightGreen = 10, kYellow = 14, kWhite = 15;

inline constexpr std::string_view kF7 = "\x1b[18~";
inline constexpr std::string_view kF8 = "\x1b[19~";
inline constexpr std::string_view kF10 = "\x1b[21~";

inline std::string DoorBinary() { return std::string(VORBOS_BINARY_DIR) + "/door/vorbos"; }

// The sysop's terminal: 80 by 25.
inline constexpr winsize kScreenSize{
    .ws_row = Terminal::kRows, .ws_col = Terminal::kColumns, .ws_xpixel = 0, .ws_ypixel = 0};

// One run of the door with its output read through a pty.
class DoorRun {
 public:
  ~DoorRun() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (screen_fd_ >= 0) close(screen_fd_);
    if (local_slave_ >= 0) close(local_slave_);
  }

  // The door on the pty as its stdin, stdout and stderr, as a sysop starts
  // it in a terminal. `door_local` is set as DOOR_LOCAL when not empty.
  bool StartInTerminal(const std::string& dir, const std::string& door_local = "") {
    winsize size = kScreenSize;
    pid_ = forkpty(&screen_fd_, nullptr, nullptr, &size);
    if (pid_ < 0) return false;
    if (pid_ == 0) Exec(dir, door_local);
    return true;
  }

  // The door started the way a BBS starts it, stdin and stdout not a
  // terminal, with the sysop's screen and keys on another pty named by
  // DOOR_LOCAL.
  bool StartWithLocalTerminal(const std::string& dir) {
    winsize size = kScreenSize;
    char name[256];
    if (openpty(&screen_fd_, &local_slave_, name, nullptr, &size) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      Exec(dir, name);
    }
    return true;
  }

  // The door as a BBS starts it for a remote caller: the caller's
  // connection as descriptor 3 (by default named with DOOR_COM1=fd:3), the
  // drop file's directory in /P, and the sysop's screen on the pty.
  using Settings = std::vector<std::pair<const char*, const char*>>;
  bool StartRemote(const std::string& dir, int caller, const std::string& drop_dir,
                   const Settings& settings = {{"DOOR_COM1", "fd:3"}}) {
    winsize size = kScreenSize;
    pid_ = forkpty(&screen_fd_, nullptr, nullptr, &size);
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      if (caller >= 0 && caller != 3) {  // -1: no caller's line handed over
        dup2(caller, 3);
        close(caller);
      }
      Exec(dir, "", settings, "/P" + drop_dir);
    }
    return true;
  }

  // Reads the door's output until `done` holds for the screen or the time
  // runs out.
  bool ReadUntil(const std::function<bool(const Terminal&)>& done,
                 milliseconds timeout = kTimeout) {
    auto until = SteadyClock::now() + timeout;
    while (!done(screen_)) {
      auto left = std::chrono::duration_cast<milliseconds>(until - SteadyClock::now()).count();
      if (left <= 0) return false;
      if (!ReadSome(static_cast<int>(left))) return done(screen_);
      // All that is there before looking: a loaded machine hands a frame
      // over in pieces, and half a frame is no screen.
      while (ReadSome(0)) {
      }
    }
    return true;
  }
  // Until `text` is on the screen and the door's drawing of it is complete
  // (the cursor shape goes out last).
  bool ReadUntilShown(std::string_view text) {
    return ReadUntil([&](const Terminal& t) {
      return t.Find(text).first != 0 && output_.find(kUnderlineCursor) != std::string::npos;
    });
  }

  void Type(std::string_view keys) {
    ASSERT_EQ(static_cast<ssize_t>(keys.size()), write(screen_fd_, keys.data(), keys.size()));
  }

  // The exit status once the door ended (reading its output meanwhile),
  // or nothing when it did not end in time.
  std::optional<int> WaitForEnd(milliseconds timeout = kTimeout) {
    auto until = SteadyClock::now() + timeout;
    while (SteadyClock::now() < until) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        ended_at_ = SteadyClock::now();
        while (ReadSome(50)) {
        }
        return status;
      }
      ReadSome(20);
    }
    return std::nullopt;
  }
  bool Running() {
    int status = 0;
    return waitpid(pid_, &status, WNOHANG) == 0;
  }
  // Waits for the end and checks that it came with exit code `code`.
  void ExpectExit(int code, milliseconds timeout = kTimeout) {
    auto status = WaitForEnd(timeout);
    ASSERT_TRUE(status.has_value()) << "the door did not end";
    ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
    EXPECT_EQ(code, WEXITSTATUS(*status));
  }

  // True once the door has its signal handlers in place (SIGTERM caught).
  bool Settled(milliseconds timeout = kTimeout) {
    auto until = SteadyClock::now() + timeout;
    while (SteadyClock::now() < until) {
      std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
      for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigCgt:") &&
            (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1) {
          return true;
        }
      }
      ReadSome(10);
    }
    return false;
  }

  void Signal(int sig) { kill(pid_, sig); }
  // When WaitForEnd saw the door gone.
  SteadyClock::time_point EndedAt() const { return ended_at_; }

  const Terminal& Screen() const { return screen_; }
  const std::string& Output() const { return output_; }
  // The pty's modes now, as the shell would find them.
  termios Modes() const {
    termios modes{};
    tcgetattr(local_slave_ >= 0 ? local_slave_ : screen_fd_, &modes);
    return modes;
  }

 private:
  [[noreturn]] static void Exec(const std::string& dir, const std::string& door_local,
                                const Settings& settings = {},
                                const std::string& argument = {}) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("TERM", "xterm-256color", 1);
    setenv("LANG", "C.UTF-8", 1);
    unsetenv("LC_ALL");
    unsetenv("DOOR_LOCAL");
    for (const char* name : {"DOOR_COM1", "DOOR_COM2", "DOOR_COM3", "DOOR_COM4", "DOOR32_UTF8", "DOOR_LOG"}) {
      unsetenv(name);
    }
    if (!door_local.empty()) setenv("DOOR_LOCAL", door_local.c_str(), 1);
    // Where watchers would meet the door: in the test's own directory, not
    // the shared /tmp.
    std::string runtime = dir + "/.run";
    mkdir(runtime.c_str(), 0700);
    setenv("DOOR_RUNTIME_DIR", runtime.c_str(), 1);
    for (const auto& [name, value] : settings) setenv(name, value, 1);
    std::string binary = DoorBinary();
    if (argument.empty()) {
      execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    } else {
      execl(binary.c_str(), binary.c_str(), argument.c_str(), static_cast<char*>(nullptr));
    }
    _exit(127);
  }

  bool ReadSome(int timeout_ms) {
    pollfd p{screen_fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[4096];
    ssize_t n = read(screen_fd_, buf, sizeof buf);
    if (n <= 0) return false;  // EIO: the door is gone and the pty closed
    output_.append(buf, static_cast<std::size_t>(n));
    screen_.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
    return true;
  }

  pid_t pid_ = -1;
  int screen_fd_ = -1;
  int local_slave_ = -1;
  bool ended_ = false;
  SteadyClock::time_point ended_at_;
  std::string output_;
  Terminal screen_;
};

class DoorE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(DoorBinary())) << DoorBinary();
    char pattern[] = "/tmp/vorbos-e2e-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    std::ofstream(dir_ + "/VORBOS.CTL", std::ios::binary) << "BBSTYPE LOCAL\r\n";
  }

  // The local logon: Enter takes the sysop's name. The new door directory
  // has no alias for the sysop; N goes on without one.
  static void LogOn(DoorRun& door) {
    ASSERT_TRUE(door.ReadUntilShown("Please enter your name below")) << door.Screen().Screen();
    door.Type("\r");
    ASSERT_TRUE(door.ReadUntilShown("Would you like to use an alias (y/n):")) << door.Screen().Screen();
    door.Type("n");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A DOOR.SYS for Ada Lovelace on `port` ("COM1:", or "COM0:" for a local
  // call) with `seconds` and `minutes` left, and the control file naming it.
  void WriteDoorSys(const std::string& path, const char* port, const char* seconds = "3600",
                    const char* minutes = "60") {
    std::ofstream(dir_ + "/VORBOS.CTL", std::ios::binary) << "BBSTYPE DOORSYS\r\n";
    std::ofstream(path, std::ios::binary)
        << port << "\r\n38400\r\n8\r\n1\r\n38400\r\nY\r\nY\r\nY\r\nY\r\nAda Lovelace\r\n"
        << "London\r\n1\r\n2\r\npw\r\n50\r\n3\r\n12/10/15\r\n" << seconds << "\r\n" << minutes
        << "\r\nGR\r\n";
  }

  // The terminal as the door found it: normal screen, cursor shown, the
  // shell's line mode.
  static void ExpectTerminalGivenBack(const DoorRun& door) {
    const std::string& out = door.Output();
    auto entered = out.rfind(kEnterAlternateScreen);
    auto left = out.rfind(kLeaveAlternateScreen);
    ASSERT_NE(std::string::npos, entered);
    ASSERT_NE(std::string::npos, left);
    EXPECT_GT(left, entered);
    EXPECT_FALSE(door.Screen().Alternate());
    EXPECT_TRUE(door.Screen().CursorVisible());
    auto underline = out.rfind(kUnderlineCursor);
    ASSERT_NE(std::string::npos, underline);
    EXPECT_GT(out.rfind(kTerminalsOwnCursor), underline);
    termios modes = door.Modes();
    EXPECT_TRUE(modes.c_lflag & ICANON);
    EXPECT_TRUE(modes.c_lflag & ECHO);
    EXPECT_TRUE(modes.c_iflag & ICRNL);
  }

  static void ExpectMenuEntry(const Terminal& screen, std::string_view entry) {
    SCOPED_TRACE(entry);
    auto [row, column] = screen.Find(entry);
    ASSERT_NE(0, row) << screen.Screen();
    EXPECT_EQ(26, column);
    EXPECT_EQ(kWhite, screen.At(column, row).Fg);       // [
    EXPECT_EQ(kYellow, screen.At(column + 1, row).Fg);  // the letter
    EXPECT_EQ(kWhite, screen.At(column + 2, row).Fg);   // ]
    EXPECT_EQ(kLightCyan, screen.At(column + 3, row).Fg);
    EXPECT_EQ(0, screen.At(column + 3, row).Bg);
  }

  std::string dir_;
};

// The lines of the door directory's log, each without its date and time.
inline std::vector<std::string> LogLines(const std::string& dir) {
  std::ifstream in(dir + "/vorbos.log", std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    EXPECT_GT(line.size(), 20u);
    lines.push_back(line.size() > 20 ? line.substr(20) : line);
  }
  return lines;
}


// A message file of 20,000 short messages ("message N of a long evening"):
// long enough that a non-stop listing is still going when a test acts.
inline void WriteLongEvening(const std::string& path) {
  std::ofstream messages(path, std::ios::binary);
  for (int i = 0; i < 20'000; ++i) {
    messages << "ALIAS    12-22-26  01:02:0315\r\nmessage " << i << " of a long evening\r\n\r\n\r\n";
  }
}

// The caller's end of a loopback TCP connection, read through a terminal of
// its own.
class TcpCaller {
 public:
  // `buffer_bytes`: the socket buffers of both ends, when not the system's.
  explicit TcpCaller(int buffer_bytes = 0) {
    platform::testing::LoopbackTcpPair(&door_side_, &client_, buffer_bytes);
  }
  ~TcpCaller() {
    if (client_ >= 0) close(client_);
    if (door_side_ >= 0) close(door_side_);
  }
  // The door's end, handed to the door; ours is closed once it has it.
  int DoorSide() const { return door_side_; }
  void LetGoOfDoorSide() {
    close(door_side_);
    door_side_ = -1;
  }

  bool ReadUntil(std::string_view text, milliseconds timeout = kTimeout) {
    return ReadUntilAny({text}, timeout) == 0;
  }
  // Reads until one of `texts` comes; the number of the first to come, or
  // -1 when none came in time.
  int ReadUntilAny(std::initializer_list<std::string_view> texts, milliseconds timeout = kTimeout) {
    auto until = SteadyClock::now() + timeout;
    for (;;) {
      std::size_t first = std::string::npos, end = 0;
      int which = -1;
      for (int i = 0; auto text : texts) {
        if (auto at = received_.find(text, searched_); at < first) {
          first = at;
          which = i;
          end = at + text.size();
        }
        ++i;
      }
      if (which >= 0) {
        searched_ = end;
        return which;
      }
      auto left = std::chrono::duration_cast<milliseconds>(until - SteadyClock::now()).count();
      if (left <= 0) return -1;
      pollfd p{client_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      ssize_t n = read(client_, buf, sizeof buf);
      if (n <= 0) return -1;
      received_.append(buf, static_cast<std::size_t>(n));
      screen_.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
    }
  }
  // From the alias question to the menu, taking no alias.
  bool ToTheMenu() {
    if (!ReadUntil("Would you like to use an alias (y/n): ")) return false;
    Type("n");
    if (!ReadUntil("Press any key to begin ")) return false;
    Type(" ");
    return ReadUntil("Enter your selection: ");
  }
  // The message listing to its end. The bartender comes over after a
  // message one time in twenty; his visit ends the page, and the door
  // asks whether to go on.
  bool ReadListingToTheEnd() {
    for (;;) {
      int got = ReadUntilAny({"End of messages.   Press a key.", "on-Stop: "});
      if (got != 1) return got == 0;
      Type("c");
    }
  }
  void Type(std::string_view keys) {
    ASSERT_EQ(static_cast<ssize_t>(keys.size()), write(client_, keys.data(), keys.size()));
  }
  void HangUp() {
    close(client_);
    client_ = -1;
  }
  // Hangs up with a TCP reset rather than a close.
  void Reset() {
    linger abort{.l_onoff = 1, .l_linger = 0};
    setsockopt(client_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    HangUp();
  }
  const Terminal& Screen() const { return screen_; }
  const std::string& Received() const { return received_; }

 private:
  int client_ = -1, door_side_ = -1;
  std::string received_;
  std::size_t searched_ = 0;
  Terminal screen_;
};

}  // namespace vorbos_e2e
