#include "platform/linux/linux_serial.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/linux/input_wait.h"
#include "platform/linux/linux_port_map.h"
#include "platform/linux/linux_settings.h"
#include "platform/linux/socket_test_util.h"
#include "platform/program.h"
#include "platform/termination.h"

namespace platform {
namespace {

// Telnet bytes, by name.
constexpr char kIac = '\xFF';
constexpr char kWill = '\xFB', kWont = '\xFC', kDo = '\xFD', kDont = '\xFE';
constexpr char kSb = '\xFA', kSe = '\xF0', kAyt = '\xF6', kNop = '\xF1';
constexpr char kEcho = 1, kSga = 3, kTtype = 24, kNaws = 31;
std::string Telnet(std::initializer_list<char> bytes) { return std::string(bytes); }

constexpr int kPatienceMs = testing::kSocketPatienceMs;  // no wait in these tests lasts longer


using testing::ReadPeer;

void WritePeer(int fd, std::string_view bytes) {
  ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(fd, bytes.data(), bytes.size()));
}

std::size_t WriteAll(SerialLine& line, std::string_view bytes) {
  return line.Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

bool CarrierGone(SerialLine& line) {
  std::uint8_t byte;
  line.Read(&byte, 1);  // the door reads while it waits, and so finds the end
  return !line.Signals().Dcd;
}

class LinuxSerialTest : public ::testing::Test {
 protected:
  void TearDown() override { ClearTerminationRequest(); }

  std::unique_ptr<LinuxLine> Open(const std::string& value, int port = 1) {
    std::string error;
    auto line = OpenLinuxLine(inputs_, port, value, &error);
    EXPECT_TRUE(line) << value << ": " << error;
    return line;
  }
  // Waits the way the door does (the idle poll) until `done` holds.
  bool WaitUntil(const std::function<bool()>& done) {
    for (auto start = testing::MonotonicMs(); testing::MonotonicMs() - start < kPatienceMs;) {
      if (done()) return true;
      inputs_.WaitForInput(5);
    }
    return done();
  }
  // Reads from the line until `n` bytes came or the patience ran out.
  std::string ReadLine(SerialLine& line, std::size_t n) {
    std::string got;
    WaitUntil([&] {
      std::uint8_t buf[256];
      std::size_t k = line.Read(buf, std::min(sizeof buf, n - got.size()));
      got.append(reinterpret_cast<char*>(buf), k);
      return got.size() >= n;
    });
    return got;
  }
  // A connected pair: the door's end and the caller's.
  void SocketPair(int* door, int* caller) {
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    *door = fds[0];
    *caller = fds[1];
  }

  // The child's side of a line on stdio (below).
  [[noreturn]] void StdioChild(int in, int out, bool parent_stops_reading);

  // The poll set of the lines these tests open: it outlives them.
  InputWait inputs_;
};

TEST_F(LinuxSerialTest, AnInheritedSocketCarriesBytesUnchangedAndIsNeverShutDown) {
  int door, caller;
  SocketPair(&door, &caller);
  auto line = Open("fd:" + std::to_string(door));
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->Signals().Dcd);
  EXPECT_TRUE(line->Signals().Cts);
  std::string in("hi\xFF\r\0\n", 6);
  WritePeer(caller, in);
  EXPECT_EQ(in, ReadLine(*line, in.size()));
  EXPECT_EQ(5u, WriteAll(*line, "out\xFF!"));
  EXPECT_EQ("out\xFF!", ReadPeer(caller, 5));

  RequestTermination();  // SIGTERM from the BBS reads as a lost carrier
  EXPECT_FALSE(line->Signals().Dcd);
  ClearTerminationRequest();

  line->Release();
  // The BBS gets its connection back as it was: open both ways, blocking.
  EXPECT_EQ(0, fcntl(door, F_GETFL) & O_NONBLOCK);
  WritePeer(door, "back");
  EXPECT_EQ("back", ReadPeer(caller, 4));
  WritePeer(caller, "bbs");
  EXPECT_EQ("bbs", ReadPeer(door, 3));
  close(door);
  close(caller);
}

TEST_F(LinuxSerialTest, TheCallerHangingUpIsCarrierLoss) {
  int door, caller;
  SocketPair(&door, &caller);
  auto line = Open("fd:" + std::to_string(door));
  ASSERT_TRUE(line);
  WritePeer(caller, "last");
  close(caller);
  EXPECT_EQ("last", ReadLine(*line, 4));  // what came before the end is read first
  EXPECT_TRUE(WaitUntil([&] { return CarrierGone(*line); }));
  EXPECT_EQ(0u, WriteAll(*line, "gone"));  // no SIGPIPE, nothing taken
  close(door);
}

TEST_F(LinuxSerialTest, TelnetNegotiatesAndCleansTheInput) {
  int door, caller;
  SocketPair(&door, &caller);
  auto line = Open("fd:" + std::to_string(door) + ":telnet");
  ASSERT_TRUE(line);
  // Offered at once: we echo, and go-ahead is suppressed.
  EXPECT_EQ(Telnet({kIac, kWill, kEcho, kIac, kWill, kSga}), ReadPeer(caller, 6));

  WritePeer(caller, Telnet({kIac, kDo, kEcho, kIac, kDo, kSga, kIac, kWill, kNaws, kIac, kDo, kTtype}));
  WritePeer(caller, "a\r");
  WritePeer(caller, std::string("\0b\r\nc", 5));  // CR NUL split across two reads
  WritePeer(caller, Telnet({kIac, kAyt, kIac, kNop, kIac, kSb, kNaws, 0, 80, 0, 24, kIac, kSe}));
  WritePeer(caller, Telnet({'d', kIac, kIac, 'e', '\r'}));
  EXPECT_EQ("a\rb\rc" "d\xFF" "e\r", ReadLine(*line, 9));
  // What we do not support is refused, in the order asked.
  EXPECT_EQ(Telnet({kIac, kDont, kNaws, kIac, kWont, kTtype}), ReadPeer(caller, 6));

  EXPECT_EQ(3u, WriteAll(*line, "x\xFFy"));
  EXPECT_EQ("x\xFF\xFFy", ReadPeer(caller, 4));

  close(caller);
  EXPECT_TRUE(WaitUntil([&] { return CarrierGone(*line); }));
  line.reset();
  EXPECT_NE(-1, fcntl(door, F_GETFD));  // let go, not closed
  close(door);
}

// A burst handed on in pieces with more to follow leaves in one write: at
// its end, when the door pushes it, or once a good deal has gathered; every
// kind of line encodes the pieces as it would have encoded them one by one.
TEST_F(LinuxSerialTest, ABurstGathersUntilItsEnd) {
  struct Case {
    std::string Options, Want;
  } cases[] = {
      {"", "ab\xFF\xC9" "cd"},
      {":telnet", "ab\xFF\xFF\xC9" "cd"},
      {":utf8", "ab\u00A0\u2554cd"},
  };
  auto nothing_waits = [](int fd) {
    char byte;
    return recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Options);
    int door, caller;
    SocketPair(&door, &caller);
    auto line = Open("fd:" + std::to_string(door) + c.Options);
    ASSERT_TRUE(line);
    if (c.Options == ":telnet") ReadPeer(caller, 6);  // the offer
    auto more = [&](std::string_view bytes) {
      return line->WriteMore(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    };
    EXPECT_EQ(2u, more("ab"));
    EXPECT_EQ(2u, more("\xFF\xC9"));
    EXPECT_TRUE(nothing_waits(caller));
    EXPECT_EQ(2u, WriteAll(*line, "cd"));  // the end of the burst
    EXPECT_EQ(c.Want, ReadPeer(caller, c.Want.size()));

    EXPECT_EQ(1u, more("e"));
    EXPECT_TRUE(nothing_waits(caller));
    line->Push();  // the door is about to wait
    EXPECT_EQ("e", ReadPeer(caller, 1));

    const std::string piece(2048, 'z');
    std::size_t sent = 0;
    while (nothing_waits(caller) && sent < 1024 * 1024) sent += more(piece);
    EXPECT_LE(sent, 128u * 1024) << "a long burst waits for its end";
    EXPECT_EQ(std::string(sent, 'z'), ReadPeer(caller, sent));
    line.reset();
    close(door);
    close(caller);
  }
}

TEST_F(LinuxSerialTest, PurgingDropsWaitingInputButAnswersItsNegotiations) {
  for (bool telnet : {false, true}) {
    SCOPED_TRACE(telnet ? "telnet" : "plain");
    int door, caller;
    SocketPair(&door, &caller);
    auto line = Open("fd:" + std::to_string(door) + (telnet ? ":telnet" : ""));
    ASSERT_TRUE(line);
    if (telnet) {
      ReadPeer(caller, 6);  // the offer
    }
    WritePeer(caller, telnet ? Telnet({'o', 'l', 'd', kIac, kWill, kNaws}) : "old");
    line->Purge(true, false);  // the bytes wait in the socket, unread
    if (telnet) {
      EXPECT_EQ(Telnet({kIac, kDont, kNaws}), ReadPeer(caller, 3));
    }
    WritePeer(caller, "new");
    EXPECT_EQ("new", ReadLine(*line, 3));
    EXPECT_TRUE(line->Signals().Dcd);
    line.reset();
    close(door);
    close(caller);
  }
}

TEST_F(LinuxSerialTest, APtyIsASerialDeviceInRawModeThatNeverHangsUp) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(0, grantpt(master));
  ASSERT_EQ(0, unlockpt(master));
  std::string path = ptsname(master);
  auto line = Open(path);
  ASSERT_TRUE(line);

