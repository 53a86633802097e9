#include "platform/text_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/replace.h"

namespace platform {
namespace {
constexpr char kCtrlZ = 26;
constexpr std::size_t kChunk = 64 * 1024;

// How many of the `n` bytes at `p` are `c`, sixteen bytes at a time (the
// compiler's vector types: SSE2 on x86-64, NEON on ARM).
std::size_t CountByte(const char* p, std::size_t n, char c) {
  using Bytes = unsigned char __attribute__((vector_size(16)));
  Bytes pattern;
  for (auto i = 0u; i < sizeof pattern; ++i) pattern[i] = static_cast<unsigned char>(c);
  std::size_t count = 0;
  std::size_t i = 0;
  while (n - i >= sizeof(Bytes)) {
    // A tally in each lane, summed before any of them can pass 255.
    Bytes tally{};
    const std::size_t blocks = std::min<std::size_t>((n - i) / sizeof(Bytes), 255);
    for (std::size_t b = 0; b < blocks; ++b, i += sizeof(Bytes)) {
      Bytes block;
      std::memcpy(&block, p + i, sizeof block);
      tally -= reinterpret_cast<Bytes>(block == pattern);  // each match is -1
    }
    for (auto lane = 0u; lane < sizeof tally; ++lane) count += tally[lane];
  }
  for (; i < n; ++i) count += p[i] == c;
  return count;
}

// The index of the first CR, LF or Ctrl-Z in [from, to) of `base`, or `to`:
// one pass that compares sixteen bytes at a time with all three, where a
// search for any of a set of bytes would test each byte against the set.
inline __attribute__((always_inline)) std::size_t FindLineEnd(const char* base, std::size_t from, std::size_t to) {
  std::size_t i = from;
#ifdef __SSE2__
  // The three all lie at or below Ctrl-Z: one test a block finds the bytes
  // that low, and only those are looked at one by one (a tab, a bell).
  static_assert('\r' < kCtrlZ && '\n' < kCtrlZ);
  const __m128i low = _mm_set1_epi8(kCtrlZ);
  for (; i < to && to - i >= 16; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(block, low), block)));
    for (; mask; mask &= mask - 1) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (base[at] == '\r' || base[at] == '\n' || base[at] == kCtrlZ) return at;
    }
  }
#else
  using Bytes = unsigned char __attribute__((vector_size(16)));
  if (to > i) {
    Bytes cr, lf, eof;
    for (auto lane = 0u; lane < sizeof(Bytes); ++lane) {
      cr[lane] = '\r';
      lf[lane] = '\n';
      eof[lane] = kCtrlZ;
    }
    for (; to - i >= sizeof(Bytes); i += sizeof(Bytes)) {
      Bytes block;
      std::memcpy(&block, base + i, sizeof block);
      const auto hits = (block == cr) | (block == lf) | (block == eof);
      std::uint64_t halves[2];
      std::memcpy(halves, &hits, sizeof halves);
      if (halves[0] | halves[1]) break;  // the end is in this block
    }
  }
#endif
  for (; i < to; ++i) {
    if (base[i] == '\r' || base[i] == '\n' || base[i] == kCtrlZ) return i;
  }
  return to;
}

// The index of the first `c` in [from, to) of `base`, or `to`.
std::size_t Find(const char* base, std::size_t from, std::size_t to, char c) {
  if (from >= to) return to;
  const void* at = std::memchr(base + from, c, to - from);
  return at ? static_cast<std::size_t>(static_cast<const char*>(at) - base) : to;
}
}  // namespace

int TextReader::Open(std::string_view name, FileLock lock) {
  name_ = std::string(name);
  std::unique_ptr<File> file;
  int status = TheFiles().Open(name, OpenMode::kRead, lock, &file);
  if (status != kIoOk) return status;
  Attach(std::move(file));
  return kIoOk;
}

