/*
 * Checks made around opening files that others may be changing. SysopsLinkTarget opens a link
 * through OpenRetrying and reads it only if OwnedBySysop accepts the owner found on that
 * descriptor. SharedAcrossHosts keeps its answers, and RefreshedLength its one-time warning, in
 * function statics that last for the whole run.
 */
#include "platform/linux/file_guards.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <map>

#include "platform/linux/dos_names.h"
#include "platform/program.h"

namespace platform {

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do fd = open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

bool OwnedBySysop(uid_t owner, const std::string& path) {
  if (owner == 0 || owner == geteuid()) return true;
  struct stat dir {};
  // A directory that cannot be examined counts as not the sysop's.
  return stat(DirectoryOf(path).c_str(), &dir) == 0 && dir.st_uid == owner;
}

bool SysopsLinkTarget(const std::string& path, std::string* target) {
  // O_PATH with O_NOFOLLOW gives a descriptor for the link itself; the empty names below then act
  // on that entry, not on the path again.
  int link = OpenRetrying(path.c_str(), O_PATH | O_NOFOLLOW);
  if (link < 0) return false;
  struct stat st {};
  char text[PATH_MAX];
  ssize_t n = -1;
  if (fstatat(link, "", &st, AT_EMPTY_PATH) == 0 && S_ISLNK(st.st_mode) && OwnedBySysop(st.st_uid, path)) {
    n = readlinkat(link, "", text, sizeof text);
  }
  close(link);
  // readlinkat cuts a long target silently, so a full buffer is refused; n is still -1 when the
  // checks above failed.
  if (n <= 0 || n == static_cast<ssize_t>(sizeof text)) return false;
  target->assign(text, static_cast<std::size_t>(n));
  // A relative target counts from the link's directory: "b" read at "/x/a" becomes "/x/b".
  if (target->front() != '/') *target = DirectoryOf(path) + "/" + *target;
  return true;
}

// A file system whose clients cache what another host wrote: a FUSE client
// (GlusterFS, CephFS through FUSE), NFS, SMB, CephFS, 9P.
// Asked once for each file system (a network one answers over the wire).
bool SharedAcrossHosts(int fd, dev_t device) {
  static std::map<dev_t, bool> known;
  if (auto it = known.find(device); it != known.end()) return it->second;
  struct statfs fs {};
  // A failure is not remembered, so the next call asks again.
  if (fstatfs(fd, &fs) != 0) return false;
  bool shared = false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x65735546:  // FUSE
    case 0x6969:      // NFS
    case 0xFE534D42:  // SMB2
    case 0xFF534D42:  // CIFS
    case 0x00C36400:  // CephFS
    case 0x01021997:  // 9P
      shared = true;
  }
  known[device] = shared;
  return shared;
}

std::uint64_t RefreshedLength(int fd, const std::string& path, std::uint64_t cached) {
  int done;
  do done = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 1);
  while (done != 0 && errno == EINTR);
  if (done != 0) return cached;
  struct statx st {};
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &st) != 0) return cached;
  static bool told = false;
  // Warns once per run, not once per file; later differences still return the fresh length.
  if (st.stx_size != cached && !told) {
    told = true;
    Warn("a stale client cache: under the lock this host's cache gave " + std::to_string(cached) + " bytes for " +
         path + ", the server " + std::to_string(st.stx_size) + "; the server's length was used");
  }
  return st.stx_size;
}

}  // namespace platform
