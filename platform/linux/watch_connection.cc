/*
 * Connects a watcher to a door's socket, exchanges protocol messages over it, and tells which
 * directory and users the watcher stands for. Dial makes the Connection; Receive gathers bytes
 * into its buffer and Take cuts whole messages from it, while Next joins the two under a deadline.
 * WaitForAny lets a caller wait on several connections and then read those that are ready.
 */
#include "platform/linux/watch_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/linux/dos_names.h"

namespace platform::watch {
namespace {

// The monotonic clock keeps deadlines right when the system time is set; 5 s and 250000000 ns give
// 5250.
std::int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

}  // namespace

std::string DoorDirectory() {
  char* here = realpath(".", nullptr);
  if (!here) return ".";
  std::string dir = here;
  std::free(here);
  return dir;
}

std::vector<uid_t> DoorDirectoryOwners() {
  std::vector<uid_t> owners;
  struct stat st {};
  if (stat(".", &st) == 0) owners.push_back(st.st_uid);
  // The message file as the door names it; a link there may be anyone's.
  std::string messages;
  // ResolveDosName gives 0 on success, and lstat looks at a link itself, which S_ISREG then
  // rejects. The find keeps a shared owner from being listed twice.
  if (ResolveDosName("vorbos.dat", NameUse::kExisting, &messages) == 0 &&
      lstat(messages.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      std::find(owners.begin(), owners.end(), st.st_uid) == owners.end()) {
    owners.push_back(st.st_uid);
  }
  return owners;
}

uid_t WatcherUser() { return getuid(); }

Connection::~Connection() {
  if (fd_ >= 0) close(fd_);
}

bool Connection::Send(Kind kind, std::string_view payload) {
  std::string bytes = Encode(kind, payload);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // A door whose socket takes nothing more has stopped reading us: what
    // we say would wait for nothing.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool Connection::Receive() {
  char chunk[16384];
  std::size_t taken = 0;
  // The limit is checked before a read, so one call can pass it by up to 16383 bytes.
  while (taken < kReceiveBytes) {
    ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
      taken += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  // More may be waiting in the socket; the next poll reports it again, so nothing is lost by
  // stopping here.
  return true;
}

std::optional<Message> Connection::Take(bool* bad) {
  auto r = ParseFromDoor(buffer_);
  *bad = r.Result == Parse::kBad;
  if (r.Result != Parse::kMessage) return std::nullopt;
  buffer_.erase(0, r.Used);
  return r.Taken;
}

std::optional<Message> Connection::Next(int ms) {
  // One deadline for the whole message: a door that sends it a byte at a
  // time gets no more time than one that sends nothing.
  std::int64_t until = NowMs() + ms;
  for (;;) {
    bool bad = false;
    if (auto m = Take(&bad)) return m;
    if (bad) return std::nullopt;
    // Worked out anew on every pass: of 2000 ms, a message still incomplete after 600 leaves 1400
    // for the next poll.
    std::int64_t left = until - NowMs();
    if (left <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    if (!Receive()) {
      if (auto m = Take(&bad)) return m;
      return std::nullopt;
    }
  }
}

std::vector<std::size_t> WaitForAny(std::span<Connection* const> connections, int ms) {
  std::vector<pollfd> fds;
  fds.reserve(connections.size());
  for (const auto* c : connections) fds.push_back(pollfd{c->Fd(), POLLIN, 0});
  std::vector<std::size_t> ready;
  // A negative timeout would make poll wait without end, so it becomes 0, a plain look.
  if (poll(fds.data(), fds.size(), std::max(ms, 0)) <= 0) return ready;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    // revents also carries hang-ups and errors that were not asked for, so a door that went is
    // listed and the caller's Receive finds out.
    if (fds[i].revents) ready.push_back(i);
  }
  return ready;
}

Dialled Dial(const Found& found, std::unique_ptr<Connection>* out) {
  int fd = ConnectAt(*found.Dir, found.Name);
  if (fd < 0) {
    // Only a refused connection shows that nobody listens, so other failures leave the socket in
    // place. `*out` is set on success alone.
    if (errno == ECONNREFUSED) {
      RemoveAt(*found.Dir, found.Name);
      return Dialled::kGone;
    }
    if (errno == EACCES || errno == EPERM) return Dialled::kDenied;
    return Dialled::kGone;
  }
  *out = std::make_unique<Connection>(fd);
  return Dialled::kConnected;
}

}  // namespace platform::watch
