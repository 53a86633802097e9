#include "platform/safe_text.h"

#include <cstdint>

#include "platform/utf8_codec.h"

namespace platform {
namespace {

// ^@ to ^_ for 00h to 1Fh, ^? for 7Fh.
void AppendCaret(std::uint8_t low, std::string& out) {
  out += '^';
  out += low == 0x7F ? '?' : static_cast<char>(low + 0x40);
}

// A byte from 80h up that is no character here: "M-" and its low seven
// bits, a control in caret notation.
void AppendMeta(std::uint8_t byte, std::string& out) {
  out += "M-";
  std::uint8_t low = byte & 0x7F;
  if (low < 0x20 || low == 0x7F) {
    AppendCaret(low, out);
  } else {
    out += static_cast<char>(low);
  }
}

// The length of the well-formed UTF-8 character at the start of `text`
// and its code, or 0 when there is none.
std::size_t CharacterAt(std::string_view text, char32_t* code) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint8_t first = byte(0);
  std::size_t length = first >= 0xC2 && first <= 0xDF   ? 2
                       : first >= 0xE0 && first <= 0xEF ? 3
                       : first >= 0xF0 && first <= 0xF4 ? 4
                                                        : 0;
  if (length == 0 || text.size() < length) return 0;
  char32_t value = first & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = value << 6 | (byte(i) & 0x3F);
  }
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kLeast[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return length;
}

}  // namespace

std::string SafeText(std::string_view text, TextCode code) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    auto byte = static_cast<std::uint8_t>(text[at]);
    if (byte < 0x20 || byte == 0x7F) {
      AppendCaret(byte, out);
      ++at;
    } else if (byte < 0x80) {
      out += static_cast<char>(byte);
      ++at;
    } else if (code == TextCode::kCp437) {
      // No glyph of code page 437 is a control once it is Unicode.
      AppendUtf8(&byte, 1, out);
      ++at;
    } else if (char32_t c = 0; std::size_t length = CharacterAt(text.substr(at), &c)) {
      if (c <= 0x9F) {
        AppendMeta(static_cast<std::uint8_t>(c), out);
      } else {
        out.append(text.substr(at, length));
      }
      at += length;
    } else {
      AppendMeta(byte, out);
      ++at;
    }
  }
  return out;
}

std::string CaretText(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char c : cp437) {
    auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x20 || byte == 0x7F) {
      AppendCaret(byte, out);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace platform
