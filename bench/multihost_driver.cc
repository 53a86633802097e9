// Drives real door nodes and trims against door directories that may be one
// directory seen through several mounts (several hosts), and prints what
// each round kept and lost. scripts/multihost.sh builds and runs it; it
// needs nothing beyond the C++ library, so it also runs against an older
// build of the programs.
//
//   multihost_driver contention --vorbos P --vorbtrim P --dir A [--dir B ...]
//       [--nodes 4] [--messages 50] [--changers 2] [--changes 10]
//       [--trim-every-ms 200] [--keep 500] [--label TEXT]
//   multihost_driver saves --vorbos P --dir D [--messages 50] [--label TEXT]
//
// contention: every --dir names the same round directory through another
// mount; --nodes doors run through each, each a caller on a socket pair
// (DOOR_COM1=fd:3) who posts --messages messages; the first --changers
// nodes (spread over the mounts) change their alias --changes times between their messages; vorbtrim
// runs every --trim-every-ms through the first --dir. The message file
// starts with --keep filler messages and every trim keeps --keep, so the
// trims only ever drop fillers: every node message must still be there.
//
// saves: one node in a quiet directory posts --messages messages; the
// median time from the "save" key to the menu coming back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

struct Options {
  std::string mode, vorbos, vorbtrim, label;
  std::vector<std::string> dirs;
  int nodes = 4, messages = 50, changers = 2, changes = 10, trim_every_ms = 200, keep = 500;
  int deadline_s = 300;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

double Ms(SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string NodeFirst(int node) { return "NODE" + std::to_string(node); }
std::string NodeLast(int node) { return "CALLER" + std::to_string(node); }
std::string StartAlias(int node) { return "Nick" + std::to_string(node); }
std::string ChangedAlias(int node, int change) {
  return "Nick" + std::to_string(node) + "v" + std::to_string(change);
}
std::string MessageText(int node, int message) {
  return "node " + std::to_string(node) + " message " + std::to_string(message);
}

std::string DoorSys(int node) {
  return "COM1:\r\n38400\r\n8\r\n" + std::to_string(node) + "\r\n38400\r\nY\r\nY\r\nY\r\nY\r\n" + NodeFirst(node) +
         " " + NodeLast(node) + "\r\nTown\r\n555\r\n555\r\npw\r\n100\r\n1\r\n01/01/90\r\n3600\r\n60\r\nGR\r\n";
}

std::string FillerRecord(int n) {
  return "Filler    01-01-96  01:00:00 7\r\nfiller " + std::to_string(n) + "\r\n\r\n\r\n";
}

// One door node and the caller on its line.
struct Node {
  int id = 0;
  bool changer = false;
  pid_t pid = -1;
  int fd = -1;
  std::string seen;  // output since the last step
  enum class Step { kBegin, kMenu, kText, kSave, kSaved, kNewAlias, kAliasDone, kQuit, kDone } step = Step::kBegin;
  int posted = 0, changed = 0;
  SteadyClock::time_point save_sent;
  int exit_code = -1;
  std::string err_path;
};

pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd, int line_fd,
            const std::string& err_path) {
  pid_t pid = fork();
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
  for (int fd = 4; fd < 1024; ++fd) close(fd);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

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

// Takes the output up to and including `want`; false while it has not come.
bool Take(Node& node, std::string_view want) {
  std::size_t at = node.seen.find(want);
  if (at == std::string::npos) return false;
  node.seen.erase(0, at + want.size());
  return true;
}

// The next thing the caller does at the menu.
void AtMenu(Node& node, const Options& o) {
  // A changer changes the alias before every (messages / changes)-th message.
  int every = std::max(1, o.messages / std::max(1, o.changes));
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

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

std::string CodeSummary(const std::vector<int>& codes) {
  std::map<int, int> counts;
  for (int c : codes) ++counts[c];
  std::string text;
  for (auto [code, n] : counts) {
    if (!text.empty()) text += " ";
    text += std::to_string(n) + "x" + (code < 0 ? std::string("killed") : std::to_string(code));
  }
  return text.empty() ? "none" : text;
}

// The first distinct lines a program wrote on stderr.
void CollectErrors(const std::string& path, std::set<std::string>* errors) {
  std::istringstream lines(ReadFile(path));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && errors->size() < 6) errors->insert(line);
  }
  unlink(path.c_str());
}

// A message header: the alias, then "    MM-DD-YY  HH:MM:SS" and two
// characters of colour.
bool ValidHeader(const std::string& line) {
  if (line.size() < 25) return false;
  std::string_view tail(line.data() + line.size() - 24, 24);
  const char* shape = "    dd-dd-dd  dd:dd:dd";
  for (int i = 0; i < 22; ++i) {
    char want = shape[i];
    if (want == 'd' ? !std::isdigit(static_cast<unsigned char>(tail[i])) : tail[i] != want) return false;
  }
  return true;
}

std::vector<std::string> CrLfLines(const std::string& text, bool* torn_end) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  *torn_end = false;
  while (at < text.size()) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      *torn_end = true;
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// The alias changers are spread over the mounts: one on each, then a second
// on each, and so on.
bool IsChanger(int id, const Options& o) {
  const int dirs = static_cast<int>(o.dirs.size());
  for (int c = 0; c < o.changers; ++c) {
    if (id == (c % dirs) * o.nodes + c / dirs + 1) return true;
  }
  return false;
}

struct Figures {
  int expected = 0, kept = 0, lost_acknowledged = 0, duplicated = 0, torn = 0, alias_lines = 0, alias_wrong = 0, foreign_lines = 0;
  bool torn_end = false;
  std::vector<std::string> left;  // entries a round leaves behind (the door log and runtime aside)
};

// `posted[n]` is how many saves node n + 1 saw acknowledged.
Figures Check(const fs::path& dir, const Options& o, int total_nodes, const std::vector<int>& posted) {
  Figures f;
  f.expected = total_nodes * o.messages;
  bool torn_end = false;
  auto lines = CrLfLines(ReadFile(dir / "vorbos.dat"), &torn_end);
  f.torn_end = torn_end;
  std::map<std::string, int> found;
  std::size_t i = 0;
  while (i < lines.size()) {
    if (!ValidHeader(lines[i]) || i + 3 >= lines.size()) {
      ++f.torn;
      // Resynchronise on the next header.
      ++i;
      while (i < lines.size() && !ValidHeader(lines[i])) ++i;
      continue;
    }
    ++found[lines[i + 1]];
    i += 4;
  }
  for (int node = 1; node <= total_nodes; ++node) {
    for (int m = 1; m <= o.messages; ++m) {
      auto it = found.find(MessageText(node, m));
      if (it == found.end()) {
        if (m <= posted[node - 1]) ++f.lost_acknowledged;
        continue;
      }
      ++f.kept;
      f.duplicated += it->second - 1;
    }
  }
  auto users = CrLfLines(ReadFile(dir / "user.dat"), &torn_end);
  if (torn_end) ++f.foreign_lines;
  std::map<std::string, std::string> alias_of;
  for (const auto& line : users) {
    std::size_t c1 = line.find(','), c2 = c1 == std::string::npos ? c1 : line.find(',', c1 + 1);
    if (c2 == std::string::npos || line.find(',', c2 + 1) != std::string::npos) {
      ++f.foreign_lines;
      continue;
    }
    ++f.alias_lines;
    alias_of[line.substr(c1 + 1)] = line.substr(0, c1);
  }
  for (int node = 1; node <= total_nodes; ++node) {
    std::string want = IsChanger(node, o) ? ChangedAlias(node, o.changes) : StartAlias(node);
    auto it = alias_of.find(NodeLast(node) + "," + NodeFirst(node));
    if (it == alias_of.end() || it->second != want) ++f.alias_wrong;
  }
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name == "vorbos.dat" || name == "user.dat" || name == "VORBOS.CTL" || name == "vorbos.log" || name == ".run" ||
        name.starts_with("node")) {
      continue;
    }
    f.left.push_back(name);
  }
  return f;
}

