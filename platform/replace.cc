#include "platform/replace.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "platform/text_file.h"

namespace platform {
namespace {

// The seal behind a scratch file's content: a Ctrl-Z (so a text reader of
// the scratch file stops before it), a tag, the content's length and its
// checksum, in fixed-width hexadecimal.
constexpr std::string_view kSealTag = "\x1AVORBOS-SEAL ";
constexpr std::size_t kSealSize = kSealTag.size() + 16 + 1 + 16 + 2;

constexpr std::uint64_t kChecksumStart = 14695981039346656037ull;  // FNV-1a
constexpr std::size_t kCopyChunk = 1 << 20;

std::uint64_t Checksum(std::string_view bytes, std::uint64_t hash = kChecksumStart) {
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

std::string Seal(std::uint64_t length, std::uint64_t checksum) {
  char text[64];
  std::snprintf(text, sizeof text, "%016llx %016llx\r\n", static_cast<unsigned long long>(length),
                static_cast<unsigned long long>(checksum));
  return std::string(kSealTag) + text;
}

std::string Seal(std::string_view content) { return Seal(content.size(), Checksum(content)); }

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
  if (scratch.substr(body.size()) != Seal(body)) return false;
  *content = body;
  return true;
}

int OpenGuarded(const GuardedFile& file, OpenMode mode, FileLock lock, std::unique_ptr<File>* out) {
  Files& files = TheFiles();
  int status = files.Open(file.Name, mode, lock, out);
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
  if (files.Open(file.Name, OpenMode::kUpdate, FileLock::kExclusive, &repair) == kIoOk) {
    probe = files.OpenScratch(file.Scratch, ScratchOpen::kExisting, &left);
    if (probe != kFileNotFound) {
      if (int error = Recover(*repair, file, std::move(left), probe)) return error;
    }
    repair.reset();
  }
  // A reader that may not write the file reads it as it stands.
  return files.Open(file.Name, mode, lock, out);
}

RewriteInPlace::RewriteInPlace(File& target, const GuardedFile& file)
    : target_(target), file_(file), checksum_(kChecksumStart), failed_(file.Name) {}

RewriteInPlace::~RewriteInPlace() {
  // Dropped before the copy began (a failure, a run-time error thrown on
  // the way): the file is untouched and the scratch file goes. Once the
  // copy began, the sealed scratch file is the one whole copy of the new
  // content and stays for the next opener.
  if (scratch_ && !copying_) {
    scratch_.reset();
    EraseScratch(file_);
  }
}

int RewriteInPlace::Fail(int status, std::string_view file) {
  failed_ = file;
  if (!copying_ && scratch_) {
    scratch_.reset();
    EraseScratch(file_);
  }
  return status;
}

int RewriteInPlace::Begin() {
  if (int status = TheFiles().OpenScratch(file_.Scratch, ScratchOpen::kNew, &scratch_)) {
    scratch_.reset();
    return Fail(status, file_.Scratch);
  }
  return kIoOk;
}

int RewriteInPlace::Write(std::string_view bytes) {
  if (!scratch_) return Fail(kFileNotOpen, file_.Scratch);
  if (bytes.empty()) return kIoOk;
  if (int status = scratch_->Write(bytes.data(), bytes.size())) return Fail(status, file_.Scratch);
  length_ += bytes.size();
  checksum_ = Checksum(bytes, checksum_);
  return kIoOk;
}

int RewriteInPlace::Commit() {
  if (!scratch_) return Fail(kFileNotOpen, file_.Scratch);
  Files& files = TheFiles();
  // Step 2: until the sealed scratch file is on stable storage the file is
  // untouched, and a failure takes the scratch file away. Room for the new
  // content is set aside first, so a disk too full for it fails here too.
  std::string seal = Seal(length_, checksum_);
  if (int status = scratch_->Write(seal.data(), seal.size())) return Fail(status, file_.Scratch);
  if (int status = target_.Reserve(length_)) return Fail(status, file_.Name);
  if (int status = scratch_->Sync()) return Fail(status, file_.Scratch);
  if (int status = files.SyncDirectory(file_.Scratch)) return Fail(status, file_.Scratch);
  // Step 3, from the scratch file read back a piece at a time. A failure
  // here leaves the sealed scratch file: the next opener finishes the copy.
  std::unique_ptr<File> source;
  if (int status = files.OpenScratch(file_.Scratch, ScratchOpen::kExisting, &source)) {
    return Fail(status, file_.Scratch);
  }
  copying_ = true;
  scratch_.reset();
  if (int status = target_.Truncate(length_)) return Fail(status, file_.Name);
  std::string chunk(static_cast<std::size_t>(std::min<std::uint64_t>(length_, kCopyChunk)), '\0');
  for (std::uint64_t at = 0; at < length_;) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length_ - at, chunk.size()));
    std::size_t got = 0;
    if (int status = source->Read(chunk.data(), want, &got)) return Fail(status, file_.Scratch);
    if (got == 0) return Fail(kDiskReadError, file_.Scratch);
    if (int status = target_.WriteAt(at, chunk.data(), got)) return Fail(status, file_.Name);
    at += got;
  }
  source.reset();
  if (int status = target_.Sync()) return Fail(status, file_.Name);
  // Step 4. The erase need not reach stable storage before the lock goes:
  // a scratch file that a power cut brings back holds what the file begins
  // with, appends or not, and is erased unused by the next opener.
  if (int status = files.Erase(file_.Scratch)) return Fail(status, file_.Scratch);
  return kIoOk;
}

int Rewrite(File& target, const GuardedFile& file, std::string_view content, std::string_view* failed) {
  RewriteInPlace rewrite(target, file);
  int status = rewrite.Begin();
  if (status == kIoOk) status = rewrite.Write(content);
  if (status == kIoOk) status = rewrite.Commit();
  if (failed) *failed = rewrite.Failed();
  return status;
}

int AppendWhole(File& file, std::string_view bytes) {
  std::uint64_t before = 0, after = 0;
  if (int status = file.Length(&before)) return status;
  int status = file.Write(bytes.data(), bytes.size());
  if (status != kIoOk) {
    file.Truncate(before);
    return status;
  }
  // Asked again, the length waits for the write to leave a network client's
  // write-behind cache before the lock goes. (What it answers is not used:
  // a client with its attribute cache on may answer from the cache.)
  file.Length(&after);
  return kIoOk;
}

}  // namespace platform
