#include "platform/text_append.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/replace.h"

namespace platform {
namespace {

constexpr char kCtrlZ = 26;

// Reads [from, from + bytes->size()) of the file; `bytes` is cut to what
// was there.
int ReadSpan(File& file, std::uint64_t from, std::string* bytes) {
  std::size_t have = 0;
  while (have < bytes->size()) {
    std::size_t got = 0;
    if (int status = file.ReadAt(from + have, bytes->data() + have, bytes->size() - have, &got)) return status;
    if (got == 0) break;
    have += got;
  }
  bytes->resize(have);
  return kIoOk;
}

// True when the first line end of the file's first `text_end` bytes is an
// LF with no CR before it: the file was made on Linux, and its reader takes
// an LF for a line end.
int MadeOnLinux(File& file, std::uint64_t text_end, bool* made_on_linux) {
  *made_on_linux = false;
  std::string chunk;
  for (std::uint64_t at = 0; at < text_end; at += chunk.size()) {
    chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(16 * 1024, text_end - at)));
    if (int status = ReadSpan(file, at, &chunk)) return status;
    if (chunk.empty()) return kIoOk;
    const std::size_t end = chunk.find_first_of("\r\n");
    if (end != std::string::npos) {
      *made_on_linux = chunk[end] == '\n';
      return kIoOk;
    }
  }
  return kIoOk;
}

// True when the text of the file, its first `text_end` bytes, ends with a
// line end as its reader sees one (or is empty). `tail` holds the file's
// bytes from `from` on.
int EndsWithLineEnd(File& file, std::uint64_t text_end, std::string_view tail, std::uint64_t from, bool* ended) {
  *ended = true;
  if (text_end == 0) return kIoOk;
  std::string last(static_cast<std::size_t>(std::min<std::uint64_t>(2, text_end)), '\0');
  if (text_end - last.size() >= from) {
    last = tail.substr(static_cast<std::size_t>(text_end - last.size() - from), last.size());
  } else if (int status = ReadSpan(file, text_end - last.size(), &last)) {
    return status;
  }
  if (last.back() == '\r') return kIoOk;
  if (last.back() != '\n') {
    *ended = false;
    return kIoOk;
  }
  // An LF after a CR ends a line in any file; a lone one only in a file
  // made on Linux (in a DOS file it is part of the line).
  if (last.size() == 2 && last[0] == '\r') return kIoOk;
  return MadeOnLinux(file, text_end, ended);
}

// Puts what the failed insertion below wrote over back as it was: the file
// `length` long, with `kept` after the Ctrl-Z at `at`.
void PutBack(File& file, std::uint64_t at, std::uint64_t length, std::string_view kept) {
  file.Truncate(length);
  const char z = kCtrlZ;
  file.WriteAt(at, &z, 1);
  if (!kept.empty()) file.WriteAt(at + 1, kept.data(), kept.size());
}

// `lines` in before the Ctrl-Z at `at`, the Ctrl-Z and the `kept` bytes
// after it moved up behind them. All but the first byte go in while the
// Ctrl-Z still ends the text, and are put on disk; only then does the first
// byte go over the Ctrl-Z, in one write of one byte. Until then a reader
// sees the text as it was, whenever the program or the host stops.
int InsertBeforeCtrlZ(File& file, std::uint64_t at, std::uint64_t length, std::string_view lines,
                      std::string_view kept) {
  std::string moved;
  moved.reserve(lines.size() + kept.size());
  moved.append(lines.substr(1)).push_back(kCtrlZ);
  moved.append(kept);
  int status = file.WriteAt(at + 1, moved.data(), moved.size());
  if (status == kIoOk) status = file.Sync();
  if (status == kIoOk) status = file.WriteAt(at, lines.data(), 1);
  if (status != kIoOk) PutBack(file, at, length, kept);
  return status;
}

}  // namespace

int AppendLines(File& file, std::string_view lines) {
  if (lines.empty()) return kIoOk;
  std::uint64_t length = 0;
  if (int status = file.Length(&length)) return status;
  const std::uint64_t from = length > kTailLook ? length - kTailLook : 0;
  std::string tail(static_cast<std::size_t>(length - from), '\0');
  if (int status = ReadSpan(file, from, &tail)) {
    // Nothing to look at: appended as it stands, as a write-only handle must.
    if (status == kAccessDenied) return AppendAfter(file, length, lines);
    return status;
  }
  length = from + tail.size();
  const std::size_t z = tail.find(kCtrlZ);
  const std::uint64_t text_end = z == std::string::npos ? length : from + z;
  bool ended = true;
  if (int status = EndsWithLineEnd(file, text_end, tail, from, &ended)) return status;
  const std::string add = ended ? std::string(lines) : "\r\n" + std::string(lines);
  if (z == std::string::npos) return AppendAfter(file, length, add);
  if (tail.find_first_not_of(kCtrlZ, z) == std::string::npos) {
    // Only Ctrl-Zs from there on: the end of a DOS file, padded or not.
    if (int status = file.Truncate(text_end)) return status;
    return AppendAfter(file, text_end, add);
  }
  return InsertBeforeCtrlZ(file, text_end, length, add, std::string_view(tail).substr(z + 1));
}

}  // namespace platform
