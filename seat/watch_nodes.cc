#include "seat/watch_nodes.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iostream>

#include "platform/linux/linux_clock.h"
#include "platform/linux/watch_connection.h"
#include "platform/linux/watch_rendezvous.h"
#include "platform/safe_text.h"

namespace seat {
namespace {

using platform::SafeText;
using platform::TextCode;
using platform::watch::DoorDirectory;
using platform::watch::UserName;
using platform::watch::WhoMayWatch;

// HH:MM for a call of today's sitting, else with the date before it.
std::string Since(std::int64_t when, std::int64_t now) {
  return platform::LocalTimeText(when, now - when < 20 * 3600 ? "%H:%M" : "%m-%d %H:%M");
}

// A name of the door's (code page 437) in a column `width` characters
// wide: shown safe, cut where it no longer fits, then padded.
std::string Column(std::string_view text, std::size_t width) {
  std::string out;
  std::size_t used = 0;
  for (char c : text) {
    std::string shown = SafeText(std::string_view(&c, 1), TextCode::kCp437);
    std::size_t wide = static_cast<unsigned char>(c) < 0x80 ? shown.size() : 1;
    if (used + wide > width) break;
    out += shown;
    used += wide;
  }
  return out + std::string(width - used, ' ');
}

// A user's name for the owner column: shown safe and cut to `width`.
std::string UserColumn(uid_t uid, std::size_t width) {
  std::string name = SafeText(UserName(uid));
  std::string out;
  std::size_t used = 0;
  for (unsigned char c : name) {
    bool starts = (c & 0xC0) != 0x80;
    if (starts && used == width) break;
    out += static_cast<char>(c);
    used += starts;
  }
  return out + std::string(width - used, ' ');
}

bool SeveralOwners(const std::vector<Door>& doors) {
  return std::ranges::any_of(doors, [&](const Door& d) { return d.Where.Owner != doors[0].Where.Owner; });
}

// Names for a sentence: "bbs", "bbs and tom", "bbs, tom, ann and 3 others".
std::string NamesOf(const std::vector<uid_t>& users) {
  constexpr std::size_t kNamed = 3;
  std::string text;
  std::size_t shown = std::min(users.size(), kNamed);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) text += i + 1 == shown && users.size() <= kNamed ? " and " : ", ";
    text += UserName(users[i]);
  }
  if (users.size() > kNamed) text += " and " + std::to_string(users.size() - kNamed) + " others";
  return text;
}

}  // namespace

void Say(const std::string& line) {
  // Whatever part of it came from outside (a door's refusal, a caller's
  // name, a user's), it reaches the terminal as one line of text.
  std::fprintf(stderr, "vorbos: %s\n", SafeText(line).c_str());
}

std::optional<int> Number(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string NodesTable(const std::vector<Door>& doors, std::int64_t now) {
  // Under 80 columns, so that a row fits an 80-column terminal without
  // wrapping; with doors of several users, their names take room from the
  // caller's and the alias.
  bool owners = SeveralOwners(doors);
  const std::size_t name_width = owners ? 15 : 20, alias_width = owners ? 11 : 15;
  auto row = [&](const std::string& node, const std::string& pid, const std::string& user,
                 const std::string& name, const std::string& alias, const std::string& left,
                 const std::string& since, const std::string& watching) {
    char line[512];
    std::snprintf(line, sizeof line, "%4s  %-7s  %s%s  %s  %4s  %-11s  %s\n", node.c_str(),
                  pid.c_str(), owners ? (user + "  ").c_str() : "", name.c_str(), alias.c_str(),
                  left.c_str(), since.c_str(), watching.c_str());
    return std::string(line);
  };
  std::string table = row("NODE", "PID", "USER    ", Column("CALLER", name_width),
                          Column("ALIAS", alias_width), "LEFT", "SINCE", "WATCH");
  for (const auto& door : doors) {
    const auto& info = door.Info;
    table += row(std::to_string(door.Where.Id.Node), std::to_string(door.Where.Id.Pid),
                 owners ? UserColumn(door.Where.Owner, 8) : "",
                 Column(info ? info->Name : "?", name_width), Column(info ? info->Alias : "", alias_width),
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

void SayOthers(const std::vector<uid_t>& others) {
  if (others.empty()) return;
  Say("doors of " + NamesOf(others) + " run here too; vorbos --nodes --user NAME lists them");
}

bool SayNoDoor(std::optional<int> node, const Answers& answers, const Watchable& watchable) {
  if (!answers.Refusal.empty()) {
    Say(answers.Refusal);
    return true;
  }
  std::string where = (node ? "on node " + std::to_string(*node) + " " : "") + "in " + DoorDirectory();
  std::vector<uid_t> sysops;
  for (uid_t uid : watchable.Sysops) {
    if (uid != 0 && uid != watchable.Me) sysops.push_back(uid);
  }
  bool mine = watchable.Me == 0 ||
              std::ranges::find(watchable.Sysops, watchable.Me) != watchable.Sysops.end();
  if (mine) {
    Say("no door runs " + where);
    SayOthers(answers.Others);
    return false;
  }
  // Whose doors these are, and who may watch them; not who else on the
  // host runs doors anywhere.
  if (sysops.empty()) {
    Say("no door of yours runs " + where + "; only root may watch the doors of others");
  } else {
    Say("no door of yours runs " + where + "; its doors run as " + NamesOf(sysops) + ", and only " +
        (sysops.size() == 1 ? WhoMayWatch(sysops[0]) : "each of them and root") + " may watch them");
  }
  return true;
}

int ListNodes(const std::string& runtime_dir, const std::vector<uid_t>& named) {
  Watchable watchable = WatchableHere(named);
  Answers answers = RunningDoors(runtime_dir, watchable.Owners);
  if (answers.Doors.empty()) return SayNoDoor(std::nullopt, answers, watchable) ? 1 : 0;
  PrintDoors(answers.Doors);
  SayOthers(answers.Others);
  // A door that turned this watcher away is missing from the list.
  if (answers.Refusal.empty()) return 0;
  std::fflush(stdout);
  Say(answers.Refusal);
  return 1;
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
