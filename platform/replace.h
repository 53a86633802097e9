// Files that several nodes, on one host or on several sharing the directory
// through a network file system, append to and rewrite.
//
// Such a file is never renamed or erased: its name names the same file for
// its whole life, so the lock on it is the one every writer meets, and no
// step depends on a name look-up being fresh after another host's change
// (a network client may answer one from its cache for a second). It is
// rewritten in place, through a scratch file of its own:
//
//   1. under the file's exclusive lock, room for the new content is set
//      aside in the file; anything at the scratch name is removed (a link
//      itself, never what it points to) and the scratch file is made new,
//      exclusively, never through a link;
//   2. the new content goes into it with a seal (its length and checksum)
//      behind a Ctrl-Z; it is flushed, and its directory entry with it;
//   3. the file is cut to the new length, the content written over it from
//      the start and flushed;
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
#include <functional>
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
// kExclusive) to hold `content`, steps 1 to 4 above. On a failure before
// the copy the file is as it was and the scratch file is gone; a failed
// copy leaves the sealed scratch file, from which the next OpenGuarded
// finishes it.
// `*failed`, when given, names the file whose step failed, for the message.
int RewriteInPlace(File& target, const GuardedFile& file, std::string_view content,
                   std::string_view* failed = nullptr);

// The same for new content made a piece at a time, for files too large to
// hold twice in memory: `produce` hands `put` the new content in order (put
// returns kIoOk or the error that stops it; produce returns the first
// error, or kIoOk). The pieces go to the scratch file as they come, room
// for them is set aside in the file once they are all there, and the copy
// over the file is read back from the scratch file, so the memory used
// stays that of a chunk whatever the file's size.
using ContentSink = std::function<int(std::string_view piece)>;
int RewriteInPlace(File& target, const GuardedFile& file, const std::function<int(const ContentSink& put)>& produce,
                   std::string_view* failed = nullptr);

// Appends `bytes` in one write to a file held under its exclusive lock. When
// the write stops short or fails, the file is cut back to the length it had
// before it, so no torn record is left for the next writer to glue onto.
int AppendWhole(File& file, std::string_view bytes);
// The same for a file whose length the caller has just taken under the
// lock: `length`, the length before the write.
int AppendAfter(File& file, std::uint64_t length, std::string_view bytes);

// The scratch file's content for `content`, seal included; and the content
// a sealed scratch file holds (false when its seal is missing or broken).
std::string Sealed(std::string_view content);
bool Unseal(std::string_view scratch, std::string_view* content);

}  // namespace platform
