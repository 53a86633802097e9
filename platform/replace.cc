#include "platform/replace.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "platform/checksum.h"
#include "platform/text_file.h"

namespace platform {
namespace {

// The seal behind a scratch file's content: a Ctrl-Z (so a text reader of
// the scratch file stops before it), a tag, the content's length and its
// checksum, in fixed-width hexadecimal.
constexpr std::string_view kSealTag = "\x1AVORBOS-SEAL ";
constexpr std::size_t kSealSize = kSealTag.size() + 16 + 1 + 16 + 2;

// The checksum of scratch files written before CRC-32C was taken for it
// (FNV-1a, a byte at a time): a scratch file an older door or vorbtrim left
// sealed that way is still finished.
std::uint64_t OlderChecksum(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

std::string Seal(std::uint64_t length, std::uint64_t checksum) {
  char text[64];
  std::snprintf(text, sizeof text, "%016llx %016llx\r\n", static_cast<unsigned long long>(length),
                static_cast<unsigned long long>(checksum));
  return std::string(kSealTag) + text;
}

std::string Seal(std::string_view content) { return Seal(content.size(), Crc32c(content)); }

// Writes handed in small pieces leave in chunks of this size.
constexpr std::size_t kCopyChunk = 64 * 1024;

// Step 3 for content streamed through the scratch file: the file cut to the
// new length, then the content read back from the scratch file (as step 2
// left it, on stable storage) and written over the file from the start.
int CopyOverFromScratch(File& target, const GuardedFile& file, std::uint64_t length) {
  std::unique_ptr<File> scratch;
  if (int status = TheFiles().OpenScratch(file.Scratch, ScratchOpen::kExisting, &scratch)) return status;
  if (int status = target.Truncate(length)) return status;
  std::string chunk(static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, length)), '\0');
  for (std::uint64_t done = 0; done < length;) {
    std::size_t got = 0;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length - done));
    if (int status = scratch->Read(chunk.data(), want, &got)) return status;
    if (got == 0) return kDiskReadError;  // the scratch file is shorter than it was written
    if (int status = target.WriteAt(done, chunk.data(), got)) return status;
    done += got;
  }
  return target.Sync();
}

// Step 3: the file cut to the new length first, so that from then on until
// the copy is done it is never longer than the new content; a file that
// begins with the whole new content is therefore finished (or was never
// begun, its old content starting with the new), never half-done.
int CopyOver(File& target, std::string_view content) {
  if (int status = target.Truncate(content.size())) return status;
  if (!content.empty()) {
    if (int status = target.WriteAt(0, content.data(), content.size())) return status;
  }
  return target.Sync();
}

void EraseScratch(const GuardedFile& file) {
  if (TheFiles().Erase(file.Scratch) == kIoOk) TheFiles().SyncDirectory(file.Scratch);
}

// Finishes or clears what an interrupted rewrite left, under the file's
// exclusive lock. `probe` is what OpenScratch(kExisting) answered.
int Recover(File& target, const GuardedFile& file, std::unique_ptr<File> left, int probe) {
  if (probe == kIoOk) {
    std::string bytes;
    std::string_view content;
    if (ReadToEnd(*left, &bytes) == kIoOk && Unseal(bytes, &content)) {
      left.reset();
      // A sealed scratch file whose content the file already begins with:
      // the copy was done, and any appends since are to be kept.
      // `target` was opened just now: it reads from its start.
      std::string now;
      if (int status = ReadToEnd(target, &now)) return status;
      if (!std::string_view(now).starts_with(content)) {
        if (int status = target.Reserve(content.size())) return status;
        if (int status = CopyOver(target, content)) return status;
      }
    }
  }
  // Unsealed (the file was never touched), not a file of ours, or done.
  left.reset();
  EraseScratch(file);
  return kIoOk;
}

}  // namespace

std::string Sealed(std::string_view content) {
  std::string sealed;
  sealed.reserve(content.size() + kSealSize);
  sealed += content;
  sealed += Seal(content);
  return sealed;
}

bool Unseal(std::string_view scratch, std::string_view* content) {
  if (scratch.size() < kSealSize) return false;
  std::string_view body = scratch.substr(0, scratch.size() - kSealSize);
  const std::string_view seal = scratch.substr(body.size());
  if (seal != Seal(body) && seal != Seal(body.size(), OlderChecksum(body))) return false;
  *content = body;
  return true;
}

