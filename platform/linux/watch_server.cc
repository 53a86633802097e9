#include "platform/linux/watch_server.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/linux/watch_rendezvous.h"

namespace platform {
namespace {

// What one read from a watcher takes at most: a flood of keys cannot hold
// the door up.
constexpr std::size_t kReadBytes = 4096;
constexpr int kListenBacklog = 8;

// Descriptors the door keeps for itself beside its watchers: the terminal,
// the caller's line, the rendezvous, and its files (the message file, the
// alias file, their scratch files, the log) all open at once.
constexpr int kOwnDescriptors = 24;

// True when a door listens on `name`; a socket nobody listens on any more
// is what a killed door left behind.
bool Listening(const watch::DirectoryHandle& dir, const std::string& name) {
  int fd = watch::ConnectAt(dir, name);
  if (fd < 0) return errno != ECONNREFUSED && errno != ENOENT;
  close(fd);
  return true;
}

// The connections the descriptor limit leaves room for.
int PeersRoom() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return WatchServer::kMaxPeers;
  auto room = static_cast<long long>(limit.rlim_cur) - kOwnDescriptors;
  return static_cast<int>(std::clamp<long long>(room, 0, WatchServer::kMaxPeers));
}

}  // namespace

WatchServer::WatchServer(const ScreenGrid& grid, Clock& clock, InputWait& inputs)
    : grid_(grid), clock_(clock), inputs_(inputs) {}

WatchServer::~WatchServer() { Close(); }

bool WatchServer::Open(std::string_view base, std::string_view door_dir, int node,
                       std::string* warnings) {
  if (IsOpen()) return true;
  auto warn = [warnings](const std::string& text) {
    *warnings += text;
    *warnings += '\n';
  };
  std::string why;
  uid_t me = getuid();
  std::string name = watch::SocketName(node, getpid());
  int fd = -1;
  auto user = watch::UserDirectory(base, me, true, &why);
  std::optional<watch::DirectoryHandle> dir;
  if (user) {
    // While this door makes its directory and binds its socket, the last
    // door of this door directory ending now cannot take the directory
    // away (see StopListening).
    watch::DirectoryLock lock(*user, false);
    dir = watch::MeetingDirectory(*user, watch::UserPath(base, me), me, door_dir, true, &why);
    if (dir) {
      // Sockets of this node: a live one is another door claiming the
      // node, a dead one is left over and goes.
      for (const auto& socket : watch::SocketsIn(*dir, me)) {
        if (socket.Id.Node != node || socket.Name == name) continue;
        if (Listening(*dir, socket.Name)) {
          warn("node " + std::to_string(node) + " is already in use by another door here (pid " +
               std::to_string(socket.Id.Pid) + "); this one (pid " + std::to_string(getpid()) +
               ") runs as node " + std::to_string(node) + " too");
        } else {
          watch::RemoveAt(*dir, socket.Name);
        }
      }
      watch::RemoveAt(*dir, name);  // our own pid's: a left-over of a door before us
      fd = watch::ListenAt(*dir, name, kListenBacklog);
      if (fd < 0) why = watch::MeetingPath(base, me, door_dir) + "/" + name + ": " + std::strerror(errno);
    }
  }
  if (fd < 0) {
    warn("vorbos --watch cannot reach this door: " + why);
    return false;
  }
  user_dir_ = std::move(*user);
  meeting_dir_ = std::move(*dir);
  key_ = watch::DirectoryKey(door_dir);
  name_ = name;
  path_ = watch::MeetingPath(base, me, door_dir) + "/" + name;
  max_peers_ = PeersRoom();
  listen_ = WatchedInput{.Fd = fd};
  inputs_.WatchInput(&listen_);
  since_ = static_cast<std::int64_t>(time(nullptr));
  info_.Node = node;
  info_.Pid = getpid();
  info_.Since = since_;
  return true;
}

void WatchServer::SetInfo(const watch::NodeInfo& info) {
  info_.Name = info.Name;
  info_.Alias = info.Alias;
  info_.MinutesLeft = info.MinutesLeft;
}

int WatchServer::Watchers() const {
  return static_cast<int>(std::count_if(peers_.begin(), peers_.end(),
                                        [](const auto& p) { return p->Attached && p->In.Fd >= 0; }));
}

bool WatchServer::Knocking() const {
  return listen_.Ready || std::any_of(peers_.begin(), peers_.end(), [](const auto& peer) {
           return peer->In.Fd >= 0 && (peer->In.Ready || peer->In.HungUp);
         });
}

void WatchServer::Poll() {
  if (resting_until_ != 0 && clock_.Millis() >= resting_until_) {
    resting_until_ = 0;
    if (IsOpen()) inputs_.WatchInput(&listen_);
  }
  if (listen_.Ready) Accept();
  bool any = false;
  for (auto& peer : peers_) {
    if (peer->In.Ready || peer->In.HungUp) Read(*peer);
    // A frame held back while the socket was full goes when it has room.
    if (!peer->Pending.empty() && peer->In.Fd >= 0) Flush(*peer);
    any = any || peer->In.Fd < 0;
  }
  if (any) Sweep();
  Expire();
}

