// The drop-file loader: it runs the reader for the configured BBS type (or
// the local logon) and brings the caller's values into the door's form. The
// small routines the readers share live here too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kit/config/door_settings.h"

namespace kit {

// Reads the caller from the drop file that DropFileKind names, then
// upper-cases the names, turns node 0 into 1 and caps the minutes at
// MaxMinutes. Ends the program when the drop file cannot be opened.
void LoadDropFile(DoorSettings& door);

// The start-up error display with `message`, then the program ends with
// exit code 0. `detail` is for the log and stderr only.
[[noreturn]] void DropFileFatal(const DoorSettings& door, std::string_view message, std::string_view detail = {});

// What the log says of a drop file `name` (as opened) that did not open
// with `status`: the directory looked in and why.
std::string MissingDropFile(std::string_view name, int status);

// Decimal digits, no blanks or leading zeros.
std::string NumberToText(std::uint16_t number);

struct SplitNames {
  std::string First;
  std::string Last;
};
// The first name is the text before the first blank; every later non-blank
// character joins the last name ('JOHN VAN DYKE' gives 'JOHN', 'VANDYKE').
SplitNames SplitName(std::string_view text);

// The call is local because of `where` in the drop file ("DOOR.SYS line
// 1"), which holds `text`: sets LocalMode and, for the first such place,
// LocalBecause.
void MarkLocal(DoorSettings& door, std::string_view where, std::string_view text);

// A drop file's name as it is opened: DropFilePath, then `name`.
std::string DropFileName(const DoorSettings& door, std::string_view name);

}  // namespace kit
