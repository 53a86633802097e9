#include "platform/linux/linux_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

namespace platform {
namespace {

// Another node may rename a new file over the name between our open and our
// lock; each time, the open starts again on what the name names now.
constexpr int kLockAttempts = 1000;
// A scratch name that someone keeps making again is given up on.
constexpr int kScratchAttempts = 5;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

char Fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

std::vector<std::string> SplitPath(std::string_view name) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : name) {
    if (!IsSeparator(c)) {
      part += c;
    } else if (!part.empty()) {
      parts.push_back(std::move(part));
      part.clear();
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

// The name of `part` in directory `dir` ("" for the current one, else ending
// in "/"): the exact name when it is there, else the first entry, in byte
// order, that differs only in letter case.
bool FindEntry(const std::string& dir, const std::string& part, std::string* found) {
  struct stat st {};
  if (part == "." || part == ".." || stat((dir + part).c_str(), &st) == 0 ||
      (errno != ENOENT && errno != ENOTDIR)) {
    // There, or not ours to see: the open reports what is wrong.
    *found = part;
    return true;
  }
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return false;
  found->clear();
  while (dirent* entry = readdir(d)) {
    std::string_view candidate(entry->d_name);
    if (SameIgnoringCase(candidate, part) && (found->empty() || candidate < *found)) {
      *found = std::string(candidate);
    }
  }
  closedir(d);
  return !found->empty();
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0666) {
  int fd;
  do fd = open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// The directory part of a resolved path ("." for a bare name).
std::string DirectoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A link, or a scratch file, is the sysop's own when it belongs to root, to
// the user the program runs as, or to the owner of its directory: anyone
// else who may write the directory could otherwise point the door's files
// at a file of the account that runs it.
bool OwnedBySysop(uid_t owner, const std::string& path) {
  if (owner == 0 || owner == geteuid()) return true;
  struct stat dir {};
  return stat(DirectoryOf(path).c_str(), &dir) == 0 && dir.st_uid == owner;
}

// Where the link at `path` points, when it is the sysop's own. The link is
// read from the very entry whose owner was checked, and its target is opened
// without following a further link, so swapping links cannot slip another
// one in between.
bool SysopsLinkTarget(const std::string& path, std::string* target) {
  int link = OpenRetrying(path.c_str(), O_PATH | O_NOFOLLOW);
  if (link < 0) return false;
  struct stat st {};
  char text[PATH_MAX];
  ssize_t n = -1;
  if (fstatat(link, "", &st, AT_EMPTY_PATH) == 0 && S_ISLNK(st.st_mode) && OwnedBySysop(st.st_uid, path)) {
    n = readlinkat(link, "", text, sizeof text);
  }
  close(link);
  if (n <= 0 || n == static_cast<ssize_t>(sizeof text)) return false;
  target->assign(text, static_cast<std::size_t>(n));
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

// The errno of an open, with what a network file system asks to try again.
int OpenError(int err, int flags) {
  if (err == ESTALE) return kStaleName;
  if (err == EEXIST && (flags & O_CREAT) && !(flags & O_EXCL)) return kCreateRace;
  return DosErrorFor(err, IoStep::kOpen);
}

class LinuxFile : public File {
 public:
  // `length`, when known, is the file's length as the server gave it just
  // now: no one else may change it while the lock is held.
  LinuxFile(int fd, OpenMode mode, bool locked, std::optional<std::uint64_t> length = std::nullopt)
      : fd_(fd), mode_(mode), locked_(locked), known_length_(length) {}
  ~LinuxFile() override { close(fd_); }

  int Read(void* buf, std::size_t max, std::size_t* got) override {
    *got = 0;
    if (mode_ != OpenMode::kRead && mode_ != OpenMode::kUpdate) return kAccessDenied;
    ssize_t n;
    do n = read(fd_, buf, max);
    while (n < 0 && errno == EINTR);
    if (n < 0) return DosErrorFor(errno, IoStep::kRead);
    *got = static_cast<std::size_t>(n);
    return kIoOk;
  }

  int Write(const void* buf, std::size_t n) override {
    if (mode_ == OpenMode::kRead) return kAccessDenied;
    known_length_.reset();
    auto* p = static_cast<const char*>(buf);
    while (n > 0) {
      ssize_t w = write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return DosErrorFor(errno, IoStep::kWrite);
      if (w == 0) return kDiskWriteError;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return kIoOk;
  }

  int Length(std::uint64_t* bytes) override {
    if (known_length_) {
      *bytes = *known_length_;
      return kIoOk;
    }
    // Forced past the attribute cache of a network client, so an append
    // under the lock starts where the server's file ends.
    struct statx st {};
    *bytes = 0;
    if (statx(fd_, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &st) != 0) {
      return DosErrorFor(errno, IoStep::kRead);
    }
    *bytes = st.stx_size;
    return kIoOk;
  }

  int WriteAt(std::uint64_t offset, const void* buf, std::size_t n) override {
    if (mode_ != OpenMode::kUpdate) return kAccessDenied;
    known_length_.reset();
    auto* p = static_cast<const char*>(buf);
    while (n > 0) {
      ssize_t w = pwrite(fd_, p, n, static_cast<off_t>(offset));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return DosErrorFor(errno, IoStep::kWrite);
      if (w == 0) return kDiskWriteError;
      p += w;
      offset += static_cast<std::uint64_t>(w);
      n -= static_cast<std::size_t>(w);
    }
    return kIoOk;
  }

  int Truncate(std::uint64_t bytes) override {
    if (mode_ == OpenMode::kRead) return kAccessDenied;
    known_length_.reset();
    int done;
    do done = ftruncate(fd_, static_cast<off_t>(bytes));
    while (done != 0 && errno == EINTR);
    return done == 0 ? kIoOk : DosErrorFor(errno, IoStep::kWrite);
  }

  int Reserve(std::uint64_t bytes) override {
    if (mode_ == OpenMode::kRead) return kAccessDenied;
    if (bytes == 0) return kIoOk;
    int done;
    do done = fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
    while (done != 0 && errno == EINTR);
    if (done == 0 || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) return kIoOk;
    return DosErrorFor(errno, IoStep::kWrite);
  }

  int Sync() override {
    if (fdatasync(fd_) == 0 || errno == EINVAL || errno == EROFS) return kIoOk;
    return DosErrorFor(errno, IoStep::kWrite);
  }

  void Unlock() override {
    if (locked_) flock(fd_, LOCK_UN);
    locked_ = false;
    known_length_.reset();
  }

 private:
  int fd_;
  OpenMode mode_;
  bool locked_;
  std::optional<std::uint64_t> known_length_;
};

}  // namespace

int DosErrorFor(int err, IoStep step) {
  switch (err) {
    case 0:
      return kIoOk;
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
    case EEXIST:
    case ENOTEMPTY:
    case EXDEV:
      return kAccessDenied;
    case EBADF:
      return kInvalidHandle;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskWriteError;
    default:
      return step == IoStep::kWrite ? kDiskWriteError : kDiskReadError;
  }
}

int ResolveDosName(std::string_view name, NameUse use, std::string* path) {
  if (name.empty()) return kFileNotFound;
  std::string dir = IsSeparator(name.front()) ? "/" : "";
  auto parts = SplitPath(name);
  if (parts.empty()) {
    *path = dir;  // the root: a directory, which no file operation accepts
    return kIoOk;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    std::string found;
    if (!FindEntry(dir, parts[i], &found)) {
      if (!last) return kPathNotFound;
      if (use == NameUse::kExisting) return kFileNotFound;
      found = parts[i];
    }
    if (last) {
      *path = dir + found;
      break;
    }
    struct stat st {};
    if (stat((dir + found).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kPathNotFound;
    dir += found + "/";
  }
  return kIoOk;
}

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
    // refused before a byte is written.
    if (mode != OpenMode::kRead) flags |= O_NOFOLLOW;
    // The name as given first: where it is there, that is what the search
    // would find, and a network file system is spared a look-up.
    std::string path(name);
    int fd = -1;
    if (!name.empty() && name.find('\\') == std::string_view::npos) {
      fd = OpenRetrying(path.c_str(), flags & ~O_CREAT);
    }
    if (fd < 0 && (path.empty() || path.find('\\') != std::string::npos || errno == ENOENT)) {
      if (int error = ResolveDosName(name, existing ? NameUse::kExisting : NameUse::kAnyFile, &path)) return error;
      fd = OpenRetrying(path.c_str(), flags);
    }
    if (fd < 0 && errno == ELOOP && mode != OpenMode::kRead) {
      std::string target;
      if (!SysopsLinkTarget(path, &target)) return kAccessDenied;
      fd = OpenRetrying(target.c_str(), flags | O_NOFOLLOW);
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
      if (SharedAcrossHosts(fd, held.st_dev)) posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      std::uint64_t length = named.stx_size;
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
  auto parts = SplitPath(name);
  if (parts.empty()) return kFileNotFound;
  std::string_view last = parts.back();
  std::size_t dir_length = name.size() - last.size();
  while (dir_length > 0 && !IsSeparator(name[dir_length - 1])) --dir_length;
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
    int fd = OpenRetrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? kFileNotFound : kAccessDenied;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !OwnedBySysop(st.st_uid, path)) {
      close(fd);
      return kAccessDenied;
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
    for (char c : name) path += IsSeparator(c) ? '/' : c;
  }
  if (path.starts_with("/")) return path;
  std::vector<char> cwd(4096);
  if (!getcwd(cwd.data(), cwd.size())) return path;
  std::string dir(cwd.data());
  return dir + (dir.ends_with("/") ? "" : "/") + path;
}

}  // namespace platform
