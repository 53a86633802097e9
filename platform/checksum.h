// The checksum of a scratch file's seal: CRC-32C (the Castagnoli
// polynomial), the same value whether the processor computes it or the
// table does, so a scratch file sealed on one host checks out on another.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// The checksum so far carried on over more bytes; start with 0.
std::uint32_t Crc32c(std::string_view bytes, std::uint32_t crc = 0);

// The same by the table alone, for the tests to hold the two side by side.
std::uint32_t Crc32cByTable(std::string_view bytes, std::uint32_t crc = 0);

}  // namespace platform