int OpenGuarded(const GuardedFile& file, OpenMode mode, FileLock lock, std::unique_ptr<File>* out) {
  Files& files = TheFiles();
  int status = files.OpenOwn(file.Name, mode, lock, out);
  if (status != kIoOk || lock == FileLock::kNone) return status;
  std::unique_ptr<File> left;
  int probe = files.OpenScratch(file.Scratch, ScratchOpen::kExisting, &left);
  if (probe == kFileNotFound) return kIoOk;
  if (mode == OpenMode::kUpdate && lock == FileLock::kExclusive) {
    status = Recover(**out, file, std::move(left), probe);
    if (status != kIoOk) out->reset();
    return status;
  }
  // Only a writer under the exclusive lock may finish or clear it.
  left.reset();
  out->reset();
  std::unique_ptr<File> repair;
  if (files.OpenOwn(file.Name, OpenMode::kUpdate, FileLock::kExclusive, &repair) == kIoOk) {
    probe = files.OpenScratch(file.Scratch, ScratchOpen::kExisting, &left);
    if (probe != kFileNotFound) {
      if (int error = Recover(*repair, file, std::move(left), probe)) return error;
    }
    repair.reset();
  }
  // A reader that may not write the file reads it as it stands.
  return files.OpenOwn(file.Name, mode, lock, out);
}

int RewriteInPlace(File& target, const GuardedFile& file, const std::function<int(const ContentSink& put)>& produce,
                   std::string_view* failed) {
  std::string_view unused;
  if (!failed) failed = &unused;
  *failed = file.Scratch;
  Files& files = TheFiles();
  std::unique_ptr<File> scratch;
  if (int status = files.OpenScratch(file.Scratch, ScratchOpen::kNew, &scratch)) return status;
  // Steps 1 and 2, as above, with the seal made as the pieces go by.
  // Grows with what is put, up to a chunk: a small file takes no more.
  std::string pending;
  std::uint64_t written = 0;
  std::uint32_t checksum = 0;
  int status = produce([&](std::string_view piece) -> int {
    checksum = Crc32c(piece, checksum);
    written += piece.size();
    if (pending.size() + piece.size() > kCopyChunk && !pending.empty()) {
      if (int error = scratch->Write(pending.data(), pending.size())) return error;
      pending.clear();
    }
    if (piece.size() >= kCopyChunk) return scratch->Write(piece.data(), piece.size());
    pending += piece;
    return kIoOk;
  });
  const std::uint64_t length = written;
  if (status == kIoOk) {
    pending += Seal(length, checksum);
    status = scratch->Write(pending.data(), pending.size());
  }
  if (status == kIoOk) status = scratch->Sync();
  scratch.reset();
  if (status == kIoOk) status = files.SyncDirectory(file.Scratch);
  // The room, once the length is known: a disk too full for the new content
  // fails the rewrite here, before the file is changed.
  if (status == kIoOk) {
    *failed = file.Name;
    status = target.Reserve(length);
  }
  if (status != kIoOk) {
    EraseScratch(file);
    return status;
  }
  // Step 3, a failure leaving the sealed scratch file for the next opener.
  *failed = file.Name;
  if (int error = CopyOverFromScratch(target, file, length)) return error;
  *failed = file.Scratch;
  return files.Erase(file.Scratch);
}

int RewriteInPlace(File& target, const GuardedFile& file, std::string_view content, std::string_view* failed) {
  // One piece: the scratch file takes it as it stands, and no second copy of
  // the content is made in memory.
  return RewriteInPlace(target, file, [content](const ContentSink& put) { return put(content); }, failed);
}

int AppendWhole(File& file, std::string_view bytes) {
  std::uint64_t before = 0;
  if (int status = file.Length(&before)) return status;
  return AppendAfter(file, before, bytes);
}

int AppendAfter(File& file, std::uint64_t length, std::string_view bytes) {
  // The length is not asked again after the write: a network client's
  // cache that answers it stale is refreshed before the lock is used
  // (Files::Open), and an answer after the write would only fill it anew.
  int status = file.Write(bytes.data(), bytes.size());
  if (status != kIoOk) file.Truncate(length);
  return status;
}

}  // namespace platform
