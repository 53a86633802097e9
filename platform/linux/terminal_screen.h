// The sysop's terminal as a screen: the 80x25 grid drawn with ncursesw,
// only what changed, through the viewport on a terminal of fewer rows, with
// the PC's cursor shape, colours and bells, and a caption beside it.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "platform/linux/viewport.h"
#include "platform/screen_grid.h"

namespace platform {

enum class LocalTerminal { kNone, kStdio, kDevice };

struct TerminalChoice {
  LocalTerminal Kind = LocalTerminal::kNone;
  std::string Path;  // for kDevice
};

// The terminal's colour pair for a foreground (0 to `foregrounds` - 1) on
// a background. Pair 0 holds the terminal's own colours and cannot be
// defined, so a terminal with exactly 64 pairs is one short of the 8 by 8
// (`shared`): black on black then takes the pair of magenta on magenta,
// the rarest, which the screen draws with a look-alike.
short ColorPairFor(int fg, int bg, int foregrounds, bool shared);

// The DECSCUSR style for the PC cursor shape: a block when the cursor
// starts in the upper half of the character cell, else an underline (both
// blinking, as the PC's cursor does).
int CursorStyleFor(std::uint8_t start, std::uint8_t end);

class TerminalScreen {
 public:
  TerminalScreen();
  ~TerminalScreen();
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  // Sets up the terminal `choice` names, described by `term` (TERM).
  // False, with the reason added to `*warnings`, when there is none to use.
  bool Open(const TerminalChoice& choice, const std::string& term, std::string* warnings,
            std::uint64_t now_ms);
  // Gives the terminal back as it was found.
  void Close();
  bool IsOpen() const { return curses_ != nullptr; }
  LocalTerminal Kind() const;
  int InFd() const;
  // Whether the terminal's character set is UTF-8.
  bool Utf8() const;
  // The terminal description's string capability `name`, or empty.
  std::string Capability(const char* name) const;

  // Draws what changed in `grid` (all of it after a resize), then rings
  // the bells written since the last time.
  void Present(const ScreenGrid& grid, std::uint64_t now_ms);
  void Beep();
  // A terminal of our own sends no SIGWINCH when it is another one than
  // the door's: looked at now and then.
  void CheckSize(std::uint64_t now_ms);
  // See LinuxConsole::SetCaption.
  void SetCaption(std::string text, std::uint64_t until_ms);

 private:
  struct Curses;

  void Draw(const ScreenGrid& grid, std::uint64_t now_ms);
  void DrawCell(int column, int row, const Cell& cell);
  void DrawCaption(std::uint64_t now_ms);
  void Resize();
  void Send(std::string_view text);

  std::unique_ptr<Curses> curses_;
  std::array<Cell, ScreenGrid::kColumns * ScreenGrid::kRows> drawn_{};  // by terminal row
  Viewport view_{};
  bool redraw_all_ = true;
  std::uint64_t drawn_generation_ = 0;
  int drawn_beeps_ = 0;
  int cursor_style_ = -1;  // DECSCUSR style shown, 0 hidden, -1 unknown
  int style_to_send_ = 0;  // a style to send once the screen is drawn
  std::uint64_t size_checked_ms_ = 0;
  std::u32string caption_;  // shown safe, a character each
  std::uint64_t caption_until_ = 0;
  bool caption_over_screen_ = false;
};

// Called from the SIGWINCH handler: the next Present() redraws.
void NoteTerminalResized();

// For the handler of a fatal signal: puts the terminal's modes back with
// only calls that are safe there.
void RestoreTerminalInSignal();

}  // namespace platform
