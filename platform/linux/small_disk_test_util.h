// A real, tiny file system for tests of a full disk: a 64 KB tmpfs mounted
// on a directory of its own (as root; a test skips where it cannot be
// mounted), and a way to fill it to the last few bytes of a file's page.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace platform {

class SmallDisk {
 public:
  SmallDisk() {
    char pattern[] = "/tmp/vorbos-small-XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir_ = pattern;
    mounted_ = mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=64k,mode=0755") == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Dir() const { return dir_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Takes every free page with a file of its own, so that what is left is
  // the unused end of the pages the other files already have.
  bool Fill() {
    int fd = open(Path("filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    std::string page(4096, 'f');
    while (write(fd, page.data(), page.size()) > 0) {
    }
    bool full = errno == ENOSPC;
    close(fd);
    return full;
  }

 private:
  std::string dir_;
  bool mounted_ = false;
};

}  // namespace platform
