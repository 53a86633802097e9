// DOS names on a Linux disk: letter case does not matter in any part of a
// path, "\" separates like "/", and every errno is turned into a DOS error
// number in one place.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

bool IsDosSeparator(char c);
// The parts of a name between separators; empty parts are dropped.
std::vector<std::string> SplitDosPath(std::string_view name);
// The directory part of a resolved path ("." for a bare name).
std::string DirectoryOf(const std::string& path);

}  // namespace platform
