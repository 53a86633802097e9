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
// door, each under 80 columns, long names cut.
std::string NodesTable(const std::vector<Door>& doors, std::int64_t now);
// That table, and a note on a node claimed twice, on stdout.
void PrintDoors(const std::vector<Door>& doors);
// Picks the door to watch: the one there is, or the sysop's word.
std::optional<Door> Pick(std::vector<Door> doors, std::optional<int> node);
// Why there is nothing to watch, on stderr.
void SayNoDoor(std::optional<int> node, const std::string& refusal,
               const std::vector<uid_t>& closed);
// vorbos --nodes, for the doors meeting in `runtime_dir`.
int ListNodes(const std::string& runtime_dir);

// "vorbos: <line>" on stderr.
void Say(const std::string& line);
// A whole decimal number, or nullopt.
std::optional<int> Number(std::string_view text);

}  // namespace seat
