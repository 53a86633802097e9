// The message file "vorbos.dat" and the listing of its messages. The file is
// a text file of four-line records, oldest first: a header line (alias, four
// spaces, date, two spaces, time, the colour as two characters) and three
// text lines, each ending in CR LF.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/replace.h"

namespace door {

inline constexpr std::string_view kMessageFile = "vorbos.dat";
// The message file and the scratch file of its rewrites, which vorbtrim
// writes: the door looks there for a rewrite a crash left half done.
inline constexpr platform::GuardedFile kGuardedMessages{kMessageFile, "temp.dat"};

struct MessageRecord {
  std::string Alias;
  std::string Date;  // mm-dd-yy
  std::string Time;  // hh:mm:ss on a 12-hour clock, no am/pm
  int Color = 15;    // of the text lines, 9 to 15
  std::array<std::string, 3> Text;
};

// Today as mm-dd-yy.
std::string DateStamp();
// Now as hh:mm:ss with the hours 13 to 23 taken down by 12.
std::string TimeStamp();
// The colour as two characters, a leading space before one digit.
std::string ColorText(int color);
// A line of text for the door's files, with a dot for each Ctrl-Z, CR and
// LF: a Ctrl-Z would end the file for every later reader and a CR would end
// the line early, shifting every record after it; so would an LF in a file
// made on Linux, or in the first line of a new file, which makes it one.
std::string FileSafe(std::string_view text);
// The record's four lines as the file holds them.
std::string RecordLines(const MessageRecord& record);

// Appends a record stamped now to the message file, creating the file when
// it is missing. Several nodes may append at once: the record goes in whole.
void AppendMessage(std::string_view alias, int color, const std::array<std::string, 3>& lines);

// The R entry of the main menu: the messages page by page.
void ReadMessages();

}  // namespace door