int TextReader::OpenSnapshot(const GuardedFile& guarded) {
  name_ = std::string(guarded.Name);
  // The whole file becomes the reader's one buffer, read straight into it
  // at the length the file has under the lock: the listing's lines are
  // views into it, with no chunk copied out of a copy.
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;
  {
    std::unique_ptr<File> file;
    if (int status = OpenGuarded(guarded, OpenMode::kRead, FileLock::kShared, &file)) return status;
    std::uint64_t length = 0;
    if (int status = file->Length(&length)) return status;
    if (length >= SIZE_MAX) return kDiskReadError;
    bytes = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(length) + 1);
    for (;;) {
      std::size_t got = 0;
      if (int status = file->Read(bytes.get() + size, static_cast<std::size_t>(length) - size, &got)) return status;
      size += got;
      if (got == 0 || size == length) break;
    }
    // A file that grew past its length without the lock: the rest too.
    std::string rest;
    for (bool more = size == length; more;) {
      char piece[4096];
      std::size_t got = 0;
      if (int status = file->Read(piece, sizeof piece, &got)) return status;
      rest.append(piece, got);
      more = got > 0;
    }
    if (!rest.empty()) {
      auto whole = std::make_unique_for_overwrite<char[]>(size + rest.size() + 1);
      std::memcpy(whole.get(), bytes.get(), size);
      std::memcpy(whole.get() + size, rest.data(), rest.size());
      bytes = std::move(whole);
      size += rest.size();
    }
  }
  // Read out: the reader holds all of it.
  Attach(std::make_unique<BytesFile>(std::string()));
  chunk_ = std::move(bytes);
  room_ = size + 1;
  size_ = size;
  consumed_ = size;
  eof_ = true;
  LearnLineEnds(size);
  return kIoOk;
}

void TextReader::Attach(std::unique_ptr<File> file) {
  file_ = std::move(file);
  // A drop file, a control file or a small user.dat fits in far less than
  // a full chunk, and a reader is made for each.
  if (!chunk_) {
    std::uint64_t length = 0;
    room_ = file_ && file_->Length(&length) == kIoOk && length < kChunk ? static_cast<std::size_t>(length) + 1 : kChunk;
  }
  size_ = 0;
  pos_ = 0;
  consumed_ = 0;
  limit_ = UINT64_MAX;
  eof_ = false;
  positional_ = false;
  error_ = kIoOk;
  ends_ = Ends::kUnknown;
}

void TextReader::Restart(std::uint64_t position) {
  positional_ = true;
  consumed_ = position;
  size_ = 0;
  pos_ = 0;
  eof_ = false;
  error_ = kIoOk;
}

int TextReader::Fill() {
  if (eof_ || !file_) return kIoOk;
  // Only called once the buffer is used up: the next chunk replaces it. The
  // chunk is not cleared first, which for a small file would cost more than
  // reading it.
  // A file that grew past the length it had when it was opened gets the
  // full chunk from now on.
  if (chunk_ && room_ < kChunk && size_ == room_) {
    chunk_.reset();
    room_ = kChunk;
  }
  if (!chunk_) chunk_ = std::make_unique_for_overwrite<char[]>(room_);
  pos_ = 0;
  size_ = 0;
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room_, limit_ - consumed_));
  std::size_t got = 0;
  int status = !want ? kIoOk : positional_ ? file_->ReadAt(consumed_, chunk_.get(), want, &got)
                                           : file_->Read(chunk_.get(), want, &got);
  size_ = got;
  consumed_ += got;
  LearnLineEnds(got);
  if (status != kIoOk) {
    error_ = status;
    eof_ = true;
    return status;
  }
  if (got == 0) eof_ = true;
  return kIoOk;
}

void TextReader::LearnLineEnds(std::size_t got) {
  if (ends_ != Ends::kUnknown) return;
  // The first line end tells: a CR keeps the DOS rules, an LF with no CR
  // before it means the file was written on Linux (BBSes there write drop
  // files that way, and some later lines may still carry CR LF).
  std::string_view chunk(chunk_.get(), got);
  std::size_t first = chunk.find_first_of("\r\n");
  if (first != std::string_view::npos) ends_ = chunk[first] == '\r' ? Ends::kDos : Ends::kLinux;
}

int TextReader::Peek(int* c) {
  if (pos_ >= size_) {
    int status = Fill();
    if (status != kIoOk) return status;
  }
  if (pos_ >= size_ || chunk_[pos_] == kCtrlZ) {
    *c = -1;
  } else {
    *c = static_cast<unsigned char>(chunk_[pos_]);
  }
  return kIoOk;
}

