/*
 * Sends the door's text and colours to the caller through the kit, and builds the bar's header,
 * the clearing of a page and its prompt from those few calls.
 */
#include "door/screen.h"

#include "kit/core/door_input.h"
#include "kit/core/door_output.h"
#include "platform/text_file.h"

namespace door {

void Write(std::string_view text) { kit::DoorText.Write(text); }
void WriteLine(std::string_view text) { kit::DoorText.WriteLn(text); }
void Color(int color) { kit::SetForeground(color); }

void ShowHeader() {
  Color(10);
  WriteLine("                VORBO'S....Have one on the house and relax!");
  WriteLine();
}

void CenterLine(std::string_view text) {
  // A text of 20 characters gets 30 blanks. From 79 characters on, n is 0 or less and the text
  // starts at column 1.
  int n = (80 - static_cast<int>(text.size())) / 2;
  std::string line;
  if (n > 0) line.assign(static_cast<std::size_t>(n), ' ');
  line += text;
  WriteLine(line);
}

void ClearRows(std::int16_t first) {
  // Row 22 is cleared too, so the prompt of AskContinue goes with the page.
  kit::DoorClearRows(first, 22);
  kit::DoorGotoXY(1, first);
}

char UpperKey(std::uint8_t key) {
  return static_cast<char>(key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key);
}

char AskContinue() {
  kit::DoorGotoXY(1, 22);
  kit::DoorClearEol();
  struct Choice {
    std::string_view Letter, Words;
  };
  for (auto [letter, words] : {Choice{"C", "ontinue, "}, Choice{"S", "top, or "},
                               Choice{"N", "on-Stop: "}}) {
    Color(12);
    Write("[");
    Color(14);
    Write(letter);
    Color(12);
    Write("]");
    Color(15);
    Write(words);
  }
  // Any key is returned, not just C, S or N; the caller decides what the others mean.
  return UpperKey(kit::GetKey());
}

bool FileExists(std::string_view name) { return platform::CanOpen(name); }

}  // namespace door
