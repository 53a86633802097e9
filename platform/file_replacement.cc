#include "platform/file_replacement.h"

namespace platform {

FileReplacement::FileReplacement(Files& files, std::string_view target, std::string_view scratch)
    : files_(files), target_(target), scratch_name_(scratch) {}

FileReplacement::~FileReplacement() { Abandon(); }

int FileReplacement::Begin() {
  Abandon();
  return files_.Open(scratch_name_, OpenMode::kCreate, FileLock::kExclusive, &scratch_);
}

int FileReplacement::Write(const void* data, std::size_t n) {
  if (!scratch_) return kFileNotOpen;
  if (n == 0) return kIoOk;
  return Step(scratch_->Write(data, n));
}

int FileReplacement::Commit() {
  if (!scratch_) return kFileNotOpen;
  if (int status = Step(files_.Rename(scratch_name_, target_))) return status;
  scratch_.reset();  // the lock goes with the handle, on the file now named target
  return kIoOk;
}

void FileReplacement::Abandon() {
  if (!scratch_) return;
  // Erased before the handle (and its lock) goes, so no other node can have
  // taken the name up meanwhile.
  files_.Erase(scratch_name_);
  scratch_.reset();
}

int FileReplacement::Step(int status) {
  if (status != kIoOk) Abandon();
  return status;
}

}  // namespace platform
