// The watcher's end of the watch protocol on Linux: the connection to one
// door's socket, read a message at a time, and the door directory the
// watcher is run in.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/watch_rendezvous.h"
#include "platform/watch_protocol.h"

namespace platform::watch {

// One connection to a door, read a message at a time. Nothing here waits
// longer than it is told: a door that floods, trickles or says nothing
// holds the watcher up no more than that.
class Connection {
 public:
  // What one Receive takes at most, so that a flood leaves the watcher
  // time for its keys and its screen.
  static constexpr std::size_t kReceiveBytes = 65536;

  explicit Connection(int fd) : fd_(fd) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int Fd() const { return fd_; }
  // False when the door hung up or takes nothing more.
  bool Send(Kind kind, std::string_view payload = {});
  // Takes what arrived without waiting; false when the door hung up.
  bool Receive();
  // The next whole message in what arrived; `*bad` when the door speaks
  // something else.
  std::optional<Message> Take(bool* bad);
  // Waits up to `ms` in all for the next message.
  std::optional<Message> Next(int ms);
  // Who is at the door's end.
  std::optional<PeerCredentials> Peer() const { return PeerOf(fd_); }

 private:
  int fd_;
  std::string buffer_;
};

// Waits up to `ms` until any of `connections` has something to read (or
// its door hung up); the indexes of those that have.
std::vector<std::size_t> WaitForAny(std::span<Connection* const> connections, int ms);

enum class Dialled { kConnected, kGone, kDenied };

// Connects to the door socket `found`: kDenied when this user may not,
// kGone when nothing answers there. A socket nobody listens on is what a
// killed door left: it is removed.
Dialled Dial(const Found& found, std::unique_ptr<Connection>* out);

// The canonical path of the current directory, the door directory.
std::string DoorDirectory();
// The users the door directory here is the sysop's of: its owner and the
// owner of its message file (a plain file, not a link), once each.
std::vector<uid_t> DoorDirectoryOwners();
// The user the watcher runs as.
uid_t WatcherUser();

}  // namespace platform::watch
