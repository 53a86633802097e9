#include "seat/watch_link.h"

#include <algorithm>

#include "platform/linux/linux_clock.h"

namespace seat {
namespace {

namespace watch = platform::watch;

std::string DeniedWords(const watch::Found& found) {
  return "only " + watch::WhoMayWatch(found.Owner) + " may watch node " + std::to_string(found.Id.Node);
}

// The peer is the process the socket's name and owner say: before that,
// nothing it sends is read, and a stranger is no door at all.
bool IsTheDoor(const Connection& connection, const watch::Found& found) {
  auto peer = connection.Peer();
  return peer && peer->Uid == found.Owner && peer->Pid == found.Id.Pid;
}

bool IsItsHello(const watch::Message& m, const watch::Found& found) {
  if (m.Type != watch::Kind::kHello) return false;
  auto hello = watch::DecodeHello(m.Payload);
  return hello && hello->Version == watch::kVersion && hello->Node == found.Id.Node &&
         hello->Pid == found.Id.Pid;
}

}  // namespace

Watchable WatchableHere(const std::vector<uid_t>& named) {
  Watchable w;
  w.Me = watch::WatcherUser();
  w.Sysops = watch::DoorDirectoryOwners();
  if (w.Me != 0) {
    w.Owners = {w.Me};
    return w;
  }
  w.Owners = {0};
  for (uid_t uid : w.Sysops) w.Owners.push_back(uid);
  for (uid_t uid : named) w.Owners.push_back(uid);
  std::sort(w.Owners.begin(), w.Owners.end());
  w.Owners.erase(std::unique(w.Owners.begin(), w.Owners.end()), w.Owners.end());
  return w;
}

Reach ReachDoor(const watch::Found& found, int ms, std::unique_ptr<Connection>* out,
                std::string* refusal) {
  std::unique_ptr<Connection> connection;
  switch (watch::Dial(found, &connection)) {
    case watch::Dialled::kConnected:
      break;
    case watch::Dialled::kDenied:
      *refusal = DeniedWords(found);
      return Reach::kRefused;
    case watch::Dialled::kGone:
      return Reach::kGone;
  }
  if (!IsTheDoor(*connection, found)) return Reach::kNotADoor;
  auto first = connection->Next(ms);
  if (first && first->Type == watch::Kind::kRefused) {
    *refusal = first->Payload;
    return Reach::kRefused;
  }
  if (!first || !IsItsHello(*first, found)) return Reach::kNotADoor;
  *out = std::move(connection);
  return Reach::kReached;
}

Answers RunningDoors(const std::string& runtime_dir, const std::vector<uid_t>& owners) {
  Answers answers;
  auto search = watch::FindDoors(runtime_dir, watch::DoorDirectory(), owners);
  answers.Others = search.Others;
  struct Asked {
    watch::Found Where;
    std::unique_ptr<Connection> Link;
    bool Greeted = false;  // its hello came
    bool Done = false;
    std::optional<watch::NodeInfo> Info;
  };
  std::vector<Asked> asked;
  for (const auto& found : search.Doors) {
    std::unique_ptr<Connection> connection;
    switch (watch::Dial(found, &connection)) {
      case watch::Dialled::kConnected:
        break;
      case watch::Dialled::kDenied:
        answers.Refusal = DeniedWords(found);
        continue;
      case watch::Dialled::kGone:
        continue;
    }
    if (!IsTheDoor(*connection, found)) continue;
    // The question goes with the connection: a door reads it after its
    // hello, and every door is asked before any is waited for. One that
    // hung up at once may still have said why: that is read all the same.
    connection->Send(watch::Kind::kAsk);
    asked.push_back(Asked{found, std::move(connection), false, false, std::nullopt});
  }
  // One deadline for all: silent or trickling sockets cost the list no
  // more than one door's answer time, however many there are.
  platform::SystemClock clock;
  const std::uint64_t until = clock.Millis() + watch::kAnswerMs;
  for (;;) {
    std::vector<Asked*> waiting;
    std::vector<Connection*> links;
    for (auto& a : asked) {
      if (a.Done) continue;
      waiting.push_back(&a);
      links.push_back(a.Link.get());
    }
    std::uint64_t now = clock.Millis();
    if (waiting.empty() || now >= until) break;
    for (std::size_t i : watch::WaitForAny(links, static_cast<int>(until - now))) {
      Asked& a = *waiting[i];
      bool open = a.Link->Receive();
      bool bad = false;
      while (!a.Done) {
        auto m = a.Link->Take(&bad);
        if (!m) break;
        if (m->Type == watch::Kind::kRefused) {
          answers.Refusal = m->Payload;
          a.Done = true;
        } else if (!a.Greeted) {
          a.Greeted = IsItsHello(*m, a.Where);
          a.Done = !a.Greeted;
        } else if (m->Type == watch::Kind::kNodeInfo) {
          a.Info = watch::DecodeNodeInfo(m->Payload);
          a.Done = true;
        }
      }
      if (bad || !open) a.Done = true;
    }
  }
  // A door that said hello and no more is listed without who is on.
  for (auto& a : asked) {
    if (a.Greeted) answers.Doors.push_back(Door{a.Where, a.Info});
  }
  return answers;
}

}  // namespace seat
