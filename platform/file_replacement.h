// A file rewritten whole: the new contents go to a scratch file beside it,
// which then takes the file's place with one rename, so that there is never
// a moment without the file and a failure leaves the old one whole. Every
// way of failing ends the same: the scratch file is erased while it is
// still ours. That covers a failed create, write or rename and an end
// thrown on the way (a run-time error), since an unfinished replacement
// is abandoned when it goes out of scope.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace platform {

class FileReplacement {
 public:
  // Replaces `target` through `scratch`. Nothing happens before Begin().
  FileReplacement(Files& files, std::string_view target, std::string_view scratch);
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Creates the scratch file, emptied and locked exclusively until the
  // replacement ends, so that another node replacing the same file waits.
  int Begin();
  // Adds `n` bytes to the scratch file in one write (none for n = 0).
  int Write(const void* data, std::size_t n);
  int Write(std::string_view text) { return Write(text.data(), text.size()); }
  // Puts the scratch file in the target's place; the target keeps its mode
  // and owner. On failure the scratch file is erased and the target left.
  int Commit();
  // Erases the scratch file; the target stays as it was.
  void Abandon();

  std::string_view ScratchName() const { return scratch_name_; }

 private:
  // Checks a step: on failure the replacement is abandoned.
  int Step(int status);

  Files& files_;
  std::string target_;
  std::string scratch_name_;
  std::unique_ptr<File> scratch_;
};

}  // namespace platform
