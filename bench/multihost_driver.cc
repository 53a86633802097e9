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
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/multihost.h"

namespace {

using namespace multihost;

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
      "%s: lost %d (%d of them acknowledged) torn %d misplaced %d wrong aliases %d | messages expected %d "
      "acknowledged %zu kept %d duplicated %d%s | user.dat lines %d (want %d) | doors %s | trims %s | left %s | "
      "%.1f s\n",
      o.label.c_str(), f.expected - f.kept, f.lost_acknowledged, f.torn, f.misplaced, f.alias_wrong, f.expected,
      save_ms.size(), f.kept, f.duplicated, f.torn_end ? " (no CR LF at the end)" : "", f.alias_lines, total,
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
