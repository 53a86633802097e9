/*
 * Names, checks and searches the places on the local file system where doors leave their sockets.
 * A door's path is built from the base, the user's uid, a hash of the door directory, and a file
 * name holding node and pid, so both sides must derive it the same way. FindDoors walks that
 * layout and returns sockets by name and owner alone; whether a door still listens shows only when
 * ConnectTo is tried. The rest tells who is at the other end of a connection and who may watch.
 */
#include "platform/linux/watch_rendezvous.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace platform::watch {
namespace {

constexpr std::string_view kUserPrefix = "vorbos-";

// A directory we may trust: itself (not a link), owned by `uid`, closed to
// everyone else.
bool Trusted(const std::string& path, uid_t uid, std::string* why) {
  struct stat st {};
  // lstat looks at the path itself, so a symbolic link fails the directory test below even if it
  // points to a proper directory.
  if (lstat(path.c_str(), &st) != 0) {
    *why = path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *why = path + " is not a directory";
    return false;
  }
  if (st.st_uid != uid) {
    *why = path + " belongs to " + UserName(st.st_uid) + ", not " + UserName(uid);
    return false;
  }
  // 077 covers all group and other bits: mode 0700 leaves 0 and passes, 0750 leaves 050 and is
  // refused.
  if ((st.st_mode & 077) != 0) {
    *why = path + " is open to other users";
    return false;
  }
  return true;
}

bool MakeTrusted(const std::string& path, uid_t uid, bool create, std::string* why) {
  // A directory that already exists is no failure here, as another door may have made it. Who owns
  // it and who may enter is settled by Trusted in either case.
  if (create && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    *why = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (create && lstat(path.c_str(), &st) != 0 && errno == ENOENT &&
      mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    // It was there, and the last door of the directory took it as it
    // ended: made once more.
    *why = path + ": " + std::strerror(errno);
    return false;
  }
  return Trusted(path, uid, why);
}

template <typename T>
bool ParseNumber(std::string_view text, T* out) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *out);
  // Text left over after the digits is a failure, though `*out` may have been written by then, so
  // it counts only when this returns true.
  return error == std::errc{} && end == text.data() + text.size();
}

}  // namespace

std::string DirectoryKey(std::string_view canonical_path) {
  // FNV-1a, 64 bits: a stable name for a path, not a secret.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (char c : canonical_path) {
    // char may be signed, so the byte is widened as unsigned; otherwise a path with non-ASCII
    // letters could get another key on another platform.
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 0x100000001b3ULL;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key(16, '0');
  // Fills the digits from the right, four bits each, so 64 bits always give 16 characters with
  // leading zeros kept: a hash of 0x1f would end in "1f" after fourteen zeros.
  for (int i = 15; i >= 0; --i, hash >>= 4) key[static_cast<std::size_t>(i)] = kHex[hash & 0xF];
  return key;
}

std::string SocketName(int node, std::int64_t pid) {
  return "node" + std::to_string(node) + "." + std::to_string(pid);
}

std::optional<SocketId> ParseSocketName(std::string_view name) {
  if (!name.starts_with("node")) return std::nullopt;
  name.remove_prefix(4);
  auto dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  SocketId id;
  if (!ParseNumber(name.substr(0, dot), &id.Node) || !ParseNumber(name.substr(dot + 1), &id.Pid))
    return std::nullopt;
  // "node3.812" gives node 3 and pid 812. "node300.5" and "node3.0" parse as numbers but fall
  // outside the ranges, and other directory entries, such as "." and "..", fail earlier.
  if (id.Node < 0 || id.Node > 255 || id.Pid <= 0) return std::nullopt;
  return id;
}

std::optional<std::string> MeetingDir(std::string_view base, uid_t uid,
                                      std::string_view door_dir, bool create, std::string* why) {
  std::string user = std::string(base) + "/" + std::string(kUserPrefix) + std::to_string(uid);
  // The user's directory is checked before the one inside it, because whoever controls the upper
  // one could swap the lower one after its check.
  if (!MakeTrusted(user, uid, create, why)) return std::nullopt;
  std::string dir = user + "/" + DirectoryKey(door_dir);
  if (!MakeTrusted(dir, uid, create, why)) return std::nullopt;
  return dir;
}

