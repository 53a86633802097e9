// Which rows of the 80x25 screen a terminal of fewer rows shows: the
// status row stays in view on the last row, and above it the part of the
// text area that holds the cursor.
#pragma once

namespace platform {

// From 25 rows on, the screen as it is at the top left. A smaller terminal
// keeps the status row (25) on its last row and, above it, the part of the
// text area that holds the cursor, moved only as far as the cursor needs.
struct Viewport {
  int Top = 1;        // the grid row on the terminal's first row
  int TextRows = 24;  // text-area rows shown above the status row
  int TerminalRows = 25;
  // The grid row on terminal row `row` (1 = top), or 0 for none.
  int GridRow(int row) const;
  // The terminal row showing grid row `row`, or 0 when it is not shown.
  int TerminalRow(int row) const;
};
// `previous_top` is the last one shown; `cursor_row` the grid's cursor row.
Viewport ViewportFor(int terminal_rows, int previous_top, int cursor_row);

}  // namespace platform
