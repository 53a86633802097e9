// The door's side of watching: a listening Unix socket in the idle wait's
// poll set, so that a door nobody watches pays for nothing but one more
// descriptor in poll(). Every watcher gets the frames of the local screen
// and may type on its keyboard; a watcher that stops reading is skipped,
// and dropped after a while, and the door never waits for one. The
// descriptors are the caller's first: a few dozen watchers at most, and
// one that neither attaches nor asks in time is let go.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/linux/input_wait.h"
#include "platform/linux/watch_rendezvous.h"
#include "platform/watch_protocol.h"

namespace platform {

class WatchServer {
 public:
  // How long a watcher may leave its frames unread before it is dropped.
  static constexpr std::uint64_t kStuckLimitMs = 5000;
  // Keys typed by watchers and not yet read by the door, at most.
  static constexpr std::size_t kMaxKeys = 256;
  // Connections held at once, at most; fewer where the descriptor limit
  // leaves less room beside what the door opens itself.
  static constexpr int kMaxPeers = 32;
  // How long the listening socket rests after the door ran out of
  // descriptors: it stays readable, and taking it up again at once spins.
  static constexpr std::uint64_t kFullPauseMs = 1000;

  // Its socket and its watchers are watched in `inputs`.
  WatchServer(const ScreenGrid& grid, Clock& clock, InputWait& inputs);
  ~WatchServer();
  WatchServer(const WatchServer&) = delete;
  WatchServer& operator=(const WatchServer&) = delete;

  // Opens node `node`'s rendezvous for the door directory `door_dir` under
  // `base`. A left-over socket of a door that is gone is removed; a live
  // door on the same node is named in `*warnings` and both go on. False
  // (and the reason in `*warnings`) when no rendezvous could be made.
  bool Open(std::string_view base, std::string_view door_dir, int node, std::string* warnings);
  bool IsOpen() const { return listen_.Fd >= 0; }
  const std::string& Path() const { return path_; }

  // Who is on, for vorbos --nodes and the watchers' title.
  void SetInfo(const watch::NodeInfo& info);
  // Takes new watchers and what they sent. Makes no system call unless
  // the idle wait saw something.
  void Poll();
  // Sends each watcher what changed since its last frame.
  void Present();
  int Watchers() const;
  // Connections held, attached or not.
  int Peers() const { return static_cast<int>(peers_.size()); }
  // Milliseconds until Poll has something to do without input (a silent
  // connection to let go, the listening socket to take up again), or -1.
  int DueInMs();
  // Someone is connected: attached, or on the way to it, or asking.
  bool HasPeers() const { return !peers_.empty(); }
  // Someone has come (a connection waits, a peer sent something) and is
  // answered at the next Poll(): what they will see may be brought up to
  // date first.
  bool Knocking() const;

  bool HasKey() const { return !keys_.empty(); }
  std::uint8_t TakeKey();

  // The last frame and how the call ended to every watcher, then closes.
  // Waits at most `ms` for those bytes to leave.
  void Finish(const watch::CallEnd& end, int ms);
  void Close();

 private:
  struct Peer {
    WatchedInput In;
    std::string Received;
    std::string Pending;  // bytes not yet taken by the socket
    bool Attached = false;
    bool Leaving = false;  // close once Pending is out
    std::optional<watch::Snapshot> Sent;
    std::uint64_t StuckSince = 0;
    std::uint64_t Since = 0;  // when it connected
    int Beeps = 0;  // the grid's bell count last sent
  };

  // Closes the rendezvous: the socket and, when it was the last one, the
  // directory of this door directory.
  void StopListening();
  void Accept();
  void Read(Peer& peer);
  void Handle(Peer& peer, const watch::Message& message);
  void Queue(Peer& peer, std::string bytes);
  // False when the peer is gone.
  bool Flush(Peer& peer);
  void SendFrame(Peer& peer, const watch::Snapshot& now);
  void Drop(Peer& peer);
  // Lets go of connections that neither attached nor asked in time.
  void Expire();
  void Sweep();

  const ScreenGrid& grid_;
  Clock& clock_;
  InputWait& inputs_;
  WatchedInput listen_;
  std::uint64_t resting_until_ = 0;  // the listening socket out of the poll set
  int max_peers_ = kMaxPeers;
  // The rendezvous, held open from the check to the end: the user's
  // directory and this door directory's in it, the key naming the latter
  // and the socket's name there.
  watch::DirectoryHandle user_dir_;
  watch::DirectoryHandle meeting_dir_;
  std::string key_;
  std::string name_;
  std::string path_;  // for messages and tests
  std::vector<std::unique_ptr<Peer>> peers_;
  std::deque<std::uint8_t> keys_;
  watch::NodeInfo info_;
  std::int64_t since_ = 0;
  std::uint64_t presented_generation_ = ~0ULL;
  int presented_beeps_ = 0;
};

}  // namespace platform
