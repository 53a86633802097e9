#include "platform/screen_grid.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace platform {
namespace {

// Fills `n` cells with `value` by doubling copies: a fill of two-byte cells
// one at a time is the cost of clearing a row.
void FillCells(Cell* first, std::size_t n, Cell value) {
  if (n == 0) return;
  first[0] = value;
  for (std::size_t done = 1; done < n;) {
    const std::size_t k = std::min(done, n - done);
    std::memcpy(first + done, first, k * sizeof(Cell));
    done += k;
  }
}

}  // namespace

ScreenGrid::ScreenGrid() { cells_.fill(Cell{}); }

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
  // The characters drawn as they stand: the others move the cursor or ring.
  static constexpr auto kDrawn = [] {
    std::array<bool, 256> drawn{};
    drawn.fill(true);
    for (unsigned char c : {7, 8, 10, 13}) drawn[c] = false;
    return drawn;
  }();
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at != end) {
    // A run of drawn characters, up to the end of the row, is stored as it
    // is scanned: one test a character, the cost of every screen write.
    const std::size_t room = static_cast<std::size_t>(kColumns - x_ + 1);
    const char* const stop = at + std::min(room, static_cast<std::size_t>(end - at));
    // The run is found first and stored after, so that the store is a
    // plain loop with no test of its own.
    const char* const first = at;
    while (at != stop && kDrawn[static_cast<unsigned char>(*at)]) ++at;
    Cell* const cell = &cells_[Index(x_, y_)];
    const std::uint8_t attr = attr_;
    const std::size_t run = static_cast<std::size_t>(at - first);
    for (std::size_t i = 0; i < run; ++i) cell[i] = Cell{static_cast<std::uint8_t>(first[i]), attr};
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
