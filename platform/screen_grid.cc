#include "platform/screen_grid.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {
namespace {

// Fills `n` cells with `value`: a block of them, then copies of what is
// filled, each twice the last. Clearing rows is most of what a page of the
// listing costs the screen, and a handful of long copies is cheap for any
// build (one under the sanitizers checks each copy, not each store).
void FillCells(Cell* first, std::size_t n, Cell value) {
  constexpr std::size_t kBlock = 16;
  std::fill_n(first, std::min(n, kBlock), value);
  for (std::size_t filled = kBlock; filled < n; filled *= 2) {
    std::memcpy(first + filled, first, std::min(filled, n - filled) * sizeof(Cell));
  }
}

// The high bit of the first of the eight bytes (in memory order, on a
// little-endian machine) that is below 14, where the four characters that
// are not drawn (BEL, BS, LF, CR) lie, and maybe of some after it; 0 when
// none is.
constexpr std::uint64_t BytesBelow14(std::uint64_t eight) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  return (eight - kOnes * 14) & ~eight & kOnes * 0x80;
}

// Four characters as four cells of attribute `attr`, in the byte order of
// a little-endian machine: each character byte followed by the attribute.
inline std::uint64_t FourCells(std::uint32_t chars, std::uint64_t attrs) {
  std::uint64_t v = chars;
  v = (v | (v << 16)) & 0x0000FFFF0000FFFF;
  v = (v | (v << 8)) & 0x00FF00FF00FF00FF;
  return v | attrs;
}

// The characters the console draws as glyphs: all but BEL, BS, LF and CR.
constexpr auto kDrawn = [] {
  std::array<bool, 256> drawn{};
  drawn.fill(true);
  for (unsigned char c : {7, 8, 10, 13}) drawn[c] = false;
  return drawn;
}();

// The first character of at..end that is not drawn, or `end`.
const char* FindControl(const char* at, const char* end) {
#if defined(__SSE2__)
  // Sixteen at a time, the last sixteen overlapping what was looked at:
  // most runs are a line of text.
  const __m128i bel = _mm_set1_epi8(7), bs = _mm_set1_epi8(8), lf = _mm_set1_epi8(10), cr = _mm_set1_epi8(13);
  auto hits = [&](const char* from) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, bel), _mm_cmpeq_epi8(v, bs)),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
  };
  if (end - at >= 16) {
    for (; end - at > 16; at += 16) {
      if (const unsigned mask = hits(at)) return at + std::countr_zero(mask);
    }
    const unsigned mask = hits(end - 16) >> (16 - (end - at));
    return mask ? at + std::countr_zero(mask) : end;
  }
#endif
  for (; end - at >= 8; at += 8) {
    std::uint64_t eight;
    std::memcpy(&eight, at, 8);
    if (!BytesBelow14(eight)) continue;
    for (int i = 0; i < 8; ++i) {
      if (!kDrawn[static_cast<unsigned char>(at[i])]) return at + i;
    }
  }
  while (at != end && kDrawn[static_cast<unsigned char>(*at)]) ++at;
  return at;
}

// Stores the drawn characters at the start of text..end as cells, eight at a
// time where no byte of the eight is below 14; returns the end of the run
// (the first character that is not drawn, or `end`).
const char* StoreRun(const char* at, const char* end, Cell* cell, std::uint8_t attr) {
  if constexpr (std::endian::native == std::endian::little && sizeof(Cell) == 2) {
    const std::uint64_t attrs = 0x0100010001000100ULL * attr;
    while (end - at >= 8) {
      std::uint64_t eight;
      std::memcpy(&eight, at, 8);
      if (const std::uint64_t low = BytesBelow14(eight)) {
        // The bytes before the first low one are drawn; that one may be too.
        const int drawn = std::countr_zero(low) / 8;
        for (int i = 0; i < drawn; ++i) cell[i] = Cell{static_cast<std::uint8_t>(at[i]), attr};
        at += drawn;
        cell += drawn;
        if (!kDrawn[static_cast<unsigned char>(*at)]) return at;
        *cell++ = Cell{static_cast<std::uint8_t>(*at++), attr};
        continue;
      }
      const std::uint64_t cells[2] = {FourCells(static_cast<std::uint32_t>(eight), attrs),
                                      FourCells(static_cast<std::uint32_t>(eight >> 32), attrs)};
      std::memcpy(cell, cells, sizeof cells);
      at += 8;
      cell += 8;
    }
  }
  for (; at != end && kDrawn[static_cast<unsigned char>(*at)]; ++at) *cell++ = Cell{static_cast<std::uint8_t>(*at), attr};
  return at;
}

// What is kept back is drawn before it grows past this: a page of the
// listing is far less.
constexpr std::size_t kKeptTextMax = 16 * 1024;
constexpr std::size_t kKeptMax = 1024;

}  // namespace

// The cells start blank, grey on black, by their own defaults.
ScreenGrid::ScreenGrid() = default;

