// What the multi-host driver's parts share: the options of a run, the door
// nodes with the callers on their lines, and the files' check. Only the C++
// library and Linux: scripts/multihost.sh builds the driver on its own.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace multihost {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

struct Options {
  std::string mode, vorbos, vorbtrim, label;
  std::vector<std::string> dirs;
  int nodes = 4, messages = 50, changers = 2, changes = 10, trim_every_ms = 200, keep = 500;
  int deadline_s = 300;
};

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline double Ms(SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline std::string NodeFirst(int node) { return "NODE" + std::to_string(node); }

inline std::string NodeLast(int node) { return "CALLER" + std::to_string(node); }

inline std::string StartAlias(int node) { return "Nick" + std::to_string(node); }

inline std::string ChangedAlias(int node, int change) {
  return "Nick" + std::to_string(node) + "v" + std::to_string(change);
}

inline std::string MessageText(int node, int message) {
  return "node " + std::to_string(node) + " message " + std::to_string(message);
}

inline std::string DoorSys(int node) {
  return "COM1:\r\n38400\r\n8\r\n" + std::to_string(node) + "\r\n38400\r\nY\r\nY\r\nY\r\nY\r\n" + NodeFirst(node) +
         " " + NodeLast(node) + "\r\nTown\r\n555\r\n555\r\npw\r\n100\r\n1\r\n01/01/90\r\n3600\r\n60\r\nGR\r\n";
}

inline std::string FillerRecord(int n) {
  return "Filler    01-01-96  01:00:00 7\r\nfiller " + std::to_string(n) + "\r\n\r\n\r\n";
}

// The alias changers are spread over the mounts: one on each, then a second
// on each, and so on.
inline bool IsChanger(int id, const Options& o) {
  const int dirs = static_cast<int>(o.dirs.size());
  for (int c = 0; c < o.changers; ++c) {
    if (id == (c % dirs) * o.nodes + c / dirs + 1) return true;
  }
  return false;
}

inline int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

inline std::string CodeSummary(const std::vector<int>& codes) {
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
inline void CollectErrors(const std::string& path, std::set<std::string>* errors) {
  std::istringstream lines(ReadFile(path));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && errors->size() < 6) errors->insert(line);
  }
  unlink(path.c_str());
}

inline std::string Percentiles(std::vector<double> v) {
  if (v.empty()) return "n/a";
  std::sort(v.begin(), v.end());
  char text[96];
  std::snprintf(text, sizeof text, "median %.2f ms, p90 %.2f ms", v[v.size() / 2], v[v.size() * 9 / 10]);
  return text;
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

struct Figures {
  int expected = 0, kept = 0, lost_acknowledged = 0, duplicated = 0, torn = 0, alias_lines = 0, alias_wrong = 0;
  // Lines of one file found in the other, or glued onto another line.
  int misplaced = 0;
  bool torn_end = false;
  std::vector<std::string> left;  // entries a round leaves behind (the door log and runtime aside)
};

// multihost_callers.cc
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd, int line_fd,
            const std::string& err_path);
void Send(Node& node, const std::string& keys);
// Takes the output up to and including `want`; false while it has not come.
bool Take(Node& node, std::string_view want);
// The next thing the caller does at the menu.
void AtMenu(Node& node, const Options& o);
void Advance(Node& node, const Options& o, std::vector<double>* save_ms);
// Runs the nodes of `nodes` until each has quit (or the deadline), starting
// a trim every `trim_every_ms` when `trim_dir` is set.
void RunNodes(std::vector<Node>& nodes, const Options& o, const fs::path* trim_dir, std::vector<int>* trim_codes,
              std::set<std::string>* errors, std::vector<double>* save_ms);
Node StartNode(int id, bool changer, const Options& o, const fs::path& dir);
void PrepareDir(const fs::path& dir, int total_nodes, const Options& o, bool fillers);

// multihost_check.cc
// A message header: the alias, then "    MM-DD-YY  HH:MM:SS" and two
// characters of colour.
bool ValidHeader(const std::string& line);
std::vector<std::string> CrLfLines(const std::string& text, bool* torn_end);
// `posted[n]` is how many saves node n + 1 saw acknowledged.
Figures Check(const fs::path& dir, const Options& o, int total_nodes, const std::vector<int>& posted);

}  // namespace multihost