  termios attrs{};
  ASSERT_EQ(0, tcgetattr(master, &attrs));  // the slave's settings
  EXPECT_TRUE(attrs.c_cflag & CLOCAL);
  EXPECT_FALSE(attrs.c_cflag & HUPCL);
  EXPECT_EQ(static_cast<tcflag_t>(CS8), attrs.c_cflag & CSIZE);
  EXPECT_FALSE(attrs.c_cflag & PARENB);
  EXPECT_FALSE(attrs.c_lflag & (ECHO | ICANON | ISIG));
  EXPECT_FALSE(attrs.c_oflag & OPOST);
  line->SetRate(9600);
  ASSERT_EQ(0, tcgetattr(master, &attrs));
  EXPECT_EQ(static_cast<speed_t>(B9600), cfgetospeed(&attrs));
  line->SetRate(14400);  // a rate termios has no name for
  ASSERT_EQ(0, tcgetattr(master, &attrs));
  EXPECT_NE(static_cast<speed_t>(B9600), cfgetospeed(&attrs));

  line->SetDtrRts(true, true);  // a pty has no modem lines: carrier is the other side
  EXPECT_TRUE(line->Signals().Dcd);
  WritePeer(master, "abc\r");
  EXPECT_EQ("abc\r", ReadLine(*line, 4));
  EXPECT_EQ(4u, WriteAll(*line, "xyz\n"));
  line->Drain();
  EXPECT_EQ("xyz\n", ReadPeer(master, 4));  // no echo of "abc", no CR added

