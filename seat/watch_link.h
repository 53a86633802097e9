// A watcher's way to the doors of this door directory: whose doors it may
// see, the connection to one door, checked to be the door its socket's
// name and owner say before a word of it is used, and the doors that
// answer, with who is on each.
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

struct Door {
  platform::watch::Found Where;
  std::optional<platform::watch::NodeInfo> Info;
};

// Whose doors a watcher looks at. Root looks at the sysop's: root's own,
// those of the door directory's owner and of its message file's (the
// BBS's user), and those of the users it names; anyone else at its own.
struct Watchable {
  uid_t Me = 0;
  std::vector<uid_t> Owners;
  // The door directory's owner and its message file's.
  std::vector<uid_t> Sysops;
};
Watchable WatchableHere(const std::vector<uid_t>& named);

enum class Reach { kReached, kGone, kRefused, kNotADoor };

// Connects to a door and makes sure the one that answers is the door the
// socket's name and owner say, taking at most `ms` for its hello. A socket
// nobody listens on is what a killed door left: it goes, and is no door.
Reach ReachDoor(const platform::watch::Found& found, int ms, std::unique_ptr<Connection>* out,
                std::string* refusal);

struct Answers {
  std::vector<Door> Doors;
  // Why a door turned this watcher away (the last one to), if one did.
  std::string Refusal;
  // Users left out whose doors run here too (root only).
  std::vector<uid_t> Others;
};
// The doors of the door directory here run by `owners` that answer, all
// asked at once and given kAnswerMs in all, with who is on each.
// `runtime_dir` is where doors and watchers meet (the settings' RuntimeDir).
Answers RunningDoors(const std::string& runtime_dir, const std::vector<uid_t>& owners);

}  // namespace seat
