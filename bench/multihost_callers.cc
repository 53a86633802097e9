// The door nodes the driver runs, each with a caller on its line.
#include "bench/multihost.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace multihost {

// Runs doors and trims as child processes and plays a scripted caller on each door's line.
// PrepareDir has to come first, since StartNode's child changes into that directory and is handed
// its node directory there. RunNodes then polls the lines and appends what arrives to a node's
// seen text, from which Advance takes the awaited prompt, sends the answering keys and moves the
// step on. The node's posted and changed counts decide the next action at the menu.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd, int line_fd,
            const std::string& err_path) {
  pid_t pid = fork();
  // The parent leaves here, with -1 if the fork failed. What follows runs in the child, which has
  // to end in exec or _exit and not return into the driver's loop.
  if (pid != 0) return pid;
  if (chdir(cwd.c_str()) != 0) _exit(126);
  int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(null, 1);
  int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (err >= 0) dup2(err, 2);
  if (line_fd >= 0) {
    dup2(line_fd, 3);
    setenv("DOOR_COM1", "fd:3", 1);
  }
  setenv("DOOR_LOCAL", "none", 1);
  // Watchers would meet the doors in the run's own directory.
  const std::string runtime = (cwd / ".run").string();
  mkdir(runtime.c_str(), 0700);
  setenv("DOOR_RUNTIME_DIR", runtime.c_str(), 1);
  // Drops descriptors inherited from the driver, among them its ends of other nodes' lines; a copy
  // held here would keep such a line open after the driver closes it.
  for (int fd = 4; fd < 1024; ++fd) close(fd);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

// The descriptor is non-blocking, so a full buffer gives EAGAIN and a wait of up to 100 ms before
// the next try. Any other failure drops the rest of the keys without telling the caller.
void Send(Node& node, const std::string& keys) {
  std::size_t at = 0;
  while (at < keys.size()) {
    ssize_t n = write(node.fd, keys.data() + at, keys.size() - at);
    if (n > 0) {
      at += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{node.fd, POLLOUT, 0};
      poll(&p, 1, 100);
    } else {
      return;
    }
  }
}

// Erases everything up to the end of the prompt, so one showing of it cannot satisfy two steps.
// Without a match the text stays, and a prompt split over two reads is found once its rest
// arrives.
bool Take(Node& node, std::string_view want) {
  std::size_t at = node.seen.find(want);
  if (at == std::string::npos) return false;
  node.seen.erase(0, at + want.size());
  return true;
}

void AtMenu(Node& node, const Options& o) {
  // A changer changes the alias before every (messages / changes)-th message.
  int every = std::max(1, o.messages / std::max(1, o.changes));
  // With 50 messages and 10 changes, every is 5, so changes fall due at 0, 5, 10 and so on up to
  // 45 posted messages.
  if (node.changer && node.changed < o.changes && node.posted >= node.changed * every) {
    Send(node, "c");
    node.step = Node::Step::kNewAlias;
  } else if (node.posted < o.messages) {
    Send(node, "a");
    node.step = Node::Step::kText;
  } else {
    Send(node, "q");
    node.step = Node::Step::kQuit;
  }
}

void Advance(Node& node, const Options& o, std::vector<double>* save_ms) {
  // One read may bring several prompts, so this goes on until the awaited one is not there yet.
  for (;;) {
    switch (node.step) {
      case Node::Step::kBegin:
        if (!Take(node, "Press any key to begin ")) return;
        Send(node, " ");
        node.step = Node::Step::kMenu;
        break;
      case Node::Step::kMenu:
      case Node::Step::kSaved:
      case Node::Step::kAliasDone:
        if (!Take(node, "Enter your selection: ")) return;
        // The menu's return is what acknowledges a save, so only now is its time recorded and the
        // message counted as posted.
        if (node.step == Node::Step::kSaved) {
          save_ms->push_back(Ms(SteadyClock::now() - node.save_sent));
          ++node.posted;
        } else if (node.step == Node::Step::kAliasDone) {
          ++node.changed;
        }
        AtMenu(node, o);
        break;
      case Node::Step::kText:
        if (!Take(node, "ESC to end.")) return;
        Send(node, MessageText(node.id, node.posted + 1) + "\x1b");
        node.step = Node::Step::kSave;
        break;
      case Node::Step::kSave:
        if (!Take(node, "Save this message (y/n/c to change color) ")) return;
        node.save_sent = SteadyClock::now();
        Send(node, "y");
        node.step = Node::Step::kSaved;
        break;
      case Node::Step::kNewAlias:
        if (!Take(node, "Enter your NEW alias: ")) return;
        Send(node, ChangedAlias(node.id, node.changed + 1) + "\r");
        node.step = Node::Step::kAliasDone;
        break;
      case Node::Step::kQuit:
      case Node::Step::kDone:
        return;
    }
  }
}

void RunNodes(std::vector<Node>& nodes, const Options& o, const fs::path* trim_dir, std::vector<int>* trim_codes,
              std::set<std::string>* errors, std::vector<double>* save_ms) {
  std::vector<std::pair<pid_t, std::string>> trims;
  auto next_trim = SteadyClock::now();
  auto deadline = SteadyClock::now() + std::chrono::seconds(o.deadline_s);
  int trim_count = 0;
  auto running = [&] {
    return std::count_if(nodes.begin(), nodes.end(), [](const Node& n) { return n.exit_code == -1; });
  };
  while (running() > 0 && SteadyClock::now() < deadline) {
    if (trim_dir && SteadyClock::now() >= next_trim) {
      std::string err = "/tmp/multihost_trim." + std::to_string(getpid()) + "." + std::to_string(trim_count++);
      trims.emplace_back(Spawn(o.vorbtrim, {std::to_string(o.keep)}, *trim_dir, -1, err), err);
      // Counts from the last due time, not from now, so a late pass is made up for by trims on the
      // passes after it.
      next_trim += std::chrono::milliseconds(o.trim_every_ms);
    }
    std::vector<pollfd> fds;
    for (auto& n : nodes) fds.push_back({n.fd, POLLIN, 0});
    // The 20 ms limit lets exits and due trims be noticed while the lines are silent.
    poll(fds.data(), fds.size(), 20);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      Node& n = nodes[i];
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        char chunk[8192];
        ssize_t got = read(n.fd, chunk, sizeof chunk);
        if (got > 0) {
          n.seen.append(chunk, static_cast<std::size_t>(got));
          // Only the tail can hold a prompt still to come.
          if (n.seen.size() > 65536) n.seen.erase(0, n.seen.size() - 4096);
          Advance(n, o, save_ms);
        }
      }
      int status = 0;
      // An exit_code of -1 marks a node not yet reaped; testing it first avoids waiting on the
      // same pid again.
      if (n.exit_code == -1 && waitpid(n.pid, &status, WNOHANG) == n.pid) {
        n.exit_code = ExitCode(status);
        n.step = Node::Step::kDone;
      }
    }
    for (auto it = trims.begin(); it != trims.end();) {
      int status = 0;
      if (waitpid(it->first, &status, WNOHANG) == it->first) {
        trim_codes->push_back(ExitCode(status));
        CollectErrors(it->second, errors);
        it = trims.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& n : nodes) {
    if (n.exit_code == -1) {
      kill(n.pid, SIGKILL);
      waitpid(n.pid, nullptr, 0);
      n.exit_code = -1;
      errors->insert("node " + std::to_string(n.id) + " did not finish: killed");
    }
    close(n.fd);
    CollectErrors(n.err_path, errors);
  }
  // A blocking wait, so that no trim still writes to the directory when the caller goes on to
  // check it.
  for (auto& [pid, err] : trims) {
    int status = 0;
    waitpid(pid, &status, 0);
    trim_codes->push_back(ExitCode(status));
    CollectErrors(err, errors);
  }
}

Node StartNode(int id, bool changer, const Options& o, const fs::path& dir) {
  Node node;
  node.id = id;
  node.changer = changer;
  int pair[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
  node.err_path = "/tmp/multihost_node." + std::to_string(getpid()) + "." + std::to_string(id);
  std::string drop = "/P" + (dir / ("node" + std::to_string(id))).string();
  node.pid = Spawn(o.vorbos, {drop, "/N" + std::to_string(id)}, dir, pair[1], node.err_path);
  // With the driver's copy closed, the door's exit shows as a hang-up on the other end.
  close(pair[1]);
  node.fd = pair[0];
  fcntl(node.fd, F_SETFL, O_NONBLOCK);
  return node;
}

void PrepareDir(const fs::path& dir, int total_nodes, const Options& o, bool fillers) {
  fs::create_directories(dir);
  WriteFile(dir / "VORBOS.CTL", "BBSTYPE DOORSYS\r\n");
  std::string users;
  for (int node = 1; node <= total_nodes; ++node) {
    fs::create_directories(dir / ("node" + std::to_string(node)));
    WriteFile(dir / ("node" + std::to_string(node)) / "door.sys", DoorSys(node));
    users += StartAlias(node) + "," + NodeLast(node) + "," + NodeFirst(node) + "\r\n";
  }
  WriteFile(dir / "user.dat", users);
  std::string messages;
  if (fillers) {
    for (int n = 1; n <= o.keep; ++n) messages += FillerRecord(n);
  }
  WriteFile(dir / "vorbos.dat", messages);
}

}  // namespace multihost
