// Helpers of the configuration tests.
#pragma once

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace kit::testing {

// The bytes of a file of the real disk; nullopt when it cannot be read.
inline std::optional<std::string> ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace kit::testing