bool TextReader::AtEndOfChunk() {
  if (!file_) return true;
  int c = 0;
  return Peek(&c) != kIoOk || c < 0;
}

int TextReader::ReadLine(std::string* line) {
  line->clear();
  if (!file_) return kFileNotOpen;
  for (;;) {
    int c = 0;
    if (int status = Peek(&c); status != kIoOk) return status;
    if (c < 0) return kIoOk;
    // Scan the buffered run up to the next line end in one step.
    const std::size_t stop = FindLineEnd(chunk_.get(), pos_, size_);
    const bool ended = stop < size_;
    if (line->size() < kMaxLine) {
      line->append(chunk_.get() + pos_, std::min(stop - pos_, kMaxLine - line->size()));
    }
    pos_ = stop;
    if (!ended) continue;
    char ch = chunk_[pos_];
    if (ch == kCtrlZ) return kIoOk;
    if (ch == '\n') {
      ++pos_;
      if (ends_ == Ends::kLinux) return kIoOk;
      // A lone LF in a DOS file is part of the line.
      if (line->size() < kMaxLine) line->push_back('\n');
      continue;
    }
    // CR: the line ends; an LF right after it is skipped.
    ++pos_;
    if (int status = Peek(&c); status != kIoOk) return status;
    if (c == '\n') ++pos_;
    return kIoOk;
  }
}

int TextReader::ReadLineView(std::string_view* line, std::string* storage) {
  // The way of nearly every line of a listing: a DOS line ended by a CR
  // that lies in the buffer with the byte after it (or at the end of the
  // file's whole buffer).
  if (file_ && pos_ < size_) [[likely]] {
    const char* base = chunk_.get();
    // The next lines are on their way into the cache while this one is cut.
    __builtin_prefetch(base + pos_ + 512);
    const std::size_t stop = FindLineEnd(base, pos_, size_);
    if (stop < size_ && base[stop] == '\r' && (stop + 1 < size_ || eof_)) {
      *line = std::string_view(base + pos_, std::min(stop - pos_, kMaxLine));
      pos_ = stop + 1 + (stop + 1 < size_ && base[stop + 1] == '\n');
      return kIoOk;
    }
  }
  *line = {};
  if (!file_) return kFileNotOpen;
  int c = 0;
  if (int status = Peek(&c); status != kIoOk) return status;
  if (c < 0) return kIoOk;
  const char* base = chunk_.get();
  const std::size_t stop = FindLineEnd(base, pos_, size_);
  // A line ended by a Ctrl-Z, a CR whose next byte is in the buffer too, or
  // an LF of a Linux file is taken in place; a lone LF of a DOS file, and
  // any line running past the buffer, by ReadLine.
  if (stop < size_ && (base[stop] != '\n' || ends_ == Ends::kLinux) &&
      (base[stop] != '\r' || stop + 1 < size_ || eof_)) {
    *line = std::string_view(base + pos_, std::min(stop - pos_, kMaxLine));
    pos_ = stop;
    if (base[stop] == '\r') {
      ++pos_;
      if (pos_ < size_ && base[pos_] == '\n') ++pos_;
    } else if (base[stop] == '\n') {
      ++pos_;
    }
    return kIoOk;
  }
  int status = ReadLine(storage);
  *line = *storage;
  return status;
}

std::size_t TextReader::WholeLinesEnd() const {
  // A line taken from the buffer ends before a Ctrl-Z, and one byte short of
  // the end of the buffer: the LF after a CR may be in the next chunk.
  const std::size_t stop = Find(chunk_.get(), pos_, size_, kCtrlZ);
  return stop < size_ ? stop : size_ - 1;
}

