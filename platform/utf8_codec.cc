#include "platform/utf8_codec.h"

#include "platform/cp437.h"

namespace platform {
namespace {

constexpr char kNoCharacter = '.';

void AppendCode(char32_t u, std::string& out) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    // Every glyph of code page 437 lies in the basic plane.
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

}  // namespace

void AppendUtf8(const std::uint8_t* data, std::size_t n, std::string& out) {
  for (std::size_t i = 0; i < n; ++i) {
    if (data[i] < 0x80) {
      out += static_cast<char>(data[i]);
    } else {
      AppendCode(Cp437ToUnicode(data[i]), out);
    }
  }
}

std::string Cp437ToUtf8(std::string_view text) {
  std::string out;
  AppendUtf8(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), out);
  return out;
}

void Utf8Decoder::Take(std::uint8_t byte, std::string& out) {
  if (left_ > 0) {
    if ((byte & 0xC0) == 0x80) {
      code_ = (code_ << 6) | (byte & 0x3F);
      if (--left_ > 0) {
        held_bytes_[held_++] = byte;
        return;
      }
      bool valid = code_ >= least_ && code_ <= 0x10FFFF && (code_ < 0xD800 || code_ > 0xDFFF);
      if (!valid) {
        Release(out);
        out += static_cast<char>(byte);
        return;
      }
      held_ = 0;
      // Only the glyphs from 80h up: a typed smiley must not become Ctrl-A.
      auto pc = UnicodeToCp437(code_);
      out += pc && *pc >= 0x80 ? static_cast<char>(*pc) : kNoCharacter;
      return;
    }
    // The sequence broke off: its bytes were code page 437, and this one
    // starts afresh.
    Release(out);
  }
  if (byte < 0x80) {
    out += static_cast<char>(byte);
    return;
  }
  if (byte >= 0xC2 && byte <= 0xDF) {
    code_ = byte & 0x1F;
    least_ = 0x80;
    left_ = 1;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    code_ = byte & 0x0F;
    least_ = 0x800;
    left_ = 2;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    code_ = byte & 0x07;
    least_ = 0x10000;
    left_ = 3;
  } else {
    out += static_cast<char>(byte);  // a stray continuation byte, or none of UTF-8's
    return;
  }
  held_bytes_[0] = byte;
  held_ = 1;
}

void Utf8Decoder::Release(std::string& out) {
  for (int i = 0; i < held_; ++i) out += static_cast<char>(held_bytes_[i]);
  held_ = 0;
  left_ = 0;
}

}  // namespace platform
