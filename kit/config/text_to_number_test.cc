#include "kit/config/text_to_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace kit {
namespace {

struct NumberCase {
  std::string_view Text;
  std::int32_t Want;
};

TEST(TextToNumberTest, FollowsTheConversionRules) {
  constexpr NumberCase kCases[] = {
      {"42", 42},
      {"   42", 42},         // leading blanks
      {"+7", 7},
      {"-7", -7},
      {"  -7", -7},
      {"007", 7},
      {"$1F", 31},           // hexadecimal, upper and lower case
      {"$1f", 31},
      {"$3F8", 0x3F8},
      {"-$10", -16},
      {"$FFFFFFFF", -1},     // 32 bits of hexadecimal
      {"$80000000", INT32_MIN},
      {"$100000000", 0},     // over 32 bits
      {"2147483647", INT32_MAX},
      {"2147483648", 0},     // past the signed range
      {"-2147483648", INT32_MIN},
      {"-2147483649", 0},
      {"99999999999999999999", 0},
      {"", 0},
      {"   ", 0},
      {"-", 0},
      {"$", 0},
      {"12 ", 0},            // a trailing blank
      {"1.5", 0},            // a decimal point
      {"3F8", 0},            // hex digits need the "$"
      {"0x3F8", 0},
      {"$3F8h", 0},
      {"2400 N81", 0},
      {"sixty", 0},
      {"\t5", 0},            // only blanks are skipped
      {"+-5", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(c.Want, TextToNumber(c.Text));
  }
}

TEST(TextToNumberTest, NarrowerFieldsKeepTheLowBits) {
  EXPECT_EQ(14, static_cast<std::uint8_t>(TextToNumber("270")));
  EXPECT_EQ(1, static_cast<std::uint8_t>(TextToNumber("257")));
  EXPECT_EQ(255, static_cast<std::uint8_t>(TextToNumber("-1")));
  EXPECT_EQ(4464, static_cast<std::uint16_t>(TextToNumber("70000")));
  EXPECT_EQ(-25536, static_cast<std::int16_t>(TextToNumber("40000")));
  EXPECT_EQ(0xFFFF, static_cast<std::uint16_t>(TextToNumber("$FFFFFFFF")));
}

TEST(UpperCaseTest, TurnsOnlyAToZ) {
  EXPECT_EQ("JOHN Q. PUBLIC 1{}", UpperCase("john Q. public 1{}"));
  // Code-page-437 letters stay as they are: a with umlaut (84h), e acute (82h).
  EXPECT_EQ("M\x84RTA \x82", UpperCase("m\x84rta \x82"));
  EXPECT_EQ("", UpperCase(""));
}

}  // namespace
}  // namespace kit
