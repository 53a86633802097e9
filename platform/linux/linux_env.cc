// Provisional Linux platform: POSIX files, the system clock, a headless
// console. The terminal, case-insensitive names, locks and serial lines come
// with the full Linux side.
#include "platform/linux/linux_env.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "platform/env.h"
#include "platform/program.h"

namespace platform {
namespace {

int DosError(int err) {
  switch (err) {
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    case EACCES: case EPERM: case EROFS: case EISDIR: return kAccessDenied;
    case EMFILE: case ENFILE: return kTooManyOpenFiles;
    default: return kDiskReadError;
  }
}

std::string Native(std::string_view name) {
  std::string path(name);
  for (char& c : path) if (c == '\\') c = '/';
  return path;
}

class PosixFile : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { close(fd_); }
  int Read(void* buf, std::size_t max, std::size_t* got) override {
    ssize_t n;
    do n = read(fd_, buf, max); while (n < 0 && errno == EINTR);
    if (n < 0) { *got = 0; return kDiskReadError; }
    *got = static_cast<std::size_t>(n);
    return kIoOk;
  }
  int Write(const void* buf, std::size_t n) override {
    auto* p = static_cast<const char*>(buf);
    while (n) {
      ssize_t w = write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return kDiskWriteError;
      p += w; n -= static_cast<std::size_t>(w);
    }
    return kIoOk;
  }
  // Taken without moving the read position: a reader asks for the length
  // before it reads.
  int Length(std::uint64_t* bytes) override {
    struct stat st {};
    if (fstat(fd_, &st) != 0) {
      *bytes = 0;
      return kDiskReadError;
    }
    *bytes = static_cast<std::uint64_t>(st.st_size);
    return kIoOk;
  }
  void Unlock() override {}
 private:
  int fd_;
};

class PosixFiles : public Files {
 public:
  int Open(std::string_view name, OpenMode mode, FileLock, std::unique_ptr<File>* out) override {
    int flags = mode == OpenMode::kRead ? O_RDONLY
                : mode == OpenMode::kCreate ? O_WRONLY | O_CREAT | O_TRUNC
                                            : O_WRONLY | O_CREAT | O_APPEND;
    int fd = open(Native(name).c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) return DosError(errno);
    *out = std::make_unique<PosixFile>(fd);
    return kIoOk;
  }
  int Erase(std::string_view name) override {
    return unlink(Native(name).c_str()) == 0 ? kIoOk : DosError(errno);
  }
  int Rename(std::string_view from, std::string_view to) override {
    return rename(Native(from).c_str(), Native(to).c_str()) == 0 ? kIoOk : DosError(errno);
  }
};

class SystemClock : public Clock {
 public:
  Date Today() override {
    time_t t = time(nullptr);
    tm local{};
    localtime_r(&t, &local);
    return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
  }
  TimeOfDay Now() override {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    localtime_r(&tv.tv_sec, &local);
    return TimeOfDay{local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(tv.tv_usec / 10000)};
  }
  void Delay(unsigned ms) override { usleep(ms * 1000); }
  std::uint64_t Millis() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec / 1000000);
  }
};

class SystemRandom : public Random {
 public:
  void Seed(std::uint32_t seed) override { engine_.seed(seed); }
  int Next(int n) override { return std::uniform_int_distribution<int>(0, n - 1)(engine_); }
 private:
  std::mt19937 engine_;
};

class HeadlessConsole : public Console {
 public:
  bool HasTerminal() override { return false; }
  bool KeyPressed() override { return false; }
  std::uint8_t ReadKey() override { return 0; }
  void Present() override {}
  void Beep() override {}
};

class NoPorts : public SerialPorts {
 public:
  SerialLine* Port(int) override { return nullptr; }
};

class LinuxMachine : public Machine {
 public:
  MultitaskerProfile Multitasker() override { return {}; }
  VideoBiosProfile VideoBios() override { return {}; }
  void Idle(IdleCall) override { usleep(2000); }
};

}  // namespace

int RunOnLinux(const std::function<void()>& body, int argc, char** argv) {
  PosixFiles files;
  SystemClock clock;
  SystemRandom random;
  HeadlessConsole console;
  NoPorts ports;
  LinuxMachine machine;
  Env env{&files, &clock, &random, &console, &ports, &machine};
  ScopedEnv use(env);
  int code = RunProgram(body, std::vector<std::string>(argv + 1, argv + argc));
  for (const auto& line : TakeEndMessages()) std::fprintf(stderr, "%s\n", line.c_str());
  return code;
}

}  // namespace platform
