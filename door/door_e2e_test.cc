// The built door run as a sysop runs it: in a pty with a real terminal
// type, in a temporary directory. The pty's output goes through a small
// VT100/xterm interpreter, so the test reads the screen the sysop would
// see, colours included, and the terminal's state once the door is gone.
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

namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kTimeout{10000};

// Terminal sequences the checks look for.
constexpr std::string_view kEnterAlternateScreen = "\x1b[?1049h";
constexpr std::string_view kLeaveAlternateScreen = "\x1b[?1049l";
constexpr std::string_view kUnderlineCursor = "\x1b[3 q";     // blinking, as the PC's
constexpr std::string_view kTerminalsOwnCursor = "\x1b[2 q";  // xterm-256color's reset

// PC colour numbers as the terminal shows them (xterm's 16 colours in the
// PC's order: the interpreter maps them back).
constexpr int kLightCyan = 11, kLightGreen = 10, kYellow = 14, kWhite = 15;

using vorbos_e2e::Terminal;

constexpr std::string_view kF7 = "\x1b[18~";
constexpr std::string_view kF8 = "\x1b[19~";
constexpr std::string_view kF10 = "\x1b[21~";

std::string DoorBinary() { return std::string(VORBOS_BINARY_DIR) + "/door/vorbos"; }

