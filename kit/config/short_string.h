// A text field of fixed capacity: a longer value stored into it is cut, as a
// length-prefixed string of that size would cut it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kit {

template <std::size_t N>
class ShortString {
 public:
  static constexpr std::size_t kCapacity = N;

  ShortString() = default;
  ShortString(std::string_view text) { Assign(text); }  // NOLINT: a field takes text
  ShortString(const char* text) { Assign(text); }        // NOLINT
  ShortString(const std::string& text) { Assign(text); }  // NOLINT

  ShortString& operator=(std::string_view text) {
    Assign(text);
    return *this;
  }
  ShortString& operator=(const std::string& text) {
    Assign(text);
    return *this;
  }
  ShortString& operator=(const char* text) {
    Assign(text);
    return *this;
  }
  ShortString& operator+=(std::string_view text) {
    Assign(text_ + std::string(text));
    return *this;
  }
  ShortString& operator+=(char c) {
    if (text_.size() < N) text_.push_back(c);
    return *this;
  }

  const std::string& str() const { return text_; }
  operator std::string_view() const { return text_; }  // NOLINT
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  void clear() { text_.clear(); }
  char operator[](std::size_t i) const { return text_[i]; }

  friend bool operator==(const ShortString& a, std::string_view b) { return a.text_ == b; }
  friend std::string operator+(const ShortString& a, std::string_view b) { return a.text_ + std::string(b); }
  friend std::string operator+(std::string_view a, const ShortString& b) { return std::string(a) + b.text_; }

 private:
  void Assign(std::string_view text) { text_.assign(text.substr(0, N)); }
  std::string text_;
};

}  // namespace kit
