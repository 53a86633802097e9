// Enough of a VT100/xterm to follow what a curses program draws, for the
// tests that run the built door (and its watchers) in a pty and read the
// screen the sysop would see.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorbos_e2e {

// Enough of a VT100/xterm to follow what a curses program draws.
class Terminal {
 public:
  // The usual size; a test may make it larger (a caption beside or below).
  static constexpr int kColumns = 80, kRows = 25;
  // A blank in light grey on black is what a fresh screen holds. Fg carries the brightness bold
  // gives, so bold blue reads 9.
  struct Cell {
    char32_t Char = U' ';
    int Fg = 7;  // PC colour number 0-15
    int Bg = 0;
  };

  // The scroll region's bottom comes from rows, not kRows, so a taller screen scrolls at its own
  // last line.
  explicit Terminal(int columns = kColumns, int rows = kRows)
      : columns_(columns), rows_(rows), cells_(static_cast<std::size_t>(columns * rows)), bottom_(rows) {
    Clear();
  }
  int Rows() const { return rows_; }

  // The parser's state stays between calls, so an escape sequence or a UTF-8 character may be
  // split over two reads of the pty.
  void Feed(std::string_view bytes) {
    for (char c : bytes) Byte(static_cast<unsigned char>(c));
  }

  // Both numbers count from 1 and are not checked. With 80 columns, column 1 of row 2 is cell 80.
  // Note the order: Find returns the row first.
  const Cell& At(int column, int row) const { return cells_[(row - 1) * columns_ + (column - 1)]; }
  // Row text, anything outside ASCII shown as '?'.
  std::string Row(int row) const {
    std::string text;
    for (int column = 1; column <= columns_; ++column) {
      char32_t c = At(column, row).Char;
      // One char for each cell, whatever it holds: Find turns an offset in this text straight into
      // a column.
      text += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return text;
  }
  std::string Screen() const {
    std::string all;
    for (int row = 1; row <= rows_; ++row) all += Row(row) + "\n";
    return all;
  }
  // The row holding `text` and the column where it starts, or {0, 0}.
  std::pair<int, int> Find(std::string_view text) const {
    // Rows are searched one by one from the top, so a text broken over two rows is not found.
    for (int row = 1; row <= rows_; ++row) {
      auto at = Row(row).find(text);
      if (at != std::string::npos) return {row, static_cast<int>(at) + 1};
    }
    return {0, 0};
  }
  bool Alternate() const { return alternate_; }
  bool CursorVisible() const { return cursor_visible_; }

 private:
  // xterm colour numbers (red 1, blue 4) to the PC's (blue 1, red 4).
  static int PcColor(int ansi) {
    static constexpr std::array<int, 8> kPc{0, 4, 2, 6, 1, 5, 3, 7};
    return kPc[ansi & 7] + (ansi & 8);
  }

  // Blanks the cells and homes the cursor; the current colours and the scroll region stay as they
  // are.
  void Clear() {
    std::fill(cells_.begin(), cells_.end(), Cell{});
    x_ = y_ = 1;
    wrap_pending_ = false;
  }

  // Erased cells take the current background, so a coloured bar drawn by erasing to the line's end
  // shows up.
  Cell Blank() const { return Cell{U' ', 7, bg_}; }

  // Both rows are inclusive. Copying runs from the top down, so each row is read before it is
  // overwritten.
  void ScrollUp(int top, int bottom, int n) {
    for (int i = 0; i < n; ++i) {
      for (int row = top; row < bottom; ++row) {
        for (int column = 1; column <= columns_; ++column) Set(column, row, At(column, row + 1));
      }
      for (int column = 1; column <= columns_; ++column) Set(column, bottom, Blank());
    }
  }
  // Runs from the bottom up for the same reason: the other way, the top row would be copied into
  // every row below it.
  void ScrollDown(int top, int bottom, int n) {
    for (int i = 0; i < n; ++i) {
      for (int row = bottom; row > top; --row) {
        for (int column = 1; column <= columns_; ++column) Set(column, row, At(column, row - 1));
      }
      for (int column = 1; column <= columns_; ++column) Set(column, top, Blank());
    }
  }
  // Writes outside the screen are dropped here; At has no such check for reads.
  void Set(int column, int row, const Cell& cell) {
    if (column >= 1 && column <= columns_ && row >= 1 && row <= rows_) {
      cells_[(row - 1) * columns_ + (column - 1)] = cell;
    }
  }
  // The column stays. Only the region's bottom row scrolls; a cursor below the region stops at the
  // last row.
  void LineFeed() {
    if (y_ == bottom_) {
      ScrollUp(top_, bottom_, 1);
    } else if (y_ < rows_) {
      ++y_;
    }
  }
  void Print(char32_t c) {
    // A character in the last column leaves the cursor there, and the wrap waits for the next one.
    // Without the delay, filling the bottom right cell would scroll the screen.
    if (wrap_pending_) {
      x_ = 1;
      LineFeed();
      wrap_pending_ = false;
    }
    // Bold brightens only at printing and fg_ keeps the plain colour, so code 22 can take it back:
    // fg_ 4 prints as 12, then as 4 again.
    int fg = fg_ + (bold_ && fg_ < 8 ? 8 : 0);
    Set(x_, y_, Cell{c, reverse_ ? bg_ : fg, reverse_ ? fg : bg_});
    last_ = c;
    if (x_ == columns_) {
      wrap_pending_ = true;
    } else {
      ++x_;
    }
  }

  void Byte(unsigned char c) {
    switch (state_) {
      case State::kGround:
        return Ground(c);
      case State::kEscape:
        return Escape(c);
      case State::kCsi:
        // A byte from 0x40 to 0x7E ends the sequence and names the command; the ones before it are
        // gathered for Params.
        if (c >= 0x40 && c <= 0x7E) {
          state_ = State::kGround;
          Csi(static_cast<char>(c));
        } else {
          sequence_ += static_cast<char>(c);
        }
        return;
      // The text of an OSC, such as a window title, is dropped up to a BEL or an ESC.
      case State::kOsc:
        if (c == 7) state_ = State::kGround;
        if (c == 0x1b) state_ = State::kOscEscape;
        return;
      // Swallows the backslash of ESC \, which would otherwise be printed.
      case State::kOscEscape:
        state_ = State::kGround;
        return;
      // Swallows the byte naming the character set, so ESC ( B does not print a B.
      case State::kCharset:
        state_ = State::kGround;
        return;
    }
  }

  void Ground(unsigned char c) {
    // Each continuation byte adds six bits: E2 94 80 goes 0x2, 0x94, 0x2500, and is printed once
    // as a line-drawing character.
    if (utf8_left_ > 0 && (c & 0xC0) == 0x80) {
      utf8_ = (utf8_ << 6) | (c & 0x3F);
      if (--utf8_left_ == 0) Print(utf8_);
      return;
    }
    // Any other byte drops an unfinished character and is then handled for itself.
    utf8_left_ = 0;
    switch (c) {
      case 0x1b:
        state_ = State::kEscape;
        return;
      case '\r':
        x_ = 1;
        wrap_pending_ = false;
        return;
      case '\n':
      case 0x0b:
      case 0x0c:
        LineFeed();
        wrap_pending_ = false;
        return;
      case '\b':
        if (x_ > 1) --x_;
        wrap_pending_ = false;
        return;
      case '\t':
        // Tab stops are at columns 1, 9, 17 and so on: from 1 to 9, from 9 to 17. From 80 the sum
        // is 81, held to the last column.
        x_ = std::min(columns_, (x_ - 1) / 8 * 8 + 9);
        return;
      case 7:
        ++bells_;
        return;
    }
    if (c < 0x20 || c == 0x7f) return;
    if (c >= 0xF0) {
      utf8_ = c & 0x07;
      utf8_left_ = 3;
    } else if (c >= 0xE0) {
      utf8_ = c & 0x0F;
      utf8_left_ = 2;
    } else if (c >= 0xC0) {
      utf8_ = c & 0x1F;
      utf8_left_ = 1;
    } else {
      Print(c);
    }
  }

  void Escape(unsigned char c) {
    state_ = State::kGround;
    switch (c) {
      case '[':
        state_ = State::kCsi;
        sequence_.clear();
        return;
      case ']':
        state_ = State::kOsc;
        return;
      case '(':
      case ')':
      case '*':
      case '+':
        state_ = State::kCharset;
        return;
      case '7':
        saved_x_ = x_;
        saved_y_ = y_;
        return;
      case '8':
        x_ = saved_x_;
        y_ = saved_y_;
        return;
      case 'D':
        LineFeed();
        return;
      case 'E':
        x_ = 1;
        LineFeed();
        return;
      case 'M':
        // The mirror of LineFeed: at the region's top the text moves down instead of the cursor
        // moving up.
        if (y_ == top_) {
          ScrollDown(top_, bottom_, 1);
        } else if (y_ > 1) {
          --y_;
        }
        return;
      case 'c':
        Clear();
        return;
    }
  }

  // An empty parameter becomes the fallback: "5;" with fallback 1 gives 5 and 1. The closing add()
  // means there is at least one entry, so callers may read p[0].
  std::vector<int> Params(int fallback) const {
    std::vector<int> params;
    std::string digits;
    std::string_view body = sequence_;
    if (!body.empty() && (body[0] == '?' || body[0] == '>')) body.remove_prefix(1);
    auto add = [&] {
      params.push_back(digits.empty() ? fallback : std::atoi(digits.c_str()));
      digits.clear();
    };
    for (char c : body) {
      if (c == ';' || c == ':') {
        add();
      } else if (c >= '0' && c <= '9') {
        digits += c;
      }
    }
    add();
    return params;
  }

  // Codes apply from left to right and add up: "0;1;31" resets, sets bold, then sets fg_ to 4,
  // which prints as 12.
  void Sgr(const std::vector<int>& p) {
    for (std::size_t i = 0; i < p.size(); ++i) {
      int n = p[i];
      if (n == 0) {
        fg_ = 7;
        bg_ = 0;
        bold_ = reverse_ = false;
      } else if (n == 1) {
        bold_ = true;
      } else if (n == 22) {
        bold_ = false;
      } else if (n == 7) {
        reverse_ = true;
      } else if (n == 27) {
        reverse_ = false;
      } else if (n >= 30 && n <= 37) {
        fg_ = PcColor(n - 30);
      } else if (n >= 90 && n <= 97) {
        fg_ = PcColor(n - 90 + 8);
      } else if (n == 39) {
        fg_ = 7;
      } else if (n >= 40 && n <= 47) {
        bg_ = PcColor(n - 40);
      } else if (n >= 100 && n <= 107) {
        bg_ = PcColor(n - 100 + 8);
      } else if (n == 49) {
        bg_ = 0;
      } else if ((n == 38 || n == 48) && i + 2 < p.size() && p[i + 1] == 5) {
        // Palette colours from 16 up have no PC number and count as 7.
        int color = p[i + 2] < 16 ? PcColor(p[i + 2]) : 7;
        (n == 38 ? fg_ : bg_) = color;
        // Steps over the colour's own numbers; otherwise the 1 in 38;5;1 would be taken for bold.
        i += 2;
      } else if ((n == 38 || n == 48) && i + 4 < p.size() && p[i + 1] == 2) {
        // A direct RGB colour is ignored, but its numbers must be skipped too.
        i += 4;
      }
    }
  }

  void Csi(char final) {
    bool is_private = !sequence_.empty() && sequence_[0] == '?';
    bool has_intermediate = sequence_.find_first_of(" !\"$'") != std::string::npos;
    if (has_intermediate) return;  // cursor style and the like: nothing on screen
    // An omitted number means 0 for erasing, colours and the region, and 1 for moves and counts.
    auto p = Params(final == 'J' || final == 'K' || final == 'm' || final == 'r' ? 0 : 1);
    int n = p[0];
    // A colour or mode change between the last column and the next character must not lose the
    // pending wrap.
    if (final != 'm' && final != 'h' && final != 'l') wrap_pending_ = false;
    switch (final) {
      case 'H':
      case 'f':
        y_ = std::clamp(n, 1, rows_);
        x_ = std::clamp(p.size() > 1 ? p[1] : 1, 1, columns_);
        return;
      case 'A':
        y_ = std::max(1, y_ - n);
        return;
      case 'B':
      case 'e':
        y_ = std::min(rows_, y_ + n);
        return;
      case 'C':
      case 'a':
        x_ = std::min(columns_, x_ + n);
        return;
      case 'D':
        x_ = std::max(1, x_ - n);
        return;
      case 'E':
        x_ = 1;
        y_ = std::min(rows_, y_ + n);
        return;
      case 'F':
        x_ = 1;
        y_ = std::max(1, y_ - n);
        return;
      case 'G':
      case '`':
        x_ = std::clamp(n, 1, columns_);
        return;
      case 'd':
        y_ = std::clamp(n, 1, rows_);
        return;
      case 'J': {
        // Cell indexes from 0, with the end excluded. At column 5 of row 2, with 80 columns, 0
        // erases from cell 84 on and 1 erases cells 0 to 84: both include the cursor's cell.
        int from = n == 0 ? (y_ - 1) * columns_ + x_ - 1 : 0;
        int to = n == 1 ? (y_ - 1) * columns_ + x_ : columns_ * rows_;
        for (int i = from; i < to; ++i) cells_[i] = Blank();
        return;
      }
      case 'K': {
        int from = n == 0 ? x_ : 1;
        int to = n == 1 ? x_ : columns_;
        for (int column = from; column <= to; ++column) Set(column, y_, Blank());
        return;
      }
      case 'X':
        for (int column = x_; column < x_ + n && column <= columns_; ++column)
          Set(column, y_, Blank());
        return;
      case 'b':
        // Goes through Print, so the repeats take the current colours and wrap like typed text.
        for (int i = 0; i < n; ++i) Print(last_);
        return;
      case '@':
        // Shifts from the right end, so each cell is read before it is overwritten; the gap at the
        // cursor is then blanked.
        for (int column = columns_; column >= x_ + n; --column) Set(column, y_, At(column - n, y_));
        for (int column = x_; column < x_ + n && column <= columns_; ++column)
          Set(column, y_, Blank());
        return;
      case 'P':
        for (int column = x_; column <= columns_; ++column) {
          Set(column, y_, column + n <= columns_ ? At(column + n, y_) : Blank());
        }
        return;
      case 'L':
        // Inserting lines is a scroll of the part from the cursor's row to the region's bottom;
        // outside the region it does nothing.
        if (y_ >= top_ && y_ <= bottom_) ScrollDown(y_, bottom_, n);
        return;
      case 'M':
        if (y_ >= top_ && y_ <= bottom_) ScrollUp(y_, bottom_, n);
        return;
      case 'S':
        ScrollUp(top_, bottom_, n);
        return;
      case 'T':
        ScrollDown(top_, bottom_, n);
        return;
      case 'r':
        // Missing or zero bounds mean the whole screen. Setting the region also homes the cursor.
        top_ = p[0] > 0 ? p[0] : 1;
        bottom_ = p.size() > 1 && p[1] > 0 ? p[1] : rows_;
        x_ = y_ = 1;
        return;
      case 'm':
        Sgr(p);
        return;
      case 's':
        saved_x_ = x_;
        saved_y_ = y_;
        return;
      case 'u':
        x_ = saved_x_;
        y_ = saved_y_;
        return;
      case 'h':
      case 'l':
        if (!is_private) return;
        for (int mode : p) {
          if (mode == 25) cursor_visible_ = final == 'h';
          // One grid serves both screens, so it is blanked on entering and on leaving; the earlier
          // text does not come back.
          if (mode == 1049 || mode == 47 || mode == 1047) {
            alternate_ = final == 'h';
            Clear();
          }
        }
        return;
    }
  }

  enum class State { kGround, kEscape, kCsi, kOsc, kOscEscape, kCharset } state_ = State::kGround;
  int columns_ = kColumns, rows_ = kRows;
  std::vector<Cell> cells_;
  std::string sequence_;
  int x_ = 1, y_ = 1, saved_x_ = 1, saved_y_ = 1;
  int top_ = 1, bottom_ = kRows;
  bool wrap_pending_ = false;
  // Already PC colour numbers, without the brightness of bold or the swap of reverse; Print works
  // those in.
  int fg_ = 7, bg_ = 0;
  bool bold_ = false, reverse_ = false;
  bool alternate_ = false, cursor_visible_ = true;
  char32_t last_ = U' ';
  char32_t utf8_ = 0;
  // Continuation bytes still due for the character being built in utf8_.
  int utf8_left_ = 0;
  int bells_ = 0;
};

}  // namespace vorbos_e2e
