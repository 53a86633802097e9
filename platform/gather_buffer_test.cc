#include "platform/gather_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace platform {
namespace {

std::string Held(const GatherBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Size());
}

// A driver filling the room as the kit does: a copy and At moved on.
void Fill(GatherBuffer& buffer, std::string_view text) {
  BurstRoom* room = buffer.Room();
  ASSERT_GE(static_cast<std::size_t>(room->End - room->At), text.size());
  std::memcpy(room->At, text.data(), text.size());
  room->At += text.size();
}

TEST(GatherBufferTest, ShortWritesKeepTheOrderThroughMovesAndGrowth) {
  GatherBuffer buffer(8);
  buffer.Append("abcdef", 6);
  buffer.Taken(4);  // a short write: "ef" is left where it was
  EXPECT_EQ("ef", Held(buffer));
  Fill(buffer, "gh");
  EXPECT_EQ("efgh", Held(buffer));
  buffer.Append("ijkl", 4);  // no room at the end: what is left moves to the front
  EXPECT_EQ("efghijkl", Held(buffer));
  buffer.Append("mnopqrstu", 9);  // more than the buffer: it grows
  EXPECT_EQ("efghijklmnopqrstu", Held(buffer));
  buffer.Taken(100);
  EXPECT_TRUE(buffer.Empty());
  buffer.Append("v", 1);
  EXPECT_EQ("v", Held(buffer));
}

TEST(GatherBufferTest, TheRoomIsABurstsWorthAndNoneWhenWithdrawn) {
  GatherBuffer buffer(8);
  BurstRoom* room = buffer.Room();
  EXPECT_EQ(8, room->End - room->At);
  Fill(buffer, "abc");
  EXPECT_EQ(5, room->End - room->At);
  buffer.OfferRoom(false);  // the line has gone
  EXPECT_EQ(room->At, room->End);
  buffer.Append("d", 1);
  EXPECT_EQ(room->At, room->End) << "what the line itself adds opens no room";
  buffer.OfferRoom(true);
  EXPECT_EQ(4, room->End - room->At);
  // Grown past a burst, the buffer offers none until it has emptied.
  buffer.Append("efghijkl", 8);
  EXPECT_EQ(room->At, room->End);
  EXPECT_EQ("abcdefghijkl", Held(buffer));
  buffer.Taken(12);
  EXPECT_EQ(8, room->End - room->At);
}

}  // namespace
}  // namespace platform
