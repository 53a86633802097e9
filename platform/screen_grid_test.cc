#include "platform/screen_grid.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace platform {
namespace {

TEST(ScreenGridTest, WrapsAtColumn80AndScrollsInsideTheWindow) {
  ScreenGrid grid;
  grid.SetWindow(1, 24);
  grid.GotoXY(79, 24);
  grid.Write("ab");
  EXPECT_EQ('a', grid.At(79, 23).Char);  // the window scrolled up one row
  EXPECT_EQ('b', grid.At(80, 23).Char);
  EXPECT_EQ(1, grid.WhereX());
  EXPECT_EQ(24, grid.WhereY());
  EXPECT_EQ(' ', grid.At(1, 25).Char);  // the status row stays out of it
}

TEST(ScreenGridTest, ControlCharacters) {
  ScreenGrid grid;
  grid.Write("abc\b\bX");
  EXPECT_EQ("aXc", grid.RowText(1).substr(0, 3));  // BS moves left without erasing
  grid.Write("\r");
  EXPECT_EQ(1, grid.WhereX());
  grid.GotoXY(5, 1);
  grid.Write("\n");
  EXPECT_EQ(5, grid.WhereX());  // LF keeps the column
  EXPECT_EQ(2, grid.WhereY());
  grid.Write("\a");
  EXPECT_EQ(1, grid.Beeps());
  EXPECT_EQ(' ', grid.At(5, 2).Char);
}

// The cursor of a screen whose text is not shown moves as the shown one's.
TEST(ScreenGridTest, FollowMovesTheCursorAsWriteDoesAndDrawsNothing) {
  struct Case {
    const char* Name;
    int Column, Row;
    std::string Text;
  };
  const Case cases[] = {
      {"text", 1, 1, "hi"},
      {"CR and LF", 10, 3, "ab\r\ncd"},
      {"BS, also at column 1", 3, 5, "x\b\b\b\by"},
      {"LF keeps the column", 5, 2, "\n\n"},
      {"the wrap at column 80", 75, 4, "abcdefgh"},
      {"the last row does not scroll away", 79, 24, "abc\r\nd"},
      {"a bell", 2, 2, "\a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ScreenGrid shown, hidden;
    for (ScreenGrid* grid : {&shown, &hidden}) {
      grid->SetWindow(1, 24);
      grid->GotoXY(c.Column, c.Row);
    }
    shown.Write(c.Text);
    hidden.Follow(c.Text);
    EXPECT_EQ(shown.WhereX(), hidden.WhereX());
    EXPECT_EQ(shown.WhereY(), hidden.WhereY());
    for (int row = 1; row <= ScreenGrid::kRows; ++row) EXPECT_EQ(std::string(80, ' '), hidden.RowText(row));
    EXPECT_EQ(0, hidden.Beeps());
  }
}

// Text written whole draws what it draws a character at a time: runs that
// wrap, scroll and hold control characters at any column, beside the low
// and high bytes that are drawn (the run is taken eight bytes at a time).
TEST(ScreenGridTest, WritingTextWholeIsWritingItCharacterByCharacter) {
  const std::string odd("\r\n\b\a\0\x01\x06\t\x0B\x0C\x0E\x7F\x80\x8D\xFF", 15);
  std::string text;
  for (int i = 0; i < 6000; ++i) {
    const int pick = (i * 37) % 101;
    text += pick < static_cast<int>(odd.size()) && i % 3 ? odd[static_cast<std::size_t>(pick)]
                                                         : static_cast<char>('A' + i % 26);
  }
  ScreenGrid whole, bytes;
  for (ScreenGrid* grid : {&whole, &bytes}) {
    grid->SetWindow(3, 22);
    grid->GotoXY(70, 5);
    grid->SetForeground(14);
  }
  whole.Write(text);
  for (char c : text) bytes.WriteChar(static_cast<std::uint8_t>(c));
  for (int row = 1; row <= ScreenGrid::kRows; ++row) {
    for (int column = 1; column <= ScreenGrid::kColumns; ++column) {
      ASSERT_TRUE(whole.At(column, row) == bytes.At(column, row)) << column << "," << row;
    }
  }
  EXPECT_EQ(bytes.WhereX(), whole.WhereX());
  EXPECT_EQ(bytes.WhereY(), whole.WhereY());
  EXPECT_EQ(bytes.Beeps(), whole.Beeps());
}

// Clearing rows at once leaves the screen and the cursor as clearing them one
// by one does, inside a window and past its end.
TEST(ScreenGridTest, ClearingRowsIsClearingEachInTurn) {
  struct Case {
    int Top, Bottom, First, Last;
  } cases[] = {{1, 25, 3, 22}, {1, 24, 1, 24}, {3, 20, 2, 5}, {3, 20, 10, 25}, {1, 25, 25, 25}};
  for (const Case& c : cases) {
    ScreenGrid at_once, in_turn;
    for (ScreenGrid* grid : {&at_once, &in_turn}) {
      for (int i = 0; i < 25; ++i) grid->Write(std::string(80, static_cast<char>('a' + i)));
      grid->SetWindow(c.Top, c.Bottom);
      grid->SetBackground(1);
    }
    at_once.ClearRows(c.First, c.Last);
    for (int row = c.First; row <= c.Last; ++row) {
      in_turn.GotoXY(1, row);
      in_turn.ClearToEndOfLine();
    }
    SCOPED_TRACE(c.First);
    for (int row = 1; row <= ScreenGrid::kRows; ++row) {
      for (int column = 1; column <= ScreenGrid::kColumns; ++column) {
        ASSERT_TRUE(at_once.At(column, row) == in_turn.At(column, row)) << column << "," << row;
      }
    }
    EXPECT_EQ(in_turn.WhereX(), at_once.WhereX());
    EXPECT_EQ(in_turn.WhereY(), at_once.WhereY());
  }
}

// Every length of a clear, from one cell to the whole screen, blanks its
// cells in the current colours and nothing beside them.
TEST(ScreenGridTest, ClearsReachExactlyTheirCells) {
  auto filled = [] {
    ScreenGrid grid;  // the last cell left blank: writing it would scroll
    grid.Write(std::string(ScreenGrid::kColumns * ScreenGrid::kRows - 1, 'x'));
    grid.SetBackground(1);
    return grid;
  };
  auto expect_rows = [](const ScreenGrid& grid, int first, int last, int from_column) {
    for (int row = 1; row <= ScreenGrid::kRows; ++row) {
      for (int column = 1; column <= ScreenGrid::kColumns; ++column) {
        const bool cleared = row >= first && row <= last && (row > first || column >= from_column);
        const Cell cell = grid.At(column, row);
        const bool corner = column == ScreenGrid::kColumns && row == ScreenGrid::kRows;
        ASSERT_EQ(cleared || corner ? ' ' : 'x', cell.Char) << column << "," << row;
        ASSERT_EQ(cleared ? 0x17 : 0x07, cell.Attr) << column << "," << row;
      }
    }
  };
  for (int column = 1; column <= ScreenGrid::kColumns; ++column) {
    ScreenGrid grid = filled();
    grid.GotoXY(column, 2);
    grid.ClearToEndOfLine();
    expect_rows(grid, 2, 2, column);
  }
  struct Window {
    int Top, Bottom;
  } windows[] = {{1, 25}, {1, 24}, {2, 24}, {5, 5}, {1, 1}, {25, 25}, {3, 20}};
  for (const Window& w : windows) {
    SCOPED_TRACE(w.Top);
    ScreenGrid grid = filled();
    grid.SetWindow(w.Top, w.Bottom);
    grid.ClearWindow();
    expect_rows(grid, w.Top, w.Bottom, 1);
  }
}

TEST(ScreenGridTest, ColoursAndBlink) {
  ScreenGrid grid;
  grid.SetBackground(1);
  grid.SetForeground(14);
  grid.Write("x");
  EXPECT_EQ(0x1E, grid.At(1, 1).Attr);
  grid.SetForeground(18);  // 16-31 blink in colour a - 16
  grid.Write("y");
  EXPECT_EQ(0x92, grid.At(2, 1).Attr);
}

TEST(ScreenGridTest, GotoOutsideTheWindowIsIgnoredAndClearToEol) {
  ScreenGrid grid;
  grid.SetWindow(1, 24);
  grid.Write("hello");
  grid.GotoXY(3, 25);
  EXPECT_EQ(6, grid.WhereX());
  grid.GotoXY(81, 1);
  EXPECT_EQ(6, grid.WhereX());
  grid.GotoXY(3, 1);
  grid.ClearToEndOfLine();
  EXPECT_EQ("he   ", grid.RowText(1).substr(0, 5));
  EXPECT_EQ(3, grid.WhereX());
}

// The cells are drawn later than the cursor moves: drawn after every
// operation or only when read at the end, any mix of text, clears, moves,
// colours and windows leaves the same screen, cursor and bells. The mix
// leans on what the listing does (a header, then pages cleared below it,
// with a visit now and then that scrolls).
TEST(ScreenGridTest, DrawingLateIsDrawingAtOnce) {
  std::mt19937 random(1996);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // Text of glyphs alone, or with the characters that are not drawn.
  auto some_text = [&] {
    static constexpr char kPieces[] = "abc xyz\r\n\b\a\t\x01\xdb";
    std::string text;
    // Now and then more than the grid ever keeps back at once.
    const int length = pick(400) == 0 ? 17'000 : pick(4) == 0 ? pick(200) : pick(60);
    const bool plain = pick(3) != 0;
    for (int i = 0; i < length; ++i) {
      text += !plain && pick(6) == 0 ? kPieces[pick(sizeof kPieces - 1)] : static_cast<char>('A' + pick(26));
    }
    return text;
  };
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    ScreenGrid at_once, late;
    for (int step = 0; step < 300; ++step) {
      const int what = pick(100);
      const std::string text = some_text();
      const int a = 1 + pick(26), b = 1 + pick(26), column = 1 + pick(80);
      for (ScreenGrid* grid : {&at_once, &late}) {
        if (what < 35) {
          grid->Write(text);
        } else if (what < 55) {
          grid->WriteLine(text);
        } else if (what < 60) {
          grid->Follow(text);
        } else if (what < 68) {
          grid->ClearRows(a % 5 == 0 ? 3 : a, a % 5 == 0 ? 22 : b);
        } else if (what < 70) {
          grid->ClearWindow();
        } else if (what < 76) {
          grid->ClearToEndOfLine();
        } else if (what < 86) {
          grid->GotoXY(column, a);
        } else if (what < 92) {
          grid->SetForeground(a);
        } else if (what < 96) {
          grid->SetBackground(b % 8);
        } else if (what < 98) {
          grid->SetWindow(1, b % 2 ? 24 : 25);
        } else {
          grid->SetWindow(std::min(a, b), std::max(a, b));
        }
      }
      at_once.Settle();
      // A row read now, as a frame reads it, is as it should be.
      if (what % 7 == 0) {
        ASSERT_EQ(at_once.RowText(a % 25 + 1), late.RowText(a % 25 + 1)) << step;
      }
      ASSERT_EQ(at_once.WhereX(), late.WhereX()) << step;
      ASSERT_EQ(at_once.WhereY(), late.WhereY()) << step;
      ASSERT_EQ(at_once.Beeps(), late.Beeps()) << step;
      ASSERT_EQ(at_once.TextAttr(), late.TextAttr()) << step;
    }
    for (int row = ScreenGrid::kRows; row >= 1; --row) {
      for (int column = 1; column <= ScreenGrid::kColumns; ++column) {
        ASSERT_TRUE(at_once.At(column, row) == late.At(column, row)) << column << "," << row;
      }
    }
  }
}

}  // namespace
}  // namespace platform
