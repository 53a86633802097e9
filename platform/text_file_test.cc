/*
 * Checks how the text reader cuts lines, reports errors and keeps positions, with smaller checks
 * of the writer and of fixed-size records. Nearly all tests put bytes on the disk of a MemoryEnv
 * and make it current with a ScopedEnv, which has to be alive before a reader opens a file by
 * name. Reading line by line is the yardstick: the expected lines come from tables, and snapshots
 * and bulk calls are then compared with what that reading gives. One test goes through real files
 * on Linux instead.
 */
#include "platform/text_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/linux/linux_env.h"
#include "platform/memory/memory_env.h"
#include "platform/program.h"

namespace platform {
namespace {

std::vector<std::string> Lines(MemoryEnv& env, std::string contents) {
  // Put replaces what an earlier call left under this name, so loops can call this many times in
  // one environment. The name is stored in upper case and opened in lower case, so the tests also
  // lean on lookups that ignore letter case.
  env.disk.Put("F.TXT", std::move(contents));
  TextReader reader;
  EXPECT_EQ(kIoOk, reader.Open("f.txt"));
  std::vector<std::string> lines;
  while (!reader.AtEnd()) lines.push_back(ReadLineOrHalt(reader));
  return lines;
}

// The same file read as the listing reads it: a snapshot, line by line
// as views into it.
std::vector<std::string> SnapshotLines(MemoryEnv& env, std::string contents) {
  env.disk.Put("F.TXT", std::move(contents));
  TextReader reader;
  EXPECT_EQ(kIoOk, reader.OpenSnapshot(GuardedFile{"f.txt", "f.tmp"}));
  std::vector<std::string> lines;
  // Lives outside the loop because a view may point into it: ReadLineView falls back to it for a
  // line that can't be taken in place, such as one with a lone LF in a DOS file.
  std::string storage;
  while (!reader.AtEnd()) {
    std::string_view line;
    EXPECT_EQ(kIoOk, reader.ReadLineView(&line, &storage));
    // Copied at once, since the next call may overwrite the storage behind the view.
    lines.emplace_back(line);
  }
  return lines;
}

struct TextCase {
  const char* Name;
  std::string Contents;
  std::vector<std::string> Want;
};

TEST(TextReaderTest, FollowsTheDosLineRules) {
  // Longer than the 255 characters the reader keeps of a line; the surplus is dropped, not carried
  // into the next line.
  const std::string long_line(300, 'x');
  // The first CR or LF of a file settles its rules. "X\r\nMAXTIME 60\nCOLOR\r\n" meets a CR first,
  // so the later LF stays inside the second line; "a\nb\r\nc\nd\r\n" meets an LF first, so LF and
  // CR LF both end lines from there on.
  const TextCase cases[] = {
      {"cr lf", "one\r\ntwo\r\n", {"one", "two"}},
      {"cr alone", "one\rtwo", {"one", "two"}},
      {"lone lf in a dos file", "X\r\nMAXTIME 60\nCOLOR\r\n", {"X", "MAXTIME 60\nCOLOR"}},
      {"lf-only file", "one\ntwo\nthree", {"one", "two", "three"}},
      {"mixed file keeps the dos rules", "a\r\nb\nc\n", {"a", "b\nc\n"}},
      {"first line end lf: linux rules", "a\nb\r\nc\nd\r\n", {"a", "b", "c", "d"}},
      {"ctrl-z ends the file", "one\r\ntw\x1aignored\r\n", {"one", "tw"}},
      {"255 characters kept", long_line + "\r\nnext\r\n", {std::string(255, 'x'), "next"}},
      {"empty lines", "\r\n\r\nz", {"", "", "z"}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    MemoryEnv env;
    ScopedEnv use(env);
    EXPECT_EQ(c.Want, Lines(env, c.Contents));
    EXPECT_EQ(c.Want, SnapshotLines(env, c.Contents));
  }
}

// The line end is found wherever it falls in the blocks the reader scans
// at a time, the first one of the three kinds deciding.
TEST(TextReaderTest, FindsTheLineEndAtEveryOffset) {
  // The scan takes 16 bytes at a time and the remainder singly. With at = 10 the first text is 16
  // bytes long and its CR lies in a full block; with at = 17 the text has 23 bytes, one block
  // passes without a match and the CR is found among the last 7.
  for (std::size_t at = 0; at < 40; ++at) {
    SCOPED_TRACE(at);
    MemoryEnv env;
    ScopedEnv use(env);
    const std::string text(at, 'a');
    EXPECT_EQ((std::vector<std::string>{text, "b\nc"}), Lines(env, text + "\r\nb\nc\r"));
    // An LF comes first, so these are Linux rules, yet a lone CR still ends a line there.
    EXPECT_EQ((std::vector<std::string>{text, "b", "c"}), Lines(env, text + "\nb\rc"));
    // A Ctrl-Z first is an empty file.
    EXPECT_EQ(at ? std::vector<std::string>{text} : std::vector<std::string>{}, Lines(env, text + "\x1a" + "b\r\n"));
    // A lone LF in a DOS file is part of the line; the CR after it ends it.
    EXPECT_EQ((std::vector<std::string>{"", "x\n" + text, "b"}), Lines(env, "\r\nx\n" + text + "\rb"));
    // The last text ends in a bare CR with no byte after it. The snapshot may still take that line
    // in place, because its buffer is known to hold the whole file.
    for (const std::string& contents : {text + "\r\nb\nc\r", text + "\nb\rc", text + "\r"}) {
      EXPECT_EQ(Lines(env, contents), SnapshotLines(env, contents));
    }
  }
}

TEST(TextReaderTest, ReadingPastTheEndGivesEmptyLines) {
  MemoryEnv env;
  ScopedEnv use(env);
  env.disk.Put("F.TXT", "only\r\n");
  TextReader reader;
  ASSERT_EQ(kIoOk, reader.Open("F.TXT"));
  EXPECT_EQ("only", ReadLineOrHalt(reader));
  EXPECT_TRUE(reader.AtEnd());
  // At the end ReadLine clears the line and still returns kIoOk, so AtEnd is what tells an empty
  // line from no line.
  EXPECT_EQ("", ReadLineOrHalt(reader));
}

// A reader sizes its buffer to the file it opened; lines the file gains
// after that are read as well, however many there are.
TEST(TextReaderTest, AFileThatGrowsAfterTheOpenIsReadWhole) {
  MemoryEnv env;
  ScopedEnv use(env);
  // Seven bytes, so the reader gets a buffer of eight. Opening takes the length but reads nothing;
  // the first read then fills all eight bytes, which is the sign that makes the next read switch
  // to a full chunk.
  env.disk.Put("F.TXT", "first\r\n");
  TextReader reader;
  ASSERT_EQ(kIoOk, reader.Open("F.TXT"));
  std::string more;
  for (int i = 0; i < 5000; ++i) more += "line " + std::to_string(i) + "\r\n";
  std::unique_ptr<File> file;
  ASSERT_EQ(kIoOk, TheFiles().Open("F.TXT", OpenMode::kAppend, FileLock::kNone, &file));
  ASSERT_EQ(kIoOk, file->Write(more.data(), more.size()));
  // The appending handle is closed before the reader takes its first line.
  file.reset();
  EXPECT_EQ("first", ReadLineOrHalt(reader));
  int lines = 0;
  std::string last;
  while (!reader.AtEnd()) {
    last = ReadLineOrHalt(reader);
    ++lines;
  }
  EXPECT_EQ(5000, lines);
  EXPECT_EQ("line 4999", last);
}

TEST(TextReaderTest, MissingFileAndFailedRead) {
  MemoryEnv env;
  ScopedEnv use(env);
  TextReader reader;
  // A failed Open returns before it attaches anything, so the same reader can be opened again
  // below.
  EXPECT_EQ(kFileNotFound, reader.Open("NONE.TXT"));
  env.disk.Put("F.TXT", "a\r\n");
  ASSERT_EQ(kIoOk, reader.Open("F.TXT"));
  // Set after the open, which itself reads nothing; the error therefore surfaces in ReadLine, when
  // it first fills the buffer.
  env.disk.FailFrom(1, kDiskReadError);
  std::string line;
  EXPECT_EQ(kDiskReadError, reader.ReadLine(&line));
}

// Text of lines in every shape the reader knows, long enough to cross the
// reader's 64 KB chunks: CR LF, CR alone, LF alone, long lines, empty
// lines; `linux_ends` leaves the CRs out of the first 64 KB, which makes
// it a Linux file.
std::string OddText(std::mt19937& rng, std::size_t size, bool linux_ends) {
  // Repeats act as weights: CR LF has three chances in six, the others one each. After "\r\n\n"
  // the extra LF starts the next line of a DOS file, but is an empty line in a Linux one.
  static constexpr const char* kEnds[] = {"\r\n", "\r\n", "\r\n", "\r", "\n", "\r\n\n"};
  std::string text;
  while (text.size() < size) {
    const int shape = static_cast<int>(rng() % 100);
    // Three in a hundred lines are 240 to 279 long, on both sides of the 255 limit; three are 300
    // to 3299; the rest are 0 to 69, so empty lines turn up as well.
    const std::size_t length = shape < 3 ? 240 + rng() % 40 : shape < 6 ? 300 + rng() % 3000 : rng() % 70;
    text.append(length, static_cast<char>('a' + rng() % 26));
    // 70000 lies past the first chunk of 65536 bytes, so a Linux file shows its first CR in a
    // later chunk, after the rules are settled.
    text += linux_ends && text.size() < 70000 ? "\n" : kEnds[rng() % std::size(kEnds)];
  }
  if (rng() % 2) text.resize(text.size() - 1 - rng() % 10);  // a last line without its end
  return text;
}

TEST(TextReaderTest, BulkFormsReadAsLineByLine) {
  // A fixed seed gives the same texts on every run, so a failing round can be repeated.
  std::mt19937 rng(1996);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    MemoryEnv env;
    ScopedEnv use(env);
    const std::size_t size = round < 10 ? rng() % 300 : 50000 + rng() % 150000;
    std::string text = OddText(rng, size, round % 4 == 3);
    if (round % 5 == 4) text.insert(rng() % text.size(), 1, '\x1a');
    // This call also leaves the text on the disk as F.TXT, which the reader opens below.
    std::vector<std::string> want = Lines(env, text);
    std::string written;
    // The bulk copy ends its lines in CR LF whatever ended them in the file, and cuts long ones as
    // ReadLine does.
    for (const auto& line : want) written += line + "\r\n";

    TextReader reader;
    ASSERT_EQ(kIoOk, reader.Open("F.TXT"));
    std::uint64_t count = 0;
    ASSERT_EQ(kIoOk, reader.SkipLines(UINT64_MAX, &count));
    EXPECT_EQ(want.size(), count);
    EXPECT_TRUE(reader.AtEnd());

    // Skip some, then read the rest in pieces of a few kilobytes.
    const std::uint64_t skip = want.empty() ? 0 : rng() % (want.size() + 2);
    std::string expect_rest;
    // The skip may be one more than there are lines; then nothing is left to expect, and SkipLines
    // must report the lines it really passed.
    for (std::size_t i = skip; i < want.size(); ++i) expect_rest += want[i] + "\r\n";
    ASSERT_EQ(kIoOk, reader.Open("F.TXT"));
    ASSERT_EQ(kIoOk, reader.SkipLines(skip, &count));
    EXPECT_EQ(std::min<std::uint64_t>(skip, want.size()), count);
    std::string rest, piece;
    std::uint64_t lines = 0, total = 0;
    do {
      // ReadLines appends and measures its limit against the whole string, so the piece has to
      // start empty. With a limit of at least 1 a call then takes at least one line, and zero
      // lines can only mean the end.
      piece.clear();
      ASSERT_EQ(kIoOk, reader.ReadLines(&piece, 1 + rng() % 5000, &lines));
      rest += piece;
      total += lines;
    } while (lines > 0);
    EXPECT_EQ(want.size() - count, total);
    EXPECT_TRUE(expect_rest == rest) << "bulk copy differs from line-by-line copy";

    // The same with the whole file, and within a length taken beforehand.
    ASSERT_EQ(kIoOk, reader.Open("F.TXT"));
    rest.clear();
    ASSERT_EQ(kIoOk, reader.ReadLines(&rest, SIZE_MAX, &lines));
    EXPECT_TRUE(written == rest);
    const std::uint64_t limit = text.empty() ? 0 : rng() % text.size();
    env.disk.Put("L.TXT", text.substr(0, limit));
    std::vector<std::string> limited = Lines(env, text.substr(0, limit));
    ASSERT_EQ(kIoOk, reader.Open("F.TXT"));
    reader.LimitTo(limit);
    ASSERT_EQ(kIoOk, reader.SkipLines(UINT64_MAX, &count));
    EXPECT_EQ(limited.size(), count);
  }
}

TEST(TextReaderTest, BulkFormsReportAFailedRead) {
  MemoryEnv env;
  ScopedEnv use(env);
  // With no line end in 200000 bytes, the one line spans four chunks, so the bulk calls must fall
  // back to ReadLine and pass on the error it meets midway.
  env.disk.Put("F.TXT", std::string(200000, 'x'));
  TextReader reader;
  ASSERT_EQ(kIoOk, reader.Open("F.TXT"));
  env.disk.FailFrom(2, kDiskReadError);
  std::uint64_t count = 0;
  EXPECT_EQ(kDiskReadError, reader.SkipLines(UINT64_MAX, &count));
  // Opening again clears the error and the end mark that the failed read left in the reader.
  ASSERT_EQ(kIoOk, reader.Open("F.TXT"));
  env.disk.FailFrom(2, kDiskReadError);
  std::string out;
  EXPECT_EQ(kDiskReadError, reader.ReadLines(&out, SIZE_MAX, &count));
}

// Files that note the lock each open asked for and whether the reads came
// before the lock was let go.
class LockNotingFiles : public ForwardingFiles {
 public:
  explicit LockNotingFiles(MemoryFiles& inner) : ForwardingFiles(inner) {}