int WatchServer::DueInMs() {
  std::uint64_t due = resting_until_;
  for (const auto& peer : peers_) {
    if (peer->Attached || peer->Leaving) continue;
    std::uint64_t expires = peer->Since + watch::kAnswerMs;
    if (due == 0 || expires < due) due = expires;
  }
  if (due == 0) return -1;
  std::uint64_t now = clock_.Millis();
  return due <= now ? 0 : static_cast<int>(due - now);
}

void WatchServer::Expire() {
  if (std::ranges::none_of(peers_, [](const auto& p) { return !p->Attached && !p->Leaving; })) return;
  std::uint64_t now = clock_.Millis();
  bool any = false;
  for (auto& peer : peers_) {
    if (peer->Attached || peer->Leaving || now - peer->Since < watch::kAnswerMs) continue;
    Drop(*peer);
    any = true;
  }
  if (any) Sweep();
}

void WatchServer::Accept() {
  listen_.Ready = false;
  // Room first: those that had their time go before anyone is turned away.
  Expire();
  // A few at a time: a flood of connections does not hold the caller up;
  // the rest wake the next wait.
  for (int taken = 0; taken < kListenBacklog; ++taken) {
    int fd = accept4(listen_.Fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        // Out of descriptors (or memory): the connection stays queued and
        // the socket readable. It rests a moment rather than wake every
        // wait at once.
        inputs_.UnwatchInput(&listen_);
        resting_until_ = clock_.Millis() + kFullPauseMs;
      }
      return;
    }
    auto peer = std::make_unique<Peer>();
    peer->In = WatchedInput{.Fd = fd};
    peer->Since = clock_.Millis();
    auto cred = watch::PeerOf(fd);
    std::string refusal;
    if (!cred || !watch::MayWatch(cred->Uid, getuid())) {
      // The rendezvous is closed to others; one that got here anyway
      // (a directory opened up by hand) is told and let go.
      refusal = "only " + watch::WhoMayWatch(getuid()) + " may watch this door";
    } else if (Peers() >= max_peers_) {
      refusal = "node " + std::to_string(info_.Node) + " has as many watchers as it takes (" +
                std::to_string(max_peers_) + "); try again later";
    }
    if (!refusal.empty()) {
      Queue(*peer, watch::Encode(watch::Kind::kRefused, refusal));
      Flush(*peer);
      Drop(*peer);
      continue;
    }
    watch::Hello hello{.Node = info_.Node,
                       .Pid = info_.Pid,
                       .Uid = static_cast<std::int64_t>(getuid()),
                       .Since = since_};
    Queue(*peer, watch::Encode(watch::Kind::kHello, watch::EncodeHello(hello)));
    if (!Flush(*peer)) continue;  // gone already, and dropped
    inputs_.WatchInput(&peer->In);
    peers_.push_back(std::move(peer));
  }
}

void WatchServer::Read(Peer& peer) {
  peer.In.Ready = false;
  char buffer[kReadBytes];
  ssize_t n = recv(peer.In.Fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    Drop(peer);
    return;
  }
  if (n < 0) return;
  peer.Received.append(buffer, static_cast<std::size_t>(n));
  while (peer.In.Fd >= 0) {
    watch::ParseResult r = watch::ParseFromWatcher(peer.Received);
    if (r.Result == watch::Parse::kNeedMore) return;
    if (r.Result == watch::Parse::kBad) {
      Drop(peer);
      return;
    }
    peer.Received.erase(0, r.Used);
    Handle(peer, r.Taken);
  }
}

void WatchServer::Handle(Peer& peer, const watch::Message& message) {
  switch (message.Type) {
    case watch::Kind::kAsk: {
      watch::NodeInfo info = info_;
      info.Watchers = Watchers();
      Queue(peer, watch::Encode(watch::Kind::kNodeInfo, watch::EncodeNodeInfo(info)));
      peer.Leaving = true;
      Flush(peer);
      return;
    }
    case watch::Kind::kAttach: {
      if (peer.Attached) return;
      peer.Attached = true;
      peer.Beeps = grid_.Beeps();
      watch::NodeInfo info = info_;
      info.Watchers = Watchers();
      Queue(peer, watch::Encode(watch::Kind::kNodeInfo, watch::EncodeNodeInfo(info)));
      SendFrame(peer, watch::Snap(grid_));
      return;
    }
    case watch::Kind::kKeys:
      if (!peer.Attached || !watch::ValidKeys(message.Payload)) {
        Drop(peer);
        return;
      }
      // Past the limit keys are let go, each whole: a flood does not pile up.
      for (std::size_t i = 0; i < message.Payload.size(); ++i) {
        bool extended = message.Payload[i] == 0;
        if (keys_.size() + (extended ? 2 : 1) > kMaxKeys) break;
        keys_.push_back(static_cast<std::uint8_t>(message.Payload[i]));
        if (extended) keys_.push_back(static_cast<std::uint8_t>(message.Payload[++i]));
      }
      return;
    default:
      Drop(peer);
      return;
  }
}

