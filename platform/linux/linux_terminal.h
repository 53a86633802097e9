// The sysop's terminal: the screen grid drawn with ncursesw and the keys
// read from the same terminal in raw mode. Which terminal it is, the
// assembler chooses from the settings: the one on stdin/stdout unless the
// caller is there, DOOR_LOCAL naming another one, or none at all (headless).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/env.h"
#include "platform/linux/input_wait.h"
#include "platform/linux/key_decoder.h"

namespace platform {

enum class LocalTerminal { kNone, kStdio, kDevice };

struct TerminalFacts {
  std::optional<std::string> DoorLocal = std::nullopt;  // DOOR_LOCAL, when set and not empty
  bool StdinTty = false;
  bool StdoutTty = false;
  bool CallerOnStdio = false;  // a DOOR_COMn names stdio, or the line took it
};

struct TerminalChoice {
  LocalTerminal Kind = LocalTerminal::kNone;
  std::string Path;  // for kDevice
};

TerminalChoice ChooseLocalTerminal(const TerminalFacts& facts);

// The terminal's colour pair for a foreground (0 to `foregrounds` - 1) on
// a background. Pair 0 holds the terminal's own colours and cannot be
// defined, so a terminal with exactly 64 pairs is one short of the 8 by 8
// (`shared`): black on black then takes the pair of magenta on magenta,
// the rarest, which the console draws with a look-alike.
short ColorPairFor(int fg, int bg, int foregrounds, bool shared);

// The DECSCUSR style for the PC cursor shape: a block when the cursor
// starts in the upper half of the character cell, else an underline (both
// blinking, as the PC's cursor does).
int CursorStyleFor(std::uint8_t start, std::uint8_t end);

// Which rows of the 80x25 screen a terminal of `terminal_rows` rows shows.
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

class WatchServer;

class LinuxConsole : public Console {
 public:
  // Draws on the terminal `choice` names, described by `term` (TERM);
  // watchers meet the door under `runtime_dir` (DOOR_RUNTIME_DIR).
  LinuxConsole(Clock& clock, TerminalChoice choice, std::string term, std::string runtime_dir = "/tmp");
  ~LinuxConsole() override;
  LinuxConsole(const LinuxConsole&) = delete;
  LinuxConsole& operator=(const LinuxConsole&) = delete;

  bool HasTerminal() override;
  bool KeyPressed() override;
  std::uint8_t ReadKey() override;
  void Present() override;
  void Beep() override;
  std::string DescribeCall(const CallInfo& info) override;
  void EndCall(const CallEnd& end) override { end_ = end; }

  // The end of the program with `exit_code`: the last frame to the
  // terminal and to every watcher, then how the call ended to the
  // watchers, who are let go.
  void Finish(int exit_code);
  // For stderr once the terminal is given back: how the call ended, when
  // the door had a terminal of its own to show it (else empty).
  std::string EndLine() const;
  // A line for the terminal besides the screen (a watcher's detach key):
  // below it or to its right when there is room, else over the top row for
  // the first `overlay_ms`.
  void SetCaption(std::string text, std::uint64_t overlay_ms);

  // From the idle call: follows a resized terminal, then presents.
  void OnIdle();
  // Milliseconds until a held key sequence is due, or -1.
  int KeyDueInMs();
  // Gives the terminal back as it was found. Nothing is drawn after it.
  void Restore();
  // The caller's line now uses stdin/stdout: from here on they are never
  // the sysop's terminal (given back first if they were).
  void ReleaseStdio();
  // Problems met while setting up the terminal, for stderr at the end.
  std::string TakeWarnings() { return std::exchange(warnings_, {}); }

 private:
  struct Curses;

  void Start();
  bool Open(const TerminalChoice& choice);
  void ReadInput();
  void Draw();
  void DrawCell(int column, int row, const Cell& cell);
  void Resize();
  void Send(std::string_view text);
  void Warn(const std::string& text);
  void DrawCaption();

  // Where the byte after an extended key's 0 comes from.
  enum class KeySource { kEither, kTerminal, kWatcher };

  Clock& clock_;
  std::unique_ptr<Curses> curses_;
  bool started_ = false;
  KeyDecoder decoder_;
  WatchedInput keyboard_;
  std::array<Cell, ScreenGrid::kColumns * ScreenGrid::kRows> drawn_{};  // by terminal row
  Viewport view_{};
  bool redraw_all_ = true;
  std::uint64_t drawn_generation_ = 0;
  int drawn_beeps_ = 0;
  int cursor_style_ = -1;  // DECSCUSR style shown, 0 hidden, -1 unknown
  int style_to_send_ = 0;  // a style to send once the screen is drawn
  std::uint64_t size_checked_ms_ = 0;
  std::string warnings_;
  TerminalChoice choice_;
  std::string term_;
  std::string runtime_dir_;
  bool had_terminal_ = false;
  std::unique_ptr<WatchServer> watch_;
  bool watch_tried_ = false;
  KeySource key_source_ = KeySource::kEither;
  std::optional<CallInfo> call_;
  CallEnd end_;
  std::string caption_;
  std::uint64_t caption_until_ = 0;
  bool caption_over_screen_ = false;
};

// Called from the SIGWINCH handler: the next Present() redraws.
void NoteTerminalResized();

// For the handler of a fatal signal: puts the terminal's modes back with
// only calls that are safe there.
void RestoreTerminalInSignal();

}  // namespace platform
