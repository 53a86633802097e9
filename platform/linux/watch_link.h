// A watcher's way to the doors of this door directory: the connection to
// one door, checked to be the door its socket's name and owner say, and
// the doors that answer, with who is on each.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/watch_rendezvous.h"
#include "platform/watch_protocol.h"

namespace platform::watch {

// How long a door may take to answer before it is taken as not there.
inline constexpr int kAnswerMs = 2000;

// One connection to a door, read a message at a time.
class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int Fd() const { return fd_; }
  bool Send(Kind kind, std::string_view payload = {});
  // Takes what arrived without waiting; false when the door hung up.
  bool Receive();
  // The next whole message in what arrived; `*bad` when the door speaks
  // something else.
  std::optional<Message> Take(bool* bad);
  // Waits up to `ms` for the next message.
  std::optional<Message> Next(int ms);

 private:
  int fd_;
  std::string buffer_;
};

struct Door {
  Found Where;
  std::optional<NodeInfo> Info;
};

enum class Reach { kReached, kGone, kRefused, kNotADoor };

// Connects to a door and makes sure the one that answers is the door the
// socket's name and owner say. A socket nobody listens on is what a killed
// door left: it goes, and is no door.
Reach ReachDoor(const Found& found, std::unique_ptr<Connection>* out, std::string* refusal);

// The doors of the door directory here that answer, with who is on each.
// `*refusal` is set when a door refused; `*closed` lists users whose
// doors this user may not watch.
// `runtime_dir` is where doors and watchers meet (the settings' RuntimeDir).
std::vector<Door> RunningDoors(const std::string& runtime_dir, std::string* refusal,
                               std::vector<uid_t>* closed);

// The canonical path of the current directory, the door directory.
std::string DoorDirectory();

}  // namespace platform::watch
