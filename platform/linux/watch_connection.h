// The watcher's end of the watch protocol on Linux: the connection to one
// door's socket, read a message at a time, and the door directory the
// watcher is run in.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/watch_rendezvous.h"
#include "platform/watch_protocol.h"

namespace platform::watch {

// One connection to a door, read a message at a time.
class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int Fd() const { return fd_; }
  bool Send(Kind kind, std::string_view payload = {});
  // Takes what arrived without waiting; false when the door hung up.
  bool Receive();
  // The next whole message in what arrived; `*bad` when the door speaks
  // something else.
  std::optional<Message> Take(bool* bad);
  // Waits up to `ms` for the next message.
  std::optional<Message> Next(int ms);
  // Who is at the door's end.
  std::optional<PeerCredentials> Peer() const { return PeerOf(fd_); }

 private:
  int fd_;
  std::string buffer_;
};

enum class Dialled { kConnected, kGone, kDenied };

// Connects to the door socket at `path`: kDenied when this user may not,
// kGone when nothing answers there. A socket nobody listens on is what a
// killed door left: it is removed.
Dialled Dial(const std::string& path, std::unique_ptr<Connection>* out);

// The canonical path of the current directory, the door directory.
std::string DoorDirectory();

}  // namespace platform::watch
