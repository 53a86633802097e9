// The stand-in BBS run as the demo runs it, with a small script in place of
// the door that reports on the caller's socket what it was handed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

using std::chrono::steady_clock;

constexpr auto kTimeout = std::chrono::seconds(10);

// In place of the door: what it was given, then one key read from the
// socket and shown back.
constexpr std::string_view kFakeDoor = R"sh(#!/bin/sh
for last; do :; done
dir=${last#/P}
{
  echo "args: $*"
  echo "cwd: $(pwd)"
  echo "com1: $DOOR_COM1 local: $DOOR_LOCAL"
  tr '\r\n' '|~' <"$dir/DOOR32.SYS"; echo
  echo ready
} >&3
key=$(head -c 1 <&3 | od -An -tx1 | tr -d ' ')
echo "key: $key" >&3
)sh";

class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vorbos-standin-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "door");
    const auto door = dir_ / "fake-door";
    std::ofstream(door) << kFakeDoor;
    std::filesystem::permissions(door, std::filesystem::perms::owner_all);

    port_ = FreePort();
    int err[2];
    ASSERT_EQ(0, pipe(err));
    pid_ = fork();
    if (pid_ == 0) {
      dup2(err[1], 2);
      // The doors it starts meet watchers in the test's own directory.
      setenv("DOOR_RUNTIME_DIR", dir_.c_str(), 1);
      const std::string standin = std::string(VORBOS_BINARY_DIR) + "/tools/vorbos-standin";
      const std::string port = std::to_string(port_), door_dir = (dir_ / "door").string(),
                        program = door.string();
      execl(standin.c_str(), standin.c_str(), port.c_str(), door_dir.c_str(), program.c_str(),
            "/M32", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(err[1]);
    log_ = err[0];
    ASSERT_NE(std::string::npos, ReadUntil(log_, "listening on", &log_text_)) << log_text_;
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (log_ >= 0) close(log_);
    std::filesystem::remove_all(dir_);
  }

  static int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
  }

  int Call() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
    return fd;
  }

  // Reads `fd` into `*text` until `want` shows; its position, or npos on a
  // time-out or end of file.
  static std::size_t ReadUntil(int fd, std::string_view want, std::string* text) {
    const auto deadline = steady_clock::now() + kTimeout;
    for (;;) {
      if (auto at = text->find(want); at != std::string::npos) return at;
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - steady_clock::now())
                                      .count());
      pollfd p{fd, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, left) <= 0) return std::string::npos;
      char buffer[1024];
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) return std::string::npos;
      text->append(buffer, static_cast<std::size_t>(n));
    }
  }

  static void Send(int fd, std::string_view bytes) {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(fd, bytes.data(), bytes.size()));
  }

  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  int log_ = -1;
  std::string log_text_;
};

TEST_F(StandinTest, EachCallerGetsTheDoorOnItsOwnSocketAndNode) {
  int first = Call();
  std::string seen;
  ASSERT_NE(std::string::npos, ReadUntil(first, "node 1.", &seen)) << seen;
  // The stand-in offers character mode with its own echo, as the door does.
  EXPECT_NE(std::string::npos, seen.find("\xff\xfb\x01\xff\xfb\x03"));
  ASSERT_NE(std::string::npos, ReadUntil(first, "Your name", &seen));
  // The client's answers to the offer, a name with a mistake, and a telnet
  // line end (CR NUL): none of it may reach the door.
  Send(first, "\xff\xfd\x01\xff\xfd\x03" "Ann Tesx\x7ft" "er\r");
  usleep(50000);
  Send(first, std::string_view("\0", 1));
  std::string door;
  ASSERT_NE(std::string::npos, ReadUntil(first, "ready", &door)) << door;
  EXPECT_NE(std::string::npos, door.find("args: /M32 /P" + (dir_ / "door/nodes/1").string()))
      << door;
  EXPECT_NE(std::string::npos, door.find("cwd: " + (dir_ / "door").string())) << door;
  EXPECT_NE(std::string::npos, door.find("com1: fd:3:telnet:utf8 local: none")) << door;
  EXPECT_NE(std::string::npos,
            door.find("2|~3|~115200|~VORBOS stand-in BBS|~1|~Ann Tester|~Ann Tester|~100|~60|~1|~1|~"))
      << door;

  // A second caller while the first is in the door: the next node.
  int second = Call();
  std::string other;
  ASSERT_NE(std::string::npos, ReadUntil(second, "node 2.", &other)) << other;
  Send(second, "\r\n");  // no name: one is made up
  ASSERT_NE(std::string::npos, ReadUntil(second, "ready", &other)) << other;
  EXPECT_NE(std::string::npos, other.find("You are ")) << other;
  EXPECT_NE(std::string::npos, other.find("|~2|~")) << other;  // the node line

  // The first key typed after the name is the door's, not the NUL.
  Send(first, "x");
  ASSERT_NE(std::string::npos, ReadUntil(first, "key: 78", &door)) << door;
  ASSERT_NE(std::string::npos, ReadUntil(first, "Back at the stand-in BBS, node 1.", &door));
  Send(first, "g");
  ASSERT_NE(std::string::npos, ReadUntil(first, "Goodbye.", &door));
  char byte;
  EXPECT_EQ(0, read(first, &byte, 1));  // hung up

  // A caller who hangs up in the door is let go, and the node is free again.
  close(second);
  ASSERT_NE(std::string::npos, ReadUntil(log_, "node 2: Otto Vance hung up", &log_text_))
      << log_text_;
  close(first);
  ASSERT_NE(std::string::npos, ReadUntil(log_, "node 1: Ann Tester hung up", &log_text_))
      << log_text_;
  // The caller's process ends just after its last line, and a loaded
  // machine may take a while: node 1 is free again once it has.
  std::string again;
  for (auto until = steady_clock::now() + kTimeout; steady_clock::now() < until;) {
    int third = Call();
    again.clear();
    ReadUntil(third, "Your name", &again);
    close(third);
    if (again.find("node 1.") != std::string::npos) break;
    usleep(50000);
  }
  EXPECT_NE(std::string::npos, again.find("node 1.")) << again;
}

}  // namespace
