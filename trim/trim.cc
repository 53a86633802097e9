#include "trim/trim.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// A handle held elsewhere (the locked one), read through by a TextReader
// that does not own it.
class Borrowed : public platform::File {
 public:
  explicit Borrowed(platform::File& file) : file_(file) {}
  int Read(void* buf, std::size_t max, std::size_t* got) override { return file_.Read(buf, max, got); }
  int ReadAt(std::uint64_t offset, void* buf, std::size_t max, std::size_t* got) override {
    return file_.ReadAt(offset, buf, max, got);
  }
  int Write(const void*, std::size_t) override { return platform::kAccessDenied; }
  int Length(std::uint64_t* bytes) override { return file_.Length(bytes); }
  int WriteAt(std::uint64_t, const void*, std::size_t) override { return platform::kAccessDenied; }
  int Truncate(std::uint64_t) override { return platform::kAccessDenied; }
  int Reserve(std::uint64_t) override { return platform::kAccessDenied; }
  int Sync() override { return platform::kIoOk; }
  void Unlock() override {}

 private:
  platform::File& file_;
};

// The message file as the count found it: its lines, as the door reads
// them (up to the first Ctrl-Z), and where a run of the last ones starts.
struct Counted {
  std::uint64_t Lines = 0;
  // A line start and the lines before it: the last such mark at or before
  // the first line to keep, so the copy reads on from there rather than
  // from the start.
  std::uint64_t MarkLines = 0, MarkAt = 0;
  // Where the text ends: a Ctrl-Z, or the end of the file.
  std::uint64_t TextEnd = 0;
};

// One pass over the file, marking line starts on the way: a reader hands
// out the lines of a buffer at a time, and the marks of the last few
// buffers are kept (a ring), enough to reach back over `keep_lines`.
void CountLines(platform::TextReader& reader, std::uint64_t keep_lines, Counted* counted) {
  struct Mark {
    std::uint64_t Lines, At;
  };
  std::vector<Mark> ring;
  std::size_t oldest = 0;
  std::uint64_t lines = 0;
  for (;;) {
    // The oldest mark goes once the one after it is already more than the
    // kept lines back: only the last mark at or before the first kept line
    // is wanted.
    const Mark mark{lines, reader.Position()};
    if (ring.size() - oldest >= 2 && lines - ring[oldest + 1].Lines > keep_lines + kLinesPerMessage) ++oldest;
    if (oldest > 64 && oldest * 2 > ring.size()) {
      ring.erase(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(oldest));
      oldest = 0;
    }
    ring.push_back(mark);
    std::uint64_t skipped = 0;
    if (int status = reader.SkipSomeLines(&skipped)) CheckIo(status, Where(kMessageFile));
    if (skipped == 0) break;
    lines += skipped;
  }
  counted->Lines = lines;
  counted->TextEnd = reader.Position();
  // The first line to keep, as the trim will drop whole messages.
  const std::uint64_t count = (lines + kLinesPerMessage - 1) / kLinesPerMessage;
  const std::uint64_t keep = keep_lines / kLinesPerMessage;
  const std::uint64_t first = count > keep ? kLinesPerMessage * (count - keep) : 0;
  counted->MarkLines = 0;
  counted->MarkAt = 0;
  for (std::size_t i = oldest; i < ring.size() && ring[i].Lines <= first; ++i) {
    counted->MarkLines = ring[i].Lines;
    counted->MarkAt = ring[i].At;
  }
}

// Hands `put` the message file from its line `drop` on, as the door would
// write the lines again, a megabyte at a time; then whatever follows the
// text's end (a Ctrl-Z and what another program left after it) as it
// stands. A failed read of the message file is noted in `*read_error`, so
// the message names that file.
int PutNewest(const platform::ContentSink& put, platform::File& file, platform::TextReader& reader,
              const Counted& counted, std::uint64_t length, std::uint64_t drop, int* read_error) {
  reader.Restart(counted.MarkAt);
  std::uint64_t dropped = 0;
  if ((*read_error = reader.SkipLines(drop - counted.MarkLines, &dropped))) return *read_error;
  std::string chunk;
  chunk.reserve(kCopyChunk + 1024);
  for (;;) {
    chunk.clear();
    std::uint64_t lines = 0;
    if ((*read_error = reader.ReadLines(&chunk, kCopyChunk, &lines))) return *read_error;
    if (lines == 0) break;
    if (int error = put(chunk)) return error;
  }
  for (std::uint64_t at = counted.TextEnd; at < length;) {
    chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, length - at)));
    std::size_t got = 0;
    if ((*read_error = file.ReadAt(at, chunk.data(), chunk.size(), &got))) return *read_error;
    if (got == 0) break;
    if (int error = put(std::string_view(chunk.data(), got))) return error;
    at += got;
  }
  return platform::kIoOk;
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

  // Said on stderr when the program ends (cron mails it), once.
  platform::SetWarningSink(
      [](std::string_view text) { platform::AddEndMessage("vorbtrim: warning: " + std::string(text)); });
  platform::Warn(platform::TheFiles().MountWarning());

  // Every node appends under this lock, so from the count to the rewrite no
  // message can arrive: each one lands before the trim (and is counted) or
  // after it, in the new content. The count and the copy read no further
  // than the length taken under the lock.
  std::unique_ptr<platform::File> file;
  CheckIo(platform::OpenGuarded(kGuardedMessages, OpenMode::kUpdate, FileLock::kExclusive, &file),
          Where(kMessageFile));
  std::uint64_t length = 0;
  CheckIo(file->Length(&length), Where(kMessageFile));

  // One pass counts the lines and marks where the newest ones begin; the
  // copy reads on from the mark, not from the start again.
  platform::TextReader reader;
  reader.Attach(std::make_unique<Borrowed>(*file));
  // From the start whatever the handle read already (the finish of a trim
  // a crash left half done reads it through).
  reader.Restart(0);
  reader.LimitTo(length);
  Counted counted;
  CountLines(reader, kLinesPerMessage * static_cast<std::uint64_t>(keep), &counted);
  // A last group of fewer than four lines is a message too.
  const std::uint64_t count = (counted.Lines + kLinesPerMessage - 1) / kLinesPerMessage;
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
        [&](const platform::ContentSink& put) {
          return PutNewest(put, *file, reader, counted, length, drop, &read_error);
        },
        &failed);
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
