#include "platform/linux/linux_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/linux/dos_names.h"
#include "platform/linux/file_guards.h"
#include "platform/linux/linux_file.h"
#include "platform/linux/mount_check.h"

namespace platform {
namespace {

// Another node may rename a new file over the name between our open and our
// lock; each time, the open starts again on what the name names now.
constexpr int kLockAttempts = 1000;
// A scratch name that someone keeps making again is given up on.
constexpr int kScratchAttempts = 5;

// The errno of an open, with what a network file system asks to try again.
int OpenError(int err, int flags) {
  if (err == ESTALE) return kStaleName;
  if (err == EEXIST && (flags & O_CREAT) && !(flags & O_EXCL)) return kCreateRace;
  return DosErrorFor(err, IoStep::kOpen);
}

}  // namespace

int LinuxFiles::OpenOnce(std::string_view name, OpenMode mode, FileLock lock,
                         std::unique_ptr<File>* out) {
  out->reset();
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    bool existing = mode == OpenMode::kRead || mode == OpenMode::kUpdate;
    int flags = mode == OpenMode::kRead     ? O_RDONLY
                : mode == OpenMode::kUpdate ? O_RDWR
                : mode == OpenMode::kCreate ? O_WRONLY | O_CREAT
                                            : O_WRONLY | O_CREAT | O_APPEND;
    // Under a lock the file is emptied only once the lock is ours; emptying
    // it at the open would cut a file another node is reading.
    if (mode == OpenMode::kCreate && lock == FileLock::kNone) flags |= O_TRUNC;
    // A file written through a link is written where the link points, which
    // a sysop may have set up on purpose; a link planted by someone else is
    // refused before a byte is written, and for the program's own files
    // (OpenOwn) before a byte is read.
    const bool sysops_links_only = mode != OpenMode::kRead || OpeningOwn();
    if (sysops_links_only) flags |= O_NOFOLLOW;
    // An append looks at the file's last bytes before it writes (a line end
    // missing, a Ctrl-Z): opened for reading too where it may read it.
    auto open_file = [mode](const char* at, int how) {
      if (mode == OpenMode::kAppend) {
        int fd = OpenRetrying(at, (how & ~O_WRONLY) | O_RDWR);
        if (fd >= 0 || errno != EACCES) return fd;
      }
      return OpenRetrying(at, how);
    };
    // The name as given first: where it is there, that is what the search
    // would find, and a network file system is spared a look-up.
    std::string path(name);
    int fd = -1;
    if (!name.empty() && name.find('\\') == std::string_view::npos) {
      fd = open_file(path.c_str(), flags & ~O_CREAT);
    }
    if (fd < 0 && (path.empty() || path.find('\\') != std::string::npos || errno == ENOENT)) {
      if (int error = ResolveDosName(name, existing ? NameUse::kExisting : NameUse::kAnyFile, &path)) return error;
      fd = open_file(path.c_str(), flags);
    }
    if (fd < 0 && errno == ELOOP && sysops_links_only) {
      std::string target;
      if (!SysopsLinkTarget(path, &target)) return kAccessDenied;
      fd = open_file(target.c_str(), flags | O_NOFOLLOW);
    }
    if (fd < 0) return OpenError(errno, flags);
    struct stat held {};
    if (fstat(fd, &held) != 0 || S_ISDIR(held.st_mode)) {
      int err = errno;
      close(fd);
      return err == ESTALE ? static_cast<int>(kStaleName) : static_cast<int>(kAccessDenied);
    }
    if (lock != FileLock::kNone) {
      int locked;
      do locked = flock(fd, lock == FileLock::kShared ? LOCK_SH : LOCK_EX);
      while (locked < 0 && errno == EINTR);
      if (locked < 0) {
        int err = errno;
        close(fd);
        return err == ESTALE ? static_cast<int>(kStaleName) : DosErrorFor(err, IoStep::kOpen);
      }
      // The lock is on the file we opened; if the name now names another
      // one (renamed over it, or taken away), start again.
      // Asked past a network client's attribute cache, the same answer
      // brings the file's length up to date for the reads and the append
      // under the lock (another host may have written it while we waited).
      struct statx named {};
      if (statx(AT_FDCWD, path.c_str(), AT_STATX_FORCE_SYNC, STATX_INO | STATX_SIZE, &named) != 0 ||
          makedev(named.stx_dev_major, named.stx_dev_minor) != held.st_dev || named.stx_ino != held.st_ino) {
        close(fd);
        continue;
      }
      // Whatever this client keeps of the file's pages may be older than
      // what another host wrote in place before it let the lock go: drop
      // them, so the reads under the lock come from the server.
      // Its caches of the file's length and content are brought up to date
      // first, by an answer from the server.
      std::uint64_t length = named.stx_size;
      if (SharedAcrossHosts(fd, held.st_dev)) {
        if (CachesAnswerStale(held.st_dev)) length = RefreshedLength(fd, path, length);
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      }
      if (mode == OpenMode::kCreate) {
        if (ftruncate(fd, 0) != 0) {
          int err = errno;
          close(fd);
          return DosErrorFor(err, IoStep::kWrite);
        }
        length = 0;
      }
      *out = std::make_unique<LinuxFile>(fd, mode, true, length);
      return kIoOk;
    }
    *out = std::make_unique<LinuxFile>(fd, mode, false);
    return kIoOk;
  }
  return kAccessDenied;
}

