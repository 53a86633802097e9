/*
 * Drives the door's output calls on an in-memory machine, then compares the bytes that reached the
 * caller's line with the local screen and the colour state kept in Door.Run. Set-up opens the
 * line. A test reads it by flushing the serial buffer and taking the bytes, so a comparison covers
 * only what was sent since the last one. Colour changes go out as differences, so what a call
 * sends depends on the colours recorded before it.
 */
#include "kit/core/door_output.h"

#include <gtest/gtest.h>

#include "kit/core/door_info.h"
#include "kit/core/door_test_fixture.h"
#include "kit/core/serial.h"
#include "platform/memory/memory_env.h"
#include "platform/program.h"

namespace kit {
namespace {

// The ANSI sequences of the door, by name.
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kClear = "\x1b[2J\x1b[H";
constexpr std::string_view kClearEol = "\x1b[K";

class DoorOutputTest : public testing::DoorTest {
 protected:
  // The line is opened after the base set-up, because that resets the Door record and would wipe
  // the ComPort that OpenCallerLine stores.
  void SetUp() override {
    DoorTest::SetUp();
    OpenCallerLine();
  }
  // What reached the line: output leaves in bursts, so flush first.
  std::string Sent() {
    SerialFlush();
    return env_.Line().TakeSent();
  }
};

// In Fore the low three bits are the colour, 8 adds bright and 16 adds blinking. ANSI numbers the
// colours differently: 28 (16+8+4) from bright 9 sends only "5;31", as bright is already on and
// colour 4 is ANSI's 1. Turning an attribute off takes a reset, which also drops the background,
// so a background other than black is sent again.
struct ColorCase {
  const char* Name;
  int FromFore, FromBack;
  int Fore, Back;  // Back < 0: SetForeground only; Fore < 0: SetBackground only
  std::string_view Want;
};

TEST_F(DoorOutputTest, ColourChangesSendOnlyTheDifference) {
  const ColorCase cases[] = {
      {"bright from normal", 7, 0, 11, -1, "\x1b[1;36m"},
      {"both at once", 7, 0, 14, 1, "\x1b[1;33;44m"},
      {"reset keeps the background", 14, 1, 7, -1, "\x1b[0;37;44m"},
      {"reset on black", 11, 0, 3, -1, "\x1b[0;36m"},
      {"grey on black is a reset", 14, 1, 7, 0, kReset},
      {"background to black under grey", 7, 1, -1, 0, kReset},
      {"background alone", 7, 0, -1, 4, "\x1b[41m"},
      {"blinking from normal", 7, 0, 20, -1, "\x1b[5;31m"},
      {"bright blinking from bright", 9, 0, 28, -1, "\x1b[5;31m"},
      {"bright blinking from blinking", 16, 0, 25, -1, "\x1b[1;34m"},
      {"normal from blinking with a background", 16, 2, 4, -1, "\x1b[0;31;42m"},
      {"same colour sends nothing", 7, 0, 7, -1, ""},
      {"out of range is ignored", 7, 0, 32, -1, ""},
      {"background out of range is ignored", 7, 0, 3, 8, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Written straight into the record, which sends nothing, so a case can start from any pair of
    // colours.
    Door.Run.CurrentFore = static_cast<std::uint8_t>(c.FromFore);
    Door.Run.CurrentBack = static_cast<std::uint8_t>(c.FromBack);
    if (c.Fore < 0) {
      SetBackground(c.Back);
    } else if (c.Back < 0) {
      SetForeground(c.Fore);
    } else {
      SetColors(c.Fore, c.Back);
    }
    EXPECT_EQ(c.Want, Sent());
  }
}

TEST_F(DoorOutputTest, ColourStateAndLocalScreen) {
  SetColors(14, 1);
  EXPECT_EQ(14, Door.Run.CurrentFore);
  EXPECT_EQ(1, Door.Run.CurrentBack);
  DoorWrite("x");
  // The background is in the high four bits, the foreground in the low: 1 * 16 + 14 = 0x1E.
  EXPECT_EQ(0x1E, platform::Screen().At(1, 1).Attr);
  SetColors(40, 9);  // ignored entirely
  EXPECT_EQ(14, Door.Run.CurrentFore);
  EXPECT_EQ(1, Door.Run.CurrentBack);
}

TEST_F(DoorOutputTest, LocalModeSendsNothingButKeepsTheColourState) {
  // The line is open, so the empty result below is due to LocalMode alone.
  Door.Caller.LocalMode = true;
  SetForeground(12);
  DoorWriteLn("hi");
  DoorClearScreen();
  DoorGotoXY(3, 4);
  EXPECT_EQ("", Sent());
  EXPECT_EQ(12, Door.Run.CurrentFore);
  EXPECT_EQ(3, platform::Screen().WhereX());
}

TEST_F(DoorOutputTest, WritingAndCursorBothSides) {
  DoorWrite("abc");
  DoorWriteLn("de");
  DoorGotoXY(1, 19);
  DoorClearEol();
  DoorClearScreen();
  // The cursor sequence has the row first, so DoorGotoXY(1, 19) becomes "19;1".
  EXPECT_EQ(std::string("abcde\r\n\x1b[19;1f") + std::string(kClearEol) + std::string(kClear), Sent());
  DoorGotoXY(10, 5);
  EXPECT_EQ("\x1b[5;10f", Sent());
  EXPECT_EQ(10, platform::Screen().WhereX());
  EXPECT_EQ(5, platform::Screen().WhereY());
}

TEST_F(DoorOutputTest, ClearRowsSendsAndDrawsWhatEachRowsClearDoes) {
  // Row by row first, then in one piece: the same bytes and the same screen.
  std::string sent[2];
  std::string rows[2];
  for (int pass = 0; pass < 2; ++pass) {
    for (std::int16_t row = 1; row <= 24; ++row) {
      DoorGotoXY(1, row);
      // Each row gets its own letter, 'b' for row 1 up to 'y' for row 24, so clearing a wrong row
      // shows in the comparison.
      DoorWrite(std::string(80, static_cast<char>('a' + row)));
    }
    DoorGotoXY(5, 2);
    // Throws away the bytes of the filling, leaving only those of the clearing to compare.
    Sent();
    if (pass == 0) {
      for (std::int16_t row = 3; row <= 22; ++row) {
        DoorGotoXY(1, row);
        DoorClearEol();
      }
    } else {
      DoorClearRows(3, 22);
    }
    DoorClearRows(23, 22);  // no rows: nothing sent, nothing moved
    sent[pass] = Sent();
    for (int row = 1; row <= 24; ++row) rows[pass] += platform::Screen().RowText(row) + "\n";
    rows[pass] += std::to_string(platform::Screen().WhereX()) + "," + std::to_string(platform::Screen().WhereY());
  }
  EXPECT_EQ(sent[0], sent[1]);
  EXPECT_EQ(rows[0], rows[1]);
  // Two empty strings would also be equal, so the last row's clear is looked for by itself.
  EXPECT_NE(std::string::npos, sent[1].find("\x1b[22;1f\x1b[K"));
  // A line too long for the stack goes out whole with its end.
  DoorWriteLn(std::string(300, 'q'));
  EXPECT_EQ(std::string(300, 'q') + "\r\n", Sent());
}

TEST_F(DoorOutputTest, LocalScreenOffShowsTheNoticeAndDrawsNoText) {
  Door.Config.LocalScreenOff = true;
  DoorClearScreen();
  auto& screen = platform::Screen();
  EXPECT_EQ("Another Kestrix 7.0 Door Game", screen.RowText(10).substr(24, 29));
  EXPECT_EQ("Local screen mode turned off.", screen.RowText(12).substr(25, 29));
  EXPECT_EQ(0x17, screen.At(1, 1).Attr);  // status colours, grey on blue
  DoorWrite("hidden");
  // Six hidden characters take the cursor from column 1 to 7 while the cell stays blank.
  EXPECT_EQ(7, screen.WhereX());
  EXPECT_EQ(' ', screen.At(1, 1).Char);
  DoorWriteLn("more");
  EXPECT_EQ(2, screen.WhereY());
  EXPECT_EQ(1, screen.WhereX());
}

// The local cursor moves exactly as with the screen on (CR, LF, BS and the
// wrap at column 80): the composer and the listing read it.
TEST_F(DoorOutputTest, LocalScreenOffStillMovesTheCursorAsItWouldMove) {
  struct Case {
    const char* Name;
    int Column, Row;
    std::string Text;
    bool Line;  // DoorWriteLn
  };
  const Case cases[] = {
      {"CR and LF", 1, 4, "hi\r\nworld", false},
      {"BS", 10, 5, "ab\b\b\bc", false},
      {"the wrap at column 80", 75, 6, "abcdefgh", false},
      {"a line end", 30, 7, "more", true},
      {"the last row", 5, 24, "x\r\ny", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::pair<int, int> cursor[2];
    // The bool is also the index: cursor[0] is the position with the screen on, cursor[1] with it
    // off. In the wrap case six characters fill columns 75 to 80 of row 6, and the other two leave
    // the cursor at column 3 of row 7.
    for (bool off : {false, true}) {
      Door.Config.LocalScreenOff = off;
      DoorGotoXY(static_cast<std::int16_t>(c.Column), static_cast<std::int16_t>(c.Row));
      c.Line ? DoorWriteLn(c.Text) : DoorWrite(c.Text);
      cursor[off] = {platform::Screen().WhereX(), platform::Screen().WhereY()};
    }
    EXPECT_EQ(cursor[0], cursor[1]);
  }
}

TEST_F(DoorOutputTest, DoorTextReachesDoorWriteAtTheEndOfEveryCall) {
  AssignDoorText();
  DoorText.Open();
  // 300 characters fill the 128-character buffer twice, and the remaining 44 must leave at the end
  // of the call.
  DoorText.Write(std::string(300, 'z'));
  EXPECT_EQ(std::string(300, 'z'), Sent());
  DoorText.WriteLn("x");
  EXPECT_EQ("x\r\n", Sent());
}

TEST_F(DoorOutputTest, CarrierLostBeforeSendingEndsTheDoor) {
  env_.Line().SetCarrier(false);
  // Without carrier DoorWrite ends the program, so it runs inside RunProgram, which comes back
  // with the exit code.
  int code = platform::RunProgram([] { DoorWrite("lost"); }, {});
  EXPECT_EQ(0, code);
  EXPECT_EQ("", Sent());
  EXPECT_NE(std::string::npos, platform::Screen().RowText(2).find("Carrier Dropped, returning to BBS."));
}

}  // namespace
}  // namespace kit
