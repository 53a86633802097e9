/*
 * Turns the file names a DOS program uses into paths on a case-sensitive disk, and errno values
 * into DOS error codes. A name is split at either separator and walked one directory at a time;
 * each part is looked up under the path found so far, so later parts are searched below the
 * spelling that is really on disk. The file itself is neither opened nor created here.
 */
#include "platform/linux/dos_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/env.h"

namespace platform {
namespace {

// Folds ASCII letters only, whatever the locale; any other byte has to match exactly.
char Fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

// The name of `part` in directory `dir` ("" for the current one, else ending
// in "/"): the exact name when it is there, else the first entry, in byte
// order, that differs only in letter case.
bool FindEntry(const std::string& dir, const std::string& part, std::string* found) {
  struct stat st {};
  // A dangling link also gives ENOENT, so it goes on to the scan, which can still find it by name.
  if (part == "." || part == ".." || stat((dir + part).c_str(), &st) == 0 ||
      (errno != ENOENT && errno != ENOTDIR)) {
    // There, or not ours to see: the open reports what is wrong.
    *found = part;
    return true;
  }
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return false;
  found->clear();
  while (dirent* entry = readdir(d)) {
    std::string_view candidate(entry->d_name);
    // readdir() promises no order, so the smallest match is kept: "Readme" finds "README" before
    // "readme".
    if (SameIgnoringCase(candidate, part) && (found->empty() || candidate < *found)) {
      *found = std::string(candidate);
    }
  }
  closedir(d);
  return !found->empty();
}

}  // namespace

bool IsDosSeparator(char c) { return c == '/' || c == '\\'; }

// A leading separator leaves no trace in the parts, so ResolveDosName checks the first character
// itself.
std::vector<std::string> SplitDosPath(std::string_view name) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : name) {
    if (!IsDosSeparator(c)) {
      part += c;
    } else if (!part.empty()) {
      parts.push_back(std::move(part));
      part.clear();
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

std::string DirectoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int DosErrorFor(int err, IoStep step) {
  switch (err) {
    case 0:
      return kIoOk;
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
    case EEXIST:
    case ENOTEMPTY:
    case EXDEV:
      return kAccessDenied;
    case EBADF:
      return kInvalidHandle;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskWriteError;
    default:
      // Errors not listed, such as EIO, follow the step; a failed open counts as a read error.
      return step == IoStep::kWrite ? kDiskWriteError : kDiskReadError;
  }
}

// Sets *path only when it returns kIoOk. With "/Doors" on disk, "\doors\New.dat" under kAnyFile
// becomes "/Doors/New.dat".
int ResolveDosName(std::string_view name, NameUse use, std::string* path) {
  if (name.empty()) return kFileNotFound;
  std::string dir = IsDosSeparator(name.front()) ? "/" : "";
  auto parts = SplitDosPath(name);
  if (parts.empty()) {
    *path = dir;  // the root: a directory, which no file operation accepts
    return kIoOk;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    std::string found;
    if (!FindEntry(dir, parts[i], &found)) {
      if (!last) return kPathNotFound;
      if (use == NameUse::kExisting) return kFileNotFound;
      found = parts[i];
    }
    if (last) {
      *path = dir + found;
      break;
    }
    struct stat st {};
    // FindEntry also accepts names it could not examine, so a middle part is checked here before
    // the walk goes below it.
    if (stat((dir + found).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kPathNotFound;
    dir += found + "/";
  }
  return kIoOk;
}

}  // namespace platform
