/*
 * Runs byte sequences through the Enter filter, each table row under both settings with one filter
 * kept across its reads, and checks that a reset drops a pending CR.
 */
#include "platform/line_ends.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

// Reads as the line gets them; the bytes passed on.
std::string Ends(bool lone_lf_is_enter, const std::vector<std::string>& reads) {
  LineEnds ends(lone_lf_is_enter);
  std::string out;
  // A copy, since Filter rewrites the bytes in place and each row's reads are used twice.
  for (std::string read : reads) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(read.data());
    out.append(read.data(), ends.Filter(bytes, read.size()));
  }
  return out;
}

TEST(LineEndsTest, EveryClientsEnterIsOneCr) {
  struct EndsCase {
    const char* Name;
    std::vector<std::string> Reads;
    std::string Raw, Telnet;  // on a line that is no telnet one, and on one that is
  };
  // In CR CR LF LF the second CR swallows the first LF; the last LF stands alone, so only the raw
  // line makes it a CR.
  const EndsCase cases[] = {
      {"CR", {"ab\rc"}, "ab\rc", "ab\rc"},
      {"CR LF", {"ab\r\ncd\r\n"}, "ab\rcd\r", "ab\rcd\r"},
      {"CR NUL", {std::string("ab\r\0c", 5)}, "ab\rc", "ab\rc"},
      {"LF alone, as nc sends it", {"ab\ncd\n"}, "ab\rcd\r", "ab\ncd\n"},
      {"CR and LF in two reads", {"ab\r", "\ncd"}, "ab\rcd", "ab\rcd"},
      {"two Enters", {"\r\r\n\n"}, "\r\r\r", "\r\r\n"},
      {"a NUL of its own stays", {std::string("a\0b", 3)}, std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Raw, Ends(true, c.Reads));
    EXPECT_EQ(c.Telnet, Ends(false, c.Reads));
  }
}

TEST(LineEndsTest, AResetForgetsTheCr) {
  LineEnds ends(false);
  EXPECT_EQ('\r', ends.Take('\r'));
  // Without this the LF would count as the CR's second half and be dropped.
  ends.Reset();
  EXPECT_EQ('\n', ends.Take('\n'));
}

}  // namespace
}  // namespace platform
