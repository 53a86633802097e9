#include "seat/watch_nodes.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iostream>

#include "platform/linux/linux_clock.h"
#include "platform/linux/watch_connection.h"
#include "platform/linux/watch_rendezvous.h"
#include "platform/utf8_codec.h"

namespace seat {
namespace {

using platform::Cp437ToUtf8;
using platform::watch::DoorDirectory;
using platform::watch::UserName;
using platform::watch::WhoMayWatch;

// HH:MM for a call of today's sitting, else with the date before it.
std::string Since(std::int64_t when, std::int64_t now) {
  return platform::LocalTimeText(when, now - when < 20 * 3600 ? "%H:%M" : "%m-%d %H:%M");
}

// A name in a column `width` characters wide: cut, then padded, counted in
// the door's characters (one each) before they become UTF-8.
std::string Column(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return Cp437ToUtf8(text);
}

}  // namespace

void Say(const std::string& line) { std::fprintf(stderr, "vorbos: %s\n", line.c_str()); }

std::optional<int> Number(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string NodesTable(const std::vector<Door>& doors, std::int64_t now) {
  // 78 columns, so that a row fits an 80-column terminal without wrapping.
  constexpr const char* kRow = "%4s  %-7s  %s  %s  %4s  %-11s  %s\n";
  auto row = [&](const std::string& node, const std::string& pid, const std::string& name,
                 const std::string& alias, const std::string& left, const std::string& since,
                 const std::string& watching) {
    char line[512];
    std::snprintf(line, sizeof line, kRow, node.c_str(), pid.c_str(), name.c_str(),
                  alias.c_str(), left.c_str(), since.c_str(), watching.c_str());
    return std::string(line);
  };
  std::string table = row("NODE", "PID", Column("CALLER", 20), Column("ALIAS", 15), "LEFT",
                          "SINCE", "WATCH");
  for (const auto& door : doors) {
    const auto& info = door.Info;
    table += row(std::to_string(door.Where.Id.Node), std::to_string(door.Where.Id.Pid),
                 Column(info ? info->Name : "?", 20), Column(info ? info->Alias : "", 15),
                 info ? std::to_string(info->MinutesLeft) : "?",
                 info ? Since(info->Since, now) : "?",
                 info ? std::to_string(info->Watchers) : "?");
  }
  return table;
}

void PrintDoors(const std::vector<Door>& doors) {
  std::fputs(NodesTable(doors, platform::UnixTime()).c_str(), stdout);
  for (std::size_t i = 1; i < doors.size(); ++i) {
    if (doors[i].Where.Id.Node == doors[i - 1].Where.Id.Node &&
        (i < 2 || doors[i - 2].Where.Id.Node != doors[i].Where.Id.Node)) {
      std::printf("node %d is claimed by more than one door: they differ by pid\n",
                  doors[i].Where.Id.Node);
    }
  }
}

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
    Say("the doors of " + UserName(uid) + " may be watched only by " +
        WhoMayWatch(uid));
  }
}

int ListNodes(const std::string& runtime_dir) {
  std::string refusal;
  std::vector<uid_t> closed;
  auto doors = RunningDoors(runtime_dir, &refusal, &closed);
  if (doors.empty()) {
    SayNoDoor(std::nullopt, refusal, closed);
    return 0;
  }
  PrintDoors(doors);
  return 0;
}

std::optional<Door> Pick(std::vector<Door> doors, std::optional<int> node) {
  if (node) {
    std::erase_if(doors, [&](const Door& d) { return d.Where.Id.Node != *node; });
  }
  if (doors.size() == 1) return doors[0];
  if (doors.empty()) return std::nullopt;
  PrintDoors(doors);
  for (;;) {
    std::printf(node ? "Watch which door (its pid)? " : "Watch which node (or pid)? ");
    std::fflush(stdout);
    std::string word;
    if (!std::getline(std::cin, word)) return std::nullopt;
    word.erase(0, word.find_first_not_of(" \t"));
    word.erase(word.find_last_not_of(" \t\r") + 1);
    auto n = Number(word);
    if (!n) continue;
    std::vector<Door> match;
    for (const auto& d : doors) {
      if (d.Where.Id.Pid == *n || (!node && d.Where.Id.Node == *n)) match.push_back(d);
    }
    if (match.size() == 1) return match[0];
    if (match.size() > 1) std::printf("node %d has more than one door: give its pid\n", *n);
  }
}

}  // namespace seat
