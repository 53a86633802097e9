#include "seat/watch_nodes.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>

namespace seat {
namespace {

using platform::watch::Found;
using platform::watch::NodeInfo;

// Characters as a terminal counts them: UTF-8 continuation bytes take none.
std::size_t Columns(const std::string& line) {
  std::size_t n = 0;
  for (unsigned char c : line) n += (c & 0xC0) != 0x80;
  return n;
}

// True when `shape` is somewhere in `line`, a 9 in it standing for any
// digit. (std::regex would do, but GCC 12 warns falsely inside it in the
// sanitizer build.)
bool HasShape(std::string_view line, std::string_view shape) {
  for (std::size_t at = 0; at + shape.size() <= line.size(); ++at) {
    bool fits = true;
    for (std::size_t i = 0; fits && i < shape.size(); ++i) {
      const char c = line[at + i];
      fits = shape[i] == '9' ? c >= '0' && c <= '9' : c == shape[i];
    }
    if (fits) return true;
  }
  return false;
}

Door DoorOf(int node, std::int64_t pid, std::string name, std::string alias, std::int64_t since) {
  Door door;
  door.Where.Id = {node, pid};
  NodeInfo info;
  info.Name = std::move(name);
  info.Alias = std::move(alias);
  info.MinutesLeft = 1440;
  info.Since = since;
  info.Watchers = 12;
  door.Info = info;
  return door;
}

TEST(NodesTableTest, EveryRowFitsAnEightyColumnTerminalAndLongNamesAreCut) {
  const std::int64_t now = 1'800'000'000;
  std::vector<Door> doors{
      DoorOf(1, 4194304, "JANE CALLER", "Moonbeam", now - 60),
      // Longer than either column, with a code page 437 letter in it.
      DoorOf(255, 12, "MAXIMILIANE \x81" "BERWALD-SCHNEIDER", "TheLongestAliasOfAll", now - 3 * 86400),
      Door{Found{nullptr, "", {2, 77}, 0}, std::nullopt},  // a door that did not say who is on
  };
  std::istringstream table(NodesTable(doors, now));
  std::vector<std::string> lines;
  for (std::string line; std::getline(table, line);) lines.push_back(line);
  ASSERT_EQ(4u, lines.size());
  for (const auto& line : lines) EXPECT_LE(Columns(line), 79u) << line;
  EXPECT_TRUE(lines[0].starts_with("NODE  PID      CALLER")) << lines[0];
  EXPECT_NE(std::string::npos, lines[0].find("WATCH")) << lines[0];
  EXPECT_NE(std::string::npos, lines[1].find("JANE CALLER")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(" 12")) << lines[1];
  // Cut to 20 and 15 characters, the letter as one of them.
  EXPECT_NE(std::string::npos, lines[2].find("MAXIMILIANE \xC3\xBC" "BERWALD  TheLongestAlias  "))
      << lines[2];
  // An older call shows its date, without the year.
  EXPECT_TRUE(HasShape(lines[2], "  99-99 99:99  ")) << lines[2];
  EXPECT_TRUE(HasShape(lines[1], "  99:99        ")) << lines[1];
  EXPECT_EQ(Columns(lines[1]), Columns(lines[2])) << "the columns line up";
  EXPECT_TRUE(lines[3].starts_with("   2  77       ?")) << lines[3];
}

TEST(NodesTableTest, NamesAreShownSafeInTheirColumnsAndSeveralUsersGetTheirs) {
  const std::int64_t now = 1'800'000'000;
  std::vector<Door> doors{
      DoorOf(1, 100, "\x1b]0;OWNED\x07JANE\rX", "\x1b[2J\x9b" "A", now),
      DoorOf(2, 200, "TOM", "", now),
  };
  doors[0].Where.Owner = 0;
  doors[1].Where.Owner = 65534;
  std::istringstream table(NodesTable(doors, now));
  std::vector<std::string> lines;
  for (std::string line; std::getline(table, line);) lines.push_back(line);
  ASSERT_EQ(3u, lines.size());
  for (const auto& line : lines) {
    EXPECT_LE(Columns(line), 79u) << line;
    for (unsigned char c : line) ASSERT_FALSE(c < 0x20 || c == 0x7F) << line;
  }
  EXPECT_TRUE(lines[0].starts_with("NODE  PID      USER      CALLER")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("   1  100      root      ^[]0;OWNED^GJAN  ^[[2J\xC2\xA2" "A     "))
      << "cut to 15 and 11 columns, 9Bh the cent sign it is in code page 437: " << lines[1];
  EXPECT_TRUE(lines[2].starts_with("   2  200      nobody    TOM  ")) << lines[2];
  EXPECT_EQ(Columns(lines[1]), Columns(lines[2])) << "the columns line up";
}

}  // namespace
}  // namespace seat
