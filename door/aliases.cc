#include "door/aliases.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "door/messages.h"
#include "door/screen.h"
#include "kit/core/door_info.h"
#include "kit/core/door_input.h"
#include "kit/core/door_output.h"
#include "platform/env.h"
#include "platform/forwarding_files.h"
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

constexpr std::size_t kChunk = 64 * 1024;

// Goes through the lines of the alias file behind `file` as any text file's
// are read (255 characters at most), with where each lies in the file:
// [begin, end), its line end included. Only a chunk of the file is held at
// a time. Returns kIoOk or the error of a read.
// `each` is called as each(text, begin, end).
template <typename Visit>
int ForEachLine(std::unique_ptr<platform::File> file, const Visit& each) {
  platform::TextReader reader;
  reader.Attach(std::move(file));
  std::string storage;
  std::string_view text;
  std::uint64_t begin = 0;
  while (!reader.AtEnd()) {
    if (int status = reader.ReadLineView(&text, &storage)) return status;
    const std::uint64_t end = reader.Position();
    each(text, begin, end);
    begin = end;
  }
  return reader.Error();
}

std::string_view AliasOf(std::string_view line) { return line.substr(0, line.find(',')); }

AliasRecord CallersRecord() {
  return AliasRecord{.Alias = Bar.CurrentAlias,
                     .LastName = kit::Door.Caller.LastName,
                     .FirstName = Bar.CallerFirstName};
}

// A line is the caller's only when it ends in exactly ",LAST,FIRST" (as
// the file holds the names): the names alone would let AL SMITH take ALAN
// SMITHERS's line. Made once for a pass over the file.
std::string CallersEnding(std::string_view first_name) {
  return FileSafe("," + kit::Door.Caller.LastName + "," + std::string(first_name));
}

// line.ends_with(ending), the last byte first: most lines differ there.
bool EndsWith(std::string_view line, std::string_view ending) {
  return line.size() >= ending.size() && (ending.empty() || line.back() == ending.back()) &&
         line.substr(line.size() - ending.size()) == ending;
}

// The alias the file gives the caller with `first_name` (the last of his
// lines); false when it has none. Streams the file: the memory used is the
// same for ten aliases or a million.
int FindAlias(std::unique_ptr<platform::File> file, std::string_view first_name, std::string* alias, bool* found) {
  const std::string ending = CallersEnding(first_name);
  *found = false;
  return ForEachLine(std::move(file), [&](std::string_view text, std::uint64_t, std::uint64_t) {
    if (EndsWith(text, ending)) {
      *alias = AliasOf(text);
      *found = true;
    }
  });
}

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

// The bytes a handle gives, counted and summed as they go by: the two
// passes of a rewrite must have read the same file.
class SummedFile : public platform::ForwardingFile {
 public:
  SummedFile(std::unique_ptr<platform::File> file, std::uint64_t* length, std::uint64_t* sum)
      : ForwardingFile(std::move(file)), length_(*length), sum_(*sum) {}
  int Read(void* buf, std::size_t max, std::size_t* got) override {
    int status = inner_->Read(buf, max, got);
    Add(length_, sum_, std::string_view(static_cast<const char*>(buf), *got));
    return status;
  }
  static void Add(std::uint64_t& length, std::uint64_t& sum, std::string_view bytes) {
    length += bytes.size();
    for (unsigned char c : bytes) sum = (sum ^ c) * 1099511628211ull;
  }

 private:
  std::uint64_t& length_;
  std::uint64_t& sum_;
};

constexpr std::uint64_t kSumStart = 14695981039346656037ull;

// A network client that answers from its cache (GlusterFS at its defaults)
// may give the second pass other bytes than the first: the rewrite is
// dropped before the file is touched and made again.
constexpr int kRewriteTries = 4;
constexpr int kPassesDiffer = -1;

