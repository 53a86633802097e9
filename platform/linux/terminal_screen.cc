/*
 * Shows the PC's text grid on a terminal through curses. Open picks the terminal, saves its modes,
 * defines the colour pairs and works out a glyph for each of the 256 characters. Present compares
 * the grid's generation and bell count with those last shown, and Draw passes the cells that
 * differ to DrawCell. Cursor shapes bypass curses: Draw notes one and Present writes it after
 * refresh. Signal handlers share file-level variables with the class: a resize flag that Present
 * takes, and a prepared restore string that counts only while restore_armed is set.
 */
#include "platform/linux/terminal_screen.h"

// Has to come before curses.h: the curses calls are then plain functions, not macros that could
// rewrite C++ names such as move or clear.
#define NCURSES_NOMACROS 1
#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <cwchar>

#include "platform/cp437.h"
#include "platform/safe_text.h"

namespace platform {
namespace {

// PC colour numbers (blue is 1, red 4) to the terminal's (red 1, blue 4).
constexpr std::array<short, 8> kTerminalColor{COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                              COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                              COLOR_YELLOW, COLOR_WHITE};

constexpr std::uint64_t kSizeCheckMs = 1000;

constexpr int kSharedColor = 5;  // see ColorPairFor

// Set by NoteTerminalResized and taken by Present, so several resizes between two calls cost one
// redraw.
std::atomic<bool> resize_pending{false};

// What the fatal-signal handler writes and sets: prepared while the
// terminal is set up, since nothing can be looked up in the handler.
char restore_bytes[512];
std::size_t restore_length = 0;
int restore_out_fd = -1;
int restore_in_fd = -1;
termios restore_modes{};
// Set once the values above are all filled in, and cleared before Close touches the terminal; at 0
// the handler does nothing.
volatile std::sig_atomic_t restore_armed = 0;

std::string CapabilityOf(const char* name) {
  char* value = tigetstr(const_cast<char*>(name));
  // tigetstr gives null for a capability the terminal lacks and -1 for a name that is no string
  // capability; both come out empty.
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
  return value;
}

// A terminal string without its padding ("$<5>"), for writing it directly.
std::string WithoutPadding(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '<') {
      // For "a$<5>b", i jumps from the '$' at 1 to the '>' at 4, which leaves "ab". A "$<" that is
      // never closed is copied as it stands.
      auto end = text.find('>', i);
      if (end != std::string_view::npos) {
        i = end;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The sysop's locale decides the character set; a process that was given
// none at all (the C locale) is taken to run on a UTF-8 terminal, as
// nearly every terminal is today.
bool SetUpLocale() {
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
    const char* name = std::setlocale(LC_CTYPE, nullptr);
    if (name && (std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0)) {
      std::setlocale(LC_CTYPE, "C.UTF-8");
    }
  }
  // Asked again rather than assumed, since C.UTF-8 may not be installed; setlocale then leaves the
  // locale as it was.
  return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

// Tests against the current locale, so SetUpLocale has to run first.
bool Representable(wchar_t wc) {
  char buf[MB_LEN_MAX];
  std::mbstate_t state{};
  return std::wcrtomb(buf, wc, &state) != static_cast<std::size_t>(-1);
}

void Warn(std::string* warnings, const std::string& text) {
  *warnings += text;
  *warnings += '\n';
}

}  // namespace

struct TerminalScreen::Curses {
  SCREEN* Screen = nullptr;
  FILE* Out = nullptr;
  FILE* In = nullptr;
  bool OwnFiles = false;  // opened here (DOOR_LOCAL), closed here
  LocalTerminal Kind = LocalTerminal::kNone;
  int InFd = -1, OutFd = -1;
  bool Utf8 = false;
  bool Color = false;
  bool SixteenColors = false;
  bool SharedPair = false;  // see ColorPairFor
  std::string SetCursorStyle, ResetCursorStyle;
  std::array<wchar_t, 256> Glyphs{};
};

// With 8 foregrounds and no sharing, white (7) on black is pair 1 + 7 = 8. When shared, the index
// itself is the pair: white on white is 7 * 8 + 7 = 63, the last of 64, and black on black, whose
// index 0 cannot be defined, takes 5 * 8 + 5 = 45.
short ColorPairFor(int fg, int bg, int foregrounds, bool shared) {
  int index = bg * foregrounds + fg;
  if (!shared) return static_cast<short>(1 + index);
  return static_cast<short>(index == 0 ? kSharedColor * foregrounds + kSharedColor : index);
}

// Only the low five bits hold a scan line. Start 3 and end 7 give 6 <= 7, a block (1); start 6 and
// end 7 give 12 > 7, an underline (3).
int CursorStyleFor(std::uint8_t start, std::uint8_t end) {
  return (start & 0x1F) * 2 <= (end & 0x1F) ? 1 : 3;
}

void NoteTerminalResized() { resize_pending.store(true, std::memory_order_relaxed); }

void RestoreTerminalInSignal() {
  if (!restore_armed) return;
  // Cleared first, so a second fatal signal does not restore again.
  restore_armed = 0;
  if (restore_length) {
    ssize_t written = write(restore_out_fd, restore_bytes, restore_length);
    (void)written;  // nothing more can be done about it here
  }
  tcsetattr(restore_in_fd, TCSANOW, &restore_modes);
}

TerminalScreen::TerminalScreen() = default;

TerminalScreen::~TerminalScreen() { Close(); }

LocalTerminal TerminalScreen::Kind() const {
  return curses_ ? curses_->Kind : LocalTerminal::kNone;
}

int TerminalScreen::InFd() const { return curses_ ? curses_->InFd : -1; }

bool TerminalScreen::Utf8() const { return curses_ && curses_->Utf8; }

std::string TerminalScreen::Capability(const char* name) const {
  if (!curses_) return {};
  // tigetstr answers for the current terminal, so ours is made current first.
  set_term(curses_->Screen);
  return CapabilityOf(name);
}

bool TerminalScreen::Open(const TerminalChoice& choice, const std::string& term,
                          std::string* warnings, std::uint64_t now_ms) {
  curses_ = std::make_unique<Curses>();
  Curses& c = *curses_;
  c.Kind = choice.Kind;
  // Dropping curses_ makes IsOpen() false again; files opened here have to be closed before this
  // is called.
  auto fail = [this] {
    curses_.reset();
    return false;
  };
  if (choice.Kind == LocalTerminal::kDevice) {
    // O_NOCTTY keeps the device from becoming the door's controlling terminal.
    int fd = open(choice.Path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      Warn(warnings, "DOOR_LOCAL=" + choice.Path + ": " + std::strerror(errno) +
                         "; ran without a local screen");
      return fail();
    }
    if (!isatty(fd)) {
      close(fd);
      Warn(warnings, "DOOR_LOCAL=" + choice.Path + " is not a terminal; ran without a local screen");
      return fail();
    }
    // Each stream gets a descriptor of its own, so that closing one stream does not close the
    // other's.
    int in_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    c.Out = fdopen(fd, "w");
    c.In = in_fd >= 0 ? fdopen(in_fd, "r") : nullptr;
    c.OwnFiles = true;
    if (!c.Out || !c.In) {
      Warn(warnings, "DOOR_LOCAL=" + choice.Path + ": " + std::strerror(errno) +
                         "; ran without a local screen");
      // fclose closes the descriptor too, so a plain close is only for one that never got a
      // stream.
      if (c.Out) {
        std::fclose(c.Out);
      } else {
        close(fd);
      }
      if (c.In) {
        std::fclose(c.In);
      } else if (in_fd >= 0) {
        close(in_fd);
      }
      return fail();
    }
  } else {
    c.Out = stdout;
    c.In = stdin;
  }
  c.InFd = fileno(c.In);
  c.OutFd = fileno(c.Out);

  // Comes before newterm, since ncursesw takes the character set from the locale, and before the
  // glyphs, which are tested against it.
  c.Utf8 = SetUpLocale();
  termios shell_modes{};
  // Taken before newterm and raw() change the modes: these are what a fatal signal puts back.
  tcgetattr(c.InFd, &shell_modes);

  if (!term.empty()) c.Screen = newterm(term.c_str(), c.Out, c.In);
  if (!c.Screen) {
    // No description for this terminal (or none named): nearly every
    // terminal today follows xterm.
    Warn(warnings, "no terminal description for TERM=" + term +
                       "; drew the local screen as for xterm-256color");
    c.Screen = newterm("xterm-256color", c.Out, c.In);
  }
  if (!c.Screen) {
    Warn(warnings, "the local terminal could not be set up; ran without a local screen");
    if (c.OwnFiles) {
      std::fclose(c.Out);
      std::fclose(c.In);
    }
    return fail();
  }
  set_term(c.Screen);
  // Ctrl-C and the like arrive as bytes instead of raising signals, and with keypad off curses
  // leaves key sequences undecoded.
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  if (has_colors()) {
    start_color();
    c.Color = true;
    // Eight backgrounds by 16 foregrounds need 128 pairs besides pair 0, hence more than 128.
    // Sharing can therefore only happen with 8 foregrounds.
    c.SixteenColors = COLORS >= 16 && COLOR_PAIRS > 8 * 16;
    int foregrounds = c.SixteenColors ? 16 : 8;
    c.SharedPair = COLOR_PAIRS <= 8 * foregrounds;
    for (int bg = 0; bg < 8; ++bg) {
      for (int fg = 0; fg < foregrounds; ++fg) {
        // This number already belongs to black on black; defining it here would turn black cells
        // magenta.
        if (c.SharedPair && fg == kSharedColor && bg == kSharedColor) continue;
        // Bit 3 is brightness and has the same place in both numberings: light blue, 9, becomes 4
        // + 8 = 12.
        short color = static_cast<short>(kTerminalColor[fg & 7] + (fg & 8));
        init_pair(ColorPairFor(fg, bg, foregrounds, c.SharedPair), color, kTerminalColor[bg]);
      }
    }
  }
  // Reads return at once with what is there: the keyboard is read only
  // after the idle wait saw input, but never blocks if it is gone again.
  termios modes{};
  if (tcgetattr(c.InFd, &modes) == 0) {
    modes.c_cc[VMIN] = 0;
    modes.c_cc[VTIME] = 0;
    tcsetattr(c.InFd, TCSANOW, &modes);
    // Makes the changed modes the ones curses regards as the program's own.
    def_prog_mode();
  }

  c.SetCursorStyle = CapabilityOf("Ss");
  c.ResetCursorStyle = CapabilityOf("Se");
  for (int i = 0; i < 256; ++i) {
    auto wc = static_cast<wchar_t>(Cp437ToUnicode(static_cast<std::uint8_t>(i)));
    bool shown = c.Utf8 || Representable(wc);
    c.Glyphs[i] = shown ? wc : static_cast<wchar_t>(Cp437ToAscii(static_cast<std::uint8_t>(i)));
  }

  // What a fatal signal writes: colours off, the cursor back, the normal
  // screen back.
  std::string restore = WithoutPadding(CapabilityOf("sgr0") + CapabilityOf("cnorm") +
                                       c.ResetCursorStyle + CapabilityOf("rmcup"));
  restore_length = std::min(restore.size(), sizeof restore_bytes);
  std::memcpy(restore_bytes, restore.data(), restore_length);
  restore_out_fd = c.OutFd;
  restore_in_fd = c.InFd;
  restore_modes = shell_modes;
  // Last, when everything the handler reads is in place.
  restore_armed = 1;

  // Nothing is known of what the terminal shows, so the first Present draws every cell and sets
  // the cursor.
  redraw_all_ = true;
  cursor_style_ = -1;
  size_checked_ms_ = now_ms;
  return true;
}

void TerminalScreen::Close() {
  if (!curses_) return;
  Curses& c = *curses_;
  // Disarmed first, so that a later signal does not write to a descriptor closed below.
  restore_armed = 0;
  set_term(c.Screen);
  curs_set(1);
  // Send needs curses_ and its open descriptor, so it comes before the teardown.
  Send(c.ResetCursorStyle);
  endwin();
  // The screen still refers to the streams, so it goes before they are closed.
  delscreen(c.Screen);
  if (c.OwnFiles) {
    std::fclose(c.Out);
    std::fclose(c.In);
  } else {
    std::fflush(c.Out);
  }
  curses_.reset();
}

void TerminalScreen::SetCaption(std::string text, std::uint64_t until_ms) {
  // It may name a user or a caller: shown safe, then a character each.
  caption_.clear();
  std::string shown = SafeText(text);
  for (std::size_t at = 0; at < shown.size();) {
    auto byte = static_cast<unsigned char>(shown[at]);
    // The lead byte gives the length, and the mask keeps its payload bits: C3 A9 has length 2, C3
    // & 1F is 3, and 3 << 6 | 29 (hex) is E9. The bound on at + i stops a character cut short from
    // reading past the end.
    std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? byte : byte & (0x7F >> length);
    for (std::size_t i = 1; i < length && at + i < shown.size(); ++i) {
      c = c << 6 | (static_cast<unsigned char>(shown[at + i]) & 0x3F);
    }
    caption_ += c;
    at += length;
  }
  caption_until_ = until_ms;
  // The caption is drawn only from Draw, and cells under an old one have to come back.
  redraw_all_ = true;
}

void TerminalScreen::Beep() {
  if (curses_) beep();
}

// A terminal string written straight to the terminal, after what the
// terminal library has drawn so far.
void TerminalScreen::Send(std::string_view text) {
  if (!curses_ || text.empty()) return;
  std::string bytes = WithoutPadding(text);
  // The write below bypasses the stream's buffer, so what waits there goes out first to keep the
  // order.
  std::fflush(curses_->Out);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(curses_->OutFd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Any other failure drops the rest of the string.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void TerminalScreen::Resize() {
  winsize size{};
  // A size of 0 means the terminal does not know it; the old size then stays.
  if (ioctl(curses_->OutFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    resizeterm(size.ws_row, size.ws_col);
  }
  // What is left on the terminal after a resize is uncertain, so the next refresh clears it and
  // paints everything.
  clearok(curscr, TRUE);
  redraw_all_ = true;
}

void TerminalScreen::CheckSize(std::uint64_t now_ms) {
  if (!curses_ || curses_->Kind != LocalTerminal::kDevice) return;
  if (now_ms - size_checked_ms_ < kSizeCheckMs) return;
  size_checked_ms_ = now_ms;
  winsize size{};
  if (ioctl(curses_->OutFd, TIOCGWINSZ, &size) == 0 &&
      (size.ws_row != LINES || size.ws_col != COLS)) {
    // Takes the same way as a SIGWINCH: the next Present does the resizing.
    NoteTerminalResized();
  }
}

void TerminalScreen::DrawCell(int column, int row, const Cell& cell) {
  const Curses& c = *curses_;
  // Bits 0 to 3 are the foreground, 4 to 6 the background and 7 the blink: 0x9E is a blinking 14
  // on 1.
  int fg = cell.Attr & 0x0F;
  int bg = (cell.Attr >> 4) & 0x07;
  attr_t attrs = (cell.Attr & 0x80) ? A_BLINK : A_NORMAL;
  short pair = 0;
  wchar_t text[2] = {c.Glyphs[cell.Char], L'\0'};
  int foregrounds = c.SixteenColors ? 16 : 8;
  if (c.SharedPair && (fg % foregrounds) == kSharedColor && bg == kSharedColor) {
    // Magenta on magenta shows nothing, light magenta on it little; drawn
    // as a blank or in white.
    if (fg & 8) {
      fg = 15;
    } else {
      fg = 0;
      text[0] = L' ';
    }
  }
  if (c.SixteenColors) {
    pair = ColorPairFor(fg, bg, 16, c.SharedPair);
  } else if (c.Color) {
    // With eight colours bold stands for the bright half: 14 becomes colour 6 in bold.
    pair = ColorPairFor(fg & 7, bg, 8, c.SharedPair);
    if (fg & 8) attrs |= A_BOLD;
  } else {
    if (fg & 8) attrs |= A_BOLD;
    // Without colours, any background but black shows as reverse.
    if (bg != 0) attrs |= A_REVERSE;
  }
  cchar_t glyph;
  setcchar(&glyph, text, attrs, pair, nullptr);
  mvadd_wch(row - 1, column - 1, &glyph);
}

void TerminalScreen::Draw(const ScreenGrid& grid, std::uint64_t now_ms) {
  Viewport view = ViewportFor(LINES, view_.Top, grid.CursorRow());
  if (view.Top != view_.Top || view.TerminalRows != view_.TerminalRows) redraw_all_ = true;
  view_ = view;
  int rows = std::min(view.TerminalRows, ScreenGrid::kRows);
  for (int row = 1; row <= rows; ++row) {
    int from = view.GridRow(row);
    for (int column = 1; column <= ScreenGrid::kColumns; ++column) {
      const Cell& cell = grid.At(column, from);
      Cell& shown = drawn_[(row - 1) * ScreenGrid::kColumns + (column - 1)];
      if (!redraw_all_ && cell == shown) continue;
      shown = cell;
      // Columns past the terminal's edge are recorded as shown without being drawn; a wider
      // terminal brings them in because Resize sets redraw_all_.
      if (column <= COLS) DrawCell(column, row, cell);
    }
  }
  int style = grid.CursorVisible() ? CursorStyleFor(grid.CursorStart(), grid.CursorEnd()) : 0;
  int cursor_row = view.TerminalRow(grid.CursorRow());
  // A cursor outside what the terminal shows is not shown at all.
  if (cursor_row == 0) style = 0;
  if (style != cursor_style_ || redraw_all_) {
    curs_set(style ? 1 : 0);
    // Only noted here: written directly now, it would reach the terminal ahead of the cells curses
    // still holds.
    if (style && !curses_->SetCursorStyle.empty()) style_to_send_ = style;
    cursor_style_ = style;
  }
  int column = std::min(grid.WhereX(), COLS);
  move(std::max(cursor_row, 1) - 1, column - 1);
  // Comes after the cells, so it covers any redrawn beneath it, and puts the cursor back where the
  // move above left it.
  DrawCaption(now_ms);
  drawn_generation_ = grid.Generation();
  redraw_all_ = false;
}

void TerminalScreen::DrawCaption(std::uint64_t now_ms) {
  caption_over_screen_ = false;
  int y = 0, x = 0;
  getyx(stdscr, y, x);
  // Beside and below the screen nothing else is drawn: cleared first, so a
  // shorter caption leaves nothing of a longer one there, at any size.
  if (LINES > ScreenGrid::kRows) {
    move(ScreenGrid::kRows, 0);
    clrtoeol();
  }
  if (COLS > ScreenGrid::kColumns) {
    move(0, ScreenGrid::kColumns);
    clrtoeol();
  }
  int length = static_cast<int>(caption_.size());
  int row = 0, column = 1;
  if (caption_.empty()) {
    row = 0;
  } else if (LINES > ScreenGrid::kRows) {
    // Places are tried in order: the row below the grid, then beside it, then over its first row
    // until the time is up. Beside needs 82 columns plus the text: 10 characters fill 83 to 92.
    row = ScreenGrid::kRows + 1;
  } else if (COLS >= ScreenGrid::kColumns + 2 + length) {
    row = 1;
    column = ScreenGrid::kColumns + 3;
  } else if (now_ms < caption_until_) {
    row = 1;
    // Right-aligned: 10 characters on 80 columns start at 71. A caption wider than the terminal
    // starts at 1 and is cut at the edge by the loop.
    column = std::max(1, std::min(COLS, ScreenGrid::kColumns) - length + 1);
    caption_over_screen_ = true;
  }
  attr_t attrs = caption_over_screen_ ? A_REVERSE : A_NORMAL;
  for (int i = 0; row != 0 && i < length && column + i <= COLS; ++i) {
    cchar_t glyph;
    wchar_t text[2] = {static_cast<wchar_t>(caption_[static_cast<std::size_t>(i)]), L'\0'};
    setcchar(&glyph, text, attrs, 0, nullptr);
    mvadd_wch(row - 1, column - 1 + i, &glyph);
  }
  move(y, x);
}

void TerminalScreen::Present(const ScreenGrid& grid, std::uint64_t now_ms) {
  if (!curses_) return;
  if (resize_pending.exchange(false, std::memory_order_relaxed)) Resize();
  // The caption over the screen has had its time: the row under it again.
  if (caption_over_screen_ && now_ms >= caption_until_) redraw_all_ = true;
  // With nothing new, neither the terminal nor the library is touched.
  if (!redraw_all_ && grid.Generation() == drawn_generation_ && grid.Beeps() == drawn_beeps_)
    return;
  set_term(curses_->Screen);
  if (redraw_all_ || grid.Generation() != drawn_generation_) Draw(grid, now_ms);
  refresh();
  if (style_to_send_) {
    Send(tiparm(curses_->SetCursorStyle.c_str(), style_to_send_));
    style_to_send_ = 0;
  }
  // One bell for each BEL written since the last time.
  if (grid.Beeps() < drawn_beeps_) drawn_beeps_ = grid.Beeps();
  for (; drawn_beeps_ < grid.Beeps(); ++drawn_beeps_) beep();
}

}  // namespace platform
