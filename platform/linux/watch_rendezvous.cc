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
#include <functional>

namespace platform::watch {
namespace {

constexpr std::string_view kUserPrefix = "vorbos-";

int OpenDirectoryAt(int at, const char* name) {
  int fd;
  do fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// `name` in `at`, made when missing and `create`: a real directory (not a
// link), owned by `uid`, closed to everyone else. `path` names it in
// messages.
std::optional<DirectoryHandle> OpenTrusted(int at, const std::string& name, const std::string& path,
                                           uid_t uid, bool create, std::string* why) {
  int fd = OpenDirectoryAt(at, name.c_str());
  if (fd < 0 && errno == ENOENT && create) {
    if (mkdirat(at, name.c_str(), 0700) != 0 && errno != EEXIST) {
      *why = path + ": " + std::strerror(errno);
      return std::nullopt;
    }
    fd = OpenDirectoryAt(at, name.c_str());
  }
  if (fd < 0) {
    *why = errno == ELOOP || errno == ENOTDIR ? path + " is not a directory"
                                              : path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  DirectoryHandle dir(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    *why = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (st.st_uid != uid) {
    *why = path + " belongs to " + UserName(st.st_uid) + ", not " + UserName(uid);
    return std::nullopt;
  }
  if ((st.st_mode & 077) != 0) {
    *why = path + " is open to other users";
    return std::nullopt;
  }
  return dir;
}

// Runs `step` with `dir` as the working directory, and goes back: a Unix
// socket is bound and reached by a path, and a name relative to the checked
// directory is the one path nobody can swap. (Where the way back fails, the
// door could not have opened its own files there either.)
int InDirectory(const DirectoryHandle& dir, const std::function<int()>& step) {
  int here = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (here < 0) return -1;
  if (fchdir(dir.Fd()) != 0) {
    int error = errno;
    close(here);
    errno = error;
    return -1;
  }
  int result = step();
  int error = errno;
  if (fchdir(here) != 0) result = -1;
  close(here);
  errno = error;
  return result;
}

bool Address(const std::string& name, sockaddr_un* address) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  if (name.size() >= sizeof address->sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(address->sun_path, name.c_str(), name.size() + 1);
  return true;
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

DirectoryHandle::~DirectoryHandle() {
  if (fd_ >= 0) close(fd_);
}

DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

std::string UserPath(std::string_view base, uid_t uid) {
  return std::string(base) + "/" + std::string(kUserPrefix) + std::to_string(uid);
}

std::string MeetingPath(std::string_view base, uid_t uid, std::string_view door_dir) {
  return UserPath(base, uid) + "/" + DirectoryKey(door_dir);
}

std::optional<DirectoryHandle> UserDirectory(std::string_view base, uid_t uid, bool create,
                                             std::string* why) {
  std::string base_path(base);
  // The base itself is the sysop's setting and may be reached through a
  // link (a /tmp of its own); what is under it is checked step by step.
  int fd;
  do fd = open(base_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *why = base_path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  DirectoryHandle base_dir(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    *why = base_path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // In a place anyone may write without the sticky bit, anyone may rename
  // or remove what is there: only root's or the user's own may be so.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0 && st.st_uid != 0 &&
      st.st_uid != uid) {
    *why = base_path + " belongs to " + UserName(st.st_uid) +
           " and lets others rename what is in it (no sticky bit)";
    return std::nullopt;
  }
  return OpenTrusted(fd, std::string(kUserPrefix) + std::to_string(uid), UserPath(base, uid), uid,
                     create, why);
}

std::optional<DirectoryHandle> MeetingDirectory(const DirectoryHandle& user, std::string_view shown,
                                                uid_t uid, std::string_view door_dir, bool create,
                                                std::string* why) {
  std::string key = DirectoryKey(door_dir);
  return OpenTrusted(user.Fd(), key, std::string(shown) + "/" + key, uid, create, why);
}

DirectoryLock::DirectoryLock(const DirectoryHandle& user, bool exclusive) : fd_(user.Fd()) {
  while (flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
    if (errno != EINTR) {
      // Without the lock (a file system without flock) both go on.
      fd_ = -1;
      return;
    }
  }
}

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) flock(fd_, LOCK_UN);
}

std::vector<Socket> SocketsIn(const DirectoryHandle& dir, uid_t owner) {
  std::vector<Socket> sockets;
  // A description of its own, so that reading it moves no one else's place.
  int fd = openat(dir.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return sockets;
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return sockets;
  }
  while (dirent* entry = readdir(d)) {
    auto id = ParseSocketName(entry->d_name);
    if (!id) continue;
    struct stat st {};
    if (fstatat(dir.Fd(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode) ||
        st.st_uid != owner) {
      continue;
    }
    sockets.push_back(Socket{entry->d_name, *id});
  }
  closedir(d);
  return sockets;
}

int ListenAt(const DirectoryHandle& dir, const std::string& name, int backlog) {
  sockaddr_un address;
  if (!Address(name, &address)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  bool bound =
      InDirectory(dir, [&] { return bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address); }) == 0;
  if (!bound || fchmodat(dir.Fd(), name.c_str(), 0600, 0) != 0 || listen(fd, backlog) != 0) {
    int error = errno;
    close(fd);
    if (bound) unlinkat(dir.Fd(), name.c_str(), 0);
    errno = error;
    return -1;
  }
  return fd;
}

int ConnectAt(const DirectoryHandle& dir, const std::string& name) {
  sockaddr_un address;
  if (!Address(name, &address)) return -1;
  // Not blocking: a listener whose queue is full makes us wait for nothing.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (InDirectory(dir, [&] { return connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address); }) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

void RemoveAt(const DirectoryHandle& dir, const std::string& name, bool directory) {
  unlinkat(dir.Fd(), name.c_str(), directory ? AT_REMOVEDIR : 0);
}

Search FindDoors(std::string_view base, std::string_view door_dir, const std::vector<uid_t>& owners) {
  Search search;
  auto doors_of = [&](uid_t uid) {
    std::vector<Found> found;
    std::string why;
    auto user = UserDirectory(base, uid, false, &why);
    if (!user) return found;
    auto dir = MeetingDirectory(*user, UserPath(base, uid), uid, door_dir, false, &why);
    if (!dir) return found;
    auto shared = std::make_shared<const DirectoryHandle>(std::move(*dir));
    for (auto& socket : SocketsIn(*shared, uid)) found.push_back(Found{shared, socket.Name, socket.Id, uid});
    return found;
  };
  for (std::size_t i = 0; i < owners.size(); ++i) {
    uid_t uid = owners[i];
    if (std::find(owners.begin(), owners.begin() + static_cast<std::ptrdiff_t>(i), uid) !=
        owners.begin() + static_cast<std::ptrdiff_t>(i)) {
      continue;  // named twice
    }
    auto found = doors_of(uid);
    search.Doors.insert(search.Doors.end(), found.begin(), found.end());
  }
  // Root may look into everyone's: whose doors of this directory it leaves
  // out is worth a word (a stranger's "node 1" in the sysop's directory).
  if (getuid() == 0) {
    if (DIR* d = opendir(std::string(base).c_str())) {
      while (dirent* entry = readdir(d)) {
        std::string_view name = entry->d_name;
        uid_t uid = 0;
        if (!name.starts_with(kUserPrefix) || !ParseNumber(name.substr(kUserPrefix.size()), &uid)) continue;
        if (std::find(owners.begin(), owners.end(), uid) != owners.end()) continue;
        if (!doors_of(uid).empty()) search.Others.push_back(uid);
      }
      closedir(d);
    }
    std::sort(search.Others.begin(), search.Others.end());
  }
  std::sort(search.Doors.begin(), search.Doors.end(), [](const Found& a, const Found& b) {
    return a.Id.Node != b.Id.Node ? a.Id.Node < b.Id.Node : a.Id.Pid < b.Id.Pid;
  });
  return search;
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

std::optional<uid_t> UserNamed(std::string_view name) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  std::string text(name);
  if (!text.empty() && getpwnam_r(text.c_str(), &entry, buffer, sizeof buffer, &found) == 0 && found)
    return found->pw_uid;
  uid_t uid = 0;
  if (ParseNumber(name, &uid)) return uid;
  return std::nullopt;
}

// Root is a case of its own, or the text would read "root and root".
std::string WhoMayWatch(uid_t uid) { return uid == 0 ? "root" : UserName(uid) + " and root"; }

}  // namespace platform::watch
