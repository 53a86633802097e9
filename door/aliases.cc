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
#include "platform/text_file.h"

namespace door {
namespace {

constexpr std::string_view kAliasFile = "user.dat";
constexpr std::string_view kScratchFile = "temp.dat";
constexpr std::size_t kChunk = 64 * 1024;

// The whole file behind a handle that holds its lock, byte for byte.
std::string ReadAll(platform::File& file, std::string_view name) {
  std::string bytes;
  for (;;) {
    std::size_t old = bytes.size();
    bytes.resize(old + kChunk);
    std::size_t got = 0;
    int status = file.Read(bytes.data() + old, kChunk, &got);
    bytes.resize(old + got);
    platform::CheckIo(status, name);
    if (got == 0) return bytes;
  }
}

// Bytes already in memory, handed to the text reader so that the lines of a
// copy taken under a lock are split by the same rules as any text file.
class BytesFile : public platform::File {
 public:
  explicit BytesFile(std::string_view bytes) : bytes_(bytes) {}
  int Read(void* buf, std::size_t max, std::size_t* got) override {
    *got = std::min(max, bytes_.size() - pos_);
    std::memcpy(buf, bytes_.data() + pos_, *got);
    pos_ += *got;
    return platform::kIoOk;
  }
  int Write(const void*, std::size_t) override { return platform::kAccessDenied; }
  int Length(std::uint64_t* bytes) override {
    *bytes = bytes_.size();
    return platform::kIoOk;
  }
  void Unlock() override {}

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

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
  reader.Attach(std::make_unique<BytesFile>(bytes));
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
  // One write under the lock: a node rewriting the file waits for it, and
  // no reader sees half a line.
  platform::TextWriter out;
  platform::CheckIo(out.Open(kAliasFile, platform::OpenMode::kAppend, platform::FileLock::kExclusive),
                    kAliasFile);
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

// Rewrites the alias file through the scratch file. Both stay locked from
// the read to the rename, so an append or a rewrite on another node waits
// and then works on the new file; the one rename replaces the file in a
// single step, so there is never a moment without it.
void RewriteAliasFile(std::string_view old_alias) {
  using platform::FileLock;
  using platform::OpenMode;
  std::unique_ptr<platform::File> source;
  platform::CheckIo(platform::TheFiles().Open(kAliasFile, OpenMode::kRead, FileLock::kExclusive, &source),
                    kAliasFile);
  std::string bytes = ReadAll(*source, kAliasFile);
  platform::TextWriter scratch;
  platform::CheckIo(scratch.Open(kScratchFile, OpenMode::kCreate, FileLock::kExclusive), kScratchFile);
  scratch.Write(RewrittenAliases(bytes, old_alias));
  int status = scratch.Flush();
  if (status == platform::kIoOk) status = platform::TheFiles().Rename(kScratchFile, kAliasFile);
  if (status != platform::kIoOk) {
    // The alias file is as it was; take the half-made copy away while it is
    // still ours.
    platform::TheFiles().Erase(kScratchFile);
  }
  scratch.Close();
  source.reset();
  platform::CheckIo(status, kScratchFile);
}

}  // namespace

// A name from a DOS drop file may hold an LF (there it ends no line): the
// record keeps one line in every file.
std::string FormatAliasRecord(const AliasRecord& record) {
  return FileSafe(record.Alias + "," + record.LastName + "," + record.FirstName.str());
}

std::string StoredAlias() {
  std::unique_ptr<platform::File> file;
  if (platform::TheFiles().Open(kAliasFile, platform::OpenMode::kRead, platform::FileLock::kShared, &file) !=
      platform::kIoOk) {
    return {};
  }
  std::string bytes;
  std::string chunk(kChunk, '\0');
  for (std::size_t got = 1; got > 0;) {
    if (file->Read(chunk.data(), chunk.size(), &got) != platform::kIoOk) return {};
    bytes.append(chunk, 0, got);
  }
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
    platform::CheckIo(platform::TheFiles().Open(kAliasFile, platform::OpenMode::kRead,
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