  FileLock Lock = FileLock::kNone;
  bool Closed = false, ReadAfterClose = false, ReadWhileLocked = false;

 protected:
  int OpenOnce(std::string_view name, OpenMode mode, FileLock lock, std::unique_ptr<File>* out) override {
    Lock = lock;
    Closed = false;
    std::unique_ptr<File> file;
    int status = inner_.Open(name, mode, lock, &file);
    // The wrapper keeps a reference to this object, which must outlive the handles it gives out.
    if (status == kIoOk) *out = std::make_unique<Noted>(*this, std::move(file));
    return status;
  }

 private:
  struct Noted : ForwardingFile {
    Noted(LockNotingFiles& owner, std::unique_ptr<File> file) : ForwardingFile(std::move(file)), owner(owner) {}
    // The lock goes with the handle, so destroying the handle counts as letting go.
    ~Noted() override { owner.Closed = true; }
    int Read(void* buf, std::size_t max, std::size_t* got) override {
      owner.ReadWhileLocked = true;
      return inner_->Read(buf, max, got);
    }
    LockNotingFiles& owner;
  };
};

constexpr GuardedFile kLog{"log.dat", "log.tmp"};

TEST(TextReaderTest, ASnapshotIsTheFileAsItStoodUnderTheLock) {
  MemoryEnv env;
  LockNotingFiles files(env.disk);
  // Opens now pass through the noting layer, while Put on env.disk goes round it and leaves no
  // note.
  env.files = &files;
  ScopedEnv use(env);
  env.disk.Put("LOG.DAT", "one\r\ntwo\r\n");
  TextReader reader;
  ASSERT_EQ(kIoOk, reader.OpenSnapshot(kLog));
  // Checked before the writers below open the file, since each open overwrites Lock.
  EXPECT_EQ(FileLock::kShared, files.Lock);
  EXPECT_TRUE(files.ReadWhileLocked);
  EXPECT_TRUE(files.Closed) << "the lock is let go before the first line is taken";
  // Another node appends, and another rewrites the file in place.
  TextWriter other;
  ASSERT_EQ(kIoOk, other.Open("LOG.DAT", OpenMode::kAppend, FileLock::kExclusive));
  other.Write("thr");
  ASSERT_EQ(kIoOk, other.Close());
  {
    std::unique_ptr<File> file;
    ASSERT_EQ(kIoOk, OpenGuarded(kLog, OpenMode::kUpdate, FileLock::kExclusive, &file));
    ASSERT_EQ(kIoOk, RewriteInPlace(*file, kLog, "six\r\n"));
  }
  std::vector<std::string> lines;
  while (!reader.AtEnd()) lines.push_back(ReadLineOrHalt(reader));
  // Neither "thr" nor "six" shows up: the lines come from the reader's own buffer.
  EXPECT_EQ((std::vector<std::string>{"one", "two"}), lines);
  EXPECT_EQ(kFileNotFound, reader.OpenSnapshot(GuardedFile{"none.dat", "none.tmp"}));
}

TEST(TextReaderTest, OnLinuxASnapshotReadsFromTheStart) {
  // A writable array, because mkdtemp puts the real name in place of the X's.
  char dir[] = "/tmp/vorbos-snapshot-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string path = std::string(dir) + "/log.dat";
  std::vector<std::string> lines;
  char program[] = "test";
  char* argv[] = {program, nullptr};
  int code = RunOnLinux(
      [&] {
        TextWriter out;
        CheckIo(out.Open(path, OpenMode::kAppend, FileLock::kExclusive), path);
        out.WriteLine("one");
        out.WriteLine("two");
        // Closed before the snapshot asks for its shared lock on the same file.
        CheckIo(out.Close(), path);
        TextReader reader;
        CheckIo(reader.OpenSnapshot(GuardedFile{path, path + ".tmp"}), path);
        while (!reader.AtEnd()) lines.push_back(ReadLineOrHalt(reader));
      },
      1, argv);
  std::remove(path.c_str());
  // Removes an empty directory only, so the file has to go first.
  rmdir(dir);
  EXPECT_EQ(0, code);
  EXPECT_EQ((std::vector<std::string>{"one", "two"}), lines);
}

TEST(TextWriterTest, WritesCrLfAndAppends) {
  MemoryEnv env;
  ScopedEnv use(env);
  TextWriter out;
  ASSERT_EQ(kIoOk, out.Open("new.dat", OpenMode::kAppend));
  out.WriteLine("a");
  ASSERT_EQ(kIoOk, out.Close());
  ASSERT_EQ(kIoOk, out.Open("NEW.DAT", OpenMode::kAppend));
  out.WriteLine("b");
  ASSERT_EQ(kIoOk, out.Close());
  EXPECT_EQ("a\r\nb\r\n", env.disk.Get("new.dat"));
  // kCreate empties an existing file even when nothing is written.
  ASSERT_EQ(kIoOk, out.Open("new.dat", OpenMode::kCreate));
  ASSERT_EQ(kIoOk, out.Close());
  EXPECT_EQ("", env.disk.Get("new.dat"));
}

TEST(ReadRecordTest, AShortFileIsAReadFailure) {
  MemoryEnv env;
  ScopedEnv use(env);
  // One byte short of the record; the longer file below gives its first 128 bytes.
  env.disk.Put("PCBOARD.SYS", std::string(127, 'x'));
  std::string record;
  EXPECT_EQ(kDiskReadError, ReadRecord("pcboard.sys", 128, &record));
  env.disk.Put("PCBOARD.SYS", std::string(200, 'y'));
  EXPECT_EQ(kIoOk, ReadRecord("PCBoard.Sys", 128, &record));
  EXPECT_EQ(std::string(128, 'y'), record);
}

TEST(TextReaderTest, PositionIsWhereTheNextLineStarts) {
  struct Case {
    const char* Name;
    std::string Contents;
    // For "ab\r\ncd\re" the first line and its CR LF take 4 bytes, "cd" and its CR 3 more, and "e"
    // ends at 8. Bytes already buffered but not yet taken don't count, while the dropped part of a
    // long line does: 300 + 2 gives 302.
    std::vector<std::uint64_t> Want;  // after each line
  };
  const Case cases[] = {
      {"cr lf and cr alone", "ab\r\ncd\re", {4, 7, 8}},
      {"lf-only file", "ab\ncd\n", {3, 6}},
      {"a long line is skipped to its end", std::string(300, 'x') + "\r\nz", {302, 303}},
      {"ctrl-z stays unread", "ab\r\ncd\x1a\r\nef", {4, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    MemoryEnv env;
    ScopedEnv use(env);
    env.disk.Put("F.TXT", c.Contents);
    TextReader reader;
    ASSERT_EQ(kIoOk, reader.Open("F.TXT"));
    std::vector<std::uint64_t> got;
    while (!reader.AtEnd()) {
      ReadLineOrHalt(reader);
      got.push_back(reader.Position());
    }
    EXPECT_EQ(c.Want, got);
  }
}

}  // namespace
}  // namespace platform