std::string Percentiles(std::vector<double> v) {
  if (v.empty()) return "n/a";
  std::sort(v.begin(), v.end());
  char text[96];
  std::snprintf(text, sizeof text, "median %.2f ms, p90 %.2f ms", v[v.size() / 2], v[v.size() * 9 / 10]);
  return text;
}

// Runs the nodes of `nodes` until each has quit (or the deadline), starting
// a trim every `trim_every_ms` when `trim_dir` is set.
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
      next_trim += std::chrono::milliseconds(o.trim_every_ms);
    }
    std::vector<pollfd> fds;
    for (auto& n : nodes) fds.push_back({n.fd, POLLIN, 0});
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

int Contention(const Options& o) {
  const int total = o.nodes * static_cast<int>(o.dirs.size());
  const fs::path first = o.dirs.front();
  PrepareDir(first, total, o, true);
  // Let every other mount's caches forget the round's names before any node
  // looks them up.
  std::this_thread::sleep_for(std::chrono::milliseconds(o.dirs.size() > 1 ? 1500 : 0));
  std::vector<Node> nodes;
  for (std::size_t d = 0; d < o.dirs.size(); ++d) {
    for (int k = 0; k < o.nodes; ++k) {
      int id = static_cast<int>(d) * o.nodes + k + 1;
      nodes.push_back(StartNode(id, IsChanger(id, o), o, o.dirs[d]));
    }
  }
  std::vector<int> trim_codes;
  std::set<std::string> errors;
  std::vector<double> save_ms;
  auto start = SteadyClock::now();
  RunNodes(nodes, o, &first, &trim_codes, &errors, &save_ms);
  double seconds = Ms(SteadyClock::now() - start) / 1000;
  // Let the caches settle before the files are read back.
  std::this_thread::sleep_for(std::chrono::milliseconds(o.dirs.size() > 1 ? 1500 : 0));
  std::vector<int> door_codes, posted;
  for (const auto& n : nodes) {
    door_codes.push_back(n.exit_code);
    posted.push_back(n.posted);
  }
  Figures f = Check(first, o, total, posted);
  std::string left;
  for (const auto& name : f.left) left += (left.empty() ? "" : ",") + name;
  std::printf(
      "%s: messages expected %d acknowledged %zu kept %d lost %d (%d of them acknowledged) duplicated %d | records torn %d%s | user.dat lines %d "
      "(want %d) wrong aliases %d foreign lines %d | doors %s | trims %s | left %s | %.1f s\n",
      o.label.c_str(), f.expected, save_ms.size(), f.kept, f.expected - f.kept, f.lost_acknowledged, f.duplicated, f.torn,
      f.torn_end ? " (no CR LF at the end)" : "", f.alias_lines, total, f.alias_wrong, f.foreign_lines,
      CodeSummary(door_codes).c_str(), CodeSummary(trim_codes).c_str(), left.empty() ? "nothing" : left.c_str(),
      seconds);
  std::printf("%s: time per save under contention: %s over %zu saves\n", o.label.c_str(),
              Percentiles(save_ms).c_str(), save_ms.size());
  for (const auto& e : errors) std::printf("%s:   stderr: %s\n", o.label.c_str(), e.c_str());
  std::fflush(stdout);
  return 0;
}

