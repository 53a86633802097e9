// Files in the door's directory with DOS names: letter case does not
// matter in any part of a path, "\" separates like "/", and every errno is
// turned into a DOS error number in one place.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace platform {

// What the failed call was doing: the same errno means a read error on a
// read and a write error on a write.
enum class IoStep { kOpen, kRead, kWrite };
int DosErrorFor(int err, IoStep step);

enum class NameUse {
  kExisting,  // the file must exist
  kAnyFile,   // it may be new; a new file keeps the name as given
};

// Finds the path on disk that a DOS name means: each part of the path
// matched exactly when it exists, otherwise without regard to letter case.
// Returns kIoOk, kPathNotFound for a missing directory or kFileNotFound.
int ResolveDosName(std::string_view name, NameUse use, std::string* path);

class LinuxFiles : public Files {
 public:
  int OpenScratch(std::string_view name, ScratchOpen how, std::unique_ptr<File>* out) override;
  int Erase(std::string_view name) override;
  int Rename(std::string_view from, std::string_view to) override;
  int SyncDirectory(std::string_view name) override;
  // The absolute path, with the letter case found on disk as far as the
  // directories exist.
  std::string FullName(std::string_view name) override;

 protected:
  int OpenOnce(std::string_view name, OpenMode mode, FileLock lock,
               std::unique_ptr<File>* out) override;
};

}  // namespace platform