void ScreenGrid::SetWindow(int top, int bottom) {
  if (top < 1 || bottom > kRows || top > bottom) return;
  // What was kept back scrolls inside the window it was written in.
  Settle();
  top_ = top;
  bottom_ = bottom;
  x_ = 1;
  y_ = top_;
  text_goes_on_ = false;
  Touch();
}

void ScreenGrid::CursorLineFeed(bool draw) {
  if (y_ < bottom_) {
    ++y_;
  } else if (draw) {  // the window scrolls: every row of it moves
    kept_rows_ |= RowBits(top_, bottom_);
  }
}

void ScreenGrid::Step(std::uint8_t c, bool draw) {
  switch (c) {
    case 7:
      if (draw) ++beeps_;
      break;
    case 8:
      if (x_ > 1) --x_;
      break;
    case 10:
      CursorLineFeed(draw);
      break;
    case 13:
      x_ = 1;
      break;
    default:
      if (draw) kept_rows_ |= RowBit(y_);
      if (++x_ > kColumns) {
        x_ = 1;
        CursorLineFeed(draw);
      }
  }
}

void ScreenGrid::Advance(std::string_view text, bool draw) {
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at != end) {
    const char* const control = FindControl(at, end);
    if (control != at) Glyphs(static_cast<std::size_t>(control - at), draw);
    if (control == end) return;
    Step(static_cast<std::uint8_t>(*control), draw);
    at = control + 1;
  }
}

void ScreenGrid::Glyphs(std::size_t n, bool draw) {
  // The cursor goes on by the run's length, a line feed at each wrap.
  const std::size_t at = static_cast<std::size_t>(x_ - 1) + n;
  const std::size_t feeds = at / kColumns;
  x_ = static_cast<int>(at % kColumns) + 1;
  const auto below = static_cast<std::size_t>(bottom_ - y_);
  const int moved = static_cast<int>(std::min(feeds, below));
  if (draw) {
    kept_rows_ |= RowBits(y_, y_ + moved);
    if (feeds > below) kept_rows_ |= RowBits(top_, bottom_);  // the window scrolls
  }
  y_ += moved;
}

void ScreenGrid::KeepText(std::string_view text, std::string_view tail) {
  const std::size_t size = text.size() + tail.size();
  if (size == 0) return;
  if (kept_text_size_ + size > kKeptTextMax) {
    Settle();
    if (size > kKeptTextMax) {  // more than is ever kept: drawn at once
      Pen pen{x_, y_, attr_};
      Draw(pen, text);
      Draw(pen, tail);
      text_goes_on_ = false;
      return;
    }
  }
  if (kept_text_.empty()) kept_text_.resize(kKeptTextMax);
  // Text that goes on where the last ended, in its colours, lengthens it.
  const bool goes_on =
      text_goes_on_ && !kept_.empty() && kept_.back().What == Kept::kText && kept_.back().Attr == attr_;
  const auto from = static_cast<std::uint32_t>(kept_text_size_);
  char* at = kept_text_.data() + kept_text_size_;
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  if (!tail.empty()) std::memcpy(at + text.size(), tail.data(), tail.size());
  kept_text_size_ += size;
  if (goes_on) {
    kept_.back().Size += static_cast<std::uint32_t>(size);
  } else {
    Keep(Kept{.What = Kept::kText,
              .Attr = attr_,
              .X = static_cast<std::uint8_t>(x_),
              .Y = static_cast<std::uint8_t>(y_),
              .LastRow = 0,
              .From = from,
              .Size = static_cast<std::uint32_t>(size)});
  }
  text_goes_on_ = true;
}

void ScreenGrid::Keep(Kept kept) {
  if (kept_.size() >= kKeptMax) Settle();
  kept_.push_back(kept);
  text_goes_on_ = false;
}

void ScreenGrid::DropKept() {
  kept_.clear();
  kept_text_size_ = 0;
  kept_rows_ = 0;
  text_goes_on_ = false;
}

void ScreenGrid::Settle() const {
  for (const Kept& kept : kept_) {
    switch (kept.What) {
      case Kept::kText: {
        Pen pen{kept.X, kept.Y, kept.Attr};
        Draw(pen, std::string_view(kept_text_.data() + kept.From, kept.Size));
        break;
      }
      case Kept::kClearToEndOfLine:
        Fill(Index(kept.X, kept.Y), Index(1, kept.Y + 1), kept.Attr);
        break;
      case Kept::kClearRows:
        Fill(Index(1, kept.Y), Index(1, kept.LastRow + 1), kept.Attr);
        break;
      case Kept::kClearWindow:
        Fill(Index(1, top_), Index(1, bottom_ + 1), kept.Attr);
        break;
    }
  }
  kept_.clear();
  kept_text_size_ = 0;
  kept_rows_ = 0;
}

void ScreenGrid::Fill(int from_index, int to_index, std::uint8_t attr) const {
  FillCells(&cells_[static_cast<std::size_t>(from_index)], static_cast<std::size_t>(to_index - from_index),
            Cell{' ', attr});
}

