#include "platform/checksum.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace platform {
namespace {

TEST(ChecksumTest, IsCrc32cByProcessorAndTableAlike) {
  EXPECT_EQ(0xE3069283u, Crc32c("123456789"));  // the check value of CRC-32C
  EXPECT_EQ(0xE3069283u, Crc32cByTable("123456789"));
  EXPECT_EQ(0u, Crc32c(""));
  std::mt19937 rng(7);
  std::string bytes(4099, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  // Every length around the eight-byte steps, from an odd start, and
  // carried on over two pieces.
  for (std::size_t from : {0u, 1u, 3u}) {
    for (std::size_t n = 0; n < 40; ++n) {
      SCOPED_TRACE(testing::Message() << from << "+" << n);
      const std::string_view piece = std::string_view(bytes).substr(from, n);
      EXPECT_EQ(Crc32cByTable(piece), Crc32c(piece));
      EXPECT_EQ(Crc32c(piece), Crc32c(piece.substr(n / 2), Crc32c(piece.substr(0, n / 2))));
    }
  }
  EXPECT_EQ(Crc32cByTable(bytes), Crc32c(bytes));
}

}  // namespace
}  // namespace platform
