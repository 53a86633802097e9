#include "kit/core/door_output.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "kit/core/call_end.h"
#include "kit/core/door_info.h"
#include "kit/core/serial.h"
#include "platform/env.h"

namespace kit {
namespace {

// ANSI codes of the PC's base colours, which come in another order.
constexpr std::array<int, 8> kForeCode{30, 34, 32, 36, 31, 35, 33, 37};
constexpr std::array<int, 8> kBackCode{40, 44, 42, 46, 41, 45, 43, 47};

// Group of a foreground attribute: normal, bright, blinking, bright blinking.
constexpr int Group(int attribute) { return attribute / 8; }

// What to send before the colour code to get from the current group to the
// new one; an entry starting with "0;" resets the terminal.
constexpr std::array<std::array<std::string_view, 4>, 4> kPrefix{{
    {"", "0;", "0;", "0;"},
    {"1;", "", "0;1;", "0;1;"},
    {"5;", "0;5;", "", "0;5;"},
    {"1;5;", "5;", "1;", ""},
}};

std::string_view Prefix(int new_attribute) {
  return kPrefix[Group(new_attribute)][Group(Door.Run.CurrentFore)];
}

bool IsReset(std::string_view prefix) { return prefix.starts_with("0;"); }

// A colour sequence is built in place: the listing sends one or more a line,
// and strings concatenated for each were a cost of their own.
class Sequence {
 public:
  Sequence() { Add("\x1b["); }
  Sequence& Add(std::string_view text) {
    end_ = std::copy(text.begin(), text.end(), end_);
    return *this;
  }
  Sequence& Add(int code) {
    end_ = std::to_chars(end_, text_.data() + text_.size(), code).ptr;
    return *this;
  }
  std::string_view View() const { return {text_.data(), static_cast<std::size_t>(end_ - text_.data())}; }

