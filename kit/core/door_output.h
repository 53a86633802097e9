// Everything the door shows goes through here: each operation sends ANSI to
// the caller (unless the call is local) and does the same on the local
// screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kit {

void SendToCaller(std::string_view text);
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

// The door's text stream: a 128-character buffer whose characters reach
// DoorWrite one at a time, at the latest at the end of every write call. Its
// buffer is Door.Run.Text; the stream object itself holds nothing.
class DoorTextStream {
 public:
  static constexpr std::size_t kBufferSize = 128;
  void Write(std::string_view text);
  void WriteLn(std::string_view text = {});
  void Open();
  bool IsOpen() const;

 private:
  // Adds to the buffer, flushing it whenever it fills.
  void Append(std::string_view text);
  void Flush();
};

inline DoorTextStream DoorText;

// An empty, closed stream.
void AssignDoorText();

}  // namespace kit