std::uint8_t WatchServer::TakeKey() {
  if (keys_.empty()) return 0;
  std::uint8_t key = keys_.front();
  keys_.pop_front();
  return key;
}

void WatchServer::Queue(Peer& peer, std::string bytes) { peer.Pending += bytes; }

bool WatchServer::Flush(Peer& peer) {
  while (!peer.Pending.empty()) {
    ssize_t n = send(peer.In.Fd, peer.Pending.data(), peer.Pending.size(),
                     MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      peer.Pending.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    Drop(peer);
    return false;
  }
  if (peer.Pending.empty()) {
    peer.StuckSince = 0;
    if (peer.Leaving) Drop(peer);
    return true;
  }
  std::uint64_t now = clock_.Millis();
  if (peer.StuckSince == 0) peer.StuckSince = now;
  if (now - peer.StuckSince >= kStuckLimitMs) {
    Drop(peer);
    return false;
  }
  return true;
}

void WatchServer::SendFrame(Peer& peer, const watch::Snapshot& now) {
  std::string frame = watch::EncodeFrame(now, peer.Sent ? &*peer.Sent : nullptr);
  peer.Sent = now;
  if (!frame.empty()) Queue(peer, watch::Encode(watch::Kind::kFrame, frame));
  Flush(peer);
}

void WatchServer::Present() {
  if (peers_.empty()) return;
  if (grid_.Generation() == presented_generation_ && grid_.Beeps() == presented_beeps_) return;
  presented_generation_ = grid_.Generation();
  presented_beeps_ = grid_.Beeps();
  watch::Snapshot now = watch::Snap(grid_);
  for (auto& peer : peers_) {
    if (!peer->Attached || peer->In.Fd < 0) continue;
    // A watcher still busy with what it was sent gets no new frame; the
    // next one it takes carries everything that changed meanwhile.
    if (!peer->Pending.empty()) {
      Flush(*peer);
      continue;
    }
    int bells = std::clamp(grid_.Beeps() - peer->Beeps, 0, 3);
    peer->Beeps = grid_.Beeps();
    for (int i = 0; i < bells; ++i) Queue(*peer, watch::Encode(watch::Kind::kBell));
    SendFrame(*peer, now);
  }
  Sweep();
}

void WatchServer::Drop(Peer& peer) {
  if (peer.In.Fd < 0) return;
  inputs_.UnwatchInput(&peer.In);
  close(peer.In.Fd);
  peer.In.Fd = -1;
}

void WatchServer::Sweep() {
  std::erase_if(peers_, [](const auto& p) { return p->In.Fd < 0; });
}

void WatchServer::Finish(const watch::CallEnd& end, int ms) {
  if (!IsOpen()) return;
  // Gone from the directory first: a watcher that follows the node sees
  // it free, and nobody new attaches to a door that is ending.
  StopListening();
  watch::Snapshot now = watch::Snap(grid_);
  std::string words = watch::Encode(watch::Kind::kEnd, watch::EncodeEnd(end));
  for (auto& peer : peers_) {
    if (peer->In.Fd < 0 || !peer->Attached) continue;
    // The last frame goes whole after whatever is still pending.
    std::string frame = watch::EncodeFrame(now, peer->Pending.empty() && peer->Sent ? &*peer->Sent : nullptr);
    if (!frame.empty()) Queue(*peer, watch::Encode(watch::Kind::kFrame, frame));
    Queue(*peer, words);
    peer->Leaving = true;
  }
  std::uint64_t deadline = clock_.Millis() + static_cast<std::uint64_t>(ms);
  for (;;) {
    std::vector<pollfd> fds;
    for (auto& peer : peers_) {
      if (peer->In.Fd >= 0 && peer->Attached && Flush(*peer) && !peer->Pending.empty())
        fds.push_back(pollfd{peer->In.Fd, POLLOUT, 0});
    }
    std::uint64_t now_ms = clock_.Millis();
    if (fds.empty() || now_ms >= deadline) break;
    poll(fds.data(), fds.size(), static_cast<int>(deadline - now_ms));
  }
  Close();
}

void WatchServer::Close() {
  for (auto& peer : peers_) Drop(*peer);
  peers_.clear();
  StopListening();
}

void WatchServer::StopListening() {
  if (listen_.Fd < 0) return;
  inputs_.UnwatchInput(&listen_);
  close(listen_.Fd);
  listen_.Fd = -1;
  resting_until_ = 0;
  watch::RemoveAt(meeting_dir_, name_);
  meeting_dir_ = {};
  // The directory of this door directory goes with its last door: rmdir
  // takes it only when empty, so another door's socket keeps it, and not
  // while a door is starting in it (see Open).
  {
    watch::DirectoryLock lock(user_dir_, true);
    watch::RemoveAt(user_dir_, key_, true);
  }
  user_dir_ = {};
}

}  // namespace platform
