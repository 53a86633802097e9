/*
 * Checks the visit with draws that are scripted, to pin down one outcome, or seeded, to measure
 * the odds over many draws. The visit is looked at both as rows and colours on the in-memory
 * screen and as bytes sent down the line. A scripted entry is the raw draw, counted from 0, so
 * entry 0 gives quip 1.
 */
#include "door/bartender.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>

#include "kit/core/door_info.h"
#include "kit/core/door_output.h"
#include "kit/core/door_test_fixture.h"
#include "kit/core/serial.h"
#include "platform/memory/memory_env.h"

namespace door {
namespace {

constexpr std::string_view kLightRed = "\x1b[1;31m";  // after grey

class BartenderTest : public kit::testing::DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    kit::Door.Caller.LocalMode = true;
  }
  // An all-blank row comes back empty: find_last_not_of gives npos, and adding 1 wraps it to 0.
  std::string Row(int row) {
    std::string text = platform::Screen().RowText(row);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
};

TEST_F(BartenderTest, AVisitTakesSevenRowsAndEndsInGrey) {
  env_.draws.Script({0});
  // From row 3 the seven line ends lead to row 10: one blank row, three of text, three blank.
  kit::DoorGotoXY(1, 3);
  BartenderVisit();
  EXPECT_EQ("", Row(3));
  EXPECT_EQ("Vorbo wanders over to where you're sitting and rasps ...", Row(4));
  EXPECT_EQ(" \"HEY!  WHEN YA GONNA PAY UP YER TAB?\"", Row(5));
  EXPECT_EQ("...he limps back to the bar.....", Row(6));
  EXPECT_EQ(10, platform::Screen().WhereY());
  EXPECT_EQ(0x07, platform::Screen().At(1, 4).Attr);
  EXPECT_EQ(0x0C, platform::Screen().At(2, 5).Attr);
  EXPECT_EQ(0x07, platform::Screen().At(1, 6).Attr);
  EXPECT_EQ(7, kit::Door.Run.CurrentFore);
}

// The visit is plain text in colour: a caller on a UTF-8 line gets the very
// bytes a code-page-437 caller gets.
TEST_F(BartenderTest, AUtf8CallerGetsTheVisitByteForByte) {
  std::string sent[2];
  for (bool utf8 : {false, true}) {
    platform::MemoryEnv env;
    platform::ScopedEnv use(env);
    kit::Door = kit::DoorInfo{};
    kit::SerialOpen(1);
    kit::AssignDoorText();
    env.Line().SetUtf8(utf8);
    env.draws.Script({8});  // quip 9
    BartenderVisit();
    // Output still buffered must reach the line before the sent bytes are taken.
    kit::SerialFlush();
    sent[utf8] = env.Line().TakeSent();
  }
  EXPECT_EQ(sent[0], sent[1]);
  EXPECT_NE(std::string::npos, sent[1].find(std::string(kLightRed) + " \"YA LEFT YUR HEADLIGHTS ON.\"")) << sent[1];
}

TEST_F(BartenderTest, TheDrawsAskForExactlyTwentyAndFourteen) {
  // A scripted draw must lie below the n asked for, so 19 passing and 20
  // failing shows the range is exactly 1 to 20.
  env_.draws.Script({6, 5, 19});
  // The draws 6, 5 and 19 become 7, 6 and 20, and only the 7 is a visit.
  EXPECT_TRUE(BartenderComesOver());
  EXPECT_FALSE(BartenderComesOver());
  EXPECT_FALSE(BartenderComesOver());
  env_.draws.Script({20});
  EXPECT_THROW(BartenderComesOver(), std::out_of_range);

  env_.draws.Script({13});
  kit::DoorGotoXY(1, 1);
  BartenderVisit();
  EXPECT_EQ(" \"I OUGHTA SELL DIS PLACE AND GET A REAL JOB!\"", Row(3));
  env_.draws.Script({14});
  EXPECT_THROW(PickQuip(), std::out_of_range);
}

TEST_F(BartenderTest, EveryQuipComesUpAlikeAndVisitsAreOneInTwenty) {
  env_.draws.Seed(4711);
  // Slot 0 is there to catch a quip numbered 0; at() throws on one above 14.
  std::array<int, 15> quips{};
  constexpr int kPicks = 14000;
  for (int i = 0; i < kPicks; ++i) ++quips.at(static_cast<std::size_t>(PickQuip()));
  EXPECT_EQ(0, quips[0]);
  for (int n = 1; n <= 14; ++n) {
    SCOPED_TRACE(n);
    // About 1000 picks are expected with a standard deviation near 30, so 150 is a wide margin.
    EXPECT_NEAR(kPicks / 14, quips[static_cast<std::size_t>(n)], 150);
  }
  int visits = 0;
  constexpr int kDraws = 20000;
  for (int i = 0; i < kDraws; ++i) visits += BartenderComesOver();
  EXPECT_NEAR(kDraws / 20, visits, 150);
}

}  // namespace
}  // namespace door
