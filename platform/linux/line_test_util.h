// What the tests of the caller's lines share: the fixture that opens lines
// by their DOOR_COMn value and waits the way the door does, and the peer's
// end of a socket.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/linux/input_wait.h"
#include "platform/linux/linux_serial.h"
#include "platform/linux/socket_test_util.h"
#include "platform/termination.h"

namespace platform::testing {

inline constexpr int kPatienceMs = kSocketPatienceMs;  // no wait in these tests lasts longer


inline void WritePeer(int fd, std::string_view bytes) {
  ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(fd, bytes.data(), bytes.size()));
}

inline std::size_t WriteAll(SerialLine& line, std::string_view bytes) {
  return line.Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

inline bool CarrierGone(SerialLine& line) {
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
    for (auto start = MonotonicMs(); MonotonicMs() - start < kPatienceMs;) {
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

  // The child's side of a line on stdio (linux_serial_test.cc).
  [[noreturn]] void StdioChild(int in, int out, bool parent_stops_reading);

  // The poll set of the lines these tests open: it outlives them.
  InputWait inputs_;
};

}  // namespace platform::testing
