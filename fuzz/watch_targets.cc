// The seat's fuzz targets: what a watcher reads from a door, and what a
// door reads from its watchers. Both ends speak across a user boundary, so
// either may be anyone's.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_targets.h"
#include "platform/linux/input_wait.h"
#include "platform/linux/watch_server.h"
#include "platform/safe_text.h"
#include "platform/screen_grid.h"
#include "platform/utf8_codec.h"
#include "platform/watch_protocol.h"
#include "seat/watch_view.h"

namespace fuzz {
namespace {

namespace watch = platform::watch;

void Require(bool holds, std::string_view what) {
  if (!holds) throw FuzzCheckFailed(std::string(what));
}

void RequireShownSafe(const std::string& text, std::string_view what) {
  for (unsigned char c : platform::SafeText(text)) Require(c >= 0x20 && c != 0x7F, what);
}

// A clock that moves only when the input says so.
class StepClock : public platform::Clock {
 public:
  platform::Date Today() override { return {}; }
  platform::TimeOfDay Now() override { return {}; }
  void Delay(unsigned ms) override { now_ += ms; }
  std::uint64_t Millis() override { return now_; }

 private:
  std::uint64_t now_ = 1000;
};

// One door's watch server for every input, in a runtime directory of its
// own, as a door serves watchers all through a call.
class Door {
 public:
  Door() {
    char pattern[] = "/tmp/vorbos-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    base_ = pattern;
    std::string warnings;
    if (!server.Open(base_, base_ + "/door", 1, &warnings)) throw std::runtime_error(warnings);
  }
  ~Door() {
    server.Close();
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }
  // Lets the door's side run once, as an idle pass of the key wait does.
  void Pass() {
    inputs.WaitForInput(0);
    server.Poll();
    server.Present();
  }

  platform::ScreenGrid grid;
  StepClock clock;
  platform::InputWait inputs;
  platform::WatchServer server{grid, clock, inputs};

 private:
  std::string base_;
};

Door& TheDoor() {
  static Door door;
  return door;
}

// What the door sent, a message at a time: only what a door speaks, and
// frames that fit the screen.
void CheckFromDoor(std::string* bytes, watch::Snapshot* screen) {
  for (;;) {
    auto r = watch::ParseFromDoor(*bytes);
    Require(r.Result != watch::Parse::kBad, "the door sends only what a door speaks");
    if (r.Result == watch::Parse::kNeedMore) return;
    bytes->erase(0, r.Used);
    if (r.Taken.Type == watch::Kind::kFrame) {
      Require(watch::ApplyFrame(r.Taken.Payload, screen), "the door's frames fit the screen");
    }
  }
}

}  // namespace

void WatchView(Input data) {
  InputReader in(data);
  seat::ViewState view;
  platform::ScreenGrid grid;
  std::string buffer;
  bool greeted = false;
  for (std::string read = in.Chunk(); !read.empty() && !view.Over; read = in.Chunk()) {
    buffer += read;
    while (!view.Over) {
      auto r = watch::ParseFromDoor(buffer);
      if (r.Result == watch::Parse::kBad) view.Over = seat::Outcome::kBad;
      if (r.Result != watch::Parse::kMessage) break;
      buffer.erase(0, r.Used);
      // The first message is the door's hello, as the watcher takes it.
      if (!greeted && r.Taken.Type == watch::Kind::kHello) watch::DecodeHello(r.Taken.Payload);
      greeted = true;
      seat::TakeFromDoor(r.Taken, &view);
    }
    if (view.Changed) {
      watch::LoadGrid(view.Screen, &grid);
      view.Changed = false;
    }
    Require(grid.WhereX() >= 1 && grid.WhereX() <= platform::ScreenGrid::kColumns &&
                grid.CursorRow() >= 1 && grid.CursorRow() <= platform::ScreenGrid::kRows,
            "the cursor stays on the screen");
  }
  if (view.Info) {
    RequireShownSafe(platform::Cp437ToUtf8(view.Info->Name), "a caller's name is shown safe");
    RequireShownSafe(platform::Cp437ToUtf8(view.Info->Alias), "an alias is shown safe");
  }
  RequireShownSafe(view.Refusal, "a refusal is shown safe");
}

void WatchServerLoop(Input data) {
  Door& door = TheDoor();
  InputReader in(data);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, door.server.Path().c_str(), sizeof address.sun_path - 1);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot reach the door");
  }
  fcntl(fd, F_SETFL, O_NONBLOCK);
  std::string from_door;
  watch::Snapshot screen;
  auto take = [&] {
    char chunk[16384];
    ssize_t n;
    while ((n = recv(fd, chunk, sizeof chunk, 0)) > 0) from_door.append(chunk, static_cast<std::size_t>(n));
    CheckFromDoor(&from_door, &screen);
  };
  door.Pass();
  // Flags, then what the watcher sends next: bit 0 the door draws, bit 1 it
  // rings, bit 2 its clock moves on by a second, bit 3 the watcher stops
  // reading for the round.
  for (;;) {
    std::uint8_t flags = in.Byte();
    std::string bytes = in.Chunk();
    if (flags == 0 && bytes.empty()) break;
    if (!bytes.empty()) send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (flags & 1) door.grid.Write("the bar is open ");
    if (flags & 2) door.grid.Write("\a");
    if (flags & 4) door.clock.Delay(1000);
    door.Pass();
    std::size_t keys = 0;
    for (; door.server.HasKey(); ++keys) door.server.TakeKey();
    Require(keys <= platform::WatchServer::kMaxKeys, "keys held for the door are capped");
    Require(door.server.Peers() <= platform::WatchServer::kMaxPeers, "connections held are capped");
    if (!(flags & 8)) take();
  }
  take();
  close(fd);
  // A watcher that left is let go: nothing of it stays with the door.
  for (int pass = 0; pass < 10 && door.server.Peers() > 0; ++pass) door.Pass();
  Require(door.server.Peers() == 0, "a watcher that hung up is let go");
}

}  // namespace fuzz
