/*
 * Picks which grid rows a terminal of fewer than 25 rows shows, in ViewportFor(), and translates
 * rows both ways through that choice, in GridRow() and TerminalRow().
 */
#include "platform/linux/viewport.h"

#include <algorithm>

#include "platform/screen_grid.h"

namespace platform {

int Viewport::GridRow(int row) const {
  if (row < 1 || row > TerminalRows || row > ScreenGrid::kRows) return 0;
  if (TerminalRows >= ScreenGrid::kRows) return row;
  if (row == TerminalRows) return ScreenGrid::kRows;
  return Top + row - 1;
}

int Viewport::TerminalRow(int row) const {
  if (TerminalRows >= ScreenGrid::kRows) return row;
  if (row == ScreenGrid::kRows) return TerminalRows;
  if (row < Top || row >= Top + TextRows) return 0;
  return row - Top + 1;
}

Viewport ViewportFor(int terminal_rows, int previous_top, int cursor_row) {
  constexpr int kTextRows = ScreenGrid::kRows - 1;
  Viewport view;
  view.TerminalRows = std::max(terminal_rows, 1);
  if (view.TerminalRows >= ScreenGrid::kRows) return view;
  view.TextRows = view.TerminalRows - 1;
  // A single row has room for the status row only.
  if (view.TextRows == 0) return view;
  // With 24 terminal rows TextRows is 23, and top can be 1 or 2. From top 1, a cursor on row 24
  // gives 24 >= 1 + 23, so top becomes 24 - 23 + 1 = 2.
  int top = std::clamp(previous_top, 1, kTextRows - view.TextRows + 1);
  // The cursor on the status row is the status line being drawn: the text
  // area stays where it was.
  if (cursor_row <= kTextRows) {
    if (cursor_row < top) top = cursor_row;
    if (cursor_row >= top + view.TextRows) top = cursor_row - view.TextRows + 1;
  }
  view.Top = top;
  return view;
}

}  // namespace platform