int LinuxFiles::Erase(std::string_view name) {
  std::string path;
  if (int error = ResolveDosName(name, NameUse::kExisting, &path)) return error;
  return unlink(path.c_str()) == 0 ? kIoOk : DosErrorFor(errno, IoStep::kOpen);
}

int LinuxFiles::Rename(std::string_view from, std::string_view to) {
  std::string source, target;
  if (int error = ResolveDosName(from, NameUse::kExisting, &source)) return error;
  // The target keeps the name it already has on disk, whatever its case,
  // so the rename replaces it instead of adding a second file.
  if (int error = ResolveDosName(to, NameUse::kAnyFile, &target)) return error;
  return rename(source.c_str(), target.c_str()) == 0 ? kIoOk : DosErrorFor(errno, IoStep::kOpen);
}


namespace {

// A scratch file is always made under the very name it is asked for, so
// a look for one left behind needs no search of the directory (a network
// file system would answer each with a listing): the directory part is
// found as any name's, the last part taken as given.
int ScratchPath(std::string_view name, std::string* path) {
  auto parts = SplitDosPath(name);
  if (parts.empty()) return kFileNotFound;
  std::string_view last = parts.back();
  std::size_t dir_length = name.size() - last.size();
  while (dir_length > 0 && !IsDosSeparator(name[dir_length - 1])) --dir_length;
  // The separator kept: "/x" has the root for its directory.
  std::string dir(name.substr(0, dir_length));
  if (dir.empty()) {
    *path = std::string(last);
    return kIoOk;
  }
  if (int error = ResolveDosName(dir, NameUse::kExisting, path)) return error == kFileNotFound ? kPathNotFound : error;
  if (path->empty() || path->back() != '/') *path += '/';
  *path += last;
  return kIoOk;
}

}  // namespace

int LinuxFiles::OpenScratch(std::string_view name, ScratchOpen how, std::unique_ptr<File>* out) {
  out->reset();
  std::string path;
  if (int error = ScratchPath(name, &path)) return error;
  if (how == ScratchOpen::kExisting) {
    // Never through a link, and a device or pipe planted there is not waited on.
    // Opened for writing where it may be, so that a network client's cache
    // of what another host sealed in it can be refreshed.
    int fd = OpenRetrying(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0 && errno == EACCES) fd = OpenRetrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno == ENOENT ? kFileNotFound : kAccessDenied;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !OwnedBySysop(st.st_uid, path)) {
      close(fd);
      return kAccessDenied;
    }
    if (SharedAcrossHosts(fd, st.st_dev)) {
      if (CachesAnswerStale(st.st_dev)) RefreshedLength(fd, path, static_cast<std::uint64_t>(st.st_size));
      posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    }
    *out = std::make_unique<LinuxFile>(fd, OpenMode::kUpdate, false);
    return kIoOk;
  }
  // The same name in other letter cases goes too, left by some other tool.
  std::string other;
  if (ResolveDosName(name, NameUse::kExisting, &other) == kIoOk && other != path) unlink(other.c_str());
  // Whatever is at the name goes (a link itself, not what it points to),
  // then the file is made new; a name made again meanwhile is cleared again.
  for (int attempt = 0; attempt < kScratchAttempts; ++attempt) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return DosErrorFor(errno, IoStep::kOpen);
    int fd = OpenRetrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return DosErrorFor(errno, IoStep::kOpen);
    *out = std::make_unique<LinuxFile>(fd, OpenMode::kUpdate, false);
    return kIoOk;
  }
  return kAccessDenied;
}

int LinuxFiles::SyncDirectory(std::string_view name) {
  std::string path;
  if (int error = ResolveDosName(name, NameUse::kAnyFile, &path)) return error;
  int fd = OpenRetrying(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return DosErrorFor(errno, IoStep::kOpen);
  int done = fsync(fd);
  int err = errno;
  close(fd);
  // Some file systems keep no directory to flush.
  if (done == 0 || err == EINVAL || err == EROFS || err == ENOTSUP) return kIoOk;
  return DosErrorFor(err, IoStep::kWrite);
}

std::string LinuxFiles::FullName(std::string_view name) {
  std::string path;
  if (ResolveDosName(name, NameUse::kAnyFile, &path) != kIoOk) {
    path.clear();
    for (char c : name) path += IsDosSeparator(c) ? '/' : c;
  }
  if (path.starts_with("/")) return path;
  std::vector<char> cwd(4096);
  if (!getcwd(cwd.data(), cwd.size())) return path;
  std::string dir(cwd.data());
  return dir + (dir.ends_with("/") ? "" : "/") + path;
}

std::string LinuxFiles::MountWarning() { return CurrentDirectoryMountWarning(); }

}  // namespace platform
