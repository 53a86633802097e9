// The door's keys, from the caller and the sysop's keyboard alike, and the
// key wait that also watches the carrier, the status line and the time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kit {

// The next key, never 0, 1 (Ctrl-A) or 14 (Ctrl-N).
std::uint8_t GetKey();
// As GetKey, with every code but 8, 9, 13 and 32-126 given as ".".
std::uint8_t GetTypedKey();
// A line of at most 255 characters, echoed, without its Enter; honours
// command stacking with ";".
std::string ReadLine();

std::uint8_t WaitKey();
std::optional<std::uint8_t> ReadCallerByte();
std::uint8_t ReadLocalKey();
std::string TakeStackedCommand();
// Throws away the keys already waiting, from the caller and the sysop's
// keyboard, so that the next key read is one pressed after this moment.
void DropTypedAhead();

// Scan codes of the extended keys the door knows.
enum ScanCodes : std::uint8_t {
  kScanF1 = 0x3B,
  kScanF2 = 0x3C,
  kScanF7 = 0x41,
  kScanF8 = 0x42,
  kScanF10 = 0x44,
};

}  // namespace kit
