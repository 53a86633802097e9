// A watcher's way to the doors of this door directory: the connection to
// one door, checked to be the door its socket's name and owner say, and
// the doors that answer, with who is on each.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/watch_connection.h"
#include "platform/linux/watch_rendezvous.h"
#include "platform/watch_protocol.h"

namespace seat {

using platform::watch::Connection;

// How long a door may take to answer before it is taken as not there.
inline constexpr int kAnswerMs = 2000;

struct Door {
  platform::watch::Found Where;
  std::optional<platform::watch::NodeInfo> Info;
};

enum class Reach { kReached, kGone, kRefused, kNotADoor };

// Connects to a door and makes sure the one that answers is the door the
// socket's name and owner say. A socket nobody listens on is what a killed
// door left: it goes, and is no door.
Reach ReachDoor(const platform::watch::Found& found, std::unique_ptr<Connection>* out,
                std::string* refusal);

// The doors of the door directory here that answer, with who is on each.
// `*refusal` is set when a door refused; `*closed` lists users whose
// doors this user may not watch.
// `runtime_dir` is where doors and watchers meet (the settings' RuntimeDir).
std::vector<Door> RunningDoors(const std::string& runtime_dir, std::string* refusal,
                               std::vector<uid_t>* closed);

}  // namespace seat