 private:
  std::array<char, 24> text_{};  // "\e[0;1;5;37;47m" at the longest
  char* end_ = text_.data();
};

}  // namespace

namespace {

// The long way of a send: the carrier tested, unless the `sent` bytes
// already went straight, then the rest through the driver and its waits.
void SendTheRest(std::string_view text, std::string_view tail, std::size_t sent) {
  if (sent == 0 && !CarrierPresentForSend()) CarrierDropped();
  SerialSendBlock(reinterpret_cast<const std::uint8_t*>(text.data()) + sent, text.size() - sent);
  if (!tail.empty()) SerialSendBlock(reinterpret_cast<const std::uint8_t*>(tail.data()), tail.size());
}

}  // namespace

void SendToCaller(std::string_view text, std::string_view tail) {
  // Straight to the line while its last word (the carrier on) stands: the
  // listing's lines go that way, a burst's worth before the line is asked
  // again.
  std::size_t sent = 0;
  if (!text.empty()) {
    sent = SerialSendStraight(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (sent == text.size() && tail.empty()) return;
  }
  SendTheRest(text, tail, sent);
}

void DoorWrite(std::string_view text) {
  if (!Door.Caller.LocalMode) SendToCaller(text);
  // With the local screen off nothing is drawn, but the cursor moves as if
  // it were: the composer, the listing and the chat place the caller's
  // cursor by it.
  if (Door.Config.LocalScreenOff) {
    platform::Screen().Follow(text);
  } else {
    platform::Screen().Write(text);
  }
}

void DoorWriteLn(std::string_view text) {
  // The line and its end go in one send: a line of the usual width is put
  // together on the stack (a short copy costs less than a second send),
  // a longer one is sent as it is, its end after it.
  std::array<char, 256> room;
  if (!Door.Caller.LocalMode) {
    if (text.size() + 2 <= room.size()) {
      char* end = std::copy(text.begin(), text.end(), room.data());
      *end++ = '\r';
      *end++ = '\n';
      SendToCaller(std::string_view(room.data(), text.size() + 2));
    } else {
      SendToCaller(text, "\r\n");
    }
  }
  auto& screen = platform::Screen();
  if (Door.Config.LocalScreenOff) {
    screen.Follow(text);
    screen.Follow("\r\n");
  } else {
    screen.WriteLine(text);
  }
}

void DoorClearScreen() {
  // "\e[2J" alone leaves the cursor where it was on VT-style terminals, so
  // the cursor is sent home as well.
  if (!Door.Caller.LocalMode) SendToCaller("\x1b[2J\x1b[H");
  if (Door.Config.LocalScreenOff) {
    SetLocalFore(Door.Config.StatusFore);
    SetLocalBack(Door.Config.StatusBack);
  }
  platform::Screen().ClearWindow();
  if (Door.Config.LocalScreenOff) ShowLocalOffNotice();
}

void DoorClearEol() {
  if (!Door.Caller.LocalMode) SendToCaller("\x1b[K");
  platform::Screen().ClearToEndOfLine();
}

void DoorGotoXY(std::int16_t column, std::int16_t row) {
  platform::Screen().GotoXY(column, row);
  if (!Door.Caller.LocalMode) {
    char sequence[24] = "\x1b[";
    char* end = std::to_chars(sequence + 2, sequence + 10, row).ptr;
    *end++ = ';';
    end = std::to_chars(end, end + 8, column).ptr;
    *end++ = 'f';
    SendToCaller(std::string_view(sequence, static_cast<std::size_t>(end - sequence)));
  }
}

void DoorClearRows(std::int16_t first, std::int16_t last) {
  if (first < 1 || first > last) return;
  // A page of the listing clears twenty rows: one fill of the screen and one
  // send, one test of the carrier, where each row's two sequences were two
  // of each. The listing clears the same rows page after page.
  platform::Screen().ClearRows(first, last);
  if (Door.Caller.LocalMode) return;
  static std::string sequences;
  static std::int16_t made_first = 0, made_last = 0;
  if (first != made_first || last != made_last) {
    sequences.clear();
    for (std::int16_t row = first; row <= last; ++row) {
      char number[8];
      char* end = std::to_chars(number, number + sizeof number, row).ptr;
      sequences.append("\x1b[").append(number, end).append(";1f\x1b[K");
    }
    made_first = first;
    made_last = last;
  }
  SendToCaller(sequences);
}

void SetLocalFore(int color) {
  if (Door.Config.LocalColor) platform::Screen().SetForeground(color);
  Door.Run.LocalFore = static_cast<std::uint16_t>(color);
}

void SetLocalBack(int color) {
  if (Door.Config.LocalColor) platform::Screen().SetBackground(color);
  Door.Run.LocalBack = static_cast<std::uint16_t>(color);
}

void SetForeground(int a) {
  if (a < 0 || a > 31 || a == Door.Run.CurrentFore) return;
  if (!Door.Config.LocalScreenOff) SetLocalFore(a);
  if (!Door.Caller.LocalMode) {
    if (a == 7 && Door.Run.CurrentBack == 0) {
      SendToCaller("\x1b[0m");
    } else {
      auto prefix = Prefix(a);
      Sequence sequence;
      sequence.Add(prefix).Add(kForeCode[a % 8]);
      if (IsReset(prefix) && Door.Run.CurrentBack != 0) sequence.Add(";").Add(kBackCode[Door.Run.CurrentBack]);
      SendToCaller(sequence.Add("m").View());
    }
  }
  Door.Run.CurrentFore = static_cast<std::uint8_t>(a);
}

void SetBackground(int c) {
  if (c < 0 || c > 7 || c == Door.Run.CurrentBack) return;
  if (!Door.Config.LocalScreenOff) SetLocalBack(c);
  Door.Run.CurrentBack = static_cast<std::uint8_t>(c);
  if (!Door.Caller.LocalMode) {
    if (Door.Run.CurrentFore == 7 && c == 0) {
      SendToCaller("\x1b[0m");
    } else {
      SendToCaller(Sequence().Add(kBackCode[c]).Add("m").View());
    }
  }
}

void SetColors(int a, int c) {
  if (a < 0 || a > 31 || c < 0 || c > 7) return;
  bool fore_differs = a != Door.Run.CurrentFore;
  bool back_differs = c != Door.Run.CurrentBack;
  if (!fore_differs && !back_differs) return;
  if (!fore_differs) return SetBackground(c);
  if (!back_differs) return SetForeground(a);
  if (!Door.Config.LocalScreenOff) {
    SetLocalFore(a);
    SetLocalBack(c);
  }
  if (!Door.Caller.LocalMode) {
    if (a == 7 && c == 0) {
      SendToCaller("\x1b[0m");
    } else {
      auto prefix = Prefix(a);
      Sequence sequence;
      sequence.Add(prefix).Add(kForeCode[a % 8]);
      if (!(IsReset(prefix) && c == 0)) sequence.Add(";").Add(kBackCode[c]);
      SendToCaller(sequence.Add("m").View());
    }
  }
  Door.Run.CurrentFore = static_cast<std::uint8_t>(a);
  Door.Run.CurrentBack = static_cast<std::uint8_t>(c);
}

void ShowLocalOffNotice() {
  auto& screen = platform::Screen();
  screen.GotoXY((80 - static_cast<int>(Door.Run.ProgramName.size())) / 2, 10);
  screen.Write(Door.Run.ProgramName);
  screen.GotoXY(26, 12);
  screen.Write("Local screen mode turned off.");
  screen.GotoXY(1, 1);
}

// Text from the stream goes to DoorWrite as it is, a call at a time: the
// characters reach the caller and the screen in order and at once, with
// no copy in between.
void DoorTextStream::Write(std::string_view text) {
  if (!text.empty()) DoorWrite(text);
}

void DoorTextStream::WriteLn(std::string_view text) { DoorWriteLn(text); }

void DoorTextStream::Open() { Door.Run.Text.Open = true; }
bool DoorTextStream::IsOpen() const { return Door.Run.Text.Open; }

void AssignDoorText() { Door.Run.Text = DoorTextState{}; }

}  // namespace kit
