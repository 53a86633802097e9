// The real drop files that BBS packages and door kits wrote, read in place.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kit/config/config_test_util.h"
#include "platform/memory/memory_env.h"

namespace kit {
namespace {

using testing::Settings;

using testing::kReturned;
using testing::RunLoader;

const std::filesystem::path kSamples = std::filesystem::path(VORBOS_SHARED_DIR) / "samples" / "dropfiles";

struct SampleCase {
  const char* Path;  // under the samples directory
  std::uint8_t Kind;
  const char* First;
  const char* Last;
  int Minutes, Port;
  std::int32_t Rate;
  bool Local;
  int Graphics;
  int Node;
};

// Minutes are after the loader's cap at 999. The node is DOOR.SYS line 4
// and CHAIN.TXT line 32 ("0" gives 1; WWIV 4 wrote 30 lines); DORINFO has
// it only in its name.
constexpr SampleCase kSamplesRead[] = {
    // CR LF; "COM2:" and "2400 BAUD,N,8,1"; the name is the alias line 7 only.
    {"DORINFO/igor-loncarevic-sonic_bbs/dorinfo1.def", kDropRbbs, "ANUBIS", "", 19, 2, 2400, false, 2, 1},
    // LF only; line 5 "19200" has no "BAUD" and begins with the rate.
    {"DORINFO/greenm01-esterian_conquest-root/DORINFO1.DEF", kDropRbbs, "HANNIBAL", "PLAYER", 999, 1, 19200, false, 2, 1},
    // LF only; "COM0" and "0 BAUD,N,8,1".
    {"DORINFO/RealDeuce-OpenDoors/DORINFO1.DEF", kDropRbbs, "TEST", "USER", 60, 0, 0, true, 2, 1},
    // CR LF, 8 lines: port "1" reads as 0, so the call is local whatever the
    // rate "1"; lines 10 to 12 are missing.
    {"DORINFO/greenm01-esterian_conquest-v1.5/DORINFO1.DEF", kDropRbbs, "0", "0", 0, 0, 1, true, 1, 1},
    // CR LF; seconds left "3600" as a whole number.
    {"CHAIN.TXT/greenm01-esterian_conquest/CHAIN.TXT", kDropWwiv, "SYSOP", "", 60, 1, 115200, false, 3, 1},
    // LF only, WWIV 4: seconds left "   2259.58".
    {"CHAIN.TXT/Reynolds-Beta-Dominion/CHAIN.TXT", kDropWwiv, "ANTONIN", "ARTAUD", 37, 1, 2400, false, 3, 1},
    // CR LF, local COM0:, 1440 minutes.
    {"DOOR.SYS/ademko-EDandD/DOOR.SYS", kDropDoorSys, "JOHN", "STEPHENSON", 999, 0, 0, true, 3, 1},
    // CR LF, local, 32756 minutes.
    {"DOOR.SYS/castellotti-cycon-odyssey/DOOR.SYS", kDropDoorSys, "CORPORAL", "CLEGG", 999, 0, 0, true, 3, 2},
    // LF only, Mystic.
    {"DOOR.SYS/dextercf-demoscene/DOOR.SYS", kDropDoorSys, "DEXTER", "CELLFISH", 999, 1, 38400, false, 3, 1},
    // LF only, no final line end; hand-made with one line too many before the
    // name, so line 10 is "Y" and graphics line 20 is "2".
    {"DOOR.SYS/greenm01-esterian_conquest/DOOR.SYS", kDropDoorSys, "Y", "", 1, 1, 1, false, 1, 1},
    // LF only, "COM4" without a colon.
    {"DOOR.SYS/slatteryjim-roo/DOOR.SYS", kDropDoorSys, "FRANK", "BOYD", 998, 4, 19200, false, 3, 1},
    // Mixed: the first line ends in LF, later ones partly in CR LF.
    {"DOOR.SYS/stevet11-space-ace/DOOR.SYS", kDropDoorSys, "BEAN", "ZILLA", 452, 0, 1, true, 3, 1},
};

TEST(SampleDropFileTest, EachRealFileYieldsItsCaller) {
  if (!std::filesystem::is_directory(kSamples)) {
    GTEST_SKIP() << "no real drop files: " << kSamples << " is absent";
  }
  for (const auto& c : kSamplesRead) {
    SCOPED_TRACE(c.Path);
    auto bytes = testing::ReadHostFile((kSamples / c.Path).string());
    ASSERT_TRUE(bytes.has_value()) << "cannot read " << c.Path;
    platform::MemoryEnv env;
    platform::ScopedEnv use(env);
    Settings = DoorSettings{};
    Settings.Config.DropFileKind = c.Kind;
    // Under the file's own name: the reader finds it whatever its case.
    env.disk.Put(std::filesystem::path(c.Path).filename().string(), *bytes);
    ASSERT_EQ(kReturned, RunLoader());
    EXPECT_EQ(std::string(c.First), Settings.Caller.FirstName.str());
    EXPECT_EQ(std::string(c.Last), Settings.Caller.LastName.str());
    EXPECT_EQ(c.Minutes, Settings.Caller.MinutesAllowed);
    EXPECT_EQ(c.Port, Settings.Caller.ComPort);
    EXPECT_EQ(c.Rate, Settings.Caller.BaudRate);
    EXPECT_EQ(c.Local, Settings.Caller.LocalMode);
    EXPECT_EQ(c.Graphics, Settings.Caller.GraphicsMode);
    EXPECT_EQ(c.Node, Settings.Caller.NodeNumber);
  }
}

}  // namespace
}  // namespace kit