// The sysop's terminal: 80 by 25.
constexpr winsize kScreenSize{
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
std::vector<std::string> LogLines(const std::string& dir) {
  std::ifstream in(dir + "/vorbos.log", std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    EXPECT_GT(line.size(), 20u);
    lines.push_back(line.size() > 20 ? line.substr(20) : line);
  }
  return lines;
}

// The sysop's terminal as the door's own stdio, or another one named by
// DOOR_LOCAL while stdio goes elsewhere (as a BBS starts it): either way the
// same title and menu, and the terminal given back at the end.
TEST_F(DoorE2eTest, TitleMenuAndQuitInARealTerminal) {
  struct Case {
    const char* Name;
    std::function<bool(DoorRun&, const std::string&)> Start;
    const char* Begin;  // the key at the title
    const char* Quit;
  };
  const Case cases[] = {
      {"on the door's stdio", [](DoorRun& door, const std::string& dir) { return door.StartInTerminal(dir); },
       " ", "q"},
      {"named by DOOR_LOCAL", &DoorRun::StartWithLocalTerminal, "\r", "Q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    DoorRun door;
    ASSERT_TRUE(c.Start(door, dir_));
    LogOn(door);
    ASSERT_TRUE(door.ReadUntilShown("Press any key to begin")) << door.Screen().Screen();
    auto [row, column] = door.Screen().Find("VORBO'S ... a conversation door");
    ASSERT_NE(0, row) << door.Screen().Screen();
    EXPECT_EQ(kLightGreen, door.Screen().At(column, row).Fg);
    auto version = door.Screen().Find("version 1.0");
    ASSERT_NE(0, version.first);
    EXPECT_EQ(kWhite, door.Screen().At(version.second, version.first).Fg);

    door.Type(c.Begin);
    ASSERT_TRUE(door.ReadUntilShown("Enter your selection:")) << door.Screen().Screen();
    for (auto entry : {"[R]ead Messages", "[A]dd a Message", "[C]hange your Alias", "[Q]uit to BBS"}) {
      ExpectMenuEntry(door.Screen(), entry);
    }

    // No choice: the menu stays.
    door.Type("x");
    door.ReadUntil([](const Terminal&) { return false; }, milliseconds(300));
    EXPECT_TRUE(door.Running());
    EXPECT_NE(0, door.Screen().Find("[Q]uit to BBS").first);

    door.Type(c.Quit);
    door.ExpectExit(0);
    ExpectTerminalGivenBack(door);
  }
}

// SIGTERM is an orderly end (exit code 0); a fatal signal still kills the
// door with that signal. Both give the terminal back first.
TEST_F(DoorE2eTest, ASignalEndsALocalCallAndGivesTheTerminalBack) {
  struct Case {
    int Signal;
    bool Orderly;
  };
  for (const Case c : {Case{SIGTERM, true}, Case{SIGSEGV, false}}) {
    SCOPED_TRACE(strsignal(c.Signal));
    DoorRun door;
    ASSERT_TRUE(door.StartInTerminal(dir_));
    LogOn(door);
    ASSERT_TRUE(door.ReadUntilShown("Press any key to begin")) << door.Screen().Screen();
    door.Signal(c.Signal);
    if (c.Orderly) {
      door.ExpectExit(0);
      // A hang-up of the sysop's terminal, as a caller's hang-up.
      EXPECT_EQ("node 1 call end: TOVAK MERIDO (alias TOVAK): carrier lost, 0 min used", LogLines(dir_).back());
    } else {
      auto status = door.WaitForEnd();
      ASSERT_TRUE(status.has_value());
      ASSERT_TRUE(WIFSIGNALED(*status));
      EXPECT_EQ(c.Signal, WTERMSIG(*status));
    }
    ExpectTerminalGivenBack(door);
  }
}

TEST_F(DoorE2eTest, HeadlessTheLocalLogonEndsWithAMessageAndDrawsNothing) {
  DoorRun door;
  ASSERT_TRUE(door.StartInTerminal(dir_, "none"));
  door.ExpectExit(0);
  // Only the message on stderr reaches the terminal; nothing is drawn.
  EXPECT_NE(std::string::npos, door.Output().find("ERROR: ")) << door.Output();
  EXPECT_EQ(std::string::npos, door.Output().find('\x1b')) << door.Output();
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
  const Terminal& Screen() const { return screen_; }
  const std::string& Received() const { return received_; }

 private:
  int client_ = -1, door_side_ = -1;
  std::string received_;
  std::size_t searched_ = 0;
  Terminal screen_;
};

class RemoteCallTest : public DoorE2eTest {
 protected:
  void SetUp() override {
    DoorE2eTest::SetUp();
    std::filesystem::create_directory(dir_ + "/node1");
    WriteDoorSys(dir_ + "/node1/door.sys", "COM1:");
    ASSERT_TRUE(door_.StartRemote(dir_, caller_.DoorSide(), dir_ + "/node1"));
    caller_.LetGoOfDoorSide();
    ASSERT_TRUE(caller_.ReadUntil("Would you like to use an alias (y/n): "));
    caller_.Type("n");
    ASSERT_TRUE(caller_.ReadUntil("Press any key to begin "));
    caller_.Type(" ");
    ASSERT_TRUE(caller_.ReadUntil("Enter your selection: "));
  }

  TcpCaller caller_;
  DoorRun door_;
};

TEST_F(RemoteCallTest, TheCallerAddsAndReadsAMessageWhileTheSysopWatches) {
  // The caller sees the menu in colour.
  auto [row, column] = caller_.Screen().Find("[R]ead Messages");
  ASSERT_NE(0, row) << caller_.Screen().Screen();
  EXPECT_EQ(26, column);
  EXPECT_EQ(kYellow, caller_.Screen().At(column + 1, row).Fg);
  // The sysop sees the same, and the status line with the countdown.
  ASSERT_TRUE(door_.ReadUntilShown("Enter your selection:")) << door_.Screen().Screen();
  EXPECT_NE(0, door_.Screen().Find("[R]ead Messages").first);
  std::string status = door_.Screen().Row(25);
  EXPECT_EQ("ADA LOVELACE", status.substr(0, 12));
  EXPECT_NE(std::string::npos, status.find("Node 1"));
  EXPECT_NE(std::string::npos, status.find("59:"));

  caller_.Type("a");
  ASSERT_TRUE(caller_.ReadUntil("ESC to end."));
  caller_.Type("Hello from the far end\x1b");
  ASSERT_TRUE(caller_.ReadUntil("Save this message (y/n/c to change color) "));
  caller_.Type("y");
  ASSERT_TRUE(caller_.ReadUntil("Enter your selection: "));
  caller_.Type("r");
  ASSERT_TRUE(caller_.ReadListingToTheEnd());
  // In what came, not on the screen: a visit of the bartender may have
  // ended the message's page.
  EXPECT_NE(std::string::npos, caller_.Received().find("   Hello from the far end")) << caller_.Received();
  std::ifstream saved(dir_ + "/vorbos.dat", std::ios::binary);
  std::string record((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(record.starts_with("ADA    ")) << record;
  EXPECT_NE(std::string::npos, record.find("15\r\nHello from the far end\r\n\r\n\r\n")) << record;

  // The caller hangs up: the door ends with 0, having shown the sysop why,
  // and gives the terminal back.
  caller_.HangUp();
  door_.ExpectExit(0);
  EXPECT_NE(std::string::npos, door_.Output().find("Carrier Dropped, returning to BBS."));
  ExpectTerminalGivenBack(door_);
}

TEST_F(RemoteCallTest, F10EjectsTheCaller) {
  ASSERT_TRUE(door_.ReadUntilShown("Enter your selection:"));
  door_.Type(kF10);
  ASSERT_TRUE(caller_.ReadUntil("The SYSOP has terminated the game and is returning you to the BBS!"));
  door_.ExpectExit(0);
  ExpectTerminalGivenBack(door_);
}

// However the call ends, vorbos.log says so: the caller's start, then the
// end with how it came and the minutes used.
TEST_F(RemoteCallTest, TheLogSaysHowTheCallEnded) {
  caller_.Type("q");
  door_.ExpectExit(0);
  EXPECT_EQ((std::vector<std::string>{"node 1 call start: ADA LOVELACE",
                                      "node 1 call end: ADA LOVELACE (alias ADA): quit, 0 min used"}),
            LogLines(dir_));
}

TEST_F(RemoteCallTest, TheLogSaysTheCallerHungUp) {
  caller_.HangUp();
  door_.ExpectExit(0);
  EXPECT_EQ("node 1 call end: ADA LOVELACE (alias ADA): carrier lost, 0 min used", LogLines(dir_).back());
}

TEST_F(RemoteCallTest, TheLogSaysTheSysopEjectedTheCaller) {
  ASSERT_TRUE(door_.ReadUntilShown("Enter your selection:"));
  door_.Type(kF10);
  door_.ExpectExit(0);
  EXPECT_EQ("node 1 call end: ADA LOVELACE (alias ADA): ejected by the sysop, 0 min used", LogLines(dir_).back());
}

// A caller who stops reading in the middle of a non-stop listing (a stalled
// link, a paused terminal), with socket buffers small enough to fill at once.
class StalledCallerTest : public DoorE2eTest {
 protected:
  void SetUp() override {
    DoorE2eTest::SetUp();
    std::filesystem::create_directory(dir_ + "/node1");
    WriteDoorSys(dir_ + "/node1/door.sys", "COM1:", "300", "5");  // five minutes
    std::ofstream messages(dir_ + "/vorbos.dat", std::ios::binary);
    for (int i = 0; i < 20'000; ++i) {
      messages << "ALIAS    12-22-26  01:02:0315\r\nmessage " << i << " of a long evening\r\n\r\n\r\n";
    }
    messages.close();
    ASSERT_TRUE(door_.StartRemote(dir_, caller_.DoorSide(), dir_ + "/node1"));
    caller_.LetGoOfDoorSide();
    ASSERT_TRUE(caller_.ReadUntil("Would you like to use an alias (y/n): "));
    caller_.Type("n");
    ASSERT_TRUE(caller_.ReadUntil("Press any key to begin "));
    caller_.Type(" ");
    ASSERT_TRUE(caller_.ReadUntil("Enter your selection: "));
    caller_.Type("r");
    ASSERT_TRUE(caller_.ReadUntil("on-Stop: "));
    caller_.Type("n");
    // The caller reads no more. The listing stops on the sysop's screen
    // once the buffers are full; only the status line may move.
    std::string shown;
    auto since = SteadyClock::now();
    ASSERT_TRUE(door_.ReadUntil([&](const Terminal& t) {
      std::string rows;
      for (int row = 1; row <= 24; ++row) rows += t.Row(row);
      if (rows != shown) {
        shown = rows;
        since = SteadyClock::now();
      }
      return SteadyClock::now() - since > milliseconds(700);
    })) << door_.Screen().Screen();
    ASSERT_EQ(0, door_.Screen().Find("End of messages").first) << "the listing went to its end";
  }
  static std::string Countdown(const Terminal& t) { return t.Row(25).substr(73, 7); }

  TcpCaller caller_{4096};
  DoorRun door_;
};

TEST_F(StalledCallerTest, TheSysopsKeysWorkAndF10EndsTheDoorWithinASecond) {
  std::string countdown = Countdown(door_.Screen());
  EXPECT_TRUE(door_.ReadUntil([&](const Terminal& t) { return Countdown(t) != countdown; }, milliseconds(3000)))
      << "the countdown stands still at " << countdown;
  door_.Type(kF7);
  EXPECT_TRUE(door_.ReadUntil([](const Terminal& t) { return Countdown(t).starts_with("9:"); }, milliseconds(3000)))
      << "F7 gives five minutes more: " << door_.Screen().Row(25);

  auto pressed = SteadyClock::now();
  door_.Type(kF10);
  door_.ExpectExit(0, milliseconds(5000));
  auto took = std::chrono::duration_cast<milliseconds>(door_.EndedAt() - pressed);
  EXPECT_LT(took.count(), 1000) << "F10 to the door's end";
  EXPECT_EQ("node 1 call end: ADA LOVELACE (alias ADA): ejected by the sysop, 0 min used", LogLines(dir_).back());
  ExpectTerminalGivenBack(door_);
}

// F8 takes the caller's five minutes: the time is up at the next second.
TEST_F(StalledCallerTest, TheTimeLimitEndsAStalledCall) {
  auto pressed = SteadyClock::now();
  door_.Type(kF8);
  door_.ExpectExit(0, milliseconds(5000));
  auto took = std::chrono::duration_cast<milliseconds>(door_.EndedAt() - pressed);
  EXPECT_LT(took.count(), 2000) << "F8 to the door's end";
  EXPECT_EQ("node 1 call end: ADA LOVELACE (alias ADA): time up, 0 min used", LogLines(dir_).back());
}

// A start that fails says in the log what the screen leaves out: the
// line of the control file, where the drop file was looked for. A typo in
// the control file is a warning, and the door runs on.
TEST_F(DoorE2eTest, TheLogSaysWhyTheDoorDidNotStart) {
  struct Case {
    const char* Name;
    std::string Control;
    std::vector<std::string> Log;
  };
  const std::string drop_dir = dir_ + "/node9";
  const Case cases[] = {
      {"a bad control file", "BBSTYPE DOORSYS\r\nSTATUS maybe\r\n",
       {"node 1 start-up error: Invalid parameter (VORBOS.CTL line 2: STATUS maybe; it takes ON or OFF)"}},
      {"no drop file", "BBSTYPE DOORSYS\r\nSTAUTS OFF\r\n",
       {"node 1 warning: VORBOS.CTL line 2: unknown keyword STAUTS (STATUS?), the line has no effect",
        "node 1 start-up error: Cannot load DOOR.SYS (looked in " + drop_dir +
            "/ for DOOR.SYS in any letter case: file not found)"}},
  };
  std::filesystem::create_directory(drop_dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(dir_ + "/vorbos.log");
    std::ofstream(dir_ + "/VORBOS.CTL", std::ios::binary) << c.Control;
    TcpCaller caller;
    DoorRun door;
    ASSERT_TRUE(door.StartRemote(dir_, caller.DoorSide(), drop_dir));
    caller.LetGoOfDoorSide();
    door.ExpectExit(0);
    EXPECT_EQ(c.Log, LogLines(dir_));
    // stderr, on the sysop's terminal, has the same.
    EXPECT_NE(std::string::npos, door.Output().find(c.Log.back().substr(c.Log.back().find("error: ") + 7, 40)))
        << door.Output();
  }
}

// The door as a Linux BBS of today starts it: a DOOR32.SYS names the
// caller's socket, inherited as descriptor 3, and no DOOR_COMn is set.
class Door32CallTest : public DoorE2eTest {
 protected:
  void SetUp() override {
    DoorE2eTest::SetUp();
    std::ofstream(dir_ + "/VORBOS.CTL", std::ios::binary) << "BBSTYPE DOOR32\r\n";
    std::filesystem::create_directory(dir_ + "/node2");
  }
  void WriteDropFile(std::string_view handle) {
    std::ofstream(dir_ + "/node2/door32.sys", std::ios::binary)
        << "2\n" << handle << "\n38400\nMystic BBS 1.12 A48\n3\nAda Lovelace\nada\n20\n60\n1\n2\n";
  }
  void Start(const DoorRun::Settings& settings) {
    ASSERT_TRUE(door_.StartRemote(dir_, caller_.DoorSide(), dir_ + "/node2", settings));
    caller_.LetGoOfDoorSide();
  }

  TcpCaller caller_;
  DoorRun door_;
};

TEST_F(Door32CallTest, AUtf8CallerOnTheHandedSocketLeavesAndReadsAccents) {
  WriteDropFile("3");
  Start({{"DOOR32_UTF8", "1"}});
  ASSERT_TRUE(caller_.ReadUntil("Would you like to use an alias (y/n): "));
  caller_.Type("n");
  ASSERT_TRUE(caller_.ReadUntil("Press any key to begin "));
  EXPECT_NE(0, caller_.Screen().Find("VORBO'S ... a conversation door").first) << caller_.Screen().Screen();
  caller_.Type(" ");
  ASSERT_TRUE(caller_.ReadUntil("Enter your selection: "));
  ASSERT_TRUE(door_.ReadUntilShown("Enter your selection:"));
  EXPECT_EQ("ADA LOVELACE", door_.Screen().Row(25).substr(0, 12));
  EXPECT_NE(std::string::npos, door_.Screen().Row(25).find("Node 2"));

  caller_.Type("a");
  ASSERT_TRUE(caller_.ReadUntil("ESC to end."));
  caller_.Type("Caf\u00E9 cr\u00E8me\x1b");
  ASSERT_TRUE(caller_.ReadUntil("Save this message (y/n/c to change color) "));
  caller_.Type("y");
  ASSERT_TRUE(caller_.ReadUntil("Enter your selection: "));
  caller_.Type("r");
  ASSERT_TRUE(caller_.ReadListingToTheEnd());
  // Stored in code page 437, read back to the caller in UTF-8.
  std::ifstream saved(dir_ + "/vorbos.dat", std::ios::binary);
  std::string record((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, record.find("\r\nCaf\x82 cr\x8Ame\r\n")) << record;
  EXPECT_NE(std::string::npos, caller_.Received().rfind("Caf\u00E9 cr\u00E8me")) << caller_.Received();
  EXPECT_EQ(std::string::npos, caller_.Received().find('\x82'));

  caller_.HangUp();
  door_.ExpectExit(0);
}

// A handle that is no line to the caller ends the door at once with a
// message naming the handle as the file has it: one that is not open, and
// the door's own stdout (the sysop's terminal here), which would otherwise
// get the caller's title and never a key.
TEST_F(Door32CallTest, AHandleThatIsNoCallersLineEndsTheDoorWithAMessage) {
  struct Case {
    const char* Handle;
    const char* Message;
  };
  constexpr Case kCases[] = {
      {"-1", "ERROR: DOOR32.SYS handle -1 is not open; set DOOR_COM1 to the caller's line"},
      {"4294967299", "ERROR: DOOR32.SYS handle 4294967299 is not open; set DOOR_COM1 to the caller's line"},
      {"1", "ERROR: DOOR32.SYS handle 1 is the door's own output; set DOOR_COM1 to the caller's line"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Handle);
    WriteDropFile(c.Handle);
    DoorRun door;
    ASSERT_TRUE(door.StartRemote(dir_, caller_.DoorSide(), dir_ + "/node2", {}));
    door.ExpectExit(0);
    EXPECT_NE(std::string::npos, door.Output().find(c.Message)) << door.Output();
    EXPECT_EQ(std::string::npos, door.Output().find("Would you like to use an alias")) << door.Output();
  }
}

// Linux telnet clients send DEL (7Fh) for Backspace: it takes back the
// last character in a line, an alias and a message alike.
TEST_F(RemoteCallTest, TheCallersDelIsBackspace) {
  caller_.Type("c");
  ASSERT_TRUE(caller_.ReadUntil("Enter your NEW alias: "));
  caller_.Type("Abx\x7f" "c\r");
  ASSERT_TRUE(caller_.ReadUntil("Enter your selection: "));
  caller_.Type("c");
  ASSERT_TRUE(caller_.ReadUntil("Enter your NEW alias: "));
  EXPECT_NE(0, caller_.Screen().Find(" alias:  Abc ").first) << caller_.Screen().Screen();
  caller_.Type("\r");
  ASSERT_TRUE(caller_.ReadUntil("Enter your selection: "));

  caller_.Type("a");
  ASSERT_TRUE(caller_.ReadUntil("ESC to end."));
  caller_.Type("Hellp\x7fo\x1b");
  ASSERT_TRUE(caller_.ReadUntil("Save this message (y/n/c to change color) "));
  caller_.Type("y");
  ASSERT_TRUE(caller_.ReadUntil("Enter your selection: "));
  std::ifstream saved(dir_ + "/vorbos.dat", std::ios::binary);
  std::string record((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(record.starts_with("Abc    ")) << record;
  EXPECT_NE(std::string::npos, record.find("\r\nHello\r\n\r\n\r\n")) << record;
}

// The keys still coming when the text is full are no answer to the save
// question; after Esc they are (a fast "Esc y" is a habit worth keeping).
TEST_F(RemoteCallTest, KeysTypedAheadOfAFullTextDoNotAnswerTheSaveQuestion) {
  caller_.Type("a");
  ASSERT_TRUE(caller_.ReadUntil("ESC to end."));
  caller_.Type(std::string(210, 'x') + "nnn");
  ASSERT_TRUE(caller_.ReadUntil("Save this message (y/n/c to change color) "));
  EXPECT_EQ(-1, caller_.ReadUntilAny({"Enter your selection: "}, milliseconds(500)))
      << "a typed-ahead key answered the question";
  caller_.Type("y");
  ASSERT_TRUE(caller_.ReadUntil("Enter your selection: "));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/vorbos.dat"));

  caller_.Type("a");
  ASSERT_TRUE(caller_.ReadUntil("ESC to end."));
  caller_.Type("short\x1bn");
  ASSERT_TRUE(caller_.ReadUntil("Enter your selection: "));
  std::ifstream saved(dir_ + "/vorbos.dat", std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, file.find(std::string(69, 'x'))) << file;
  EXPECT_EQ(std::string::npos, file.find("short")) << file;
}

// A local call where nobody is at the door's terminal: it ends at once and
// says which drop file and which line made the call local.
TEST_F(DoorE2eTest, ALocalCallWithoutATerminalEndsAtOnce) {
  WriteDoorSys(dir_ + "/door.sys", "COM0:");
  struct Case {
    const char* Name;
    DoorRun::Settings Settings;
  };
  const Case cases[] = {
      {"DOOR_LOCAL=none", {{"DOOR_LOCAL", "none"}}},
      {"stdio named as the caller's line", {{"DOOR_COM1", "stdio"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    DoorRun door;
    ASSERT_TRUE(door.StartRemote(dir_, -1, dir_, c.Settings));
    door.ExpectExit(0, milliseconds(4000));
    const std::string& out = door.Output();
    EXPECT_NE(std::string::npos, out.find("DOOR.SYS line 1 (COM0:) makes the call local")) << out;
    EXPECT_EQ(std::string::npos, out.find("Would you like to use an alias")) << out;
  }
}

// The time is used up at the first key wait: the status line that update
// drew still reaches the sysop's terminal.
TEST_F(Door32CallTest, TheLastFrameReachesTheSysopWhenTheTimeIsUp) {
  std::ofstream(dir_ + "/node2/door32.sys", std::ios::binary)
      << "2\n3\n38400\nMystic BBS 1.12 A48\n3\nAda Lovelace\nada\n20\n0\n1\n2\n";
  Start({});
  door_.ExpectExit(0);
  EXPECT_NE(std::string::npos, door_.Output().find("ADA LOVELACE")) << door_.Output();
}

// A call the drop file names on COM1, started as a BBS starts it (its pty
// as the door's stdio), with no DOOR_COM1: there is no line to the caller.
// The door must not open the machine's first serial port (often the
// kernel's console) nor take the pty, the caller's, for the sysop's.
TEST_F(DoorE2eTest, ARemoteCallWithoutItsDoorComSettingEndsAtOnce) {
  WriteDoorSys(dir_ + "/door.sys", "COM1:");
  DoorRun door;
  ASSERT_TRUE(door.StartRemote(dir_, -1, dir_, {}));
  door.ExpectExit(0, milliseconds(4000));
  const std::string& out = door.Output();
  EXPECT_NE(std::string::npos, out.find("DOOR_COM1 is not set")) << out;
  for (const char* choice : {"stdio", "fd:N", "fd:N:telnet", "/dev/ttyS0"}) {
    EXPECT_NE(std::string::npos, out.find(choice)) << choice << " in " << out;
  }
  EXPECT_EQ(std::string::npos, out.find("ADA LOVELACE")) << "the status line came up: " << out;
  EXPECT_EQ(std::string::npos, out.find("Would you like to use an alias")) << out;
}

}  // namespace

// Alias and message files as other programs leave them: one without a line
// end after its last line, one ended by a DOS Ctrl-Z. A caller records an
// alias and saves a message; on the next call the door finds both, and
// what the files held before still reads as it did.
TEST_F(DoorE2eTest, AnAliasAndAMessageSavedIntoForeignFilesAreFoundNextCall) {
  struct Case {
    const char* Name;
    const char* Users;
    const char* Messages;
  };
  const Case cases[] = {
      {"no line end in user.dat, a Ctrl-Z in vorbos.dat", "Other,DOE,JANE",
       "Old    01-01-96  01:00:00 7\r\nold text\r\n\r\n\r\n\x1A"},
      {"a Ctrl-Z in user.dat, no line end in vorbos.dat", "Other,DOE,JANE\r\n\x1A",
       "Old    01-01-96  01:00:00 7\r\nold text\r\n\r\nlast"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::create_directories(dir_ + "/node1");
    WriteDoorSys(dir_ + "/node1/door.sys", "COM1:");
    std::ofstream(dir_ + "/user.dat", std::ios::binary) << c.Users;
    std::ofstream(dir_ + "/vorbos.dat", std::ios::binary) << c.Messages;
    {
      TcpCaller caller;
      DoorRun door;
      ASSERT_TRUE(door.StartRemote(dir_, caller.DoorSide(), dir_ + "/node1"));
      caller.LetGoOfDoorSide();
      ASSERT_TRUE(caller.ReadUntil("Would you like to use an alias (y/n): "));
      caller.Type("y");
      ASSERT_TRUE(caller.ReadUntil("Enter your alias: "));
      caller.Type("Night Owl\r");
      ASSERT_TRUE(caller.ReadUntil("Press any key to begin "));
      caller.Type(" ");
      ASSERT_TRUE(caller.ReadUntil("Enter your selection: "));
      caller.Type("a");
      ASSERT_TRUE(caller.ReadUntil("ESC to end."));
      caller.Type("Found again\x1b");
      ASSERT_TRUE(caller.ReadUntil("Save this message (y/n/c to change color) "));
      caller.Type("y");
      ASSERT_TRUE(caller.ReadUntil("Enter your selection: "));
      caller.Type("q");
      door.ExpectExit(0);
    }
    TcpCaller caller;
    DoorRun door;
    ASSERT_TRUE(door.StartRemote(dir_, caller.DoorSide(), dir_ + "/node1"));
    caller.LetGoOfDoorSide();
    // Known: not asked again.
    ASSERT_EQ(1, caller.ReadUntilAny({"Would you like to use an alias", "Press any key to begin "}));
    caller.Type(" ");
    ASSERT_TRUE(caller.ReadUntil("Enter your selection: "));
    caller.Type("r");
    ASSERT_TRUE(caller.ReadListingToTheEnd());
    const std::string& seen = caller.Received();
    EXPECT_NE(std::string::npos, seen.find("Night Owl    ")) << seen;
    EXPECT_NE(std::string::npos, seen.find("   Found again")) << seen;
    EXPECT_NE(std::string::npos, seen.find("   old text")) << seen;
    caller.HangUp();
    door.ExpectExit(0);
    std::ifstream users(dir_ + "/user.dat", std::ios::binary);
    std::string kept((std::istreambuf_iterator<char>(users)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(kept.starts_with("Other,DOE,JANE\r\nNight Owl,LOVELACE,ADA\r\n")) << kept;
  }
}
