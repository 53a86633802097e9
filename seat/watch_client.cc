#include "seat/watch_client.h"

#include <algorithm>
#include <cstdio>

#include "platform/linux/input_wait.h"
#include "platform/linux/linux_clock.h"
#include "platform/linux/linux_settings.h"
#include "platform/linux/linux_signals.h"
#include "platform/linux/linux_terminal.h"
#include "platform/termination.h"
#include "platform/utf8_codec.h"
#include "platform/watch_protocol.h"
#include "seat/watch_link.h"
#include "seat/watch_nodes.h"
#include "seat/watch_view.h"

namespace seat {
namespace {

namespace watch = platform::watch;
using platform::InputWait;
using platform::LinuxConsole;
using platform::LinuxSettings;
using platform::SystemClock;
using platform::TerminationRequested;
using platform::WatchedInput;

// How often a watcher that follows a node looks for its next call.
constexpr unsigned kFollowPollMs = 300;
// How long the detach key is shown over the screen when there is no room
// beside it.
constexpr std::uint64_t kCaptionMs = 5000;
// How long the last screen of a call stays in view.
constexpr std::uint64_t kLastFrameMs = 1500;

// At most this many bells a second: a door that rings without end does not
// make the watcher's terminal do so.
constexpr int kBellsASecond = 5;

// Draws the door's screen here and types on its keyboard until the call
// ends, the door goes, or the sysop detaches.
ViewState View(Connection& connection, const Door& door, const LinuxSettings& settings) {
  SystemClock clock;
  InputWait inputs;
  LinuxConsole console(clock, inputs, platform::TerminalChoice{platform::LocalTerminal::kStdio, {}},
                       settings.Term);
  console.SetCaption("node " + std::to_string(door.Where.Id.Node) + " of " +
                         watch::UserName(door.Where.Owner) + ": " + kDetachKeyName + " detaches",
                     kCaptionMs);
  WatchedInput socket_input{.Fd = connection.Fd()};
  inputs.WatchInput(&socket_input);
  ViewState view;
  view.Info = door.Info;
  watch::LoadGrid(view.Screen, &console.Grid());
  console.Present();
  // The first frame comes at once from a door; one that sends none is
  // left after the answer time, as one that sends what no door sends is.
  const std::uint64_t first_frame_by = clock.Millis() + watch::kAnswerMs;
  std::uint64_t bells_since = 0;
  int bells_rung = 0;
  for (;;) {
    if (TerminationRequested()) {
      view.Over = Outcome::kDetached;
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
    while (!view.Over) {
      bool bad = false;
      auto m = connection.Take(&bad);
      if (bad) view.Over = Outcome::kBad;
      if (!m) break;
      TakeFromDoor(*m, &view);
    }
    // Once for all the frames that came together.
    if (view.Changed) watch::LoadGrid(view.Screen, &console.Grid());
    view.Changed = false;
    for (; view.Bells > 0; --view.Bells) {
      if (clock.Millis() - bells_since >= 1000) {
        bells_since = clock.Millis();
        bells_rung = 0;
      }
      if (bells_rung++ < kBellsASecond) console.Beep();
    }
    if (view.Over) break;
    if (hung_up) {
      view.Over = Outcome::kLost;
      break;
    }
    if (!view.Framed && clock.Millis() >= first_frame_by) {
      view.Over = Outcome::kSilent;
      break;
    }
    std::string keys;
    bool detach = false;
    while (console.KeyPressed()) {
      std::uint8_t key = console.ReadKey();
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
    if (!keys.empty() && !connection.Send(watch::Kind::kKeys, keys)) {
      view.Over = Outcome::kLost;
      break;
    }
    if (detach) {
      view.Over = Outcome::kDetached;
      break;
    }
    console.Present();
    int due = console.DueInMs();
    inputs.WaitForInput(due >= 0 ? std::min(due, 250) : 250);
  }
  // The door's last screen stays in view a moment, with how the call ended
  // over it, before the terminal is given back.
  if (view.Over == Outcome::kEnded) {
    console.SetCaption("the call ended: " + platform::EndWords(view.End), kLastFrameMs);
    console.Present();
    auto until = clock.Millis() + kLastFrameMs;
    while (clock.Millis() < until && !TerminationRequested()) {
      inputs.WaitForInput(static_cast<int>(until - clock.Millis()));
      if (console.KeyPressed() && console.ReadKey() == kDetachKey) break;
    }
  }
  console.Present();
  inputs.UnwatchInput(&socket_input);
  console.Restore();
  std::string warnings = console.TakeWarnings();
  for (std::size_t at = 0; at < warnings.size();) {
    std::size_t end = std::min(warnings.find('\n', at), warnings.size());
    Say(warnings.substr(at, end - at));
    at = end + 1;
  }
  return view;
}

std::string CallOf(const std::optional<watch::NodeInfo>& info, int node) {
  std::string text = "node " + std::to_string(node) + ": the call";
  if (info && !info->Name.empty()) text += " of " + platform::Cp437ToUtf8(info->Name);
  return text;
}

int Watch(std::optional<int> node, bool follow, const std::vector<uid_t>& named,
          const LinuxSettings& settings) {
  platform::InstallSignalHandlers();
  std::optional<std::int64_t> last_pid;
  bool waiting_said = false;
  for (;;) {
    if (TerminationRequested()) return 0;
    Watchable watchable = WatchableHere(named);
    Answers answers = RunningDoors(settings.RuntimeDir, watchable.Owners);
    auto& doors = answers.Doors;
    if (last_pid) std::erase_if(doors, [&](const Door& d) { return d.Where.Id.Pid == *last_pid; });
    std::optional<Door> door;
    if (!doors.empty()) door = Pick(doors, node);
    if (!door) {
      if (!follow || (!answers.Refusal.empty() && !last_pid)) {
        SayNoDoor(node, answers, watchable);
        return 1;
      }
      if (!waiting_said) {
        Say("waiting for a call" + (node ? " on node " + std::to_string(*node) : std::string()) +
            " (Ctrl-C stops)");
        waiting_said = true;
      }
      platform::Nap(kFollowPollMs);
      continue;
    }
    waiting_said = false;
    std::unique_ptr<Connection> connection;
    std::string refusal;
    Reach r = ReachDoor(door->Where, watch::kAnswerMs, &connection, &refusal);
    if (r == Reach::kRefused) {
      Say(refusal);
      return 1;
    }
    if (r != Reach::kReached || !connection->Send(watch::Kind::kAttach)) {
      if (follow) continue;
      Say("node " + std::to_string(door->Where.Id.Node) + " ended before it could be watched");
      return 1;
    }
    if (!platform::StdioIsTerminal()) {
      Say("--watch needs a terminal on its standard input and output");
      return 1;
    }
    ViewState seen = View(*connection, *door, settings);
    int shown_node = door->Where.Id.Node;
    switch (seen.Over.value_or(Outcome::kLost)) {
      case Outcome::kDetached:
        Say("detached from node " + std::to_string(shown_node) + "; the call goes on");
        return 0;
      case Outcome::kRefused:
        Say(seen.Refusal);
        return 1;
      case Outcome::kEnded:
        Say(CallOf(seen.Info, shown_node) + " ended: " + platform::EndWords(seen.End));
        break;
      case Outcome::kLost:
        Say("node " + std::to_string(shown_node) + ": the door went away without a word");
        if (!follow) return 1;
        break;
      case Outcome::kSilent:
        Say("node " + std::to_string(shown_node) + " sent no screen; left it");
        return 1;
      case Outcome::kBad:
        Say("node " + std::to_string(shown_node) + " sent what no door sends; left it");
        return 1;
    }
    if (!follow) return 0;
    node = shown_node;
    last_pid = door->Where.Id.Pid;
  }
}

void Usage() {
  std::fprintf(stderr,
               "usage: vorbos --nodes [--user NAME]...\n"
               "       vorbos --watch [NODE] [--follow] [--user NAME]...\n"
               "run in the door directory; %s leaves a watched node\n",
               kDetachKeyName);
}

}  // namespace

std::optional<int> RunSeatCommand(const std::vector<std::string>& args) {
  if (args.empty() || (args[0] != "--watch" && args[0] != "--nodes")) return std::nullopt;
  // The environment is read once, here, as the door's assembler reads it.
  const LinuxSettings settings = platform::ReadLinuxSettings();
  const bool nodes = args[0] == "--nodes";
  std::optional<int> node;
  bool follow = false;
  std::vector<uid_t> named;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--user" && i + 1 < args.size()) {
      auto uid = watch::UserNamed(args[++i]);
      if (!uid) {
        Say("there is no user " + args[i]);
        return 2;
      }
      named.push_back(*uid);
    } else if (!nodes && args[i] == "--follow") {
      follow = true;
    } else if (auto n = Number(args[i]); !nodes && n && !node && *n >= 0 && *n <= 255) {
      node = n;
    } else {
      Usage();
      return 2;
    }
  }
  uid_t me = watch::WatcherUser();
  for (uid_t uid : named) {
    if (me != 0 && uid != me) {
      Say("only root may watch the doors of " + watch::UserName(uid));
      return 1;
    }
  }
  if (nodes) return ListNodes(settings.RuntimeDir, named);
  return Watch(node, follow, named, settings);
}

}  // namespace seat
