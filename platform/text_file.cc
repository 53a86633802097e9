#include "platform/text_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/program.h"
#include "platform/replace.h"
#include "platform/text_append.h"

namespace platform {
namespace {
constexpr std::size_t kChunk = 64 * 1024;
}  // namespace

std::string ReadLineOrHalt(TextReader& reader) {
  std::string line;
  CheckIo(reader.ReadLine(&line), reader.Name());
  return line;
}

int TextWriter::Open(std::string_view name, OpenMode mode, FileLock lock) {
  name_ = std::string(name);
  pending_.clear();
  whole_appends_ = mode == OpenMode::kAppend && lock == FileLock::kExclusive;
  return TheFiles().Open(name, mode, lock, &file_);
}

void TextWriter::Attach(std::unique_ptr<File> file, std::string_view name, bool whole_appends) {
  file_ = std::move(file);
  name_ = std::string(name);
  pending_.clear();
  whole_appends_ = whole_appends;
}

int TextWriter::Flush() {
  if (!file_) return kFileNotOpen;
  if (pending_.empty()) return kIoOk;
  int status = whole_appends_ ? AppendLines(*file_, pending_) : file_->Write(pending_.data(), pending_.size());
  pending_.clear();
  return status;
}

int TextWriter::Close() {
  int status = file_ ? Flush() : kIoOk;
  file_.reset();
  return status;
}

int BytesFile::Read(void* buf, std::size_t max, std::size_t* got) {
  *got = std::min(max, bytes_.size() - pos_);
  std::memcpy(buf, bytes_.data() + pos_, *got);
  pos_ += *got;
  return kIoOk;
}

int BytesFile::ReadAt(std::uint64_t offset, void* buf, std::size_t max, std::size_t* got) {
  const std::size_t at = static_cast<std::size_t>(std::min<std::uint64_t>(offset, bytes_.size()));
  *got = std::min(max, bytes_.size() - at);
  std::memcpy(buf, bytes_.data() + at, *got);
  return kIoOk;
}

int ReadToEnd(File& file, std::string* bytes) {
  bytes->clear();
  // A file of a known length is read straight into a string of that size:
  // the listing's snapshot of a large message file was copied again and
  // again as the string grew.
  std::uint64_t length = 0;
  if (file.Length(&length) == kIoOk && length > 0 && length < bytes->max_size()) {
    bytes->resize(static_cast<std::size_t>(length));
    std::size_t have = 0;
    while (have < bytes->size()) {
      std::size_t got = 0;
      int status = file.Read(bytes->data() + have, bytes->size() - have, &got);
      have += got;
      if (status != kIoOk || got == 0) {
        bytes->resize(have);
        return status;
      }
    }
  }
  // The rest, or all of a file whose length is not known, through one chunk
  // kept for it: growing the string a chunk at a time would clear each
  // chunk first, which for the small files read whole costs more than
  // reading them.
  static const std::unique_ptr<char[]> chunk = std::make_unique_for_overwrite<char[]>(kChunk);
  for (;;) {
    std::size_t got = 0;
    int status = file.Read(chunk.get(), kChunk, &got);
    bytes->append(chunk.get(), got);
    if (status != kIoOk) return status;
    if (got == 0) return kIoOk;
  }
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