DirectoryLock::DirectoryLock(std::string_view base, uid_t uid, bool exclusive) {
  std::string user = std::string(base) + "/" + std::string(kUserPrefix) + std::to_string(uid);
  // The lock is on the user's directory, not the keyed one below it, which may be removed while
  // others wait.
  fd_ = open(user.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) return;
  // flock waits until no conflicting lock is held. A signal only interrupts the wait, so it is
  // taken up again; any other error leaves the object without the lock, and Held() false.
  while (flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
    if (errno != EINTR) {
      close(fd_);
      fd_ = -1;
      return;
    }
  }
}

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) close(fd_);  // and with it the lock
}

Search FindDoors(std::string_view base, std::string_view door_dir) {
  Search search;
  uid_t me = getuid();
  std::vector<uid_t> users{me};
  if (DIR* d = opendir(std::string(base).c_str())) {
    while (dirent* entry = readdir(d)) {
      std::string_view name = entry->d_name;
      uid_t uid = 0;
      if (!name.starts_with(kUserPrefix) || !ParseNumber(name.substr(kUserPrefix.size()), &uid))
        continue;
      if (uid == me) continue;
      if (me == 0) {
        users.push_back(uid);
      } else if (std::find(search.Closed.begin(), search.Closed.end(), uid) == search.Closed.end()) {
        // Filled from directory names alone, without looking inside, so a user listed here need
        // not have a door for this door directory.
        search.Closed.push_back(uid);
      }
    }
    closedir(d);
  }
  for (uid_t uid : users) {
    std::string why;
    // With `create` false, searching makes no directories. One that is absent or fails the checks
    // is passed over silently.
    auto dir = MeetingDir(base, uid, door_dir, false, &why);
    if (!dir) continue;
    DIR* d = opendir(dir->c_str());
    if (!d) continue;
    while (dirent* entry = readdir(d)) {
      auto id = ParseSocketName(entry->d_name);
      if (!id) continue;
      std::string path = *dir + "/" + entry->d_name;
      struct stat st {};
      // The name alone proves nothing: the entry must itself be a socket, not a link to one, and
      // belong to the user whose directory it is in.
      if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != uid) continue;
      search.Doors.push_back(Found{path, *id, uid});
    }
    closedir(d);
  }
  // Readers of the list count on this order by node, then pid: PrintDoors finds doubly claimed
  // nodes by comparing neighbours.
  std::sort(search.Doors.begin(), search.Doors.end(), [](const Found& a, const Found& b) {
    return a.Id.Node != b.Id.Node ? a.Id.Node < b.Id.Node : a.Id.Pid < b.Id.Pid;
  });
  return search;
}

int ConnectTo(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must fit with its final zero byte, so a length equal to the size of sun_path is
  // already too long. errno is set by hand because callers read it after -1.
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // close may change errno, and ReachDoor tells a dead socket from a forbidden one by the value
    // connect left.
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// The kernel supplies these credentials, so they do not depend on what the peer says in its
// messages.
std::optional<PeerCredentials> PeerOf(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return std::nullopt;
  return PeerCredentials{cred.pid, cred.uid};
}

bool MayWatch(uid_t peer, uid_t door_user) { return peer == door_user || peer == 0; }

std::string UserName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  // getpwuid_r also returns 0 when there is no such user, leaving `found` null, so both are
  // tested. An entry too big for the buffer ends up as "uid N" too.
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
    return std::string(found->pw_name);
  return "uid " + std::to_string(uid);
}

}  // namespace platform::watch

namespace platform::watch {

// Root is a case of its own, or the text would read "root and root".
std::string WhoMayWatch(uid_t uid) { return uid == 0 ? "root" : UserName(uid) + " and root"; }

}  // namespace platform::watch