void TextReader::SkipBuffered(std::uint64_t want, std::uint64_t* skipped) {
  const char* base = chunk_.get();
  const std::size_t end = WholeLinesEnd();
  // In a DOS file every line ends at a CR (a lone LF is part of the line); in
  // a Linux file the lines up to the first CR end at an LF.
  const bool dos = ends_ != Ends::kLinux;
  const char term = dos ? '\r' : '\n';
  const std::size_t stop = dos ? end : Find(base, pos_, end, '\r');
  std::size_t ends = CountByte(base + pos_, stop - pos_, term);
  if (ends <= want) {
    if (ends > 0) {
      pos_ = static_cast<const char*>(memrchr(base + pos_, term, stop - pos_)) - base + 1;
      if (dos && base[pos_] == '\n') ++pos_;
    }
    *skipped += ends;
    want -= ends;
  } else {
    for (; want > 0; --want) {
      pos_ = Find(base, pos_, stop, term) + 1;
      if (dos && base[pos_] == '\n') ++pos_;
      ++*skipped;
    }
  }
  if (!dos && want > 0 && stop < end) {
    // The line that ends at the CR.
    pos_ = stop + 1;
    if (base[pos_] == '\n') ++pos_;
    ++*skipped;
  }
}

void TextReader::ReadBuffered(std::string* out, std::size_t max_bytes, std::uint64_t* lines) {
  const char* base = chunk_.get();
  const std::size_t end = WholeLinesEnd();
  if (ends_ != Ends::kLinux) {
    // Lines that end in CR LF and are not too long are copied as they stand,
    // a run of them at a time.
    std::size_t run = pos_;
    while (pos_ < end && out->size() + (pos_ - run) < max_bytes) {
      const std::size_t cr = Find(base, pos_, end, '\r');
      if (cr == end) break;
      const bool lf = base[cr + 1] == '\n';
      if (cr - pos_ > kMaxLine || !lf) {
        out->append(base + run, pos_ - run);
        out->append(base + pos_, std::min(cr - pos_, kMaxLine));
        out->append("\r\n");
        run = cr + 1 + lf;
      }
      pos_ = cr + 1 + lf;
      ++*lines;
    }
    out->append(base + run, pos_ - run);
    return;
  }
  std::size_t cr = Find(base, pos_, end, '\r');
  while (pos_ < end && out->size() < max_bytes) {
    const std::size_t stop = Find(base, pos_, cr, '\n');  // an LF, the CR, or the end
    if (stop == end) break;
    out->append(base + pos_, std::min(stop - pos_, kMaxLine));
    out->append("\r\n");
    pos_ = stop + 1;
    if (stop == cr) {
      if (base[pos_] == '\n') ++pos_;
      cr = Find(base, pos_, end, '\r');
    }
    ++*lines;
  }
}

int TextReader::SkipLines(std::uint64_t n, std::uint64_t* skipped) {
  *skipped = 0;
  if (!file_) return kFileNotOpen;
  std::string line;
  while (*skipped < n) {
    int c = 0;
    if (int status = Peek(&c); status != kIoOk) return status;
    if (c < 0) return kIoOk;
    const std::uint64_t before = *skipped;
    SkipBuffered(n - *skipped, skipped);
    if (*skipped != before) continue;
    // The next line runs past the buffer or ends the file.
    if (int status = ReadLine(&line); status != kIoOk) return status;
    ++*skipped;
  }
  return kIoOk;
}

int TextReader::SkipSomeLines(std::uint64_t* skipped) {
  *skipped = 0;
  if (!file_) return kFileNotOpen;
  int c = 0;
  if (int status = Peek(&c); status != kIoOk) return status;
  if (c < 0) return kIoOk;
  SkipBuffered(UINT64_MAX, skipped);
  if (*skipped > 0) return kIoOk;
  // The next line runs past the buffer or ends the file.
  std::string line;
  *skipped = 1;
  return ReadLine(&line);
}

int TextReader::ReadLines(std::string* out, std::size_t max_bytes, std::uint64_t* lines) {
  *lines = 0;
  if (!file_) return kFileNotOpen;
  std::string line;
  while (out->size() < max_bytes) {
    int c = 0;
    if (int status = Peek(&c); status != kIoOk) return status;
    if (c < 0) return kIoOk;
    const std::uint64_t before = *lines;
    ReadBuffered(out, max_bytes, lines);
    if (*lines != before) continue;
    if (int status = ReadLine(&line); status != kIoOk) return status;
    out->append(line);
    out->append("\r\n");
    ++*lines;
  }
  return kIoOk;
}


}  // namespace platform
