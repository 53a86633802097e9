// Socket helpers the serial-line tests share: a connected loopback TCP pair
// and a bounded read from the caller's end.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace platform::testing {

// No wait in these tests lasts longer.
inline constexpr int kSocketPatienceMs = 3000;

inline std::uint64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000;
}

// A TCP connection over the loopback address: the door's end (accepted)
// and the caller's, which a door started from the test does not inherit
// (its hang-up would not reach the door). `buffer_bytes`: the socket
// buffers of both ends, when not the system's. False when the system
// would not make one.
inline bool LoopbackTcpPair(int* door, int* caller, int buffer_bytes = 0) {
  *door = *caller = -1;
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) return false;
  if (buffer_bytes) setsockopt(listener, SOL_SOCKET, SO_SNDBUF, &buffer_bytes, sizeof buffer_bytes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  bool ok = bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(listener, 1) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) == 0;
  if (ok) {
    *caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (buffer_bytes && *caller >= 0) setsockopt(*caller, SOL_SOCKET, SO_RCVBUF, &buffer_bytes, sizeof buffer_bytes);
    ok = *caller >= 0 && connect(*caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  if (ok) *door = accept(listener, nullptr, nullptr);
  close(listener);
  if (*door >= 0) return true;
  if (*caller >= 0) close(*caller);
  *caller = -1;
  return false;
}

// Reads `n` bytes from descriptor `fd`, or what came before the patience
// ran out or the other side closed.
inline std::string ReadPeer(int fd, std::size_t n) {
  std::string got;
  for (auto start = MonotonicMs(); got.size() < n && MonotonicMs() - start < kSocketPatienceMs;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[256];
    ssize_t k = read(fd, buf, std::min(sizeof buf, n - got.size()));
    if (k <= 0) break;
    got.append(buf, static_cast<std::size_t>(k));
  }
  return got;
}

}  // namespace platform::testing
