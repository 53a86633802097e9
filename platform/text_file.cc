#include "platform/text_file.h"

#include <algorithm>

#include "platform/program.h"

namespace platform {
namespace {
constexpr char kCtrlZ = 26;
constexpr std::size_t kChunk = 64 * 1024;
}  // namespace

int TextReader::Open(std::string_view name, FileLock lock) {
  name_ = std::string(name);
  std::unique_ptr<File> file;
  int status = TheFiles().Open(name, OpenMode::kRead, lock, &file);
  if (status != kIoOk) return status;
  Attach(std::move(file));
  return kIoOk;
}

int TextReader::OpenSnapshot(std::string_view name) {
  std::unique_ptr<File> file;
  int status = TheFiles().Open(name, OpenMode::kRead, FileLock::kShared, &file);
  if (status != kIoOk) {
    name_ = std::string(name);
    return status;
  }
  std::uint64_t length = 0;
  status = file->Length(&length);
  file->Unlock();
  Attach(std::move(file));
  name_ = std::string(name);
  if (status != kIoOk) {
    Close();
    return status;
  }
  LimitTo(length);
  return kIoOk;
}

void TextReader::Attach(std::unique_ptr<File> file) {
  file_ = std::move(file);
  buffer_.clear();
  pos_ = 0;
  consumed_ = 0;
  limit_ = UINT64_MAX;
  eof_ = false;
  error_ = kIoOk;
  ends_ = Ends::kUnknown;
}

int TextReader::Fill() {
  if (eof_ || !file_) return kIoOk;
  buffer_.erase(0, pos_);
  pos_ = 0;
  std::size_t old = buffer_.size();
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, limit_ - consumed_));
  buffer_.resize(old + want);
  std::size_t got = 0;
  int status = want ? file_->Read(buffer_.data() + old, want, &got) : kIoOk;
  buffer_.resize(old + got);
  consumed_ += got;
  if (ends_ == Ends::kUnknown) {
    // The first line end tells: a CR keeps the DOS rules, an LF with no CR
    // before it means the file was written on Linux (BBSes there write drop
    // files that way, and some later lines may still carry CR LF).
    std::string_view chunk(buffer_.data() + old, got);
    std::size_t first = chunk.find_first_of("\r\n");
    if (first != std::string_view::npos) ends_ = chunk[first] == '\r' ? Ends::kDos : Ends::kLinux;
  }
  if (status != kIoOk) {
    error_ = status;
    eof_ = true;
    return status;
  }
  if (got == 0) eof_ = true;
  return kIoOk;
}

int TextReader::Peek(int* c) {
  if (pos_ >= buffer_.size()) {
    int status = Fill();
    if (status != kIoOk) return status;
  }
  if (pos_ >= buffer_.size() || buffer_[pos_] == kCtrlZ) {
    *c = -1;
  } else {
    *c = static_cast<unsigned char>(buffer_[pos_]);
  }
  return kIoOk;
}

bool TextReader::AtEnd() {
  if (!file_) return true;
  int c = 0;
  return Peek(&c) != kIoOk || c < 0;
}

int TextReader::ReadLine(std::string* line) {
  line->clear();
  if (!file_) return kFileNotOpen;
  for (;;) {
    int c = 0;
    if (int status = Peek(&c); status != kIoOk) return status;
    if (c < 0) return kIoOk;
    // Scan the buffered run up to the next line end in one step.
    std::size_t end = buffer_.find_first_of(std::string_view("\r\n\x1a", 3), pos_);
    std::size_t stop = end == std::string::npos ? buffer_.size() : end;
    if (line->size() < kMaxLine) {
      line->append(buffer_, pos_, std::min(stop - pos_, kMaxLine - line->size()));
    }
    pos_ = stop;
    if (end == std::string::npos) continue;
    char ch = buffer_[pos_];
    if (ch == kCtrlZ) return kIoOk;
    if (ch == '\n') {
      ++pos_;
      if (ends_ == Ends::kLinux) return kIoOk;
      // A lone LF in a DOS file is part of the line.
      if (line->size() < kMaxLine) line->push_back('\n');
      continue;
    }
    // CR: the line ends; an LF right after it is skipped.
    ++pos_;
    if (int status = Peek(&c); status != kIoOk) return status;
    if (c == '\n') ++pos_;
    return kIoOk;
  }
}

std::string ReadLineOrHalt(TextReader& reader) {
  std::string line;
  CheckIo(reader.ReadLine(&line), reader.Name());
  return line;
}

int TextWriter::Open(std::string_view name, OpenMode mode, FileLock lock) {
  name_ = std::string(name);
  pending_.clear();
  return TheFiles().Open(name, mode, lock, &file_);
}

void TextWriter::Attach(std::unique_ptr<File> file, std::string_view name) {
  file_ = std::move(file);
  name_ = std::string(name);
  pending_.clear();
}

int TextWriter::Flush() {
  if (!file_) return kFileNotOpen;
  if (pending_.empty()) return kIoOk;
  int status = file_->Write(pending_.data(), pending_.size());
  pending_.clear();
  return status;
}

int TextWriter::Close() {
  int status = file_ ? Flush() : kIoOk;
  file_.reset();
  return status;
}

bool CanOpen(std::string_view name) {
  if (name.empty()) return false;
  std::unique_ptr<File> file;
  return TheFiles().Open(name, OpenMode::kRead, FileLock::kNone, &file) == kIoOk;
}

int ReadRecord(std::string_view name, std::size_t size, std::string* record) {
  std::unique_ptr<File> file;
  if (int status = TheFiles().Open(name, OpenMode::kRead, FileLock::kNone, &file); status != kIoOk) {
    return status;
  }
  record->assign(size, '\0');
  std::size_t have = 0;
  while (have < size) {
    std::size_t got = 0;
    if (int status = file->Read(record->data() + have, size - have, &got); status != kIoOk) {
      return status;
    }
    if (got == 0) return kDiskReadError;
    have += got;
  }
  return kIoOk;
}

}  // namespace platform
