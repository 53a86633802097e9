// A caller who hangs up, wherever the door waits for him: at the menu, in
// the sysop's chat, in the middle of a listing. The built door ends the
// call as a lost carrier, the sysop sees why (where the door was waiting
// for a key), and the log says so.

#include "door/door_e2e_fixture.h"

namespace {

using namespace vorbos_e2e;

inline constexpr std::string_view kF2 = "\x1bOQ";

enum class Where { kMenu, kChat, kListing };

struct HangUpCase {
  const char* Name;
  Where Place;
  bool Reset;  // a TCP reset rather than a close
};

class HangUpTest : public DoorE2eTest, public ::testing::WithParamInterface<HangUpCase> {
 protected:
  void SetUp() override {
    DoorE2eTest::SetUp();
    std::filesystem::create_directory(dir_ + "/node1");
    WriteDoorSys(dir_ + "/node1/door.sys", "COM1:");
    if (GetParam().Place == Where::kListing) {
      // More than the small socket buffers hold, so the listing is still
      // going when the caller hangs up.
      WriteLongEvening(dir_ + "/vorbos.dat");
    }
    ASSERT_TRUE(door_.StartRemote(dir_, caller_.DoorSide(), dir_ + "/node1"));
    caller_.LetGoOfDoorSide();
    ASSERT_TRUE(caller_.ToTheMenu());
  }

  TcpCaller caller_{4096};
  DoorRun door_;
};

TEST_P(HangUpTest, EndsTheCallAsALostCarrier) {
  const HangUpCase& c = GetParam();
  switch (c.Place) {
    case Where::kMenu:
      ASSERT_TRUE(door_.ReadUntilShown("Enter your selection:"));
      break;
    case Where::kChat:
      ASSERT_TRUE(door_.ReadUntilShown("Enter your selection:"));
      door_.Type(kF2);
      ASSERT_TRUE(caller_.ReadUntil("[ESC] to exit."));
      ASSERT_TRUE(door_.ReadUntilShown("[ESC] to exit."));
      break;
    case Where::kListing:
      caller_.Type("r");
      ASSERT_TRUE(caller_.ReadUntil("on-Stop: "));
      caller_.Type("n");
      ASSERT_TRUE(caller_.ReadUntil("message 2000 of a long evening"));
      break;
  }
  if (c.Reset) {
    caller_.Reset();
  } else {
    caller_.HangUp();
  }
  door_.ExpectExit(0);
  EXPECT_EQ("node 1 call end: ADA LOVELACE (alias ADA): carrier lost, 0 min used", LogLines(dir_).back());
  // Waiting for a key, the door tells the sysop; a send that finds the line
  // gone ends the door without a word.
  if (c.Place != Where::kListing) {
    EXPECT_NE(std::string::npos, door_.Output().find("Carrier Dropped, returning to BBS."));
  }
  EXPECT_EQ(std::string::npos, caller_.Received().find("End of messages."));
  ExpectTerminalGivenBack(door_);
}

INSTANTIATE_TEST_SUITE_P(Everywhere, HangUpTest,
                         ::testing::Values(HangUpCase{"AtTheMenuClosed", Where::kMenu, false},
                                           HangUpCase{"AtTheMenuReset", Where::kMenu, true},
                                           HangUpCase{"InTheChatClosed", Where::kChat, false},
                                           HangUpCase{"InTheChatReset", Where::kChat, true},
                                           HangUpCase{"MidListingClosed", Where::kListing, false},
                                           HangUpCase{"MidListingReset", Where::kListing, true}),
                         [](const ::testing::TestParamInfo<HangUpCase>& info) { return info.param.Name; });

}  // namespace