// One try of the rewrite below: kPassesDiffer when the two passes did not
// read the same bytes (nothing was changed then).
int TryRewriteAliasFile(platform::File& file, std::string_view old_alias, std::string_view* failed) {
  using platform::FileLock;
  using platform::OpenMode;
  struct Span {
    std::uint64_t Begin, End;
  };
  std::vector<Span> callers;
  std::uint64_t first_length = 0, first_sum = kSumStart;
  {
    const std::string ending = CallersEnding(Bar.CallerFirstName.str());
    const std::string prefix = FileSafe(old_alias) + ",";
    std::unique_ptr<platform::File> pass;
    *failed = kAliasFile;
    if (int error = platform::TheFiles().OpenOwn(kAliasFile, OpenMode::kRead, FileLock::kNone, &pass)) return error;
    if (int error = ForEachLine(std::make_unique<SummedFile>(std::move(pass), &first_length, &first_sum),
                                [&](std::string_view text, std::uint64_t begin, std::uint64_t end) {
                                  if (EndsWith(text, ending) && text.starts_with(prefix)) callers.push_back({begin, end});
                                })) {
      return error;
    }
  }
  const std::string record = FormatAliasRecord(CallersRecord());
  return platform::RewriteInPlace(
      file, kGuardedAliases,
      [&](const platform::ContentSink& put) -> int {
        std::unique_ptr<platform::File> old;
        if (int error = platform::TheFiles().OpenOwn(kAliasFile, OpenMode::kRead, FileLock::kNone, &old)) return error;
        std::uint64_t second_length = 0, second_sum = kSumStart;
        // No larger than the file the first pass read (a chunk cleared for
        // nothing costs more than reading a small file).
        std::string chunk(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, first_length + 1)), '\0');
        std::string tail;  // the last bytes of the caller's line being passed over: its line end
        std::uint64_t at = 0;
        std::size_t next = 0;
        for (;;) {
          std::size_t got = 0;
          if (int error = old->Read(chunk.data(), chunk.size(), &got)) return error;
          if (got == 0) break;
          std::string_view bytes(chunk.data(), got);
          SummedFile::Add(second_length, second_sum, bytes);
          while (!bytes.empty()) {
            if (next < callers.size() && at >= callers[next].Begin) {
              const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(callers[next].End - at, bytes.size()));
              tail += bytes.substr(take - std::min<std::size_t>(take, 2), std::min<std::size_t>(take, 2));
              if (tail.size() > 2) tail.erase(0, tail.size() - 2);
              at += take;
              bytes.remove_prefix(take);
              if (at == callers[next].End) {
                if (int error = put(record)) return error;
                if (int error = put(LineEnd(tail))) return error;
                tail.clear();
                ++next;
              }
              continue;
            }
            const std::uint64_t until = next < callers.size() ? callers[next].Begin : UINT64_MAX;
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(until - at, bytes.size()));
            if (int error = put(bytes.substr(0, take))) return error;
            at += take;
            bytes.remove_prefix(take);
          }
        }
        return second_length == first_length && second_sum == first_sum ? platform::kIoOk : kPassesDiffer;
      },
      failed);
}

// Rewrites the alias file in place through its scratch file, under its
// exclusive lock from the read to the end, so an append or a rewrite on
// another node (on this host or another) waits and then works on the new
// content; the file is never without its lines. The caller's lines under
// the old alias become his record; every other byte is copied as it
// stands, so lines longer than the reader keeps, and whatever follows a
// Ctrl-Z, come through whole. Two passes over the file, a chunk at a time:
// one finds the lines, the other copies.
void RewriteAliasFile(std::string_view old_alias) {
  std::unique_ptr<platform::File> file;
  platform::CheckIo(platform::OpenGuarded(kGuardedAliases, platform::OpenMode::kUpdate,
                                          platform::FileLock::kExclusive, &file),
                    kAliasFile);
  std::string_view failed = kAliasFile;
  int status = kPassesDiffer;
  for (int attempt = 0; attempt < kRewriteTries && status == kPassesDiffer; ++attempt) {
    status = TryRewriteAliasFile(*file, old_alias, &failed);
  }
  platform::CheckIo(status == kPassesDiffer ? platform::kDiskReadError : status,
                    status == kPassesDiffer ? kAliasFile : failed);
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
  auto& kept = Bar.StoredLookUp;
  kept = {};
  const std::string first_name = kit::Door.Caller.FirstName.str();
  if (FindAlias(std::move(file), first_name, &kept.Alias, &kept.Found) != platform::kIoOk) {
    kept = {};
    return {};
  }
  kept.Ending = CallersEnding(first_name);
  kept.Valid = true;
  return kept.Found ? kept.Alias : std::string();
}

void LookUpAlias() {
  Bar.CallerFirstName = kit::Door.Caller.FirstName;
  auto kept = std::move(Bar.StoredLookUp);
  Bar.StoredLookUp = {};
  if (!FileExists(kAliasFile)) {
    CreateAliasFile();
    AskForAlias();
    return;
  }
  std::string alias;
  bool found = false;
  if (kept.Valid && kept.Ending == CallersEnding(Bar.CallerFirstName.str())) {
    // The call's start just read the file for this caller.
    alias = std::move(kept.Alias);
    found = kept.Found;
  } else {
    // Read and let go before any key is awaited.
    std::unique_ptr<platform::File> file;
    platform::CheckIo(platform::OpenGuarded(kGuardedAliases, platform::OpenMode::kRead,
                                            platform::FileLock::kShared, &file),
                      kAliasFile);
    platform::CheckIo(FindAlias(std::move(file), Bar.CallerFirstName.str(), &alias, &found), kAliasFile);
  }
  if (found) {
    Bar.CurrentAlias = alias;
  } else {
    AskForAlias();
  }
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
