/*
 * Carries out --nodes and --watch: it finds the doors of the current directory, lists them, or
 * shows one door's screen here and sends it the keys typed. RunSeatCommand parses the arguments
 * and hands over to ListNodes or Watch. Both start from RunningDoors, which connects to the doors
 * found, checks who answers and asks who is on. Watch then picks a door, connects to it afresh,
 * attaches and stays in View until the call ends, the door goes or the user detaches.
 * HandleSignals comes first in Watch, because its loops end on the termination request the
 * handlers make.
 */
#include "platform/linux/watch_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>

#include "platform/linux/input_wait.h"
#include "platform/linux/linux_clock.h"
#include "platform/linux/linux_settings.h"
#include "platform/linux/linux_terminal.h"
#include "platform/linux/watch_rendezvous.h"
#include "platform/termination.h"
#include "platform/utf8_codec.h"
#include "platform/watch_protocol.h"

namespace platform {
namespace {

// How long a door may take to answer before it is taken as not there.
constexpr int kAnswerMs = 2000;
// How often a watcher that follows a node looks for its next call.
constexpr unsigned kFollowPollUs = 300'000;
// How long the detach key is shown over the screen when there is no room
// beside it.
constexpr std::uint64_t kCaptionMs = 5000;
// How long the last screen of a call stays in view.
constexpr std::uint64_t kLastFrameMs = 1500;

void Say(const std::string& line) { std::fprintf(stderr, "vorbos: %s\n", line.c_str()); }

std::string DoorDirectory() {
  // With a null buffer realpath allocates the result, so it is copied and freed here.
  char* here = realpath(".", nullptr);
  if (!here) return ".";
  std::string dir = here;
  std::free(here);
  return dir;
}

std::optional<int> Number(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be the number: "12" gives 12, while "12a", " 12", an empty text and a
  // value too large for int give nothing.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// One connection to a door, read a message at a time.
class Connection {
 public:
  // Takes over the descriptor and closes it when destroyed; copying is barred so that it is not
  // closed twice.
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection() {
    if (fd_ >= 0) close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int Fd() const { return fd_; }

  bool Send(watch::Kind kind, std::string_view payload = {}) {
    std::string bytes = watch::Encode(kind, payload);
    std::size_t done = 0;
    while (done < bytes.size()) {
      // send may take part of the bytes, so the loop goes on from what is done. MSG_NOSIGNAL makes
      // a closed peer an error return instead of a SIGPIPE.
      ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Takes what arrived without waiting; false when the door hung up.
  bool Receive() {
    char chunk[16384];
    for (;;) {
      ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        buffer_.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // A return of 0 is the peer's orderly close and gives false, as does a real error. EAGAIN
      // means that the socket is drained for now and the connection still stands.
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }

  // The next whole message in what arrived; `*bad` when the door speaks
  // something else.
  std::optional<watch::Message> Take(bool* bad) {
    auto r = watch::ParseFromDoor(buffer_);
    *bad = r.Result == watch::Parse::kBad;
    // A message that is still incomplete also ends here, without `*bad`; its bytes stay in buffer_
    // until Receive brings the rest.
    if (r.Result != watch::Parse::kMessage) return std::nullopt;
    buffer_.erase(0, r.Used);
    return r.Taken;
  }

  // Waits up to `ms` for the next message.
  std::optional<watch::Message> Next(int ms) {
    for (;;) {
      bool bad = false;
      // The buffer is looked at before polling, since one Receive can bring several messages and
      // poll would not report bytes already taken from the socket.
      if (auto m = Take(&bad)) return m;
      if (bad) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) return std::nullopt;
      if (!Receive()) {
        // A door may send its answer and close at once, so a message that came with the hang-up is
        // still delivered.
        if (auto m = Take(&bad)) return m;
        return std::nullopt;
      }
    }
  }

 private:
  int fd_;
  std::string buffer_;
};

// A door that answered. Info stays empty when it passed the check but gave no usable reply to the
// question who is on.
struct Door {
  watch::Found Where;
  std::optional<watch::NodeInfo> Info;
};

enum class Reach { kReached, kGone, kRefused, kNotADoor };

// Connects to a door and makes sure the one that answers is the door the
// socket's name and owner say. A socket nobody listens on is what a killed
// door left: it goes, and is no door.
Reach ReachDoor(const watch::Found& found, std::unique_ptr<Connection>* out,
                std::string* refusal) {
  int fd = watch::ConnectTo(found.Path);
  if (fd < 0) {
    // The socket's file is there but no process listens on it. Removing it keeps later searches
    // from finding it again.
    if (errno == ECONNREFUSED) {
      unlink(found.Path.c_str());
      return Reach::kGone;
    }
    if (errno == EACCES || errno == EPERM) {
      *refusal = "only " + watch::WhoMayWatch(found.Owner) + " may watch node " +
                 std::to_string(found.Id.Node);
      return Reach::kRefused;
    }
    return Reach::kGone;
  }
  auto connection = std::make_unique<Connection>(fd);
  // The peer's user and pid come from the socket itself, not from what the door says, so the hello
  // can be held against them.
  auto peer = watch::PeerOf(fd);
  auto first = connection->Next(kAnswerMs);
  if (first && first->Type == watch::Kind::kRefused) {
    *refusal = first->Payload;
    return Reach::kRefused;
  }
  // The process at the other end has to match the owner and pid found with the socket, and below,
  // its hello has to repeat the same pid and node and the same protocol version.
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

// The doors of this directory that answer, with who is on each.
std::vector<Door> RunningDoors(std::string* refusal, std::vector<uid_t>* closed) {
  auto search = watch::FindDoors(ReadLinuxSettings().RuntimeDir, DoorDirectory());
  if (closed) *closed = search.Closed;
  std::vector<Door> doors;
  for (const auto& found : search.Doors) {
    std::unique_ptr<Connection> connection;
    std::string refused;
    Reach r = ReachDoor(found, &connection, &refused);
    // When several doors refuse, the last refusal is the one reported.
    if (r == Reach::kRefused && refusal) *refusal = refused;
    if (r != Reach::kReached) continue;
    Door door{found, std::nullopt};
    // This connection serves for the question alone and closes at the end of the pass; Watch dials
    // again for the door it picks.
    if (connection->Send(watch::Kind::kAsk)) {
      if (auto m = connection->Next(kAnswerMs); m && m->Type == watch::Kind::kNodeInfo) {
        door.Info = watch::DecodeNodeInfo(m->Payload);
      }
    }
    doors.push_back(std::move(door));
  }
  return doors;
}

std::string Since(std::int64_t when) {
  time_t t = static_cast<time_t>(when);
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&t, &local);
  char text[32];
  // A call begun less than 20 hours (72000 seconds) ago shows the time alone, as 14:05; an older
  // one gets its date too, which makes 16 characters and fills the SINCE column.
  std::strftime(text, sizeof text, now - t < 20 * 3600 ? "%H:%M" : "%Y-%m-%d %H:%M", &local);
  return text;
}

// Works on the CP437 text before it is converted: there a byte is a character, so the cut cannot
// split a UTF-8 sequence.
std::string Cut(std::string text, std::size_t width) {
  if (text.size() > width) text.resize(width);
  return text;
}

void PrintDoors(const std::vector<Door>& doors) {
  std::printf("%4s  %-8s  %-25s  %-20s  %5s  %-16s  %s\n", "NODE", "PID", "CALLER", "ALIAS",
              "LEFT", "SINCE", "WATCHING");
  for (const auto& door : doors) {
    const auto& info = door.Info;
    std::string name = info ? Cp437ToUtf8(Cut(info->Name, 25)) : "?";
    std::string alias = info ? Cp437ToUtf8(Cut(info->Alias, 20)) : "";
    std::printf("%4d  %-8lld  %-25s  %-20s  %5s  %-16s  %s\n", door.Where.Id.Node,
                static_cast<long long>(door.Where.Id.Pid), name.c_str(), alias.c_str(),
                info ? std::to_string(info->MinutesLeft).c_str() : "?",
                info ? Since(info->Since).c_str() : "?",
                info ? std::to_string(info->Watchers).c_str() : "?");
  }
  // Compares neighbours, so doors of one node have to stand together in the list. With nodes 3, 3,
  // 3 the note is printed at the second entry and held back at the third, because the entry two
  // before it has the same node.
  for (std::size_t i = 1; i < doors.size(); ++i) {
    if (doors[i].Where.Id.Node == doors[i - 1].Where.Id.Node &&
        (i < 2 || doors[i - 2].Where.Id.Node != doors[i].Where.Id.Node)) {
      std::printf("node %d is claimed by more than one door: they differ by pid\n",
                  doors[i].Where.Id.Node);
    }
  }
}

// Gives the most telling reason first: a door's own refusal, then that no door runs at all, then
// that the doors here belong to users whose doors this one may not watch.
void SayNoDoor(std::optional<int> node, const std::string& refusal,
               const std::vector<uid_t>& closed) {
  if (!refusal.empty()) {
    Say(refusal);
    return;
  }
  std::string where = node ? "on node " + std::to_string(*node) + " " : "";
  if (closed.empty()) {
    Say("no door runs " + where + "in " + DoorDirectory());
    return;
  }
  Say("no door of yours runs " + where + "in " + DoorDirectory());
  for (uid_t uid : closed) {
    Say("the doors of " + watch::UserName(uid) + " may be watched only by " +
        watch::WhoMayWatch(uid));
  }
}

int ListNodes() {
  std::string refusal;
  std::vector<uid_t> closed;
  auto doors = RunningDoors(&refusal, &closed);
  if (doors.empty()) {
    SayNoDoor(std::nullopt, refusal, closed);
    return 0;
  }
  PrintDoors(doors);
  return 0;
}

void OnStop(int) { RequestTermination(); }
void OnResize(int) { NoteTerminalResized(); }
// Gives the terminal back before the process dies, then raises the signal again with its default
// action, so that the parent still sees which signal ended it.
void OnFatal(int sig) {
  RestoreTerminalInSignal();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void HandleSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  // SA_RESTART resumes interrupted reads and writes, but poll returns early on a signal
  // regardless.
  action.sa_flags = SA_RESTART;
  action.sa_handler = OnStop;
  for (int sig : {SIGHUP, SIGTERM, SIGINT}) sigaction(sig, &action, nullptr);
  action.sa_handler = OnResize;
  sigaction(SIGWINCH, &action, nullptr);
  action.sa_handler = OnFatal;
  // SA_RESETHAND makes a second fault during the terminal's restoring end the process instead of
  // entering the handler again. SA_NODEFER leaves the signal unblocked, so the raise in OnFatal
  // acts at once.
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT}) sigaction(sig, &action, nullptr);
}

// Picks the door to watch: the one there is, or the sysop's word.
std::optional<Door> Pick(std::vector<Door> doors, std::optional<int> node) {
  if (node) {
    std::erase_if(doors, [&](const Door& d) { return d.Where.Id.Node != *node; });
  }
  // A single candidate is taken without asking; the question comes up when the choice is still
  // open.
  if (doors.size() == 1) return doors[0];
  if (doors.empty()) return std::nullopt;
  PrintDoors(doors);
  for (;;) {
    std::printf(node ? "Watch which door (its pid)? " : "Watch which node (or pid)? ");
    std::fflush(stdout);
    std::string word;
    if (!std::getline(std::cin, word)) return std::nullopt;
    // A blank line is safe to trim: the first erase empties the word, and in the second npos + 1
    // is 0, which erases nothing more. Number then rejects the empty word and the question is
    // asked again.
    word.erase(0, word.find_first_not_of(" \t"));
    word.erase(word.find_last_not_of(" \t\r") + 1);
    auto n = Number(word);
    if (!n) continue;
    std::vector<Door> match;
    for (const auto& d : doors) {
      // Once a node was given, the doors left share it, so a pid alone can tell them apart.
      // Otherwise the number may be either, and one that fits two doors leads back to the
      // question.
      if (d.Where.Id.Pid == *n || (!node && d.Where.Id.Node == *n)) match.push_back(d);
    }
    if (match.size() == 1) return match[0];
    if (match.size() > 1) std::printf("node %d has more than one door: give its pid\n", *n);
  }
}

enum class Outcome { kEnded, kDetached, kLost, kRefused };

// How View ended. How starts as kLost, so leaving the loop without a stated outcome counts as a
// lost door.
struct ViewResult {
  Outcome How = Outcome::kLost;
  CallEnd End;
  std::string Refusal;
  std::optional<watch::NodeInfo> Info;
};

// Draws the door's screen here and types on its keyboard until the call
// ends, the door goes, or the sysop detaches.
ViewResult View(Connection& connection, const Door& door) {
  ViewResult result;
  result.Info = door.Info;
  SystemClock clock;
  LinuxConsole console(clock, TerminalChoice{LocalTerminal::kStdio, {}}, ReadLinuxSettings().Term);
  console.SetCaption("node " + std::to_string(door.Where.Id.Node) + ": " + kDetachKeyName +
                         " detaches",
                     kCaptionMs);
  WatchedInput socket_input{.Fd = connection.Fd()};
  // The watch holds the address of a local variable, so UnwatchInput has to run before View
  // returns.
  WatchInput(&socket_input);
  watch::Snapshot view;
  watch::LoadGrid(view, &console.Grid());
  console.Present();
  bool open = true;
  while (open) {
    if (TerminationRequested()) {
      result.How = Outcome::kDetached;
      break;
    }
    // The door's last words may come with its hang-up: every message that
    // arrived is taken before the hang-up counts.
    bool hung_up = false;
    if (socket_input.Ready || socket_input.HungUp) {
      socket_input.Ready = false;
      socket_input.HungUp = false;
      hung_up = !connection.Receive();
    }
    bool bad = false;
    while (open && !bad) {
      auto m = connection.Take(&bad);
      if (!m) break;
      switch (m->Type) {
        case watch::Kind::kFrame:
          // Frames build on the snapshot kept in `view`, so they are applied in order. Several
          // that arrived together are drawn by one Present, after the keys are handled.
          if (!watch::ApplyFrame(m->Payload, &view)) {
            // The break below leaves just the switch; it is this flag that ends the message loop
            // and then gives kLost.
            bad = true;
            break;
          }
          watch::LoadGrid(view, &console.Grid());
          break;
        case watch::Kind::kBell:
          console.Beep();
          break;
        case watch::Kind::kNodeInfo:
          if (auto info = watch::DecodeNodeInfo(m->Payload)) result.Info = info;
          break;
        case watch::Kind::kEnd:
          result.How = Outcome::kEnded;
          // An end message that cannot be decoded still ends the call, with a default CallEnd.
          result.End = watch::DecodeEnd(m->Payload).value_or(CallEnd{});
          open = false;
          break;
        case watch::Kind::kRefused:
          result.How = Outcome::kRefused;
          result.Refusal = m->Payload;
          open = false;
          break;
        default:
          break;
      }
    }
    if (!open) break;
    if (bad || hung_up) {
      result.How = Outcome::kLost;
      break;
    }
    std::string keys;
    bool detach = false;
    while (console.KeyPressed()) {
      std::uint8_t key = console.ReadKey();
      // A zero byte announces a key of two bytes, and both are sent together. The second is not
      // compared with kDetachKey, so a two-byte key cannot detach by chance.
      if (key == 0) {
        keys += '\0';
        keys += static_cast<char>(console.ReadKey());
      } else if (key == kDetachKey) {
        detach = true;
        break;
      } else {
        keys += static_cast<char>(key);
      }
    }
    // Keys typed before the detach key in the same batch still go to the door. A failed send
    // leaves How at kLost.
    if (!keys.empty() && !connection.Send(watch::Kind::kKeys, keys)) open = false;
    if (detach) {
      result.How = Outcome::kDetached;
      break;
    }
    console.Present();
    int due = console.KeyDueInMs();
    // KeyDueInMs is negative when no key is pending. The 250 ms ceiling brings the loop round to
    // the termination check: 40 due waits 40, 900 due waits 250.
    WaitForInput(due >= 0 ? std::min(due, 250) : 250);
  }
  // The door's last screen stays in view a moment, with how the call ended
  // over it, before the terminal is given back.
  if (result.How == Outcome::kEnded) {
    console.SetCaption("the call ended: " + EndWords(result.End), kLastFrameMs);
    console.Present();
    auto until = clock.Millis() + kLastFrameMs;
    while (clock.Millis() < until && !TerminationRequested()) {
      WaitForInput(static_cast<int>(until - clock.Millis()));
      // Other keys are read and dropped, as the call they were meant for is over.
      if (console.KeyPressed() && console.ReadKey() == kDetachKey) break;
    }
  }
  console.Present();
  UnwatchInput(&socket_input);
  // The terminal is restored before the warnings are printed, or they would be written over the
  // door's screen.
  console.Restore();
  std::string warnings = console.TakeWarnings();
  for (std::size_t at = 0; at < warnings.size();) {
    // A last line without a newline ends at the size. For "a\nb" the pieces are 0 to 1 and 2 to 3,
    // then `at` becomes 4 and the loop stops.
    std::size_t end = std::min(warnings.find('\n', at), warnings.size());
    Say(warnings.substr(at, end - at));
    at = end + 1;
  }
  return result;
}

std::string CallOf(const std::optional<watch::NodeInfo>& info, int node) {
  std::string text = "node " + std::to_string(node) + ": the call";
  if (info && !info->Name.empty()) text += " of " + Cp437ToUtf8(info->Name);
  return text;
}

// Returns the exit status: 0 after a detach, a stop request seen here or an ended call without
// `follow`, 1 when no door could be watched or the door was lost. With `follow` an ended or lost
// call starts the next round.
int Watch(std::optional<int> node, bool follow) {
  HandleSignals();
  std::optional<std::int64_t> last_pid;
  bool waiting_said = false;
  for (;;) {
    if (TerminationRequested()) return 0;
    std::string refusal;
    std::vector<uid_t> closed;
    auto doors = RunningDoors(&refusal, &closed);
    // A door whose call just ended may still answer for a moment; leaving out its pid keeps
    // --follow from attaching to it again.
    if (last_pid) std::erase_if(doors, [&](const Door& d) { return d.Where.Id.Pid == *last_pid; });
    std::optional<Door> door;
    if (!doors.empty()) door = Pick(doors, node);
    if (!door) {
      // With --follow a refusal is final before the first watched call; after that it is taken as
      // nothing to watch yet, and the polling goes on.
      if (!follow || (!refusal.empty() && !last_pid)) {
        SayNoDoor(node, refusal, closed);
        return 1;
      }
      if (!waiting_said) {
        Say("waiting for a call" + (node ? " on node " + std::to_string(*node) : std::string()) +
            " (Ctrl-C stops)");
        waiting_said = true;
      }
      usleep(kFollowPollUs);
      continue;
    }
    waiting_said = false;
    std::unique_ptr<Connection> connection;
    // The door may have ended since it was listed, above all while Pick waited for an answer, so
    // its identity is checked again on the new connection.
    Reach r = ReachDoor(door->Where, &connection, &refusal);
    if (r == Reach::kRefused) {
      Say(refusal);
      return 1;
    }
    if (r != Reach::kReached || !connection->Send(watch::Kind::kAttach)) {
      if (follow) continue;
      Say("node " + std::to_string(door->Where.Id.Node) + " ended before it could be watched");
      return 1;
    }
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
      Say("--watch needs a terminal on its standard input and output");
      return 1;
    }
    ViewResult seen = View(*connection, *door);
    int shown_node = door->Where.Id.Node;
    switch (seen.How) {
      case Outcome::kDetached:
        Say("detached from node " + std::to_string(shown_node) + "; the call goes on");
        return 0;
      case Outcome::kRefused:
        Say(seen.Refusal);
        return 1;
      case Outcome::kEnded:
        Say(CallOf(seen.Info, shown_node) + " ended: " + EndWords(seen.End));
        break;
      case Outcome::kLost:
        Say("node " + std::to_string(shown_node) + ": the door went away without a word");
        if (!follow) return 1;
        break;
    }
    if (!follow) return 0;
    // From here on --follow keeps to this node, even when it was picked from several.
    node = shown_node;
    last_pid = door->Where.Id.Pid;
  }
}

void Usage() {
  std::fprintf(stderr,
               "usage: vorbos --nodes\n"
               "       vorbos --watch [NODE] [--follow]\n"
               "run in the door directory; %s leaves a watched node\n",
               kDetachKeyName);
}

}  // namespace

// Nothing is returned when the arguments are no command of this kind, so the caller can tell that
// from an exit status; 2 stands for wrong usage.
std::optional<int> RunSeatCommand(const std::vector<std::string>& args) {
  if (args.empty() || (args[0] != "--watch" && args[0] != "--nodes")) return std::nullopt;
  if (args[0] == "--nodes") {
    if (args.size() > 1) {
      Usage();
      return 2;
    }
    return ListNodes();
  }
  std::optional<int> node;
  bool follow = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--follow") {
      follow = true;
    } else if (auto n = Number(args[i]); n && !node && *n >= 0 && *n <= 255) {
      node = n;
    } else {
      Usage();
      return 2;
    }
  }
  return Watch(node, follow);
}

}  // namespace platform
