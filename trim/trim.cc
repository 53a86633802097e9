#include "trim/trim.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/env.h"
#include "platform/program.h"
#include "platform/replace.h"
#include "platform/text_file.h"

namespace trim {
namespace {

using platform::CheckIo;
using platform::FileLock;
using platform::OpenMode;

constexpr std::string_view kMessageFile = "vorbos.dat";
// The message file and its scratch file, as the door knows them: the door
// finishes a trim that a crash left half done, and vorbtrim one of its own.
constexpr platform::GuardedFile kGuardedMessages{kMessageFile, "temp.dat"};
constexpr int kMaxKeep = 32767;
constexpr std::uint64_t kLinesPerMessage = 4;
// Kept lines are taken a megabyte at a time.
constexpr std::size_t kCopyChunk = 1 << 20;
constexpr unsigned kClosingPauseMs = 3000;

constexpr std::array<std::string_view, 8> kUsage = {
    "Error!  No max record count passed!",
    "",
    "Usage:",
    "  VORBTRIM max    where \"max\" is the number of records to retain.",
    "",
    "  example:  VORBTRIM 20   to retain 20 messages.",
    "",
    "",
};

// The count to keep: a whole number from 0 to 32767, an optional sign
// before the digits and nothing after them.
bool ParseKeep(std::string_view text, int* keep) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > kMaxKeep) return false;
  }
  if (negative && value != 0) return false;
  *keep = value;
  return true;
}

void WaitForKey() {
  platform::Console& console = platform::TheConsole();
  console.Present();
  // Without a terminal no key can come; the text is all there is to show.
  if (!console.HasTerminal()) return;
  while (!console.KeyPressed()) platform::TheMachine().Idle(platform::IdleCall::kDosIdle, platform::IdleFor::kKey);
  // An extended key comes as 0 and its scan code: take both.
  if (console.ReadKey() == 0 && console.KeyPressed()) console.ReadKey();
}

// Run without a terminal (from cron, say), the screen is seen by nobody: the
// usage text also goes to stderr, and the counts to stdout, as plain lines.
bool Headless() { return !platform::TheConsole().HasTerminal(); }

void ShowUsage() {
  platform::ScreenGrid& screen = platform::Screen();
  for (std::string_view line : kUsage) screen.WriteLine(line);
  screen.Write("Press a key to exit ... ");
  if (Headless()) {
    // Up to the example: the blank lines after it and the key prompt are
    // for the screen.
    for (std::size_t i = 0; i + 2 < kUsage.size(); ++i) platform::AddEndMessage(std::string(kUsage[i]));
  }
  WaitForKey();
}

// A file as the sysop finds it, directory and all: run from cron, "vorbos.dat"
// alone says nothing of where it was looked for.
std::string Where(std::string_view name) { return platform::TheFiles().FullName(name); }

void ShowCount(const std::string& line) {
  platform::Screen().WriteLine(line);
  if (Headless()) platform::AddEndOutput(line);
}

// Lines of the message file up to `length` bytes, read as the door reads
// them.
void OpenMessages(platform::TextReader* reader, std::uint64_t length) {
  CheckIo(reader->Open(kMessageFile), Where(kMessageFile));
  reader->LimitTo(length);
}

std::uint64_t CountMessages(std::uint64_t length) {
  platform::TextReader messages;
  OpenMessages(&messages, length);
  std::uint64_t lines = 0;
  CheckIo(messages.SkipLines(UINT64_MAX, &lines), Where(kMessageFile));
  // A last group of fewer than four lines is a message too.
  return (lines + kLinesPerMessage - 1) / kLinesPerMessage;
}

// Hands `put` the message file without its first `drop` lines, as the door
// would write them again, a megabyte at a time. A failed read of the
// message file is noted in `*read_error`, so the message names that file.
int PutNewest(const platform::ContentSink& put, std::uint64_t length, std::uint64_t drop, int* read_error) {
  platform::TextReader messages;
  if ((*read_error = messages.Open(kMessageFile))) return *read_error;
  messages.LimitTo(length);
  std::uint64_t dropped = 0;
  if ((*read_error = messages.SkipLines(drop, &dropped))) return *read_error;
  std::string chunk;
  chunk.reserve(kCopyChunk + 1024);
  for (;;) {
    chunk.clear();
    std::uint64_t lines = 0;
    if ((*read_error = messages.ReadLines(&chunk, kCopyChunk, &lines))) return *read_error;
    if (lines == 0) return platform::kIoOk;
    if (int error = put(chunk)) return error;
  }
}

}  // namespace

void TrimMain() {
  platform::ScreenGrid& screen = platform::Screen();
  screen.ClearWindow();
  const auto& args = platform::ProgramArgs();
  int keep = 0;
  if (args.empty() || !ParseKeep(args.front(), &keep)) {
    ShowUsage();
    return;
  }

  // Every node appends under this lock, so from the count to the rewrite no
  // message can arrive: each one lands before the trim (and is counted) or
  // after it, in the new content. Both passes read no further than the
  // length taken under the lock.
  std::unique_ptr<platform::File> file;
  CheckIo(platform::OpenGuarded(kGuardedMessages, OpenMode::kUpdate, FileLock::kExclusive, &file),
          Where(kMessageFile));
  std::uint64_t length = 0;
  CheckIo(file->Length(&length), Where(kMessageFile));

  const std::uint64_t count = CountMessages(length);
  ShowCount("There are " + std::to_string(count) + " records on file.");
  screen.WriteLine("");

  const bool replace = count > static_cast<std::uint64_t>(keep);
  // The kept messages go in place through the scratch file: the file is the
  // old one or the trimmed one whatever happens, and stays the one file all
  // nodes lock, on this host and on any other sharing the directory. Any
  // failure before the copy takes the scratch file away again.
  if (replace) {
    int read_error = platform::kIoOk;
    std::string_view failed;
    const std::uint64_t drop = kLinesPerMessage * (count - keep);
    int status = platform::RewriteInPlace(
        *file, kGuardedMessages,
        [&](const platform::ContentSink& put) { return PutNewest(put, length, drop, &read_error); }, &failed);
    CheckIo(status, Where(read_error != platform::kIoOk ? kMessageFile : failed));
  }
  // The lock goes before the closing pause.
  file.reset();

  screen.WriteLine("");
  screen.WriteLine("");
  ShowCount("The last " + std::to_string(keep) + " records were retained.");
  screen.WriteLine("");
  screen.WriteLine("");

  // The pause lets the sysop read the counts; from cron there is nobody to
  // read them, and a nightly job should not sit out three seconds.
  if (Headless()) return;
  platform::TheConsole().Present();
  platform::TheClock().Delay(kClosingPauseMs);
  screen.ClearWindow();
  platform::TheConsole().Present();
}

}  // namespace trim
