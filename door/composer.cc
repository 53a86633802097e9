#include "door/composer.h"

#include <algorithm>
#include <string_view>

#include "door/messages.h"
#include "door/screen.h"
#include "kit/core/door_input.h"
#include "kit/core/door_output.h"
#include "platform/env.h"

namespace door {
namespace {

constexpr std::uint8_t kBackspace = 8;
constexpr std::uint8_t kEnter = 13;
constexpr std::uint8_t kEscape = 27;

constexpr int kLineSpan = 70;  // a line and its end mark
constexpr int kLineLength = 69;
constexpr int kLastRow = 6;    // the third line
constexpr int kMaxCarry = 20;
constexpr int kMaxKeys = 210;
constexpr int kFirstColor = 9, kLastColor = 15;

bool InText(int pos) { return pos >= 1 && pos <= kMessageSize; }
char TextAt(int pos) { return InText(pos) ? Bar.Composer.MessageText[static_cast<std::size_t>(pos - 1)] : '~'; }
// Odd keys (a line feed, a bell) can part the text from the cursor; what
// would land outside the text is not stored.
void Store(int pos, char c) {
  if (InText(pos)) Bar.Composer.MessageText[static_cast<std::size_t>(pos - 1)] = c;
}

int CursorX() { return platform::Screen().WhereX(); }
int CursorY() { return platform::Screen().WhereY(); }
void GoTo(int x, int y) { kit::DoorGotoXY(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)); }
void Echo(char c) { Write(std::string_view(&c, 1)); }

// How many characters the wrap at w takes along: back to the nearest space
// before w. A word that does not fit the carry is broken at the margin
// instead: only the character in column 70 goes on to the next row, and the
// line keeps its 69 characters. The carry never reaches the line above.
int CarryLength(int w) {
  for (int n = 1; n <= kMaxCarry; ++n) {
    if (TextAt(w - n) == ' ') return n;
  }
  return 1;
}

// The 70th column of the first or second line has just been filled; the
// unfinished word moves to the start of the next row.
void Wrap(int x, int y) {
  int w = Bar.Composer.TextPos;
  Bar.Composer.CarryBuffer.assign(kMaxCarry, ' ');
  int carried = CarryLength(w);
  for (int n = 1; n <= carried; ++n) {
    int k = w - n + 1;
    Bar.Composer.CarryBuffer[static_cast<std::size_t>(n - 1)] = TextAt(k);
    Store(k, '~');
    if (--x >= 1) GoTo(x, y);
    Write(" ");
  }
  WriteLine(" ");
  for (int n = carried; n >= 1; --n) {
    char c = Bar.Composer.CarryBuffer[static_cast<std::size_t>(n - 1)];
    ++Bar.Composer.TextPos;
    Echo(c);
    Store(Bar.Composer.TextPos, c);
  }
  Store(w, '|');
}

// The text is full, while the caller may still be typing: the keys that
// are on their way belong to the text, not to the save question (an "n"
// among them would drop the message unseen). Esc and Enter on the third
// line end the text on purpose, and a quick answer behind them stays.
void EndFull() { kit::DropTypedAhead(); }

}  // namespace

void BeginMessage() {
  Bar.Composer = ComposerState{};
  Color(11);
  kit::DoorClearScreen();
  WriteLine("Enter your message now ... up to THREE lines.  ESC to end.");
  Color(14);
  WriteLine("1       10        20        30        40        50        60");
  Write("|........|.........|.........|.........|.........|.........|.....");
  WriteLine("....|");
  Color(15);
}

void EditMessage() {
  auto& c = Bar.Composer;
  c.KeyCount = 1;
  for (;;) {
    // The caller's cursor goes where the local one stands.
    int x = CursorX();
    int y = CursorY();
    GoTo(x, y);
    if (c.TextPos > kMessageSize) return EndFull();
    if ((c.TextPos == kLineSpan || c.TextPos == 2 * kLineSpan) && TextAt(c.TextPos) != '|') {
      Wrap(x, y);
      // The keys below act on the row the word moved to.
      x = CursorX();
      y = CursorY();
    }
    std::uint8_t key = kit::GetKey();
    ++c.TextPos;
    switch (key) {
      case kEscape:
        return;
      case kEnter:
        if (y == kLastRow) return;
        WriteLine(" ");
        c.TextPos = static_cast<std::int16_t>(kLineSpan * (y - 3));
        Store(c.TextPos, '|');
        break;
      case kBackspace:
        x = CursorX();
        if (x > 1) {
          c.KeyCount = static_cast<std::int16_t>(c.KeyCount - 2);
          GoTo(x - 1, y);
          Write(" ");
          GoTo(x - 1, y);
          --c.TextPos;
          Store(c.TextPos, '~');
          --c.TextPos;
        } else {
          // Nothing visible, and never back into the line above.
          --c.TextPos;
        }
        break;
      default:
        Echo(static_cast<char>(key));
        Store(c.TextPos, static_cast<char>(key));
    }
    if (c.KeyCount == kMaxKeys) return EndFull();
    ++c.KeyCount;
  }
}

void FinishMessage() {
  for (std::size_t i = 0; i < Bar.Composer.MessageLines.size(); ++i) {
    std::string line = Bar.Composer.MessageText.substr(i * kLineSpan, kLineLength);
    line.resize(std::min(line.size(), line.find('~')));
    Bar.Composer.MessageLines[i] = line;
  }
}

void ShowReview() {
  kit::DoorClearScreen();
  Color(15);
  WriteLine(" ");
  WriteLine("  Your message reads:");
  WriteLine(" ");
  Color(Bar.Composer.MessageColor);
  for (const auto& line : Bar.Composer.MessageLines) WriteLine(line);
  WriteLine(" ");
  WriteLine(" ");
  Color(12);
  Write("   Save this message (y/n/c to change color) ");
}

void ReviewAndSave() {
  FinishMessage();
  char key = ' ';
  while (key != 'Y' && key != 'N') {
    ShowReview();
    key = UpperKey(kit::GetKey());
    if (key == 'C' && ++Bar.Composer.MessageColor > kLastColor) Bar.Composer.MessageColor = kFirstColor;
  }
  if (key == 'Y') AppendMessage(Bar.CurrentAlias, Bar.Composer.MessageColor, Bar.Composer.MessageLines);
}

}  // namespace door
