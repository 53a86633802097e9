// How a fuzz input is cut into the parts a target needs: single bytes for
// choices, chunks with a length byte in front, and the rest. An input that
// runs short gives zeros and empty parts, so every byte string is valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

using Input = std::span<const std::uint8_t>;

class InputReader {
 public:
  explicit InputReader(Input data) : data_(data) {}

  std::uint8_t Byte() { return pos_ < data_.size() ? data_[pos_++] : 0; }

  // A length byte, then that many bytes (fewer at the end of the input).
  std::string Chunk() {
    std::size_t n = Byte();
    n = std::min(n, data_.size() - pos_);
    std::string chunk(reinterpret_cast<const char*>(data_.data() + pos_), n);
    pos_ += n;
    return chunk;
  }

  std::string Rest() {
    std::string rest(reinterpret_cast<const char*>(data_.data() + pos_), data_.size() - pos_);
    pos_ = data_.size();
    return rest;
  }

 private:
  Input data_;
  std::size_t pos_ = 0;
};

// The parts of `text` between the separators (an empty text has none).
inline std::vector<std::string> SplitAt(std::string_view text, char separator) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

}  // namespace fuzz
