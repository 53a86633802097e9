/*
 * Carries messages between a watcher and a door over a Unix socket, and decides which sockets
 * belong to live doors. Connection owns the descriptor and collects bytes in a buffer, from which
 * Take cuts whole messages. ReachDoor connects and checks who answers before it hands a Connection
 * out; RunningDoors does this for each socket found, asks who is on, and hangs up again, so
 * watching a listed door takes a fresh ReachDoor.
 */
#include "platform/linux/watch_link.h"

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
  // A stream socket may accept only part of the bytes, so the rest is sent in further rounds.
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
    // An empty socket is the normal way out and gives true. A closed connection (0) or another
    // error gives false, but what was read before it stays in the buffer and can still be taken.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

std::optional<Message> Connection::Take(bool* bad) {
  auto r = ParseFromDoor(buffer_);
  *bad = r.Result == Parse::kBad;
  // An incomplete message gives nullopt with `*bad` false, and its bytes stay until more arrive.
  if (r.Result != Parse::kMessage) return std::nullopt;
  buffer_.erase(0, r.Used);
  return r.Taken;
}

std::optional<Message> Connection::Next(int ms) {
  for (;;) {
    bool bad = false;
    // The buffer is looked at before waiting, since an earlier read may have brought this message
    // along with the last one.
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

Reach ReachDoor(const Found& found, std::unique_ptr<Connection>* out, std::string* refusal) {
  int fd = ConnectTo(found.Path);
  if (fd < 0) {
    // ConnectTo keeps errno from the failed connect, and this choice rests on it.
    if (errno == ECONNREFUSED) {
      unlink(found.Path.c_str());
      return Reach::kGone;
    }
    if (errno == EACCES || errno == EPERM) {
      *refusal = "only " + WhoMayWatch(found.Owner) + " may watch node " +
                 std::to_string(found.Id.Node);
      return Reach::kRefused;
    }
    return Reach::kGone;
  }
  auto connection = std::make_unique<Connection>(fd);
  auto peer = PeerOf(fd);
  auto first = connection->Next(kAnswerMs);
  if (first && first->Type == Kind::kRefused) {
    *refusal = first->Payload;
    return Reach::kRefused;
  }
  // The kernel's word on the peer and the door's own hello must both match the file. For node3.812
  // the peer must be pid 812 under the file's owner, and the hello must name node 3 and pid 812.
  if (!peer || peer->Uid != found.Owner || peer->Pid != found.Id.Pid || !first ||
      first->Type != Kind::kHello) {
    return Reach::kNotADoor;
  }
  auto hello = DecodeHello(first->Payload);
  if (!hello || hello->Version != kVersion || hello->Node != found.Id.Node ||
      hello->Pid != found.Id.Pid) {
    return Reach::kNotADoor;
  }
  *out = std::move(connection);
  return Reach::kReached;
}

std::vector<Door> RunningDoors(const std::string& runtime_dir, std::string* refusal,
                               std::vector<uid_t>* closed) {
  auto search = FindDoors(runtime_dir, DoorDirectory());
  if (closed) *closed = search.Closed;
  std::vector<Door> doors;
  for (const auto& found : search.Doors) {
    std::unique_ptr<Connection> connection;
    std::string refused;
    Reach r = ReachDoor(found, &connection, &refused);
    if (r == Reach::kRefused && refusal) *refusal = refused;
    if (r != Reach::kReached) continue;
    Door door{found, std::nullopt};
    // A door that passed the checks but does not say who is on is still listed, with Info left
    // empty.
    if (connection->Send(Kind::kAsk)) {
      if (auto m = connection->Next(kAnswerMs); m && m->Type == Kind::kNodeInfo) {
        door.Info = DecodeNodeInfo(m->Payload);
      }
    }
    doors.push_back(std::move(door));
  }
  return doors;
}

}  // namespace platform::watch
