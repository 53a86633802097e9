// What the seat's end-to-end tests share: the built door, the processes
// they start, and `vorbos --watch ...` in a pty of its own, read through the
// terminal interpreter.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/e2e_terminal.h"

namespace vorbos_e2e {

namespace fs = std::filesystem;
using vorbos_e2e::Terminal;
using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kTimeout{10000};
constexpr std::string_view kF7 = "\x1b[18~";
constexpr std::string_view kF10 = "\x1b[21~";
constexpr std::string_view kDetach = "\x1d";  // Ctrl-]
constexpr int kNobody = 65534;

inline std::string DoorBinary() { return std::string(VORBOS_BINARY_DIR) + "/door/vorbos"; }

inline void WriteFile(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Reads `fd` into `sink` until `done` or the time runs out; false on EOF.
inline bool ReadFor(int fd, const std::function<void(std::string_view)>& sink, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return true;
  char buf[8192];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n <= 0) return false;
  sink(std::string_view(buf, static_cast<std::size_t>(n)));
  return true;
}

// A process of ours: its pid and whether it has ended.
struct Child {
  pid_t Pid = -1;
  std::optional<int> Status;

  bool Running() {
    if (Status) return false;
    int status = 0;
    if (waitpid(Pid, &status, WNOHANG) == Pid) Status = status;
    return !Status;
  }
  void Kill() {
    if (Pid > 0 && Running()) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
  }
};

// `vorbos --watch ...` in a pty of its own.
class Watcher {
 public:
  Watcher(const fs::path& dir, const fs::path& runtime, std::vector<std::string> args,
          int rows = 24, int columns = 80)
      : screen_(columns, std::max(rows, Terminal::kRows)) {
    winsize size{.ws_row = static_cast<unsigned short>(rows),
                 .ws_col = static_cast<unsigned short>(columns), .ws_xpixel = 0,
                 .ws_ypixel = 0};
    child_.Pid = forkpty(&fd_, nullptr, nullptr, &size);
    if (child_.Pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      setenv("TERM", "xterm-256color", 1);
      setenv("LANG", "C.UTF-8", 1);
      setenv("DOOR_RUNTIME_DIR", runtime.c_str(), 1);
      std::string binary = DoorBinary();
      std::vector<char*> argv{binary.data()};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(binary.c_str(), argv.data());
      _exit(127);
    }
  }
  ~Watcher() {
    child_.Kill();
    if (fd_ >= 0) close(fd_);
  }

  bool ReadUntil(const std::function<bool(const Terminal&)>& done, milliseconds timeout = kTimeout) {
    auto until = SteadyClock::now() + timeout;
    while (!done(screen_)) {
      if (SteadyClock::now() > until) return false;
      if (!ReadFor(fd_, [&](std::string_view b) { Feed(b); }, 50)) return done(screen_);
      // All that is there before looking: a loaded machine hands a frame
      // over in pieces, and half a frame is no screen.
      for (pollfd p{fd_, POLLIN, 0}; poll(&p, 1, 0) > 0;) {
        if (!ReadFor(fd_, [&](std::string_view b) { Feed(b); }, 0)) return done(screen_);
      }
    }
    return true;
  }
  bool Shows(std::string_view text) {
    return ReadUntil([&](const Terminal& t) { return t.Find(text).first != 0; });
  }
  void Type(std::string_view keys) {
    ASSERT_EQ(static_cast<ssize_t>(keys.size()), write(fd_, keys.data(), keys.size()));
  }
  // The exit status once it ended, its output read meanwhile.
  std::optional<int> WaitForEnd(milliseconds timeout = kTimeout) {
    auto until = SteadyClock::now() + timeout;
    while (SteadyClock::now() < until) {
      if (!child_.Running()) {
        while (ReadFor(fd_, [&](std::string_view b) { Feed(b); }, 50) && !eof_) {
        }
        return WIFEXITED(*child_.Status) ? WEXITSTATUS(*child_.Status) : -1;
      }
      if (!ReadFor(fd_, [&](std::string_view b) { Feed(b); }, 20)) eof_ = true;
    }
    return std::nullopt;
  }
  const Terminal& Screen() const { return screen_; }
  const std::string& Output() const { return output_; }

 private:
  void Feed(std::string_view bytes) {
    output_ += bytes;
    screen_.Feed(bytes);
  }

  Child child_;
  int fd_ = -1;
  bool eof_ = false;
  Terminal screen_;
  std::string output_;
};

}  // namespace vorbos_e2e
