#include "door/aliases.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "door/messages.h"
#include "door/screen.h"
#include "kit/core/door_info.h"
#include "kit/core/door_input.h"
#include "kit/core/door_output.h"
#include "platform/env.h"
#include "platform/program.h"
#include "platform/replace.h"
#include "platform/text_file.h"

namespace door {
namespace {

constexpr std::string_view kAliasFile = "user.dat";
// The alias file's own scratch file: vorbtrim's temp.dat belongs to the
// message file, so a step gone wrong in either can never put one file's
// lines into the other.
constexpr platform::GuardedFile kGuardedAliases{kAliasFile, "usertemp.dat"};

// The whole file behind a handle that holds its lock, byte for byte.
std::string ReadAll(platform::File& file, std::string_view name) {
  std::string bytes;
  platform::CheckIo(platform::ReadToEnd(file, &bytes), name);
  return bytes;
}

// A line as the reader sees it (255 characters at most) and the bytes it
// takes in the file, its line end included.
struct FileLine {
  std::string Text;
  std::size_t Begin = 0, End = 0;
};

struct SplitFile {
  std::vector<FileLine> Lines;
  // Where the text ends: the file's length, or the Ctrl-Z that ends it.
  std::size_t TextEnd = 0;
};

SplitFile SplitLines(std::string_view bytes) {
  platform::TextReader reader;
  // Split by the same rules as any text file.
  reader.Attach(std::make_unique<platform::BytesFile>(std::string(bytes)));
  SplitFile split;
  while (!reader.AtEnd()) {
    FileLine line;
    line.Begin = split.TextEnd;
    line.Text = platform::ReadLineOrHalt(reader);
    line.End = split.TextEnd = static_cast<std::size_t>(reader.Position());
    split.Lines.push_back(std::move(line));
  }
  return split;
}

AliasRecord CallersRecord() {
  return AliasRecord{.Alias = Bar.CurrentAlias,
                     .LastName = kit::Door.Caller.LastName,
                     .FirstName = Bar.CallerFirstName};
}

// A line is the caller's only when it ends in exactly ",LAST,FIRST" (as
// the file holds the names): the names alone would let AL SMITH take ALAN
// SMITHERS's line.
bool BelongsTo(std::string_view line, std::string_view first_name) {
  return line.ends_with(FileSafe("," + kit::Door.Caller.LastName + "," + std::string(first_name)));
}

bool BelongsToCaller(std::string_view line) { return BelongsTo(line, Bar.CallerFirstName.str()); }

std::string_view AliasOf(std::string_view line) { return line.substr(0, line.find(',')); }

// A rewritten line keeps the end the old one had, so a file made on Linux
// stays one; a last line without an end gets one.
std::string_view LineEnd(std::string_view raw) {
  for (std::string_view end : {"\r\n", "\r", "\n"}) {
    if (raw.ends_with(end)) return end;
  }
  return "\r\n";
}

void CreateAliasFile() {
  // Appending creates the file without emptying one another node has just
  // made and written to.
  platform::TextWriter out;
  platform::CheckIo(out.Open(kAliasFile, platform::OpenMode::kAppend), kAliasFile);
  platform::CheckIo(out.Close(), kAliasFile);
}

void AppendRecord(const AliasRecord& record) {
  // One write under the lock: a node rewriting the file waits for it, no
  // reader sees half a line, and a write that falls short is taken back.
  std::unique_ptr<platform::File> handle;
  platform::CheckIo(platform::OpenGuarded(kGuardedAliases, platform::OpenMode::kAppend,
                                          platform::FileLock::kExclusive, &handle),
                    kAliasFile);
  platform::TextWriter out;
  out.Attach(std::move(handle), kAliasFile, true);
  out.WriteLine(FormatAliasRecord(record));
  platform::CheckIo(out.Close(), kAliasFile);
}

// The alias file with the caller's lines under the old alias rewritten. Every
// other byte is copied as it stands, so lines longer than the reader keeps,
// and whatever follows a Ctrl-Z, come through whole.
std::string RewrittenAliases(std::string_view bytes, std::string_view old_alias) {
  std::string out;
  out.reserve(bytes.size() + 256);
  std::string record = FormatAliasRecord(CallersRecord());
  std::string prefix = FileSafe(old_alias) + ",";
  SplitFile split = SplitLines(bytes);
  for (const auto& line : split.Lines) {
    std::string_view raw = bytes.substr(line.Begin, line.End - line.Begin);
    if (BelongsToCaller(line.Text) && line.Text.starts_with(prefix)) {
      out += record;
      out += LineEnd(raw);
    } else {
      out += raw;
    }
  }
  out += bytes.substr(split.TextEnd);
  return out;
}

// Rewrites the alias file in place through its scratch file, under its
// exclusive lock from the read to the end, so an append or a rewrite on
// another node (on this host or another) waits and then works on the new
// content; the file is never without its lines.
void RewriteAliasFile(std::string_view old_alias) {
  using platform::FileLock;
  using platform::OpenMode;
  std::unique_ptr<platform::File> file;
  platform::CheckIo(platform::OpenGuarded(kGuardedAliases, OpenMode::kUpdate, FileLock::kExclusive, &file),
                    kAliasFile);
  std::string bytes = ReadAll(*file, kAliasFile);
  std::string_view failed;
  int status = platform::Rewrite(*file, kGuardedAliases, RewrittenAliases(bytes, old_alias), &failed);
  platform::CheckIo(status, failed);
}

}  // namespace

// A name from a DOS drop file may hold an LF (there it ends no line): the
// record keeps one line in every file.
std::string FormatAliasRecord(const AliasRecord& record) {
  return FileSafe(record.Alias + "," + record.LastName + "," + record.FirstName.str());
}

std::string StoredAlias() {
  std::unique_ptr<platform::File> file;
  if (platform::OpenGuarded(kGuardedAliases, platform::OpenMode::kRead, platform::FileLock::kShared, &file) !=
      platform::kIoOk) {
    return {};
  }
  std::string bytes;
  if (platform::ReadToEnd(*file, &bytes) != platform::kIoOk) return {};
  file.reset();
  std::string alias;
  for (const auto& line : SplitLines(bytes).Lines) {
    if (BelongsTo(line.Text, kit::Door.Caller.FirstName.str())) alias = AliasOf(line.Text);
  }
  return alias;
}

void LookUpAlias() {
  Bar.CallerFirstName = kit::Door.Caller.FirstName;
  if (!FileExists(kAliasFile)) {
    CreateAliasFile();
    AskForAlias();
    return;
  }
  std::string bytes;
  {
    // Read and let go before any key is awaited.
    std::unique_ptr<platform::File> file;
    platform::CheckIo(platform::OpenGuarded(kGuardedAliases, platform::OpenMode::kRead,
                                            platform::FileLock::kShared, &file),
                      kAliasFile);
    bytes = ReadAll(*file, kAliasFile);
  }
  bool found = false;
  for (const auto& line : SplitLines(bytes).Lines) {
    if (BelongsToCaller(line.Text)) {
      Bar.CurrentAlias = AliasOf(line.Text);
      found = true;
    }
  }
  if (!found) AskForAlias();
}

void AskForAlias() {
  Bar.CurrentAlias = kit::Door.Caller.FirstName.str();
  Color(11);
  char key = 0;
  do {
    kit::DoorGotoXY(1, 15);
    Write("  Would you like to use an alias (y/n): ");
    key = UpperKey(kit::GetKey());
  } while (key != 'Y' && key != 'N');
  // N: the first name for this call only; asked again next time.
  if (key == 'N') return;
  kit::DoorGotoXY(1, 15);
  kit::DoorClearEol();
  kit::DoorGotoXY(1, 15);
  Write("  Enter your alias: ");
  Bar.CurrentAlias = kit::ReadLine();
  if (Bar.CurrentAlias.size() < 2) Bar.CurrentAlias = kit::Door.Caller.FirstName + " " + kit::Door.Caller.LastName.str();
  kit::DoorGotoXY(1, 15);
  kit::DoorClearEol();
  kit::DoorGotoXY(1, 15);
  AppendRecord(CallersRecord());
  kit::Door.Caller.FirstName = Bar.CurrentAlias;
}

void ChangeAlias() {
  kit::DoorClearScreen();
  std::string old_alias = Bar.CurrentAlias;
  ShowHeader();
  kit::DoorGotoXY(1, 10);
  Color(15);
  WriteLine(" You are currently listed as:");
  WriteLine();
  Color(14);
  WriteLine("       " + kit::Door.Caller.FirstName + " " + kit::Door.Caller.LastName.str());
  WriteLine(" alias:  " + Bar.CurrentAlias);
  WriteLine();
  WriteLine();
  Color(13);
  Write(" Enter your NEW alias: ");
  std::string typed = kit::ReadLine();
  if (typed.size() > 2) Bar.CurrentAlias = typed;
  RewriteAliasFile(old_alias);
}

}  // namespace door
