/*
 * Checks the split into hours, minutes and seconds, once with midnight between start and now, once
 * within a day.
 */
#include "kit/core/time_left.h"

#include <gtest/gtest.h>

namespace kit {
namespace {

TEST(ElapsedTimeTest, AcrossMidnight) {
  auto e = ElapsedTime(0, 10, 0, 23, 50, 0);
  EXPECT_EQ(0, e.Hours);
  EXPECT_EQ(20, e.Minutes);
  EXPECT_EQ(0, e.Seconds);
  e = ElapsedTime(14, 5, 7, 12, 0, 0);
  EXPECT_EQ(2, e.Hours);
  EXPECT_EQ(5, e.Minutes);
  EXPECT_EQ(7, e.Seconds);
}

}  // namespace
}  // namespace kit
