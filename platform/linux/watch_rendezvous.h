// Where the doors of one door directory meet those who watch them on this
// host: a Unix-domain socket per running door, in a directory of the door's
// user that nobody else may enter (like a terminal multiplexer's), keyed by
// the door directory. It lives on a local file system, not in the door
// directory: that may be shared between hosts over NFS or the like, where a
// socket cannot be bound or is no way to the door on another host.
//
//   $DOOR_RUNTIME_DIR (else /tmp) / vorbos-<uid> / <key of the door dir> /
//       node<N>.<pid>
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::watch {

// The key of a door directory: its canonical path, hashed, so that every
// way of naming the directory meets in one place.
std::string DirectoryKey(std::string_view canonical_path);

// The socket's file name for a node and the door's pid, and back.
std::string SocketName(int node, std::int64_t pid);
struct SocketId {
  int Node = 0;
  std::int64_t Pid = 0;
};
std::optional<SocketId> ParseSocketName(std::string_view name);


// A directory held open. Every step below the base goes through these,
// never by its path again: a name swapped for a link or another directory
// after it was checked leads nowhere.
class DirectoryHandle {
 public:
  DirectoryHandle() = default;
  explicit DirectoryHandle(int fd) : fd_(fd) {}
  ~DirectoryHandle();
  DirectoryHandle(DirectoryHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  DirectoryHandle& operator=(DirectoryHandle&& other) noexcept;
  int Fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// User `uid`'s directory under `base`, made when missing (mode 0700) when
// `create`. Refused, with the reason in `*why`, when the base is open to
// others' writes without the sticky bit and belongs to neither root nor
// `uid`, or when the directory is not a real directory of `uid` closed to
// everyone else: such a place may be someone else's trap.
std::optional<DirectoryHandle> UserDirectory(std::string_view base, uid_t uid, bool create,
                                             std::string* why);
// The directory of the door directory `door_dir` in `user` (user `uid`'s),
// under the same rules. `shown` is the user directory's path, for messages.
std::optional<DirectoryHandle> MeetingDirectory(const DirectoryHandle& user, std::string_view shown,
                                                uid_t uid, std::string_view door_dir, bool create,
                                                std::string* why);
// Where that is, for messages and tests: base/vorbos-UID[/key].
std::string UserPath(std::string_view base, uid_t uid);
std::string MeetingPath(std::string_view base, uid_t uid, std::string_view door_dir);

// Holds the user's directory `user` while a door makes its directory and
// binds its socket (shared), or removes the directory as the last door
// ends (exclusive), so that neither falls in the middle of the other.
class DirectoryLock {
 public:
  DirectoryLock(const DirectoryHandle& user, bool exclusive);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  int fd_ = -1;
};

// The sockets in a meeting directory that belong to `owner`, by name.
struct Socket {
  std::string Name;
  SocketId Id;
};
std::vector<Socket> SocketsIn(const DirectoryHandle& dir, uid_t owner);

// A listening socket bound at `name` in `dir` (mode 0600), or -1 with errno.
int ListenAt(const DirectoryHandle& dir, const std::string& name, int backlog);
// Connects to the socket `name` in `dir`. Returns the descriptor, or -1
// with errno (ECONNREFUSED: nobody listens there any more).
int ConnectAt(const DirectoryHandle& dir, const std::string& name);
// Removes `name` from `dir`; with `directory`, the empty directory `name`.
void RemoveAt(const DirectoryHandle& dir, const std::string& name, bool directory = false);

// What a watcher finds: one socket of a door of this door directory.
struct Found {
  std::shared_ptr<const DirectoryHandle> Dir;  // its meeting directory
  std::string Name;
  SocketId Id;
  uid_t Owner = 0;
};
struct Search {
  std::vector<Found> Doors;
  // Users left out who run doors of this door directory too (only root
  // can tell).
  std::vector<uid_t> Others;
};
// The sockets of the door directory's doors run by the users `owners`.
// As root, `Others` names the users left out whose doors are there too.
Search FindDoors(std::string_view base, std::string_view door_dir, const std::vector<uid_t>& owners);

// The credentials of the process at the other end of a Unix socket.
struct PeerCredentials {
  std::int64_t Pid = 0;
  uid_t Uid = 0;
};
std::optional<PeerCredentials> PeerOf(int fd);

// Attaching is for the door's own user and root.
bool MayWatch(uid_t peer, uid_t door_user);

// The name of user `uid` ("uid 1001" when it has none).
std::string UserName(uid_t uid);
// The user of that name, or of that number.
std::optional<uid_t> UserNamed(std::string_view name);
// Who may watch the doors of user `uid`: "bbs and root", or "root".
std::string WhoMayWatch(uid_t uid);

}  // namespace platform::watch
