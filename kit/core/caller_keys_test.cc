#include "kit/core/caller_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kit {
namespace {

// What terminals send, named.
constexpr std::string_view kUp = "\x1b[A", kRight = "\x1b[C", kAppLeft = "\x1bOD";
constexpr std::string_view kF1Xterm = "\x1bOP", kF5Vt = "\x1b[15~", kF1Console = "\x1b[[A";
constexpr std::string_view kShiftUp = "\x1b[1;2A", kCursorReport = "\x1b[24;80R", kShiftF1Ss3 = "\x1bO2P";
constexpr char kEsc = '\x1b';
constexpr std::uint64_t kWait = CallerKeys::kSequenceWaitMs;

struct Burst {
  std::string Bytes;
  std::uint64_t AtMs;  // when it arrives
};

// Feeds the bursts as the key wait does, taking the keys known after each,
// and then those known once the wait after the last byte is over.
std::string KeysOf(const std::vector<Burst>& bursts) {
  CallerKeys decoder;
  std::string keys;
  std::uint64_t now = 0;
  auto take_ready = [&] {
    while (auto key = decoder.Next(now)) keys.push_back(static_cast<char>(*key));
  };
  for (const auto& burst : bursts) {
    now = burst.AtMs;
    take_ready();  // what the wait up to this moment gave
    for (char c : burst.Bytes) decoder.Take(static_cast<std::uint8_t>(c), now);
    take_ready();
  }
  now += kWait;
  take_ready();
  EXPECT_FALSE(decoder.Holding());
  return keys;
}

std::string S(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto part : parts) out += part;
  return out;
}

struct KeysCase {
  const char* Name;
  std::vector<Burst> Bursts;
  std::string Keys;
};

TEST(CallerKeysTest, SequencesAreTakenOutAndTheKeysAroundThemKept) {
  const KeysCase cases[] = {
      {"plain text", {{"hello\r", 0}}, "hello\r"},
      {"cursor keys in either mode", {{S({"a", kUp, kRight, kAppLeft, "b"}), 0}}, "ab"},
      {"function keys of three kinds", {{S({kF1Xterm, "x", kF5Vt, "y", kF1Console, "z"}), 0}}, "xyz"},
      {"parameters and a modifier", {{S({kShiftUp, kShiftF1Ss3, "k"}), 0}}, "k"},
      {"a cursor report nobody asked for", {{S({"1", kCursorReport, "2"}), 0}}, "12"},
      {"split across reads", {{"a\x1b", 0}, {"[", 3}, {"1;5", 4}, {"Cb", 9}}, "ab"},
      {"one byte at a time", {{"\x1b", 0}, {"O", 1}, {"A", 2}, {"q", 3}}, "q"},
      // Esc of its own: the composer's and the menus' key.
      {"a lone Esc, given after the wait", {{"\x1b", 0}}, std::string(1, kEsc)},
      {"Esc and a letter", {{"\x1bq", 0}}, std::string{kEsc, 'q'}},
      {"Esc and Enter", {{"\x1b\r", 0}}, std::string{kEsc, '\r'}},
      {"Esc typed, then a letter after the wait", {{"\x1b", 0}, {"[A", kWait + 5}}, std::string{kEsc, '[', 'A'}},
      {"a flood of escapes", {{"\x1b\x1b\x1b\x1b", 0}}, std::string(4, kEsc)},
      {"escapes before a sequence", {{S({"\x1b\x1b", kUp, "!"}), 0}}, std::string{kEsc, kEsc, '!'}},
      // Half a sequence: its bytes are no keys, the keys after it are.
      {"broken off by Enter", {{"\x1b[12;\r", 0}}, "\r"},
      {"broken off by another sequence", {{S({"\x1b[5", kUp, "w"}), 0}}, "w"},
      {"broken off by Backspace (DEL)", {{"\x1bO\x7fz", 0}}, "\x7fz"},
      {"left half, then typing after the wait", {{"\x1b[", 0}, {"12", kWait + 1}}, "12"},
      {"a long parameter list", {{"\x1b[" + std::string(300, '1') + "R" + "ok", 0}}, "ok"},
      {"a byte above 7Fh inside", {{"\x1b[1\x82x", 0}}, "\x82x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Keys, KeysOf(c.Bursts));
  }
}

TEST(CallerKeysTest, ALoneEscIsHeldOnlyForTheWait) {
  CallerKeys decoder;
  decoder.Take(kEsc, 1000);
  EXPECT_TRUE(decoder.Holding());
  EXPECT_EQ(std::nullopt, decoder.Next(1000 + kWait - 1));
  EXPECT_EQ(kEsc, decoder.Next(1000 + kWait));
  EXPECT_FALSE(decoder.Holding());
  EXPECT_EQ(std::nullopt, decoder.Next(1000 + kWait));

  // Each byte of a sequence starts the wait again.
  decoder.Take(kEsc, 2000);
  decoder.Take('[', 2000 + kWait - 1);
  decoder.Take('2', 2000 + 2 * kWait - 2);
  EXPECT_EQ(std::nullopt, decoder.Next(2000 + 2 * kWait - 1));
  EXPECT_TRUE(decoder.Holding());
  decoder.Take('~', 2000 + 2 * kWait);
  EXPECT_EQ(std::nullopt, decoder.Next(2000 + 5 * kWait));
  EXPECT_FALSE(decoder.Holding());

  decoder.Take(kEsc, 3000);
  decoder.Reset();
  EXPECT_FALSE(decoder.Holding());
  EXPECT_EQ(std::nullopt, decoder.Next(4000));
}

}  // namespace
}  // namespace kit
