// The PC text screen as a model: 80 by 25 cells of a code-page-437
// character and an attribute, a cursor and a text window, with the console
// rules of the PC (wrap at column 80, scroll inside the window, CR, LF, BS
// that moves left without erasing, BEL). Both the Linux terminal and the
// tests read this one grid.
//
// The cursor, the colours, the window and the bells are always up to date;
// the cells may lag behind. Text and clears are kept back and drawn when a
// cell is read (a frame for a terminal or a watcher, a test) or Settle() is
// called, and what a later clear of the same rows blanks is never drawn at
// all: a headless door's listing clears its page every fifteen lines, and
// nobody sees the cells in between.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct Cell {
  std::uint8_t Char = ' ';
  std::uint8_t Attr = 0x07;  // bit 7 blink, bits 4-6 background, 0-3 foreground
  bool operator==(const Cell&) const = default;
};

class ScreenGrid {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;
  static constexpr std::uint16_t kMode80x25Color = 3;

  ScreenGrid();

  // Output confined to rows top..bottom (full width), as the DOS console
  // window; positions below are relative to it, as on the PC.
  void SetWindow(int top, int bottom);
  int WindowBottom() const { return bottom_; }

  void Write(std::string_view text);
  void WriteChar(std::uint8_t c);
  // Moves the cursor exactly as Write(text) would (CR, LF, BS, the wrap at
  // column 80), drawing, scrolling and ringing nothing: the cursor of a
  // screen whose text is not shown.
  void Follow(std::string_view text);
  void WriteLine(std::string_view text);  // the text, CR and LF
  void ClearWindow();                     // and home the cursor
  void ClearToEndOfLine();
  // Rows first..last of the window (from 1; those past its end are none)
  // blanked in the current colours, the cursor left at the start of the
  // last, as a GotoXY and a ClearToEndOfLine on each row in turn leave them.
  void ClearRows(int first, int last);
  // Ignored when the position lies outside the window.
  void GotoXY(int column, int row);
  int WhereX() const { return x_; }
  int WhereY() const { return y_ - top_ + 1; }

  // Colour numbers of the PC: foreground 0-15, 16-31 blinking; background 0-7.
  void SetForeground(int color);
  void SetBackground(int color);
  std::uint8_t TextAttr() const { return attr_; }

  std::uint16_t VideoMode() const { return video_mode_; }
  void SetVideoMode(std::uint16_t mode);
  // The cursor shape as the video BIOS takes it: start line in CH, end line
  // in CL; bit 5 of the start line hides the cursor.
  void SetCursorShape(std::uint8_t start, std::uint8_t end);
  std::uint8_t CursorStart() const { return cursor_start_; }
  std::uint8_t CursorEnd() const { return cursor_end_; }
  bool CursorVisible() const { return (cursor_start_ & 0x20) == 0; }

  // Absolute cells, rows and columns from 1.
  const Cell& At(int column, int row) const {
    if (kept_rows_ & RowBit(row)) Settle();
    return cells_[Index(column, row)];
  }
  // Sets one cell as it is, for a copy of another screen (a watcher's).
  void Put(int column, int row, const Cell& cell) {
    if (At(column, row) == cell) return;
    cells_[Index(column, row)] = cell;
    Touch();
  }
  // Draws what was kept back into the cells.
  void Settle() const;
  // The characters of one row, trailing blanks kept (80 characters).
  std::string RowText(int row) const;
  // Absolute cursor row.
  int CursorRow() const { return y_; }

  int Beeps() const { return beeps_; }
  // Changes with every change of the grid or the cursor, for redrawing.
  std::uint64_t Generation() const { return generation_; }

 private:
  // Where drawing goes on: a kept-back operation's cursor and colours.
  struct Pen {
    int X, Y;  // absolute
    std::uint8_t Attr;
  };
  // An operation kept back, with the cursor and colours it began with.
  struct Kept {
    enum Kind : std::uint8_t { kText, kClearToEndOfLine, kClearRows, kClearWindow };
    Kind What;
    std::uint8_t Attr;
    std::uint8_t X, Y;     // the cursor; for kClearRows the first row
    std::uint8_t LastRow;  // kClearRows
    std::uint32_t From = 0, Size = 0;  // kText: its bytes in kept_text_
  };

  static int Index(int column, int row) { return (row - 1) * kColumns + (column - 1); }
  static constexpr std::uint32_t RowBit(int row) { return std::uint32_t{1} << (row - 1); }
  static constexpr std::uint32_t RowBits(int first, int last) {
    return first > last ? 0 : (RowBit(last) << 1) - RowBit(first);
  }
  // The cursor moved as `text` moves it; `draw`: the rows it writes to
  // (and scrolls) are noted, and its bells rung.
  void Advance(std::string_view text, bool draw);
  void Glyphs(std::size_t n, bool draw);  // a run of `n` drawn characters
  void Step(std::uint8_t c, bool draw);
  void CursorLineFeed(bool draw);
  // Keeps `text` (and `tail`) back, to be drawn where the cursor is.
  void KeepText(std::string_view text, std::string_view tail = {});
  void Keep(Kept kept);
  // Forgets what was kept back: a clear blanks all it would have drawn.
  void DropKept();
  // The drawing itself, on the cells, from `pen`.
  void Draw(Pen& pen, std::string_view text) const;
  void LineFeed(Pen& pen) const;
  void Fill(int from_index, int to_index, std::uint8_t attr) const;
  void Touch() { ++generation_; }

  // The cells as drawn so far; Settle() brings them up to date, from the
  // const readers too.
  mutable std::array<Cell, kColumns * kRows> cells_{};
  mutable std::vector<Kept> kept_;
  // The bytes of the kept texts, one after the other; its first
  // kept_text_size_ bytes are in use.
  mutable std::vector<char> kept_text_;
  mutable std::size_t kept_text_size_ = 0;
  // Rows whose cells what is kept back may change (a scroll: every row of
  // the window).
  mutable std::uint32_t kept_rows_ = 0;
  // The last kept text ends where the cursor is: more text in its colours
  // goes on in the same operation.
  bool text_goes_on_ = false;
  int top_ = 1, bottom_ = kRows;
  int x_ = 1, y_ = 1;  // absolute
  std::uint8_t attr_ = 0x07;
  std::uint16_t video_mode_ = kMode80x25Color;
  std::uint8_t cursor_start_ = 6, cursor_end_ = 7;
  int beeps_ = 0;
  std::uint64_t generation_ = 0;
};

}  // namespace platform
