#include "platform/linux/linux_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {
namespace {

// Another node may rename a new file over the name between our open and our
// lock; each time, the open starts again on what the name names now.
constexpr int kLockAttempts = 1000;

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

int OpenRetrying(const char* path, int flags) {
  int fd;
  do fd = open(path, flags | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  return fd;
}

class LinuxFile : public File {
 public:
  LinuxFile(int fd, OpenMode mode, bool locked) : fd_(fd), mode_(mode), locked_(locked) {}
  ~LinuxFile() override { close(fd_); }

  int Read(void* buf, std::size_t max, std::size_t* got) override {
    *got = 0;
    if (mode_ != OpenMode::kRead) return kAccessDenied;
    ssize_t n;
    do n = read(fd_, buf, max);
    while (n < 0 && errno == EINTR);
    if (n < 0) return DosErrorFor(errno, IoStep::kRead);
    *got = static_cast<std::size_t>(n);
    return kIoOk;
  }

  int Write(const void* buf, std::size_t n) override {
    if (mode_ == OpenMode::kRead) return kAccessDenied;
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
    struct stat st {};
    *bytes = 0;
    if (fstat(fd_, &st) != 0) return DosErrorFor(errno, IoStep::kRead);
    *bytes = static_cast<std::uint64_t>(st.st_size);
    return kIoOk;
  }

  void Unlock() override {
    if (locked_) flock(fd_, LOCK_UN);
    locked_ = false;
  }

 private:
  int fd_;
  OpenMode mode_;
  bool locked_;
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

int LinuxFiles::Open(std::string_view name, OpenMode mode, FileLock lock,
                     std::unique_ptr<File>* out) {
  out->reset();
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    std::string path;
    NameUse use = mode == OpenMode::kRead ? NameUse::kExisting : NameUse::kAnyFile;
    if (int error = ResolveDosName(name, use, &path)) return error;
    int flags = mode == OpenMode::kRead     ? O_RDONLY
                : mode == OpenMode::kCreate ? O_WRONLY | O_CREAT
                                            : O_WRONLY | O_CREAT | O_APPEND;
    // Under a lock the file is emptied only once the lock is ours; emptying
    // it at the open would cut a file another node is reading.
    if (mode == OpenMode::kCreate && lock == FileLock::kNone) flags |= O_TRUNC;
    int fd = OpenRetrying(path.c_str(), flags);
    if (fd < 0) return DosErrorFor(errno, IoStep::kOpen);
    struct stat held {};
    if (fstat(fd, &held) != 0 || S_ISDIR(held.st_mode)) {
      close(fd);
      return kAccessDenied;
    }
    if (lock != FileLock::kNone) {
      int locked;
      do locked = flock(fd, lock == FileLock::kShared ? LOCK_SH : LOCK_EX);
      while (locked < 0 && errno == EINTR);
      if (locked < 0) {
        int err = errno;
        close(fd);
        return DosErrorFor(err, IoStep::kOpen);
      }
      // The lock is on the file we opened; if the name now names another
      // one (renamed over it, or taken away), start again.
      struct stat named {};
      if (stat(path.c_str(), &named) != 0 || named.st_dev != held.st_dev ||
          named.st_ino != held.st_ino) {
        close(fd);
        continue;
      }
      if (mode == OpenMode::kCreate && ftruncate(fd, 0) != 0) {
        int err = errno;
        close(fd);
        return DosErrorFor(err, IoStep::kWrite);
      }
    }
    *out = std::make_unique<LinuxFile>(fd, mode, lock != FileLock::kNone);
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
  // A file replaced keeps its owner and mode: vorbtrim run as root must not
  // leave a message file the door's nodes can no longer write.
  struct stat old_file{};
  if (stat(target.c_str(), &old_file) == 0) {
    chmod(source.c_str(), old_file.st_mode & 07777);
    if (geteuid() == 0) (void)!chown(source.c_str(), old_file.st_uid, old_file.st_gid);
  }
  return rename(source.c_str(), target.c_str()) == 0 ? kIoOk : DosErrorFor(errno, IoStep::kOpen);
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
