#include "door/messages.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "door/bartender.h"
#include "door/screen.h"
#include "kit/core/door_input.h"
#include "kit/core/door_output.h"
#include "platform/env.h"
#include "platform/program.h"
#include "platform/text_file.h"

namespace door {
namespace {

// The listing takes at most this much of a line.
constexpr std::size_t kShownLine = 250;
// What a header adds to the alias: spaces, date, spaces, time and colour.
constexpr std::size_t kHeaderFields = 4 + 8 + 2 + 8 + 2;
// An alias longer than this would push the date, time and colour of its
// header past what the listing reads (and past what a rewrite of the file
// keeps), so the message would come back in black with its stamp cut off.
constexpr std::size_t kMaxStoredAlias = kShownLine - kHeaderFields;
// Counted lines that fill a page.
constexpr int kPageLines = 15;
constexpr std::int16_t kFirstMessageRow = 3;

constexpr char kCtrlZ = 26;

std::string TwoDigits(int n) {
  n %= 100;
  if (n < 0) n = -n;
  return {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

// The whole number the colour text forms, leading blanks ignored; 0 when it
// forms none.
int ColorOf(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return 0;
  int value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

// The next line as the listing shows it: a view into the snapshot, good
// until the next read, so that a listing of thousands of messages copies
// no line on its way to the caller.
std::string_view ReadShownLine(platform::TextReader& reader, std::string* storage) {
  std::string_view line;
  platform::CheckIo(reader.ReadLineView(&line, storage), reader.Name());
  return line.substr(0, kShownLine);
}

// Shows one record and returns the lines it counts on the page.
int ShowMessage(platform::TextReader& reader) {
  std::string storage;
  std::string_view header = ReadShownLine(reader, &storage);
  Color(15);
  std::size_t split = header.size() >= 2 ? header.size() - 2 : 0;
  WriteLine(header.substr(0, split));
  int counted = 1;
  Color(ColorOf(header.substr(split)));
  // Each text line is copied once, behind three spaces that stay.
  static std::array<char, 3 + kShownLine> indented = [] {
    std::array<char, 3 + kShownLine> spaces;
    spaces.fill(' ');
    return spaces;
  }();
  for (int i = 0; i < 3; ++i) {
    std::string_view line = ReadShownLine(reader, &storage);
    if (line.size() < 2) continue;
    std::copy(line.begin(), line.end(), indented.begin() + 3);
    WriteLine(std::string_view(indented.data(), 3 + line.size()));
    ++counted;
  }
  WriteLine(" ");
  return counted + 1;
}

// Asks at a full page (unless the caller chose non-stop) and clears it for
// the next; false when the caller chose to stop.
bool NextPage() {
  if (Bar.PageAnswer != 'N') Bar.PageAnswer = AskContinue();
  if (Bar.PageAnswer == 'S') return false;
  ClearRows(kFirstMessageRow);
  return true;
}

// `reader` is the caller's: the snapshot is let go once the caller has
// seen the end, not between the listing's last lines and the key wait
// that sends them (a large one's memory takes a while to give back).
void ListMessages(platform::TextReader& reader) {
  platform::CheckIo(reader.OpenSnapshot(kGuardedMessages), kMessageFile);
  ShowHeader();
  int line_count = 0;
  while (!reader.AtEnd()) {
    line_count += ShowMessage(reader);
    if (BartenderComesOver()) {
      // Below a full page the visit's seven rows would scroll the page's
      // first message off the screen before the caller had seen it, so that
      // page ends first and the visit opens the next.
      if (line_count >= kPageLines) {
        if (!NextPage()) break;
      }
      BartenderVisit();
      line_count = kPageLines;
    }
    if (line_count >= kPageLines) {
      if (!NextPage()) break;
      line_count = 0;
    }
  }
}

void CreateEmptyMessageFile() {
  // Appending creates the file yet empties nothing another node has just
  // written to it.
  std::unique_ptr<platform::File> file;
  platform::CheckIo(platform::TheFiles().Open(kMessageFile, platform::OpenMode::kAppend,
                                              platform::FileLock::kNone, &file),
                    kMessageFile);
}

void WaitAtTheEnd() {
  auto row = static_cast<std::int16_t>(platform::Screen().WhereY());
  kit::DoorGotoXY(1, row);
  kit::DoorClearEol();
  Color(12);
  Write("End of messages.   Press a key.");
  kit::GetKey();
  kit::DoorGotoXY(1, row);
  kit::DoorClearEol();
}

}  // namespace

std::string FileSafe(std::string_view text) {
  std::string safe(text);
  for (char& c : safe) {
    if (c == kCtrlZ || c == '\r' || c == '\n') c = '.';
  }
  return safe;
}

std::string DateStamp() {
  auto today = platform::TheClock().Today();
  return TwoDigits(today.Month) + "-" + TwoDigits(today.Day) + "-" + TwoDigits(today.Year);
}

std::string TimeStamp() {
  auto now = platform::TheClock().Now();
  int hour = now.Hour > 12 ? now.Hour - 12 : now.Hour;
  return TwoDigits(hour) + ":" + TwoDigits(now.Minute) + ":" + TwoDigits(now.Second);
}

std::string ColorText(int color) {
  std::string text = std::to_string(color);
  return text.size() < 2 ? " " + text : text;
}

std::string RecordLines(const MessageRecord& record) {
  std::string lines = FileSafe(std::string_view(record.Alias).substr(0, kMaxStoredAlias));
  lines += "    " + record.Date + "  " + record.Time + ColorText(record.Color) + "\r\n";
  for (const auto& text : record.Text) lines += FileSafe(text) + "\r\n";
  return lines;
}

void AppendMessage(std::string_view alias, int color, const std::array<std::string, 3>& lines) {
  // The date is taken before the time.
  MessageRecord record{.Alias = std::string(alias),
                       .Date = DateStamp(),
                       .Time = TimeStamp(),
                       .Color = color,
                       .Text = lines};
  // One write under an exclusive lock: a record goes in whole, never
  // interleaved with another node's, and a listing never sees half of it; a
  // write that falls short is taken back before the lock goes.
  std::unique_ptr<platform::File> handle;
  platform::CheckIo(platform::OpenGuarded(kGuardedMessages, platform::OpenMode::kAppend,
                                          platform::FileLock::kExclusive, &handle),
                    kMessageFile);
  platform::TextWriter file;
  file.Attach(std::move(handle), kMessageFile, true);
  file.Write(RecordLines(record));
  platform::CheckIo(file.Close(), kMessageFile);
}

void ReadMessages() {
  kit::DoorClearScreen();
  Bar.PageAnswer = ' ';
  platform::TextReader reader;
  if (!FileExists(kMessageFile)) {
    CreateEmptyMessageFile();
    WriteLine("No messages on file.........");
    Write("     Press any key to continue: ");
  } else {
    ListMessages(reader);
  }
  WaitAtTheEnd();
}

}  // namespace door