int Saves(const Options& o) {
  Options quiet = o;
  quiet.changers = 0;
  const fs::path dir = o.dirs.front();
  PrepareDir(dir, 1, quiet, false);
  std::vector<Node> nodes{StartNode(1, false, quiet, dir)};
  std::vector<int> trim_codes;
  std::set<std::string> errors;
  std::vector<double> save_ms;
  RunNodes(nodes, quiet, nullptr, &trim_codes, &errors, &save_ms);
  std::printf("%s: time per save, one node alone: %s over %zu saves (exit %d)\n", o.label.c_str(),
              Percentiles(save_ms).c_str(), save_ms.size(), nodes[0].exit_code);
  for (const auto& e : errors) std::printf("%s:   stderr: %s\n", o.label.c_str(), e.c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  Options o;
  if (argc < 2) {
    std::fprintf(stderr, "usage: multihost_driver contention|saves --vorbos P [--vorbtrim P] --dir D ...\n");
    return 2;
  }
  o.mode = argv[1];
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string key = argv[i], value = argv[i + 1];
    if (key == "--vorbos") o.vorbos = fs::absolute(value).string();
    else if (key == "--vorbtrim") o.vorbtrim = fs::absolute(value).string();
    else if (key == "--dir") o.dirs.push_back(fs::absolute(value).string());
    else if (key == "--label") o.label = value;
    else if (key == "--nodes") o.nodes = std::atoi(value.c_str());
    else if (key == "--messages") o.messages = std::atoi(value.c_str());
    else if (key == "--changers") o.changers = std::atoi(value.c_str());
    else if (key == "--changes") o.changes = std::atoi(value.c_str());
    else if (key == "--trim-every-ms") o.trim_every_ms = std::atoi(value.c_str());
    else if (key == "--keep") o.keep = std::atoi(value.c_str());
    else if (key == "--deadline") o.deadline_s = std::atoi(value.c_str());
    else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      return 2;
    }
  }
  if (o.dirs.empty() || o.vorbos.empty() || (o.mode == "contention" && o.vorbtrim.empty())) {
    std::fprintf(stderr, "multihost_driver: --vorbos, --dir (and for contention --vorbtrim) are needed\n");
    return 2;
  }
  if (o.label.empty()) o.label = o.mode;
  if (o.mode == "contention") return Contention(o);
  if (o.mode == "saves") return Saves(o);
  std::fprintf(stderr, "unknown mode %s\n", o.mode.c_str());
  return 2;
}