void ScreenGrid::LineFeed(Pen& pen) const {
  if (pen.Y < bottom_) {
    ++pen.Y;
    return;
  }
  // Scroll the window up one row, the new row blank in the current colours.
  std::copy(cells_.begin() + Index(1, top_ + 1), cells_.begin() + Index(1, bottom_ + 1),
            cells_.begin() + Index(1, top_));
  Fill(Index(1, bottom_), Index(1, bottom_ + 1), pen.Attr);
}

void ScreenGrid::Draw(Pen& pen, std::string_view text) const {
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at != end) {
    // A run of drawn characters, up to the end of the row, is stored as it
    // is scanned: the cost of every screen write.
    const std::size_t room = static_cast<std::size_t>(kColumns - pen.X + 1);
    const char* const stop = at + std::min(room, static_cast<std::size_t>(end - at));
    const char* const first = at;
    at = StoreRun(at, stop, &cells_[Index(pen.X, pen.Y)], pen.Attr);
    if (at == first) {  // a character that is not drawn (the bells were rung)
      switch (*at++) {
        case 8:
          if (pen.X > 1) --pen.X;
          break;
        case 10:
          LineFeed(pen);
          break;
        case 13:
          pen.X = 1;
          break;
        default:
          break;
      }
      continue;
    }
    pen.X += static_cast<int>(at - first);
    if (pen.X > kColumns) {
      pen.X = 1;
      LineFeed(pen);
    }
  }
}

void ScreenGrid::WriteChar(std::uint8_t c) {
  const char one = static_cast<char>(c);
  Write(std::string_view(&one, 1));
}

void ScreenGrid::Write(std::string_view text) {
  KeepText(text);
  Advance(text, true);
  Touch();
}

void ScreenGrid::Follow(std::string_view text) {
  if (text.empty()) return;
  Advance(text, false);
  text_goes_on_ = false;
  Touch();
}

void ScreenGrid::WriteLine(std::string_view text) {
  KeepText(text, "\r\n");
  Advance(text, true);
  x_ = 1;
  CursorLineFeed(true);
  Touch();
}

void ScreenGrid::ClearWindow() {
  // All that was kept back was drawn inside this window, which is blanked.
  DropKept();
  Keep(Kept{.What = Kept::kClearWindow, .Attr = attr_, .X = 1, .Y = static_cast<std::uint8_t>(top_), .LastRow = 0});
  kept_rows_ = RowBits(top_, bottom_);
  x_ = 1;
  y_ = top_;
  Touch();
}

void ScreenGrid::ClearRows(int first, int last) {
  const int top = first + top_ - 1, bottom = std::min(last + top_ - 1, bottom_);
  if (first < 1 || top > bottom) return;
  const std::uint32_t rows = RowBits(top, bottom);
  // What was kept back and drew only in these rows (a scroll moves all of
  // the window's) is blanked by the clear; anything else is drawn now, so
  // that the next page starts afresh.
  if ((kept_rows_ & ~rows) == 0) {
    DropKept();
  } else {
    Settle();
  }
  Keep(Kept{.What = Kept::kClearRows,
            .Attr = attr_,
            .X = 1,
            .Y = static_cast<std::uint8_t>(top),
            .LastRow = static_cast<std::uint8_t>(bottom)});
  kept_rows_ |= rows;
  x_ = 1;
  y_ = bottom;
  Touch();
}

void ScreenGrid::ClearToEndOfLine() {
  Keep(Kept{.What = Kept::kClearToEndOfLine,
            .Attr = attr_,
            .X = static_cast<std::uint8_t>(x_),
            .Y = static_cast<std::uint8_t>(y_),
            .LastRow = 0});
  kept_rows_ |= RowBit(y_);
  Touch();
}

void ScreenGrid::GotoXY(int column, int row) {
  int absolute = row + top_ - 1;
  if (column < 1 || column > kColumns || row < 1 || absolute > bottom_) return;
  x_ = column;
  y_ = absolute;
  text_goes_on_ = false;
  Touch();
}

void ScreenGrid::SetForeground(int color) {
  // As the PC console does it: the low four bits are the colour, anything
  // above 15 also sets the blink bit.
  attr_ = static_cast<std::uint8_t>((attr_ & 0x70) | (color & 0x0F) | ((color & 0xF0) ? 0x80 : 0));
  Touch();
}

void ScreenGrid::SetBackground(int color) {
  attr_ = static_cast<std::uint8_t>((attr_ & 0x8F) | ((color & 0x07) << 4));
  Touch();
}

void ScreenGrid::SetVideoMode(std::uint16_t mode) {
  Settle();
  video_mode_ = mode;
  top_ = 1;
  bottom_ = kRows;
  attr_ = 0x07;
  ClearWindow();
}

void ScreenGrid::SetCursorShape(std::uint8_t start, std::uint8_t end) {
  cursor_start_ = start;
  cursor_end_ = end;
  Touch();
}

std::string ScreenGrid::RowText(int row) const {
  std::string text;
  text.reserve(kColumns);
  for (int column = 1; column <= kColumns; ++column) text += static_cast<char>(At(column, row).Char);
  return text;
}

}  // namespace platform
