/*
 * Reads a whole text as a signed 32-bit number, decimal or hexadecimal after a $, and upper-cases
 * ASCII letters. Bad or too large text gives 0, which a caller cannot tell from a real 0.
 */
#include "kit/config/text_to_number.h"

namespace kit {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::int32_t TextToNumber(std::string_view text) {
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return 0;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  if (i == text.size()) return 0;

  const int base = hex ? 16 : 10;
  // Decimal values may reach 2^31 only as a negative number; hexadecimal ones
  // fill all 32 bits.
  const std::uint64_t limit = hex ? 0xFFFFFFFFu : (negative ? 0x80000000u : 0x7FFFFFFFu);
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    int digit = hex ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (digit < 0) return 0;
    value = value * base + static_cast<std::uint64_t>(digit);
    // Checked after each digit, so value stays far below 64 bits however long the text is.
    if (value > limit) return 0;
  }
  auto bits = static_cast<std::uint32_t>(value);
  // Wraps on purpose: 5 becomes 0xFFFFFFFB, which is -5 when signed.
  if (negative) bits = 0u - bits;
  return static_cast<std::int32_t>(bits);
}

std::string UpperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

}  // namespace kit
