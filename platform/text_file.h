// DOS text files over the platform's Files: a line ends at CR and an LF
// right after it is skipped, a lone LF is part of the line, Ctrl-Z ends the
// file, at most 255 characters of a line are kept. A file whose first line
// end is an LF with no CR before it was made on Linux; there an LF ends a
// line as well (a CR still does). Written lines end in CR LF.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/replace.h"

namespace platform {

class TextReader {
 public:
  static constexpr std::size_t kMaxLine = 255;

  TextReader() = default;
  // Returns kIoOk or the DOS error number.
  int Open(std::string_view name, FileLock lock = FileLock::kNone);
  // Reads the whole file under a shared lock (OpenGuarded) and lets the lock
  // go: the reader sees the file as it stood then, never a record another
  // node is still appending nor a rewrite in place another makes later, and
  // holds up no writer while it waits on a key.
  int OpenSnapshot(const GuardedFile& file);
  // Reads from a file opened elsewhere (the reader owns it from now on).
  void Attach(std::unique_ptr<File> file);
  bool IsOpen() const { return file_ != nullptr; }
  void Close() { file_.reset(); }

  // Reads no further than `bytes` from the start: a listing that took the
  // length under a lock never sees a record another node is appending.
  void LimitTo(std::uint64_t bytes) { limit_ = bytes; }

  // True at the physical end or at a Ctrl-Z, and after a failed read.
  bool AtEnd() {
    // Within the buffer, the next byte tells; only past it is the file read.
    if (file_ && pos_ < size_) return chunk_[pos_] == 26;
    return AtEndOfChunk();
  }
  // The error of a failed read (kIoOk when none), so a loop on AtEnd can
  // tell a failure from the end.
  int Error() const { return error_; }
  // The next line without its end; past the end an empty line. Returns
  // kIoOk or the error of the read.
  int ReadLine(std::string* line);
  // The same line as a view: into the reader's buffer when the line lies
  // whole in it (good until the next read), else into `*storage`. Spares
  // the copy when a whole file is searched line by line.
  int ReadLineView(std::string_view* line, std::string* storage);
  std::string_view Name() const { return name_; }
  // Bytes of the file taken so far: where the next line starts, or the
  // Ctrl-Z that ended the text. Lets a caller copy a file's bytes exactly
  // while it reads its lines.
  std::uint64_t Position() const { return consumed_ - (size_ - pos_); }

  // Bulk forms of ReadLine for whole files (the trimmer's million-message
  // pass), with the same rules and the same result as calling it line by
  // line; lines that lie whole in the buffer are taken without copying.
  //
  // Skips up to `n` lines; `*skipped` says how many there were (fewer only
  // at the end of the file).
  int SkipLines(std::uint64_t n, std::uint64_t* skipped);
  // Skips the lines that end in what the reader holds now (reading on when
  // it holds none), at least one unless at the end: `*skipped` is 0 only
  // there. Stops at a line start, so Position() can be given to Restart.
  int SkipSomeLines(std::uint64_t* skipped);
  // Reads on from `position`, a line start it has passed (Position()),
  // through File::ReadAt: a reader that counted a file's lines goes back
  // to where the ones to keep begin. What it learnt of the line ends stays.
  void Restart(std::uint64_t position);
  // Appends the next lines to `*out` as TextWriter::WriteLine writes what
  // ReadLine reads (cut to 255 characters, ended with CR LF), until the end
  // of the file or until `*out` holds `max_bytes` or more; `*lines` says how
  // many were added.
  int ReadLines(std::string* out, std::size_t max_bytes, std::uint64_t* lines);

 private:
  bool AtEndOfChunk();
  int Fill();
  // What the first line end in the `got` bytes just read says of the file.
  void LearnLineEnds(std::size_t got);
  int Peek(int* c);  // -1 at the end
  // The buffered part of SkipLines and ReadLines: takes the lines that end
  // inside the buffer, from a line start that Peek has filled.
  std::size_t WholeLinesEnd() const;
  void SkipBuffered(std::uint64_t want, std::uint64_t* skipped);
  void ReadBuffered(std::string* out, std::size_t max_bytes, std::uint64_t* lines);

  std::unique_ptr<File> file_;
  std::string name_;
  std::unique_ptr<char[]> chunk_;  // the bytes read last
  std::size_t room_ = 0;           // of chunk_: 64 KB, or less for a smaller file
  std::size_t size_ = 0;  // how many of them there are
  std::size_t pos_ = 0;
  std::uint64_t consumed_ = 0;  // bytes taken from the file so far
  std::uint64_t limit_ = UINT64_MAX;
  bool eof_ = false;
  bool positional_ = false;  // read through ReadAt at consumed_ (Restart)
  int error_ = kIoOk;
  enum class Ends { kUnknown, kDos, kLinux } ends_ = Ends::kUnknown;
};

// Bytes held in memory, read as a file.
class BytesFile : public File {
 public:
  explicit BytesFile(std::string bytes) : bytes_(std::move(bytes)) {}
  int Read(void* buf, std::size_t max, std::size_t* got) override;
  int ReadAt(std::uint64_t offset, void* buf, std::size_t max, std::size_t* got) override;
  int Write(const void*, std::size_t) override { return kAccessDenied; }
  int Length(std::uint64_t* bytes) override {
    *bytes = bytes_.size();
    return kIoOk;
  }
  int WriteAt(std::uint64_t, const void*, std::size_t) override { return kAccessDenied; }
  int Truncate(std::uint64_t) override { return kAccessDenied; }
  int Reserve(std::uint64_t) override { return kAccessDenied; }
  int Sync() override { return kIoOk; }
  void Unlock() override {}

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

// Everything from where the handle stands to the end of the file.
int ReadToEnd(File& file, std::string* bytes);

// Reads a line, ending the program with the run-time error when the read
// fails.
std::string ReadLineOrHalt(TextReader& reader);

// Text written through one buffered handle; Flush hands it to the file in
// one write. An append under an exclusive lock goes in whole or not at all,
// on a line of its own that the file's readers find (AppendLines).
class TextWriter {
 public:
  int Open(std::string_view name, OpenMode mode, FileLock lock = FileLock::kNone);
  void Attach(std::unique_ptr<File> file, std::string_view name, bool whole_appends = false);
  bool IsOpen() const { return file_ != nullptr; }
  void Write(std::string_view text) { pending_ += text; }
  void WriteLine(std::string_view text) {
    pending_ += text;
    pending_ += "\r\n";
  }
  int Flush();
  // Flushes and lets the file go.
  int Close();
  std::string_view Name() const { return name_; }

 private:
  std::unique_ptr<File> file_;
  std::string name_;
  std::string pending_;
  bool whole_appends_ = false;
};

// True when `name` is not empty and opens for reading.
bool CanOpen(std::string_view name);

// The first `size` bytes of a file of fixed records (a short file is a
// read failure: kDiskReadError).
int ReadRecord(std::string_view name, std::size_t size, std::string* record);

}  // namespace platform
