#include "platform/screen_grid.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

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

// Stores the drawn characters at the start of text..end as cells, eight at a
// time where no byte of the eight is below 14; returns the end of the run
// (the first character that is not drawn, or `end`).
const char* StoreRun(const char* at, const char* end, Cell* cell, std::uint8_t attr) {
  static constexpr auto kDrawn = [] {
    std::array<bool, 256> drawn{};
    drawn.fill(true);
    for (unsigned char c : {7, 8, 10, 13}) drawn[c] = false;
    return drawn;
  }();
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

}  // namespace

// The cells start blank, grey on black, by their own defaults.
ScreenGrid::ScreenGrid() = default;

void ScreenGrid::SetWindow(int top, int bottom) {
  if (top < 1 || bottom > kRows || top > bottom) return;
  top_ = top;
  bottom_ = bottom;
  x_ = 1;
  y_ = top_;
  Touch();
}

void ScreenGrid::LineFeed(bool scroll) {
  if (y_ < bottom_) {
    ++y_;
    return;
  }
  if (!scroll) return;
  // Scroll the window up one row, the new row blank in the current colours.
  std::copy(cells_.begin() + Index(1, top_ + 1), cells_.begin() + Index(1, bottom_ + 1),
            cells_.begin() + Index(1, top_));
  FillCells(&cells_[Index(1, bottom_)], kColumns, Cell{' ', attr_});
}

void ScreenGrid::Put(std::uint8_t c, bool draw) {
  switch (c) {
    case 7:
      if (draw) ++beeps_;
      break;
    case 8:
      if (x_ > 1) --x_;
      break;
    case 10:
      LineFeed(draw);
      break;
    case 13:
      x_ = 1;
      break;
    default:
      if (draw) cells_[Index(x_, y_)] = Cell{c, attr_};
      if (++x_ > kColumns) {
        x_ = 1;
        LineFeed(draw);
      }
  }
  Touch();
}

void ScreenGrid::WriteChar(std::uint8_t c) { Put(c, true); }

void ScreenGrid::Write(std::string_view text) {
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at != end) {
    // A run of drawn characters, up to the end of the row, is stored as it
    // is scanned: the cost of every screen write.
    const std::size_t room = static_cast<std::size_t>(kColumns - x_ + 1);
    const char* const stop = at + std::min(room, static_cast<std::size_t>(end - at));
    const char* const first = at;
    at = StoreRun(at, stop, &cells_[Index(x_, y_)], attr_);
    if (at == first) {
      WriteChar(static_cast<std::uint8_t>(*at++));
      continue;
    }
    x_ += static_cast<int>(at - first);
    if (x_ > kColumns) {
      x_ = 1;
      LineFeed();
    }
  }
  Touch();
}

void ScreenGrid::Follow(std::string_view text) {
  for (char c : text) Put(static_cast<std::uint8_t>(c), false);
}

void ScreenGrid::WriteLine(std::string_view text) {
  Write(text);
  WriteChar(13);
  WriteChar(10);
}

void ScreenGrid::ClearWindow() {
  FillCells(&cells_[Index(1, top_)], static_cast<std::size_t>(Index(1, bottom_ + 1) - Index(1, top_)),
            Cell{' ', attr_});
  x_ = 1;
  y_ = top_;
  Touch();
}

void ScreenGrid::ClearRows(int first, int last) {
  const int top = first + top_ - 1, bottom = std::min(last + top_ - 1, bottom_);
  if (first < 1 || top > bottom) return;
  // The rows lie one after the other in the grid: one fill for all.
  FillCells(&cells_[Index(1, top)], static_cast<std::size_t>(Index(1, bottom + 1) - Index(1, top)),
            Cell{' ', attr_});
  x_ = 1;
  y_ = bottom;
  Touch();
}

void ScreenGrid::ClearToEndOfLine() {
  FillCells(&cells_[Index(x_, y_)], static_cast<std::size_t>(Index(1, y_ + 1) - Index(x_, y_)), Cell{' ', attr_});
  Touch();
}

void ScreenGrid::GotoXY(int column, int row) {
  int absolute = row + top_ - 1;
  if (column < 1 || column > kColumns || row < 1 || absolute > bottom_) return;
  x_ = column;
  y_ = absolute;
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
