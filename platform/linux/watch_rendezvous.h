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


// The directory of the door directory `door_dir` for user `uid`, made when
// missing (mode 0700) when `create`. Refused, with the reason in `*why`,
// when it or the user's directory above it is not a real directory owned
// by `uid` with no access for anyone else: such a place may be someone
// else's trap.
std::optional<std::string> MeetingDir(std::string_view base, uid_t uid,
                                      std::string_view door_dir, bool create, std::string* why);

// Holds user `uid`'s directory under `base` while a door makes its
// directory and binds its socket (shared), or removes the directory as the
// last door ends (exclusive), so that neither falls in the middle of the
// other. Without the lock (the directory cannot be opened) both go on.
class DirectoryLock {
 public:
  DirectoryLock(std::string_view base, uid_t uid, bool exclusive);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// What a watcher finds: one socket of a door of this door directory.
struct Found {
  std::string Path;
  SocketId Id;
  uid_t Owner = 0;
};
struct Search {
  std::vector<Found> Doors;
  // Users whose directories exist but that this user may not enter.
  std::vector<uid_t> Closed;
};
// The sockets of the door directory's doors that this user may reach: its
// own, and as root every user's.
Search FindDoors(std::string_view base, std::string_view door_dir);

// Connects to a door's socket. Returns the descriptor, or -1 with errno
// (ECONNREFUSED: nobody listens there any more).
int ConnectTo(const std::string& path);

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
// Who may watch the doors of user `uid`: "bbs and root", or "root".
std::string WhoMayWatch(uid_t uid);

}  // namespace platform::watch
