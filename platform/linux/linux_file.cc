/*
 * Carries out reads, writes and length changes on the one descriptor the object owns and reports
 * failures as DOS error numbers. Length answers from known_length_ while that is set; Write,
 * WriteAt, Truncate and Unlock drop it, and from then on the system is asked. Read and Write use
 * the file position, while ReadAt and WriteAt take an offset and leave the position alone.
 */
#include "platform/linux/linux_file.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/dos_names.h"

namespace platform {

// Closing also lets go of a flock lock held through this descriptor, so no Unlock is needed first.
LinuxFile::~LinuxFile() { close(fd_); }

int LinuxFile::Read(void* buf, std::size_t max, std::size_t* got) {
  *got = 0;
  // An append handle may be open for reading too, for the sake of ReadAt, but Read refuses it all
  // the same.
  if (mode_ != OpenMode::kRead && mode_ != OpenMode::kUpdate) return kAccessDenied;
  ssize_t n;
  do n = read(fd_, buf, max);
  while (n < 0 && errno == EINTR);
  if (n < 0) return DosErrorFor(errno, IoStep::kRead);
  *got = static_cast<std::size_t>(n);
  return kIoOk;
}

int LinuxFile::ReadAt(std::uint64_t offset, void* buf, std::size_t max, std::size_t* got) {
  *got = 0;
  if (mode_ == OpenMode::kCreate) return kAccessDenied;
  ssize_t n;
  do n = pread(fd_, buf, max, static_cast<off_t>(offset));
  while (n < 0 && errno == EINTR);
  // An append handle opened write-only (a file the door may write but not
  // read) cannot look back.
  if (n < 0) return errno == EBADF ? static_cast<int>(kAccessDenied) : DosErrorFor(errno, IoStep::kRead);
  *got = static_cast<std::size_t>(n);
  return kIoOk;
}

int LinuxFile::Write(const void* buf, std::size_t n) {
  if (mode_ == OpenMode::kRead) return kAccessDenied;
  // Dropped before the first byte, since a write that fails halfway may already have changed the
  // length.
  known_length_.reset();
  auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t w = write(fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return DosErrorFor(errno, IoStep::kWrite);
    // A write that takes nothing would otherwise keep this loop going forever.
    if (w == 0) return kDiskWriteError;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return kIoOk;
}

int LinuxFile::Length(std::uint64_t* bytes) {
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

int LinuxFile::WriteAt(std::uint64_t offset, const void* buf, std::size_t n) {
  if (mode_ != OpenMode::kUpdate && mode_ != OpenMode::kAppend) return kAccessDenied;
  known_length_.reset();
  // With O_APPEND set, Linux puts a pwrite at the end whatever the offset.
  if (mode_ == OpenMode::kAppend) {
    const int flags = fcntl(fd_, F_GETFL);
    if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_APPEND) != 0) return DosErrorFor(errno, IoStep::kWrite);
    const int status = WriteAtOffset(offset, buf, n);
    // The flag goes back even after a failed write, so that a later Write appends again.
    fcntl(fd_, F_SETFL, flags);
    return status;
  }
  return WriteAtOffset(offset, buf, n);
}

int LinuxFile::WriteAtOffset(std::uint64_t offset, const void* buf, std::size_t n) {
  auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    // A short write goes on where it stopped: 6 of 10 bytes taken at offset 100 leave 4 for offset
    // 106.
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

int LinuxFile::Truncate(std::uint64_t bytes) {
  if (mode_ == OpenMode::kRead) return kAccessDenied;
  known_length_.reset();
  int done;
  do done = ftruncate(fd_, static_cast<off_t>(bytes));
  while (done != 0 && errno == EINTR);
  return done == 0 ? kIoOk : DosErrorFor(errno, IoStep::kWrite);
}

int LinuxFile::Reserve(std::uint64_t bytes) {
  if (mode_ == OpenMode::kRead) return kAccessDenied;
  if (bytes == 0) return kIoOk;
  int done;
  // KEEP_SIZE leaves the file's length as it is, so known_length_ stays valid.
  do done = fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
  while (done != 0 && errno == EINTR);
  // A file system that cannot reserve counts as success, so kIoOk is no promise of room and later
  // writes can still fail.
  if (done == 0 || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) return kIoOk;
  return DosErrorFor(errno, IoStep::kWrite);
}

int LinuxFile::Sync() {
  if (fdatasync(fd_) == 0 || errno == EINVAL || errno == EROFS) return kIoOk;
  return DosErrorFor(errno, IoStep::kWrite);
}

// The file stays open, but others may now change its length, so the known one is dropped.
void LinuxFile::Unlock() {
  if (locked_) flock(fd_, LOCK_UN);
  locked_ = false;
  known_length_.reset();
}

}  // namespace platform
