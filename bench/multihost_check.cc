// What a round's files kept, lost and tore.
#include "bench/multihost.h"

#include <cctype>

namespace multihost {

// Judges a finished round by what its files hold. Check splits them at CR LF, walks vorbos.dat in
// records of four lines, each opened by a line that passes ValidHeader and carrying its text in
// the second, and compares the counts with the texts and aliases the nodes should have left. The
// posted counts are indexed by node number minus one.
bool ValidHeader(const std::string& line) {
  if (line.size() < 25) return false;
  std::string_view tail(line.data() + line.size() - 24, 24);
  const char* shape = "    dd-dd-dd  dd:dd:dd";
  // Only 22 of the 24 characters are compared: in "    01-01-90  01:02:0315" the final 15 could be
  // anything.
  for (int i = 0; i < 22; ++i) {
    char want = shape[i];
    if (want == 'd' ? !std::isdigit(static_cast<unsigned char>(tail[i])) : tail[i] != want) return false;
  }
  return true;
}

// A last piece without CR LF is still returned as a line, with torn_end set; an empty text gives
// no lines and leaves it false.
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

Figures Check(const fs::path& dir, const Options& o, int total_nodes, const std::vector<int>& posted) {
  Figures f;
  f.expected = total_nodes * o.messages;
  bool torn_end = false;
  auto lines = CrLfLines(ReadFile(dir / "vorbos.dat"), &torn_end);
  f.torn_end = torn_end;
  std::map<std::string, int> found;
  std::size_t i = 0;
  while (i < lines.size()) {
    // A header with fewer than three lines after it counts as torn too.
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
  // A line of the alias file in the message file.
  for (const auto& line : lines) {
    if (line.starts_with("Nick") && line.find(",CALLER") != std::string::npos) ++f.misplaced;
  }
  for (int node = 1; node <= total_nodes; ++node) {
    for (int m = 1; m <= o.messages; ++m) {
      auto it = found.find(MessageText(node, m));
      if (it == found.end()) {
        // Messages go out in order, so with 12 posted a missing 12 was acknowledged and a missing
        // 13 was not.
        if (m <= posted[node - 1]) ++f.lost_acknowledged;
        continue;
      }
      ++f.kept;
      // Three copies of a text add one to kept and two here.
      f.duplicated += it->second - 1;
    }
  }
  auto users = CrLfLines(ReadFile(dir / "user.dat"), &torn_end);
  if (torn_end) ++f.misplaced;
  std::map<std::string, std::string> alias_of;
  for (const auto& line : users) {
    std::size_t c1 = line.find(','), c2 = c1 == std::string::npos ? c1 : line.find(',', c1 + 1);
    if (c2 == std::string::npos || line.find(',', c2 + 1) != std::string::npos) {
      ++f.misplaced;  // not an alias line: a message's, or two glued together
      continue;
    }
    ++f.alias_lines;
    // The line "a,b,c" stores a under "b,c"; a later line for the same caller replaces the
    // earlier.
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

}  // namespace multihost
