#include "seat/watch_link.h"

namespace seat {

namespace watch = platform::watch;

Reach ReachDoor(const watch::Found& found, std::unique_ptr<Connection>* out, std::string* refusal) {
  std::unique_ptr<Connection> connection;
  switch (watch::Dial(found.Path, &connection)) {
    case watch::Dialled::kConnected:
      break;
    case watch::Dialled::kDenied:
      *refusal = "only " + watch::WhoMayWatch(found.Owner) + " may watch node " +
                 std::to_string(found.Id.Node);
      return Reach::kRefused;
    case watch::Dialled::kGone:
      return Reach::kGone;
  }
  auto peer = connection->Peer();
  auto first = connection->Next(kAnswerMs);
  if (first && first->Type == watch::Kind::kRefused) {
    *refusal = first->Payload;
    return Reach::kRefused;
  }
  if (!peer || peer->Uid != found.Owner || peer->Pid != found.Id.Pid || !first ||
      first->Type != watch::Kind::kHello) {
    return Reach::kNotADoor;
  }
  auto hello = watch::DecodeHello(first->Payload);
  if (!hello || hello->Version != watch::kVersion || hello->Node != found.Id.Node ||
      hello->Pid != found.Id.Pid) {
    return Reach::kNotADoor;
  }
  *out = std::move(connection);
  return Reach::kReached;
}

std::vector<Door> RunningDoors(const std::string& runtime_dir, std::string* refusal,
                               std::vector<uid_t>* closed) {
  auto search = watch::FindDoors(runtime_dir, watch::DoorDirectory());
  if (closed) *closed = search.Closed;
  std::vector<Door> doors;
  for (const auto& found : search.Doors) {
    std::unique_ptr<Connection> connection;
    std::string refused;
    Reach r = ReachDoor(found, &connection, &refused);
    if (r == Reach::kRefused && refusal) *refusal = refused;
    if (r != Reach::kReached) continue;
    Door door{found, std::nullopt};
    if (connection->Send(watch::Kind::kAsk)) {
      if (auto m = connection->Next(kAnswerMs); m && m->Type == watch::Kind::kNodeInfo) {
        door.Info = watch::DecodeNodeInfo(m->Payload);
      }
    }
    doors.push_back(std::move(door));
  }
  return doors;
}

}  // namespace seat