  close(master);
  EXPECT_TRUE(WaitUntil([&] { return CarrierGone(*line); }));
}

TEST_F(LinuxSerialTest, TheDrainOfALineThatSendsNothingEndsWhenTheBbsAsksTheDoorToEnd) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(0, grantpt(master));
  ASSERT_EQ(0, unlockpt(master));
  auto line = Open(ptsname(master));
  ASSERT_TRUE(line);
  // Nobody reads the other side: the output stays queued.
  std::string lots(256 * 1024, 'x');
  WriteAll(*line, lots);
  RequestTermination();
  auto start = testing::MonotonicMs();
  line->Drain();
  EXPECT_LT(testing::MonotonicMs() - start, 5'000u) << "the drain waited for output that cannot leave";
  close(master);
}

// A caller who takes nothing: the drain offers its output for a second,
// and the release after it does not wait again.
TEST_F(LinuxSerialTest, TheDrainGivesAStalledPeerOneSecond) {
  int door, caller;
  SocketPair(&door, &caller);
  auto line = Open("fd:" + std::to_string(door) + ":utf8");
  ASSERT_TRUE(line);
  std::string lots(1024 * 1024, '\xB3');  // far more than the socket holds
  EXPECT_EQ(lots.size(), WriteAll(*line, lots));
  auto start = testing::MonotonicMs();
  line->Drain();
  auto drained = testing::MonotonicMs() - start;
  EXPECT_GE(drained, 900u);
  EXPECT_LT(drained, 2'000u);
  line->Release();
  EXPECT_LT(testing::MonotonicMs() - start - drained, 500u) << "the release waited again";
  close(door);
  close(caller);
}

// The door's waits: a held input (its reader's buffer full) wakes nothing;
// an output that stopped short wakes a wait for room once it has room.
TEST_F(LinuxSerialTest, WaitsWakeForRoomAndNotForHeldInput) {
  int door, caller;
  SocketPair(&door, &caller);
  WritePeer(caller, "typed");
  WatchedInput input;
  input.Fd = door;
  input.Held = true;
  inputs_.WatchInput(&input);
  inputs_.WaitForInput(0);
  EXPECT_FALSE(input.Ready);
  input.Held = false;
  inputs_.WaitForInput(0);
  EXPECT_TRUE(input.Ready);
  inputs_.UnwatchInput(&input);

  ASSERT_EQ(0, fcntl(door, F_SETFL, O_NONBLOCK));
  std::string chunk(4096, 'x');
  while (write(door, chunk.data(), chunk.size()) > 0) {
  }
  WatchedOutput output;
  output.Fd = door;
  output.Blocked = true;
  inputs_.WatchOutput(&output);
  auto start = testing::MonotonicMs();
  inputs_.WaitForInput(300, true);
  EXPECT_GE(testing::MonotonicMs() - start, 250u) << "a full socket has no room";
  char sink[4096];
  while (recv(caller, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
  start = testing::MonotonicMs();
  inputs_.WaitForInput(kPatienceMs, true);
  EXPECT_LT(testing::MonotonicMs() - start, 1'000u) << "the room did not wake the wait";
  inputs_.UnwatchOutput(&output);
  close(door);
  close(caller);
}

TEST_F(LinuxSerialTest, ATcpSocketGetsNoDelay) {
  int door, caller;
  ASSERT_TRUE(testing::LoopbackTcpPair(&door, &caller));
  auto line = Open("fd:" + std::to_string(door));
  int on = 0;
  socklen_t length = sizeof on;
  ASSERT_EQ(0, getsockopt(door, IPPROTO_TCP, TCP_NODELAY, &on, &length));
  EXPECT_EQ(1, on);
  line.reset();
  for (int fd : {door, caller}) close(fd);
}

TEST_F(LinuxSerialTest, ValuesThatNameNoUsableLineSayWhy) {
  int pipe_fds[2];
  ASSERT_EQ(0, pipe(pipe_fds));
  char file[] = "/tmp/vorbos_line_XXXXXX";
  int plain = mkstemp(file);
  ASSERT_GE(plain, 0);
  struct Case {
    std::string Value;
    std::string Says;
  };
  const Case cases[] = {
      {"fd:9999", "descriptor 9999 is not open"},
      {"fd:x1", "not a descriptor number"},
      {"fd:", "not a descriptor number"},
      {"fd:-1", "not a descriptor number"},
      {"fd:3:ssh", "only \"telnet\""},
      {"fd:3:utf8:utf8", "once each"},
      {"fd:3:telnet:utf8:", "only \"telnet\""},
      {"stdio:telnet", "only \"utf8\" may follow stdio"},
      {"/no/such/tty:utf8", "/no/such/tty: No such file or directory"},
      {"fd:" + std::to_string(pipe_fds[0]), "not open for reading and writing"},
      {"/no/such/tty", "No such file or directory"},
      {file, "not a serial device"},
      {"", "DOOR_COM3 is not set"},  // no default device
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value);
    std::string error;
    auto line = OpenLinuxLine(inputs_, 3, c.Value, &error);
    EXPECT_FALSE(line);
    EXPECT_NE(std::string::npos, error.find(c.Says)) << error;
  }
  unlink(file);
  for (int fd : {plain, pipe_fds[0], pipe_fds[1]}) close(fd);
}

TEST(LineValueTest, KnowsWhichValuesAreStdio) {
  EXPECT_TRUE(NamesStdio("stdio"));
  EXPECT_TRUE(NamesStdio("stdio:telnet"));
  EXPECT_FALSE(NamesStdio("/dev/ttyS0"));
  EXPECT_FALSE(NamesStdio("fd:3"));
  EXPECT_FALSE(NamesStdio("stdiox"));
}

TEST_F(LinuxSerialTest, PortsFollowTheSettingsAndReopenAfterRelease) {
  int door, caller;
  SocketPair(&door, &caller);
  auto ports = std::make_unique<LinuxPortMap>(
      inputs_, std::array<std::string, 4>{"", "fd:" + std::to_string(door), "fd:9999", ""});
  TakeEndMessages();
  SerialLine* line = ports->Port(2);
  ASSERT_TRUE(line);
  EXPECT_EQ(line, ports->Port(2));
  line->Release();
  line = ports->Port(2);  // taken up again
  ASSERT_TRUE(line);
  EXPECT_EQ(2u, WriteAll(*line, "ok"));
  EXPECT_EQ("ok", ReadPeer(caller, 2));

  EXPECT_FALSE(ports->Port(3));
  EXPECT_FALSE(ports->Port(3));
  EXPECT_EQ("COM3 (DOOR_COM3): fd:9999: descriptor 9999 is not open", ports->LineProblem(3));
  EXPECT_TRUE(TakeEndMessages().empty());  // the start-up says it, once
  // A port nobody named has no line: the first serial device is often the
  // kernel's console. What to set is the problem's text.
  EXPECT_FALSE(ports->Port(1));
  EXPECT_EQ("DOOR_COM1 is not set; name the caller's line in it: stdio, fd:N, fd:N:telnet or a device path "
            "(DOOR_COM1=/dev/ttyS0 for a serial port)",
            ports->LineProblem(1));
  EXPECT_EQ("", ports->LineProblem(2));
  EXPECT_FALSE(ports->Port(0));
  EXPECT_FALSE(ports->Port(5));
  ports.reset();
  close(door);
  close(caller);
}

TEST_F(LinuxSerialTest, AHandleFromTheDropFileIsTheLineUnlessTheSysopNamedOne) {
  int door, caller, other, other_caller;
  SocketPair(&door, &caller);
  SocketPair(&other, &other_caller);
  auto ports = std::make_unique<LinuxPortMap>(inputs_, std::array<std::string, 4>{"", "fd:" + std::to_string(other)});
  ports->UseHandle(1, door);
  SerialLine* line = ports->Port(1);
  ASSERT_TRUE(line);
  EXPECT_EQ(2u, WriteAll(*line, "hi"));
  EXPECT_EQ("hi", ReadPeer(caller, 2));

  ports->UseHandle(2, door);
  line = ports->Port(2);
  ASSERT_TRUE(line);
  EXPECT_EQ(5u, WriteAll(*line, "sysop"));
  EXPECT_EQ("sysop", ReadPeer(other_caller, 5));
  ports.reset();
  for (int fd : {door, caller, other, other_caller}) close(fd);
}

// ---- UTF-8 callers ------------------------------------------------------------

constexpr std::string_view kBrightRed = "\x1b[1;31m";  // as the door sends it

TEST_F(LinuxSerialTest, AUtf8LineSendsUtf8AndTakesItInAsCodePage437) {
  for (std::string options : {":utf8", ":telnet:utf8", ":utf8:telnet"}) {
    SCOPED_TRACE(options);
    bool telnet = options.find("telnet") != std::string::npos;
    int door, caller;
    SocketPair(&door, &caller);
    auto line = Open("fd:" + std::to_string(door) + options);
    ASSERT_TRUE(line);
    if (telnet) ReadPeer(caller, 6);  // the offer
    std::string out = std::string(kBrightRed) + "\xC9\xCD\xBB \xAF Hi\r\n";
    EXPECT_EQ(out.size(), WriteAll(*line, out));
    std::string want = std::string(kBrightRed) + "\u2554\u2550\u2557 \u00BB Hi\r\n";
    EXPECT_EQ(want, ReadPeer(caller, want.size()));

    // "é" split between two reads, then a character code page 437 lacks.
    WritePeer(caller, "caf\xC3");
    EXPECT_EQ("caf", ReadLine(*line, 3));
    WritePeer(caller, telnet ? Telnet({'\xA9', kIac, kNop, '\xE2', '\x82', '\xAC', '\r', '\0'}) : "\xA9\xE2\x82\xAC\r");
    EXPECT_EQ("\x82.\r", ReadLine(*line, 3));

    // A purge forgets a character begun.
    WritePeer(caller, "\xC3");
    EXPECT_TRUE(WaitUntil([&] {  // read by the line, which has no byte to give yet
      std::uint8_t byte;
      EXPECT_EQ(0u, line->Read(&byte, 1));
      int waiting = 0;
      return ioctl(door, FIONREAD, &waiting) == 0 && waiting == 0;
    }));
    line->Purge(true, false);
    WritePeer(caller, "\xA9z");
    EXPECT_EQ("\xA9z", ReadLine(*line, 2));  // alone, A9 is code page 437
    line.reset();
    close(door);
    close(caller);
  }
}

TEST_F(LinuxSerialTest, Door32Utf8MakesTheHandedLineSpeakUtf8) {
  int door, caller;
  SocketPair(&door, &caller);
  auto ports = std::make_unique<LinuxPortMap>(inputs_, std::array<std::string, 4>{}, true);
  ports->UseHandle(1, door);
  SerialLine* line = ports->Port(1);
  ASSERT_TRUE(line);
  EXPECT_EQ(1u, WriteAll(*line, "\xB3"));
  EXPECT_EQ("\u2502", ReadPeer(caller, 3));
  ports.reset();
  close(door);
  close(caller);
}

// ---- stdio, in a child whose stdin and stdout are pipes ----------------------------

// The child's side: answers "ping" with "pong" and a 0xFF, then waits for
// the hang-up the parent makes. Its exit code says how far it got.
void LinuxSerialTest::StdioChild(int in, int out, bool parent_stops_reading) {
  dup2(in, 0);
  dup2(out, 1);
  std::string error;
  bool terminal_let_go = false;
  auto line = OpenLinuxLine(inputs_, 1, "stdio", &error, [&] { terminal_let_go = true; });
  if (!line) _exit(10);
  if (!terminal_let_go) _exit(11);
  if (ReadLine(*line, 4) != "ping") _exit(12);
  if (WriteAll(*line, "pong\xFF") != 5) _exit(13);
  line->Drain();
  bool gone = WaitUntil([&] {
    if (parent_stops_reading) WriteAll(*line, "more");  // EPIPE, not SIGPIPE
    return CarrierGone(*line);
  });
  _exit(gone ? 0 : 14);
}

int WaitForChild(pid_t child) {
  for (auto start = testing::MonotonicMs(); testing::MonotonicMs() - start < 2 * kPatienceMs;) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    }
    usleep(10'000);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return -1;
}

TEST_F(LinuxSerialTest, StdioOverPipesInAChild) {
  for (bool parent_stops_reading : {false, true}) {
    SCOPED_TRACE(parent_stops_reading ? "the reader of stdout goes" : "stdin ends");
    int to_child[2], from_child[2];
    ASSERT_EQ(0, pipe(to_child));
    ASSERT_EQ(0, pipe(from_child));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(to_child[1]);
      close(from_child[0]);
      StdioChild(to_child[0], from_child[1], parent_stops_reading);
    }
    close(to_child[0]);
    close(from_child[1]);
    WritePeer(to_child[1], "ping");
    EXPECT_EQ("pong\xFF", ReadPeer(from_child[0], 5));
    close(parent_stops_reading ? from_child[0] : to_child[1]);
    EXPECT_EQ(0, WaitForChild(child));
    close(parent_stops_reading ? to_child[1] : from_child[0]);
  }
}

}  // namespace
}  // namespace platform
