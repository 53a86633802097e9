/*
 * Checks the decimal text of 16-bit numbers and the cursor shape chosen for each video adapter.
 * The cursor test feeds a made-up BIOS profile to an in-memory environment, then hides and
 * restores the cursor and reads the shape back from the screen.
 */
#include "kit/display/cursor.h"

#include <gtest/gtest.h>

#include "platform/memory/memory_env.h"

namespace kit {
namespace {

TEST(FormatNumberTest, PlainDecimal) {
  EXPECT_EQ("-5", FormatNumber(-5));
  EXPECT_EQ("0", FormatNumber(0));
  EXPECT_EQ("32767", FormatNumber(32767));
}

struct AdapterCase {
  const char* Name;
  // The EGA cases set ColorDisplay and FontHeight; the others set EquipmentVideo, because the code
  // consults those fields only on their own branch.
  platform::VideoBiosProfile Bios;
  std::uint8_t Kind;
  int Start, End;
};

TEST(CursorTest, TheRestoredCursorFollowsTheAdapter) {
  const AdapterCase cases[] = {
      {"vga colour", {.EgaBios = true, .ColorDisplay = true, .FontHeight = 16}, kEgaColor, 14, 15},
      {"ega mono", {.EgaBios = true, .ColorDisplay = false, .FontHeight = 14}, kEgaMonochrome, 12, 13},
      {"cga", {.EgaBios = false, .EquipmentVideo = 2}, kColorAdapter, 6, 7},
      {"cga 40 columns", {.EgaBios = false, .EquipmentVideo = 1}, kColorAdapter, 6, 7},
      {"mda", {.EgaBios = false, .EquipmentVideo = 3}, kMonochromeAdapter, 12, 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    platform::MemoryEnv env;
    platform::ScopedEnv use(env);
    // This must come before the first query.
    env.profile.VideoAnswers() = c.Bios;
    EXPECT_EQ(c.Kind, VideoAdapterKind());
    HideCursor();
    EXPECT_FALSE(platform::Screen().CursorVisible());
    ShowCursor();
    EXPECT_TRUE(platform::Screen().CursorVisible());
    EXPECT_EQ(c.Start, platform::Screen().CursorStart());
    EXPECT_EQ(c.End, platform::Screen().CursorEnd());
  }
}

}  // namespace
}  // namespace kit
