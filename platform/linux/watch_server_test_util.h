// What the watch server's tests share: a fake clock, a watcher played by
// the test over a real socket, and a door directory of its own under a
// temporary runtime directory.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/linux/input_wait.h"
#include "platform/linux/watch_rendezvous.h"
#include "platform/linux/watch_server.h"

namespace platform {

namespace fs = std::filesystem;

// A watcher's connection by the socket's path, as a test may make it.
inline int ConnectPath(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class FakeClock : public Clock {
 public:
  Date Today() override { return {}; }
  TimeOfDay Now() override { return {}; }
  void Delay(unsigned ms) override { now_ += ms; }
  std::uint64_t Millis() override { return now_; }
  std::uint64_t now_ = 1000;
};

// A watcher as the tests play it: reads the door's messages off a socket.
class TestWatcher {
 public:
  // The door's side runs its poll set, `inputs`, while the watcher waits.
  TestWatcher(InputWait& inputs, const std::string& path) : inputs_(inputs), fd_(ConnectPath(path)) {}
  ~TestWatcher() {
    if (fd_ >= 0) close(fd_);
  }
  bool Connected() const { return fd_ >= 0; }
  void Send(watch::Kind kind, std::string_view payload = {}) { SendRaw(watch::Encode(kind, payload)); }
  void SendRaw(std::string_view bytes) {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(fd_, bytes.data(), bytes.size()));
  }
  // The next message, after letting `server` run; nullopt when the door
  // closed the connection or nothing came.
  std::optional<watch::Message> Next(WatchServer& server) {
    for (int i = 0; i < 100; ++i) {
      auto r = watch::ParseFromDoor(buffer_);
      if (r.Result == watch::Parse::kMessage) {
        buffer_.erase(0, r.Used);
        return r.Taken;
      }
      if (r.Result == watch::Parse::kBad) return std::nullopt;
      inputs_.WaitForInput(5);
      server.Poll();
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 5) <= 0) continue;
      char chunk[8192];
      ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    return std::nullopt;
  }
  std::optional<watch::Message> NextOf(WatchServer& server, watch::Kind kind) {
    while (auto m = Next(server)) {
      if (m->Type == kind) return m;
    }
    return std::nullopt;
  }
  void Close() {
    close(fd_);
    fd_ = -1;
  }
  int Fd() const { return fd_; }

 private:
  InputWait& inputs_;
  int fd_;
  std::string buffer_;
};

class WatchServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("watch_server_test." + std::to_string(getpid()));
    fs::create_directories(base_);
    door_dir_ = (base_ / "door").string();
  }
  void TearDown() override { fs::remove_all(base_); }

  std::string MeetingDir() { return watch::MeetingPath(base_.string(), getuid(), door_dir_); }
  // The doors found there, as the sysop's watcher finds them.
  watch::Search Found() { return watch::FindDoors(base_.string(), door_dir_, {getuid()}); }
  // Runs the door's side until `done`, or for a generous while on a
  // loaded machine.
  void Pump(WatchServer& server, const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < until) {
      inputs_.WaitForInput(5);
      server.Poll();
    }
  }

  fs::path base_;
  std::string door_dir_;
  ScreenGrid grid_;
  FakeClock clock_;
  std::string warnings_;
  InputWait inputs_;
};

}  // namespace platform
