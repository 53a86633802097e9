// An open file on the Linux disk, its errors given as DOS error numbers.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/env.h"

namespace platform {

class LinuxFile : public File {
 public:
  // `length`, when known, is the file's length as the server gave it just
  // now: no one else may change it while the lock is held.
  LinuxFile(int fd, OpenMode mode, bool locked, std::optional<std::uint64_t> length = std::nullopt)
      : fd_(fd), mode_(mode), locked_(locked), known_length_(length) {}
  ~LinuxFile() override;

  int Read(void* buf, std::size_t max, std::size_t* got) override;
  int ReadAt(std::uint64_t offset, void* buf, std::size_t max, std::size_t* got) override;
  int Write(const void* buf, std::size_t n) override;
  int Length(std::uint64_t* bytes) override;
  int WriteAt(std::uint64_t offset, const void* buf, std::size_t n) override;
  int Truncate(std::uint64_t bytes) override;
  int Reserve(std::uint64_t bytes) override;
  int Sync() override;
  void Unlock() override;

 private:
  int WriteAtOffset(std::uint64_t offset, const void* buf, std::size_t n);

  int fd_;
  OpenMode mode_;
  bool locked_;
  std::optional<std::uint64_t> known_length_;
};

}  // namespace platform
