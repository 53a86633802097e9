// Everything the door shows goes through here: each operation sends ANSI to
// the caller (unless the call is local) and does the same on the local
// screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kit {

// `tail` follows the text in the same send: one test of the carrier.
void SendToCaller(std::string_view text, std::string_view tail = {});
void DoorWrite(std::string_view text);
void DoorWriteLn(std::string_view text);
void DoorClearScreen();
void DoorClearEol();
void DoorGotoXY(std::int16_t column, std::int16_t row);
// DoorGotoXY(1, row) and DoorClearEol() for each row from first to last, sent
// to the caller in one piece.
void DoorClearRows(std::int16_t first, std::int16_t last);
void SetForeground(int attribute);
void SetBackground(int color);
void SetColors(int attribute, int color);
void SetLocalFore(int color);
void SetLocalBack(int color);
void ShowLocalOffNotice();

// The door's text stream: what is written reaches DoorWrite (a line's end
// included, DoorWriteLn) in the same call, in order. Its state is
// Door.Run.Text; the stream object itself holds nothing.
class DoorTextStream {
 public:
  void Write(std::string_view text);
  void WriteLn(std::string_view text = {});
  void Open();
  bool IsOpen() const;
};

inline DoorTextStream DoorText;

// An empty, closed stream.
void AssignDoorText();

}  // namespace kit
