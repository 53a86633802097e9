/*
 * Computes CRC-32C eight bytes at a time, then the leftover bytes singly. An x86-64 processor with
 * SSE4.2 does it by instruction, others by tables built at compile time. The loops work on the
 * inverted checksum and the public functions flip it on entry and exit, so a result can be passed
 * back in to continue.
 */
#include "platform/checksum.h"

#include <array>
#include <bit>
#include <cstring>

namespace platform {
namespace {

// Eight tables: eight bytes a step, each through its own table.
constexpr auto kTables = [] {
  std::array<std::array<std::uint32_t, 256>, 8> tables{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t crc = n;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1)));
    tables[0][n] = crc;
  }
  // Row t holds a byte's effect with t zero bytes after it; row 0 must be complete first, as any
  // of its entries may be looked up.
  for (std::uint32_t n = 0; n < 256; ++n) {
    for (std::size_t t = 1; t < 8; ++t) tables[t][n] = (tables[t - 1][n] >> 8) ^ tables[0][tables[t - 1][n] & 0xFF];
  }
  return tables;
}();

std::uint32_t Raw(std::string_view bytes, std::uint32_t crc) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  for (; n >= 8; n -= 8, p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    word ^= crc;
    // The word's first byte has seven more after it, so it goes through table 7, and the last
    // through table 0.
    crc = kTables[7][word & 0xFF] ^ kTables[6][(word >> 8) & 0xFF] ^ kTables[5][(word >> 16) & 0xFF] ^
          kTables[4][(word >> 24) & 0xFF] ^ kTables[3][(word >> 32) & 0xFF] ^ kTables[2][(word >> 40) & 0xFF] ^
          kTables[1][(word >> 48) & 0xFF] ^ kTables[0][word >> 56];
  }
  for (; n > 0; --n, ++p) crc = (crc >> 8) ^ kTables[0][(crc ^ *p) & 0xFF];
  return crc;
}

#if defined(__x86_64__)
// Call only once ProcessorHasCrc32c() has said yes: without SSE4.2 these instructions are illegal.
__attribute__((target("sse4.2"))) std::uint32_t RawByProcessor(std::string_view bytes, std::uint32_t crc) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  std::uint64_t wide = crc;
  for (; n >= 8; n -= 8, p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    wide = __builtin_ia32_crc32di(wide, word);
  }
  crc = static_cast<std::uint32_t>(wide);
  for (; n > 0; --n, ++p) crc = __builtin_ia32_crc32qi(crc, static_cast<unsigned char>(*p));
  return crc;
}

bool ProcessorHasCrc32c() {
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
}
#endif

}  // namespace

// Empty input gives `crc` back unchanged, as the two inversions cancel.
std::uint32_t Crc32cByTable(std::string_view bytes, std::uint32_t crc) { return ~Raw(bytes, ~crc); }

std::uint32_t Crc32c(std::string_view bytes, std::uint32_t crc) {
#if defined(__x86_64__)
  if (ProcessorHasCrc32c()) return ~RawByProcessor(bytes, ~crc);
#endif
  return Crc32cByTable(bytes, crc);
}

}  // namespace platform
