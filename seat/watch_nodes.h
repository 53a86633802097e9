// What a watcher shows of the running nodes: the table of vorbos --nodes,
// the word that picks one of several, and why none could be watched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "seat/watch_link.h"

namespace seat {

// The table of vorbos --nodes at time `now`: a header and one row per
// door, each under 80 columns, long names cut, every name shown safe; with
// doors of more than one user, a column says whose each is.
std::string NodesTable(const std::vector<Door>& doors, std::int64_t now);
// That table, and a note on a node claimed twice, on stdout.
void PrintDoors(const std::vector<Door>& doors);
// Picks the door to watch: the one there is, or the sysop's word.
std::optional<Door> Pick(std::vector<Door> doors, std::optional<int> node);
// Why there is nothing to watch, on stderr; true when the watcher was
// turned away (by a door, or as none of the doors' users).
bool SayNoDoor(std::optional<int> node, const Answers& answers, const Watchable& watchable);
// As root: which other users' doors of this directory were left out.
void SayOthers(const std::vector<uid_t>& others);
// vorbos --nodes, for the doors meeting in `runtime_dir` that the watcher
// may see, and as root those of the users `named` too.
int ListNodes(const std::string& runtime_dir, const std::vector<uid_t>& named);

// "vorbos: <line>" on stderr.
void Say(const std::string& line);
// A whole decimal number, or nullopt.
std::optional<int> Number(std::string_view text);

}  // namespace seat
