/*
 * Tests for loading PCBOARD.SYS in its old and new layouts, and for decoding the four-byte numbers
 * the old one holds. The helpers build a 128-byte record in memory; the fixture puts it on a
 * simulated disk, selects the drop file kind and runs the loader, and the tests then read the
 * outcome from the shared Settings. Settings outlives a load, so tests that check many cases reset
 * it first where an earlier result could hide a missing write.
 */
#include "kit/config/pcboard_files.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "kit/config/config_test_util.h"
#include "platform/memory/memory_env.h"

namespace kit {
namespace {

using testing::Settings;

using testing::kReturned;
using testing::RunLoader;

using MbfBytes = std::array<std::uint8_t, 4>;

// A number in Microsoft Binary Format single precision: 23 fraction bits low
// byte first, the sign in the top bit of byte 2, the exponent biased by 129
// in byte 3.
MbfBytes Mbf(double value) {
  // Zero has no leading 1 bit to normalise, so the steps below cannot encode it; an exponent byte
  // of 0 stands for it.
  if (value == 0) return {0, 0, 0, 0};
  int exponent = 0;
  double mantissa = std::frexp(std::fabs(value), &exponent);  // [0.5, 1)
  // Doubling the mantissa brings it into [1, 2). The leading 1 is implied by the format, so only
  // the part after it is scaled to 23 bits.
  auto fraction = static_cast<std::uint32_t>(std::lround((mantissa * 2 - 1) * 8388608.0));
  auto sign = static_cast<std::uint8_t>(value < 0 ? 0x80 : 0);
  // For 36000, frexp gives exponent 16, stored as 144 (0x90), and the fraction is 0x0CA000, so the
  // bytes are 00 A0 0C 90. The sign takes the bit that the mask 0x7F leaves free.
  return {static_cast<std::uint8_t>(fraction), static_cast<std::uint8_t>(fraction >> 8),
          static_cast<std::uint8_t>(((fraction >> 16) & 0x7F) | sign), static_cast<std::uint8_t>(exponent + 128)};
}

// Overwrites as many bytes as it is given, so the record keeps its length as long as the text ends
// within it.
void Put(std::string& record, std::size_t offset, std::string_view bytes) {
  record.replace(offset, bytes.size(), bytes);
}

// The old layout: the rate characters, the name, the graphics flag and the
// three seconds counts.
std::string OldRecord(std::string_view rate, std::string_view name, char graphics, double a, double b,
                      double c) {
  // Blanks fill whatever is not set, so a short name is padded with blanks up to its 25
  // characters.
  std::string record(128, ' ');
  Put(record, 10, rate);
  Put(record, 14, std::string(name).substr(0, 25));
  record[57] = graphics;
  // The three numbers follow each other without gaps, at offsets 72, 76 and 80.
  std::size_t offset = 72;
  for (double seconds : {a, b, c}) {
    auto bytes = Mbf(seconds);
    for (std::uint8_t byte : bytes) record[offset++] = static_cast<char>(byte);
  }
  return record;
}

// The defaults describe a remote caller, and a test names only the fields it changes. First and
// Full carry their own padding because NewRecord adds none, which lets a case choose between
// blanks and NULs.
struct NewFields {
  char Graphics = 'Y';
  std::string_view Rate = "38400";
  std::string_view Connect = "38400";
  std::string First = "JOHN           ";
  std::string Full = "JOHN SMITH               ";
  std::int16_t Minutes = 45;
  char Port = '2';
  std::uint8_t Flags = 0;
};

std::string NewRecord(const NewFields& f) {
  std::string record(128, '\0');
  record[11] = f.Graphics;
  // Padding before the cut makes the field exactly five bytes: "38k4" is stored with one blank
  // after it.
  Put(record, 13, (std::string(f.Rate) + "     ").substr(0, 5));
  Put(record, 18, (std::string(f.Connect) + "     ").substr(0, 5));
  Put(record, 25, f.First.substr(0, 15));
  Put(record, 84, f.Full.substr(0, 25));
  // Low byte first, in two's complement: -5 is stored as FB FF.
  record[109] = static_cast<char>(f.Minutes & 0xFF);
  record[110] = static_cast<char>((f.Minutes >> 8) & 0xFF);
  record[125] = f.Port;
  record[127] = static_cast<char>(f.Flags);
  return record;
}

class PcboardTest : public testing::ConfigTest {
 protected:
  // Returns what RunLoader reports: kReturned after a normal load, or the error code when the
  // program was ended. Settings is not cleared here, so values set before the call show what the
  // reader leaves alone.
  int Load(std::uint8_t kind, std::string record) {
    env_.disk.Put("PCBOARD.SYS", std::move(record));
    Settings.Config.DropFileKind = kind;
    return RunLoader();
  }
};

// The rows are worked by hand, so the decoder is not judged by the encoder alone. In the second,
// 0x84 - 0x81 gives 2 to the power 3 and the fraction 0x20 gives 1.25, hence 10; the third adds
// the sign bit 0x80 to the same bytes.
TEST(MbfWholeTest, DecodesAndCutsTowardsZero) {
  struct MbfCase {
    MbfBytes Bytes;
    double Want;
  };
  constexpr MbfCase kCases[] = {
      {{0x00, 0x00, 0x00, 0x81}, 1},
      {{0x00, 0x00, 0x20, 0x84}, 10},
      {{0x00, 0x00, 0xA0, 0x84}, -10},
      {{0x00, 0xA0, 0x0C, 0x90}, 36000},
      {{0x00, 0x00, 0x40, 0x81}, 1},   // 1.5
      {{0x00, 0x00, 0xC0, 0x81}, -1},  // -1.5
      {{0x00, 0x00, 0x00, 0x80}, 0},   // 0.5
      {{0x12, 0x34, 0x56, 0x00}, 0},   // exponent 0 is zero
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Want);
    EXPECT_EQ(c.Want, MbfWhole(c.Bytes));
  }
  // The test's encoder agrees with the known bytes.
  EXPECT_EQ((MbfBytes{0x00, 0xA0, 0x0C, 0x90}), Mbf(36000));
  // 7200.75 fits the 24 significant bits exactly, so the lost .75 is cut by MbfWhole and not by
  // the encoder.
  EXPECT_EQ(7200, MbfWhole(Mbf(7200.75)));
}

TEST_F(PcboardTest, OldLayoutRates) {
  struct RateCase {
    const char* Bytes;
    std::int32_t Rate;
    bool Local;
  };
  constexpr RateCase kCases[] = {
      {"24", 2400, false}, {"12", 1200, false}, {"19", 19200, false}, {"96", 9600, false},
      {"48", 4800, false}, {"30", 300, false},  {"14", 300, false},   {"Lo", 300, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Bytes);
    // Without the reset, a rate or local flag left by the previous row could satisfy this one.
    Settings = DoorSettings{};
    ASSERT_EQ(kReturned, Load(kDropPcb12, OldRecord(c.Bytes, "JOHN SMITH", '1', 3600, 0, 0)));
    EXPECT_EQ(c.Rate, Settings.Caller.BaudRate);
    EXPECT_EQ(c.Local, Settings.Caller.LocalMode);
  }
}

TEST_F(PcboardTest, OldLayoutNamesGraphicsAndMinutes) {
  // Values set beforehand tell fields the reader overwrites from those it leaves: the level must
  // drop from 99 to 0, while port and node must survive.
  Settings.Caller.ComPort = 2;
  Settings.Caller.NodeNumber = 3;
  Settings.Caller.SecurityLevel = 99;
  ASSERT_EQ(kReturned, Load(kDropPcb12, OldRecord("24", "john smith", '1', 36000, 7200, 39600)));
  EXPECT_EQ("JOHN", Settings.Caller.FirstName);
  EXPECT_EQ("SMITH", Settings.Caller.LastName);
  EXPECT_EQ(60, Settings.Caller.MinutesAllowed);  // (36000 + 7200 - 39600) / 60
  EXPECT_EQ(3, Settings.Caller.GraphicsMode);
  EXPECT_EQ(0, Settings.Caller.SecurityLevel);
  EXPECT_EQ(2, Settings.Caller.ComPort);  // not touched
  EXPECT_EQ(3, Settings.Caller.NodeNumber);

  std::string with_nuls = OldRecord("24", "MARY ANN LEE", '0', 20000, 0, 0);
  // Offset 18 is the blank after "MARY", as the name starts at 14. The later blank, between "ANN"
  // and "LEE", is dropped from the last name.
  with_nuls[18] = '\0';  // a NUL splits the name like a blank
  ASSERT_EQ(kReturned, Load(kDropPcb12, with_nuls));
  EXPECT_EQ("MARY", Settings.Caller.FirstName);
  EXPECT_EQ("ANNLEE", Settings.Caller.LastName);
  EXPECT_EQ(1, Settings.Caller.GraphicsMode);
  EXPECT_EQ(255, Settings.Caller.MinutesAllowed);  // 333 minutes, capped

  struct MinutesCase {
    double A, B, C;
    int Want;
  };
  // The result is (A + B - C) / 60, rounded and then held between 0 and 255. The largest row
  // checks that the limit is applied before the value could wrap in a small integer.
  constexpr MinutesCase kMinutes[] = {
      {90, 0, 0, 2},           // 1.5 rounds away from zero
      {89, 0, 0, 1},
      {15360, 0, 0, 255},      // exactly 256
      {15300, 0, 0, 255},
      {15270, 0, 0, 255},      // 254.5 rounds up to 255
      {0, 0, 3600, 0},         // time overdrawn: nothing left
      {1e9, 0, 0, 255},
  };
  for (const auto& m : kMinutes) {
    SCOPED_TRACE(m.A);
    ASSERT_EQ(kReturned, Load(kDropPcb12, OldRecord("24", "JOHN SMITH", '1', m.A, m.B, m.C)));
    EXPECT_EQ(m.Want, Settings.Caller.MinutesAllowed);
  }
}

TEST_F(PcboardTest, NewLayoutRemoteCaller) {
  ASSERT_EQ(kReturned, Load(kDropPcb14, NewRecord({})));
  EXPECT_EQ("JOHN", Settings.Caller.FirstName);
  EXPECT_EQ("SMITH", Settings.Caller.LastName);
  EXPECT_EQ(38400, Settings.Caller.BaudRate);
  EXPECT_EQ(2, Settings.Caller.ComPort);
  EXPECT_FALSE(Settings.Caller.LocalMode);
  EXPECT_EQ(45, Settings.Caller.MinutesAllowed);
  EXPECT_EQ(3, Settings.Caller.GraphicsMode);
  EXPECT_EQ(50, Settings.Caller.SecurityLevel);
}

TEST_F(PcboardTest, NewLayoutFields) {
  struct NewCase {
    const char* Name;
    std::uint8_t Kind;
    NewFields Fields;
    // Runs after the load and reads the global Settings, so the lambdas need no captures.
    std::function<void()> Check;
  };
  // Each row changes the default record only in the fields it names. Unlike the old layout, this
  // one keeps negative minutes and caps at 999; 0xFD sets every flag bit except 0x02, the RIP one.
  const NewCase cases[] = {
      {"local connect", kDropPcb14, {.Rate = "38400", .Connect = "Local", .Port = '1'},
       [] {
         EXPECT_EQ(0, Settings.Caller.BaudRate);
         EXPECT_EQ(0, Settings.Caller.ComPort);
         EXPECT_TRUE(Settings.Caller.LocalMode);
       }},
      {"connect text must be exact", kDropPcb14, {.Connect = "LOCAL"}, [] { EXPECT_EQ(38400, Settings.Caller.BaudRate); }},
      {"rate not a number", kDropPcb14, {.Rate = "38k4"},
       [] {
         EXPECT_EQ(0, Settings.Caller.BaudRate);
         EXPECT_EQ(0, Settings.Caller.ComPort);
         EXPECT_TRUE(Settings.Caller.LocalMode);
       }},
      {"port not a digit", kDropPcb14, {.Port = ' '},
       [] {
         EXPECT_EQ(0, Settings.Caller.ComPort);
         EXPECT_TRUE(Settings.Caller.LocalMode);
       }},
      {"full name with blanks after", kDropPcb14, {.Full = "JOHN SMITH               "},
       [] { EXPECT_EQ("SMITH", Settings.Caller.LastName); }},
      {"one word and blanks: one blank is kept", kDropPcb14, {.Full = "JOHN                     "},
       [] { EXPECT_EQ(" ", Settings.Caller.LastName); }},
      {"one word and NULs: the whole name", kDropPcb14, {.Full = std::string("JOHN") + std::string(21, '\0')},
       [] { EXPECT_EQ("JOHN", Settings.Caller.LastName); }},
      {"names with NULs and lower case", kDropPcb14,
       {.First = std::string("mary") + std::string(11, '\0'), .Full = "mary ann lee" + std::string(13, '\0')},
       [] {
         EXPECT_EQ("MARY", Settings.Caller.FirstName);
         EXPECT_EQ("ANN LEE", Settings.Caller.LastName);
       }},
      {"leading blanks of a name", kDropPcb14, {.First = "   JOHN        "}, [] { EXPECT_EQ("JOHN", Settings.Caller.FirstName); }},
      {"plain N", kDropPcb14, {.Graphics = 'N'}, [] { EXPECT_EQ(1, Settings.Caller.GraphicsMode); }},
      {"plain 7", kDropPcb14, {.Graphics = '7'}, [] { EXPECT_EQ(1, Settings.Caller.GraphicsMode); }},
      {"rip flag with PCB15", kDropPcb15, {.Flags = 0x02}, [] { EXPECT_EQ(5, Settings.Caller.GraphicsMode); }},
      {"rip flag ignored with PCB14", kDropPcb14, {.Flags = 0x02}, [] { EXPECT_EQ(3, Settings.Caller.GraphicsMode); }},
      {"other flag bits with PCB15", kDropPcb15, {.Flags = 0xFD}, [] { EXPECT_EQ(3, Settings.Caller.GraphicsMode); }},
      {"negative minutes stay", kDropPcb14, {.Minutes = -5}, [] { EXPECT_EQ(-5, Settings.Caller.MinutesAllowed); }},
      {"minutes over the cap", kDropPcb14, {.Minutes = 1500}, [] { EXPECT_EQ(999, Settings.Caller.MinutesAllowed); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Settings = DoorSettings{};
    ASSERT_EQ(kReturned, Load(c.Kind, NewRecord(c.Fields)));
    c.Check();
  }
}

// One byte less than a record must end the program. The file is stored as PCBOARD.SYS both times,
// yet the message shows the name in the spelling used for that layout.
TEST_F(PcboardTest, AShortFileIsARunTimeError) {
  for (auto [kind, name] : {std::pair<std::uint8_t, std::string>{kDropPcb12, "PCBOARD.SYS"},
                            {kDropPcb14, "PCBoard.Sys"}}) {
    SCOPED_TRACE(name);
    // Discards messages left from earlier runs, since the check below expects exactly one.
    platform::TakeEndMessages();
    EXPECT_EQ(platform::kDiskReadError, Load(kind, std::string(127, ' ')));
    EXPECT_EQ(std::vector<std::string>{"Runtime error 100: " + name + ": disk read error"},
              platform::TakeEndMessages());
  }
}

TEST_F(PcboardTest, ALongerFileIsReadFromItsFirstRecord) {
  // The 200 extra bytes make 328 in all; the load must still succeed with the first 128.
  ASSERT_EQ(kReturned, Load(kDropPcb14, NewRecord({}) + std::string(200, 'x')));
  EXPECT_EQ("JOHN", Settings.Caller.FirstName);
}

}  // namespace
}  // namespace kit
