// Files that several nodes, on one host or on several sharing the directory
// through a network file system, append to and rewrite.
//
// Such a file is never renamed or erased: its name names the same file for
// its whole life, so the lock on it is the one every writer meets, and no
// step depends on a name look-up being fresh after another host's change
// (a network client may answer one from its cache for a second). It is
// rewritten in place, through a scratch file of its own:
//
//   1. under the file's exclusive lock, anything at the scratch name is
//      removed (a link itself, never what it points to) and the scratch file
//      is made new, exclusively, never through a link;
//   2. the new content goes into it with a seal (its length and checksum)
//      behind a Ctrl-Z; room for it is set aside in the file; the scratch
//      file is flushed, and its directory entry with it;
//   3. the file is cut to the new length, the content copied over it from
//      the scratch file and flushed;
//   4. the scratch file is erased.
//
// A crash before 3 leaves the old content and a scratch file without a
// whole seal; during or after 3, a sealed one. Whoever next takes the lock
// (OpenGuarded) erases the first and finishes the copy from the second, so
// the name always holds the old or the whole new content. Every writer of a
// scratch file holds the file's exclusive lock from before it is made until
// it is erased, so a scratch file found under that lock is no one's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace platform {

// A file and the scratch file of its rewrites.
struct GuardedFile {
  std::string_view Name;
  std::string_view Scratch;
};

// Opens `file.Name` under `lock` after finishing or clearing what an
// interrupted rewrite left at the scratch name (taking the exclusive lock
// for that while it works, whatever `lock` asks for).
int OpenGuarded(const GuardedFile& file, OpenMode mode, FileLock lock, std::unique_ptr<File>* out);

// Rewrites the file behind `target` (opened by OpenGuarded with kUpdate and
// kExclusive), steps 1 to 4 above, with content that comes in pieces: the
// scratch file holds it, so however large it is, little is in memory. On a
// failure before the copy (and when a rewrite is dropped unfinished) the
// file is as it was and the scratch file is gone; a failed copy leaves the
// sealed scratch file, from which the next OpenGuarded finishes it.
class RewriteInPlace {
 public:
  RewriteInPlace(File& target, const GuardedFile& file);
  ~RewriteInPlace();
  RewriteInPlace(const RewriteInPlace&) = delete;
  RewriteInPlace& operator=(const RewriteInPlace&) = delete;

  // Makes the scratch file.
  int Begin();
  // Adds to the new content.
  int Write(std::string_view bytes);
  // Seals and flushes the scratch file, then copies it over the file.
  int Commit();
  // The file whose step failed, for the message.
  std::string_view Failed() const { return failed_; }

 private:
  int Fail(int status, std::string_view file);

  File& target_;
  GuardedFile file_;
  std::unique_ptr<File> scratch_;
  std::uint64_t length_ = 0, checksum_;
  std::string_view failed_;
  bool copying_ = false;
};

// All the new content at once.
int Rewrite(File& target, const GuardedFile& file, std::string_view content,
            std::string_view* failed = nullptr);

// Appends `bytes` in one write to a file held under its exclusive lock. When
// the write stops short or fails, the file is cut back to the length it had
// before it, so no torn record is left for the next writer to glue onto.
int AppendWhole(File& file, std::string_view bytes);

// The scratch file's content for `content`, seal included; and the content
// a sealed scratch file holds (false when its seal is missing or broken).
std::string Sealed(std::string_view content);
bool Unseal(std::string_view scratch, std::string_view* content);

}  // namespace platform
