// Appending lines to a text file that other programs may have written: a
// sysop's editor, a DOS-era tool, an older door, a host that crashed.
#pragma once

#include <string_view>

#include "platform/env.h"

namespace platform {

// How many of a file's last bytes an append looks at for a Ctrl-Z.
inline constexpr std::size_t kTailLook = 64 * 1024;

// Appends `lines` (text lines, each ended by CR LF) to a file held under its
// exclusive lock, so that a reader of the file finds them:
//   - a last line without a line end gets one first (CR LF; in a file made
//     on Linux an LF also ends a line, in a DOS file a lone LF does not);
//   - a Ctrl-Z at the end, and any Ctrl-Z after it, is written over;
//   - a Ctrl-Z among the last kTailLook bytes with other bytes after it
//     (text another program appended after the end of the file) stays, and
//     what follows it too: the lines go in before it, so that the reader,
//     which stops at the Ctrl-Z, sees them and nothing it saw before
//     changes.
// A write that stops short is taken back (AppendWhole). A file whose bytes
// cannot be read back (a write-only append handle) is appended to as it is.
int AppendLines(File& file, std::string_view lines);

}  // namespace platform
