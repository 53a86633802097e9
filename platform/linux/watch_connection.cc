#include "platform/linux/watch_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform::watch {

std::string DoorDirectory() {
  char* here = realpath(".", nullptr);
  if (!here) return ".";
  std::string dir = here;
  std::free(here);
  return dir;
}

Connection::~Connection() {
  if (fd_ >= 0) close(fd_);
}

bool Connection::Send(Kind kind, std::string_view payload) {
  std::string bytes = Encode(kind, payload);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool Connection::Receive() {
  char chunk[16384];
  for (;;) {
    ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

std::optional<Message> Connection::Take(bool* bad) {
  auto r = ParseFromDoor(buffer_);
  *bad = r.Result == Parse::kBad;
  if (r.Result != Parse::kMessage) return std::nullopt;
  buffer_.erase(0, r.Used);
  return r.Taken;
}

std::optional<Message> Connection::Next(int ms) {
  for (;;) {
    bool bad = false;
    if (auto m = Take(&bad)) return m;
    if (bad) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return std::nullopt;
    if (!Receive()) {
      if (auto m = Take(&bad)) return m;
      return std::nullopt;
    }
  }
}

Dialled Dial(const std::string& path, std::unique_ptr<Connection>* out) {
  int fd = ConnectTo(path);
  if (fd < 0) {
    if (errno == ECONNREFUSED) {
      unlink(path.c_str());
      return Dialled::kGone;
    }
    if (errno == EACCES || errno == EPERM) return Dialled::kDenied;
    return Dialled::kGone;
  }
  *out = std::make_unique<Connection>(fd);
  return Dialled::kConnected;
}

}  // namespace platform::watch
