/*
 * Opens lines from setting text over real sockets, pipes and a child process, and checks what
 * arrives at the other end or which reason a refusal gives. Some tests call the opener directly;
 * others go through the port map, which adds caching, reopening and the choice between sysop and
 * drop file. Lines and maps are destroyed before the test closes the descriptors beneath them. The
 * stdio test forks because it replaces descriptors 0 and 1, and the child reports back through its
 * exit code.
 */
#include "platform/linux/linux_serial.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/linux/input_wait.h"
#include "platform/linux/line_test_util.h"
#include "platform/linux/linux_port_map.h"
#include "platform/linux/linux_settings.h"
#include "platform/linux/socket_test_util.h"
#include "platform/program.h"

namespace platform {

namespace testing {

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
  // With the reader of stdout gone, a write to the pipe raises SIGPIPE unless it is ignored. The
  // signal would kill the child here, and the parent would see 113 (100 plus signal 13) instead of
  // 0.
  bool gone = WaitUntil([&] {
    if (parent_stops_reading) WriteAll(*line, "more");  // EPIPE, not SIGPIPE
    return CarrierGone(*line);
  });
  _exit(gone ? 0 : 14);
}

}  // namespace testing

namespace {

using testing::CarrierGone;
using testing::kPatienceMs;
using testing::LinuxSerialTest;
using testing::ReadPeer;
using testing::WriteAll;
using testing::WritePeer;

TEST_F(LinuxSerialTest, ATcpSocketGetsNoDelay) {
  int door, caller;
  ASSERT_TRUE(testing::LoopbackTcpPair(&door, &caller));
  auto line = Open("fd:" + std::to_string(door));
  // Starts at 0 so that the 1 expected below can only come from the socket, which is queried
  // through the same descriptor the line was opened on.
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
  // A regular file opens without trouble, so it reaches the check that the path is a serial
  // device, which a missing path never does.
  int plain = mkstemp(file);
  ASSERT_GE(plain, 0);
  struct Case {
    std::string Value;
    std::string Says;
  };
  // Options are judged before the descriptor is looked at, so the "fd:3:..." values fail the same
  // way whether or not descriptor 3 is open.
  const Case cases[] = {
      {"fd:9999", "descriptor 9999 is not open"},
      {"fd:x1", "not a descriptor number"},
      {"fd:", "not a descriptor number"},
      {"fd:-1", "not a descriptor number"},
      {"fd:3:ssh", "only \"telnet\""},
      {"fd:3:utf8:utf8", "once each"},
      {"fd:3:utf8in:utf8", "once each"},
      {"fd:3:telnet:utf8:", "only \"telnet\""},
      {"stdio:telnet", "only \"utf8\" or \"utf8in\" may follow stdio"},
      {"stdio:utf8inx", "only \"utf8\" or \"utf8in\" may follow stdio"},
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
  // The option plays no part in this question: "stdio:telnet" counts as stdio here and is refused
  // only when the line is opened.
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
  // Empties the collected messages first, so that the check further down sees only what the failed
  // opens of port 3 might add.
  TakeEndMessages();
  SerialLine* line = ports->Port(2);
  ASSERT_TRUE(line);
  EXPECT_EQ(line, ports->Port(2));
  // The next Port call replaces the released object, so the old pointer must not be used after it;
  // the variable is overwritten at once.
  line->Release();
  line = ports->Port(2);  // taken up again
  ASSERT_TRUE(line);
  EXPECT_EQ(2u, WriteAll(*line, "ok"));
  EXPECT_EQ("ok", ReadPeer(caller, 2));

  EXPECT_FALSE(ports->Port(3));
  // The second call is answered from the slot's failure mark without another attempt to open, and
  // the stored reason stays the same.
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

  // Port 2 already has a sysop setting, so this handle is stored but not used: the text written
  // below comes out at other_caller, not at caller.
  ports->UseHandle(2, door);
  line = ports->Port(2);
  ASSERT_TRUE(line);
  EXPECT_EQ(5u, WriteAll(*line, "sysop"));
  EXPECT_EQ("sysop", ReadPeer(other_caller, 5));
  ports.reset();
  for (int fd : {door, caller, other, other_caller}) close(fd);
}

TEST_F(LinuxSerialTest, Door32Utf8MakesTheHandedLineSpeakUtf8) {
  int door, caller;
  SocketPair(&door, &caller);
  auto ports = std::make_unique<LinuxPortMap>(inputs_, std::array<std::string, 4>{}, LineUtf8::kBoth);
  ports->UseHandle(1, door);
  SerialLine* line = ports->Port(1);
  ASSERT_TRUE(line);
  // The count is in the door's bytes, not those sent: the single code page 437 byte 0xB3 is
  // accepted as 1 and reaches the caller as the three UTF-8 bytes E2 94 82.
  EXPECT_EQ(1u, WriteAll(*line, "\xB3"));
  EXPECT_EQ("\u2502", ReadPeer(caller, 3));
  ports.reset();
  close(door);
  close(caller);
}

// ---- stdio, in a child whose stdin and stdout are pipes ----------------------------

int WaitForChild(pid_t child) {
  // Polls without blocking, so a child that hangs cannot hang the test. The result is the exit
  // code, 100 plus the signal number if a signal ended the child, or -1 if it had to be killed
  // after twice the usual patience.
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
      // The child must drop its copies of the parent's ends. Its own write end would keep stdin
      // from ever reaching its end, and its own read end would keep writes to stdout from failing.
      close(to_child[1]);
      close(from_child[0]);
      // Does not return: each way through StdioChild ends in _exit, so the child never runs the
      // parent's half of the loop or the test framework's clean-up.
      StdioChild(to_child[0], from_child[1], parent_stops_reading);
    }
    close(to_child[0]);
    close(from_child[1]);
    WritePeer(to_child[1], "ping");
    EXPECT_EQ("pong\xFF", ReadPeer(from_child[0], 5));
    // Closes just one pipe, so each round shows that a single sign, either the end of stdin or a
    // broken stdout, is enough to lose the carrier. The other pipe stays open until the child has
    // gone.
    close(parent_stops_reading ? from_child[0] : to_child[1]);
    EXPECT_EQ(0, WaitForChild(child));
    close(parent_stops_reading ? to_child[1] : from_child[0]);
  }
}

}  // namespace
}  // namespace platform
