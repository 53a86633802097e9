/*
 * Takes the caller from the first 128 bytes of PCBoard's system file, which comes in an older and
 * a newer layout with a reader for each. Both fetch the record through ReadSystemRecord, pick
 * fields at fixed offsets and write them to the door's caller. Offsets in the code count from 0,
 * while the byte numbers given to MarkLocal count from 1. LocalMode is cleared before MarkLocal is
 * called, since that only ever sets it.
 */
#include "kit/config/pcboard_files.h"

#include <cmath>
#include <memory>
#include <string>
#include <string_view>

#include "kit/config/drop_file_loader.h"
#include "kit/config/text_to_number.h"
#include "kit/config/door_settings.h"
#include "platform/env.h"
#include "platform/program.h"
#include "platform/text_file.h"

namespace kit {
namespace {

constexpr std::size_t kRecordSize = 128;

// The first record of the system file, or the program ends: with `failure`
// when the file cannot be opened, with the run-time error when it is short.
std::string ReadSystemRecord(const DoorSettings& door, std::string_view name, std::string_view failure) {
  std::string path = DropFileName(door, name);
  {
    // Opened only to tell a file that cannot be opened from one that is too short. The inner block
    // releases it before ReadRecord goes to the same path.
    std::unique_ptr<platform::File> file;
    int status = platform::TheFiles().Open(path, platform::OpenMode::kRead, platform::FileLock::kNone, &file);
    if (status != platform::kIoOk) DropFileFatal(door, failure, MissingDropFile(path, status));
  }
  std::string record;
  // The readers index as far as byte 127 with no length check of their own, so they rely on a
  // short record ending the program here.
  platform::CheckIo(platform::ReadRecord(path, kRecordSize, &record), path);
  return record;
}

std::uint8_t Byte(std::string_view record, std::size_t offset) {
  // Where char is signed, a byte above 127 would otherwise turn negative when widened.
  return static_cast<std::uint8_t>(record[offset]);
}

double MbfAt(std::string_view record, std::size_t offset) {
  std::uint8_t bytes[4];
  for (std::size_t i = 0; i < 4; ++i) bytes[i] = Byte(record, offset + i);
  return MbfWhole(std::span<const std::uint8_t, 4>(bytes));
}

bool BlankOrNul(char c) { return c == ' ' || c == '\0'; }

// Trims blanks and NULs at both ends, but never below one character.
std::string TrimName(std::string name) {
  while (name.size() > 1 && BlankOrNul(name.front())) name.erase(0, 1);
  while (name.size() > 1 && BlankOrNul(name.back())) name.pop_back();
  // A field of nothing but padding comes back as a single blank or NUL, not as an empty string.
  return name;
}

// Minutes from the three seconds counts, rounded half away from zero.
std::int16_t OldMinutes(double a, double b, double c) {
  // A sum of 3510 seconds is 58.5 minutes and gives 59.
  double minutes = std::round((a + b - c) / 60.0);
  // Time already overdrawn leaves nothing; more than the byte the format
  // once kept is capped as well.
  if (!(minutes > 0)) return 0;
  if (minutes > 255) return 255;
  return static_cast<std::int16_t>(minutes);
}

}  // namespace

// Decodes a four-byte Microsoft Binary Format number and drops its fraction towards zero. Byte 3
// is the exponent with a bias of 129, and the low 23 bits follow an implied leading 1. The bytes
// 00 00 61 8C give 1.7578125 times 2 to the power 140 - 129, which is 3600.
double MbfWhole(std::span<const std::uint8_t, 4> bytes) {
  // An exponent byte of 0 means zero whatever the other bytes hold.
  if (bytes[3] == 0) return 0.0;
  // The top bit of byte 2 is the sign, so it is masked out of the fraction below.
  bool negative = (bytes[2] & 0x80) != 0;
  std::uint32_t fraction = (static_cast<std::uint32_t>(bytes[2] & 0x7F) << 16) |
                           (static_cast<std::uint32_t>(bytes[1]) << 8) | bytes[0];
  double value = std::ldexp(1.0 + fraction / 8388608.0, bytes[3] - 129);
  return std::trunc(negative ? -value : value);
}

void ReadPcboardOld(DoorSettings& door) {
  door.Caller.SecurityLevel = 0;
  door.Caller.LocalMode = false;
  std::string record = ReadSystemRecord(door, "PCBOARD.SYS", "Can't read system file PCBOARD.SYS");

  std::string first, last;
  bool blank_seen = false;
  // Splits as SplitName does, but a NUL counts as a blank too; SplitName would keep it as part of
  // the name.
  for (std::size_t i = 14; i <= 38; ++i) {
    char c = record[i];
    if (BlankOrNul(c)) {
      blank_seen = true;
    } else {
      (blank_seen ? last : first) += c;
    }
  }
  door.Caller.FirstName = first;
  door.Caller.LastName = last;

  const char rate1 = record[10], rate2 = record[11];
  // Only the first two characters of the rate are looked at, and 300 stands when none of the tests
  // match. A leading "1" needs the second character to tell 1200 from 19200.
  door.Caller.BaudRate = 300;
  if (rate1 == '1' && rate2 == '2') door.Caller.BaudRate = 1200;
  if (rate1 == '2') door.Caller.BaudRate = 2400;
  if (rate1 == '4') door.Caller.BaudRate = 4800;
  if (rate1 == '9') door.Caller.BaudRate = 9600;
  if (rate1 == '1' && rate2 == '9') door.Caller.BaudRate = 19200;
  if (rate1 == 'L') MarkLocal(door, "PCBOARD.SYS byte 11", record.substr(10, 2));

  door.Caller.GraphicsMode = record[57] == '0' ? 1 : 3;
  door.Caller.MinutesAllowed = OldMinutes(MbfAt(record, 72), MbfAt(record, 76), MbfAt(record, 80));
  door.Caller.FirstName = UpperCase(door.Caller.FirstName);
  door.Caller.LastName = UpperCase(door.Caller.LastName);
}

void ReadPcboardNew(DoorSettings& door) {
  std::string record = ReadSystemRecord(door, "PCBoard.Sys", "... Unable to open pcboard.sys file...");
  std::string first = record.substr(25, 15);
  std::string full = record.substr(84, 25);
  std::size_t blank = full.find(' ');
  // Everything after the first blank is kept, inner blanks included: "JOHN VAN DYKE" gives "VAN
  // DYKE", and TrimName later removes the padding.
  std::string last = blank == std::string::npos ? full : full.substr(blank + 1);

  const char port_digit = record[125];
  int port = port_digit >= '0' && port_digit <= '9' ? port_digit - '0' : 0;

  std::string rate_text = record.substr(13, 5);
  // Drops the padding after a short rate, so "2400 " is converted as "2400".
  rate_text.erase(rate_text.find_last_not_of(' ') + 1);
  std::int32_t rate = TextToNumber(rate_text);
  if (record.compare(18, 5, "Local") == 0) rate = 0;
  // A rate of 0 clears the port as well, so both MarkLocal calls below run and the first, byte 14,
  // is the reason kept. Byte 126 is named only when the rate is not 0.
  if (rate == 0) port = 0;

  int graphics = 0;  // plain unless the caller has ANSI
  if (record[11] == 'Y') graphics = 2;
  // Kind 10 shares this reader but skips this flag. When set, the flag overrides the ANSI choice,
  // so GraphicsMode ends as 1, 3 or 5.
  if (door.Config.DropFileKind == kDropPcb15 && (Byte(record, 127) & 0x02) != 0) graphics = 4;

  // Low byte first: 3C 00 is 60 minutes. FB FF becomes -5, which the loader's cap leaves as it is.
  auto minutes = static_cast<std::int16_t>(Byte(record, 109) | (Byte(record, 110) << 8));

  door.Caller.FirstName = UpperCase(TrimName(first));
  door.Caller.LastName = UpperCase(TrimName(last));
  door.Caller.ComPort = static_cast<std::uint8_t>(port);
  door.Caller.BaudRate = rate;
  door.Caller.MinutesAllowed = minutes;
  door.Caller.GraphicsMode = static_cast<std::uint8_t>(graphics + 1);
  door.Caller.SecurityLevel = 50;
  door.Caller.LocalMode = false;
  if (rate == 0) MarkLocal(door, "PCBOARD.SYS byte 14", record.substr(13, 10));
  if (port == 0) MarkLocal(door, "PCBOARD.SYS byte 126", record.substr(125, 1));
}

}  // namespace kit
