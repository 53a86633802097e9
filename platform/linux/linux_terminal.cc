#include "platform/linux/linux_terminal.h"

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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/cp437.h"
#include "platform/utf8_codec.h"
#include "platform/linux/watch_rendezvous.h"
#include "platform/linux/watch_server.h"

namespace platform {
namespace {

// PC colour numbers (blue is 1, red 4) to the terminal's (red 1, blue 4).
constexpr std::array<short, 8> kTerminalColor{COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                              COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                              COLOR_YELLOW, COLOR_WHITE};

struct KeyCapability {
  const char* Name;
  std::uint8_t Scan;
};

// The terminal description's own key strings, added to the usual ones.
constexpr std::array kKeyCapabilities{
    KeyCapability{"kf1", 0x3B},
    KeyCapability{"kf2", 0x3C},
    KeyCapability{"kf3", 0x3D},
    KeyCapability{"kf4", 0x3E},
    KeyCapability{"kf5", 0x3F},
    KeyCapability{"kf6", 0x40},
    KeyCapability{"kf7", 0x41},
    KeyCapability{"kf8", 0x42},
    KeyCapability{"kf9", 0x43},
    KeyCapability{"kf10", 0x44},
    KeyCapability{"kf11", scan::kF11},
    KeyCapability{"kf12", scan::kF12},
    KeyCapability{"kcuu1", scan::kUp},
    KeyCapability{"kcud1", scan::kDown},
    KeyCapability{"kcub1", scan::kLeft},
    KeyCapability{"kcuf1", scan::kRight},
    KeyCapability{"khome", scan::kHome},
    KeyCapability{"kend", scan::kEnd},
    KeyCapability{"kpp", scan::kPageUp},
    KeyCapability{"knp", scan::kPageDown},
    KeyCapability{"kich1", scan::kInsert},
    KeyCapability{"kdch1", scan::kDelete},
    KeyCapability{"kcbt", scan::kShiftTab},
    KeyCapability{"kb2", scan::kCenter},
};

constexpr std::uint64_t kSizeCheckMs = 1000;

// How long the end of a call waits at most for its last frame to reach the
// watchers.
constexpr int kFinishMs = 500;

constexpr int kSharedColor = 5;  // see ColorPairFor

std::atomic<bool> resize_pending{false};

// What the fatal-signal handler writes and sets: prepared while the
// terminal is set up, since nothing can be looked up in the handler.
char restore_bytes[512];
std::size_t restore_length = 0;
int restore_out_fd = -1;
int restore_in_fd = -1;
termios restore_modes{};
volatile std::sig_atomic_t restore_armed = 0;

std::string Capability(const char* name) {
  char* value = tigetstr(const_cast<char*>(name));
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
  return value;
}

// A terminal string without its padding ("$<5>"), for writing it directly.
std::string WithoutPadding(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '<') {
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
  return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

bool Representable(wchar_t wc) {
  char buf[MB_LEN_MAX];
  std::mbstate_t state{};
  return std::wcrtomb(buf, wc, &state) != static_cast<std::size_t>(-1);
}

}  // namespace

struct LinuxConsole::Curses {
  SCREEN* Screen = nullptr;
  FILE* Out = nullptr;
  FILE* In = nullptr;
  bool OwnFiles = false;  // opened here (DOOR_LOCAL), closed here
  LocalTerminal Kind = LocalTerminal::kNone;
  int InFd = -1, OutFd = -1;
  bool Color = false;
  bool SixteenColors = false;
  bool SharedPair = false;  // see ColorPairFor
  std::string SetCursorStyle, ResetCursorStyle;
  std::array<wchar_t, 256> Glyphs{};
};

TerminalChoice ChooseLocalTerminal(const TerminalFacts& facts) {
  if (facts.DoorLocal) {
    if (*facts.DoorLocal == "none" || *facts.DoorLocal == "NONE") return {};
    return {LocalTerminal::kDevice, *facts.DoorLocal};
  }
  if (facts.CallerOnStdio || !facts.StdinTty || !facts.StdoutTty) return {};
  return {LocalTerminal::kStdio, {}};
}

short ColorPairFor(int fg, int bg, int foregrounds, bool shared) {
  int index = bg * foregrounds + fg;
  if (!shared) return static_cast<short>(1 + index);
  return static_cast<short>(index == 0 ? kSharedColor * foregrounds + kSharedColor : index);
}

int CursorStyleFor(std::uint8_t start, std::uint8_t end) {
  return (start & 0x1F) * 2 <= (end & 0x1F) ? 1 : 3;
}

int Viewport::GridRow(int row) const {
  if (row < 1 || row > TerminalRows || row > ScreenGrid::kRows) return 0;
  if (TerminalRows >= ScreenGrid::kRows) return row;
  if (row == TerminalRows) return ScreenGrid::kRows;
  return Top + row - 1;
}

int Viewport::TerminalRow(int row) const {
  if (TerminalRows >= ScreenGrid::kRows) return row;
  if (row == ScreenGrid::kRows) return TerminalRows;
  if (row < Top || row >= Top + TextRows) return 0;
  return row - Top + 1;
}

Viewport ViewportFor(int terminal_rows, int previous_top, int cursor_row) {
  constexpr int kTextRows = ScreenGrid::kRows - 1;
  Viewport view;
  view.TerminalRows = std::max(terminal_rows, 1);
  if (view.TerminalRows >= ScreenGrid::kRows) return view;
  view.TextRows = view.TerminalRows - 1;
  if (view.TextRows == 0) return view;
  int top = std::clamp(previous_top, 1, kTextRows - view.TextRows + 1);
  // The cursor on the status row is the status line being drawn: the text
  // area stays where it was.
  if (cursor_row <= kTextRows) {
    if (cursor_row < top) top = cursor_row;
    if (cursor_row >= top + view.TextRows) top = cursor_row - view.TextRows + 1;
  }
  view.Top = top;
  return view;
}

void NoteTerminalResized() { resize_pending.store(true, std::memory_order_relaxed); }

void RestoreTerminalInSignal() {
  if (!restore_armed) return;
  restore_armed = 0;
  if (restore_length) {
    ssize_t written = write(restore_out_fd, restore_bytes, restore_length);
    (void)written;  // nothing more can be done about it here
  }
  tcsetattr(restore_in_fd, TCSANOW, &restore_modes);
}

LinuxConsole::LinuxConsole(Clock& clock, TerminalChoice choice, std::string term, std::string runtime_dir)
    : clock_(clock),
      choice_(std::move(choice)),
      term_(std::move(term)),
      runtime_dir_(std::move(runtime_dir)),
      watch_(std::make_unique<WatchServer>(Grid(), clock)) {}

LinuxConsole::~LinuxConsole() { Restore(); }

void LinuxConsole::Warn(const std::string& text) {
  warnings_ += text;
  warnings_ += '\n';
}

void LinuxConsole::Start() {
  if (started_) return;
  started_ = true;
  if (choice_.Kind != LocalTerminal::kNone && !Open(choice_)) curses_.reset();
  had_terminal_ = curses_ != nullptr;
}

bool LinuxConsole::Open(const TerminalChoice& choice) {
  curses_ = std::make_unique<Curses>();
  Curses& c = *curses_;
  c.Kind = choice.Kind;
  if (choice.Kind == LocalTerminal::kDevice) {
    int fd = open(choice.Path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      Warn("DOOR_LOCAL=" + choice.Path + ": " + std::strerror(errno) +
           "; ran without a local screen");
      return false;
    }
    if (!isatty(fd)) {
      close(fd);
      Warn("DOOR_LOCAL=" + choice.Path + " is not a terminal; ran without a local screen");
      return false;
    }
    int in_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    c.Out = fdopen(fd, "w");
    c.In = in_fd >= 0 ? fdopen(in_fd, "r") : nullptr;
    c.OwnFiles = true;
    if (!c.Out || !c.In) {
      Warn("DOOR_LOCAL=" + choice.Path + ": " + std::strerror(errno) +
           "; ran without a local screen");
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
      return false;
    }
  } else {
    c.Out = stdout;
    c.In = stdin;
  }
  c.InFd = fileno(c.In);
  c.OutFd = fileno(c.Out);

  bool utf8 = SetUpLocale();
  termios shell_modes{};
  tcgetattr(c.InFd, &shell_modes);

  if (!term_.empty()) c.Screen = newterm(term_.c_str(), c.Out, c.In);
  if (!c.Screen) {
    // No description for this terminal (or none named): nearly every
    // terminal today follows xterm.
    Warn("no terminal description for TERM=" + term_ +
         "; drew the local screen as for xterm-256color");
    c.Screen = newterm("xterm-256color", c.Out, c.In);
  }
  if (!c.Screen) {
    Warn("the local terminal could not be set up; ran without a local screen");
    if (c.OwnFiles) {
      std::fclose(c.Out);
      std::fclose(c.In);
    }
    return false;
  }
  set_term(c.Screen);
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
    c.SixteenColors = COLORS >= 16 && COLOR_PAIRS > 8 * 16;
    int foregrounds = c.SixteenColors ? 16 : 8;
    c.SharedPair = COLOR_PAIRS <= 8 * foregrounds;
    for (int bg = 0; bg < 8; ++bg) {
      for (int fg = 0; fg < foregrounds; ++fg) {
        if (c.SharedPair && fg == kSharedColor && bg == kSharedColor) continue;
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
    def_prog_mode();
  }

  c.SetCursorStyle = Capability("Ss");
  c.ResetCursorStyle = Capability("Se");
  for (const auto& key : kKeyCapabilities) {
    if (auto bytes = Capability(key.Name); !bytes.empty()) decoder_.AddSequence(bytes, key.Scan);
  }
  decoder_.SetUtf8(utf8);
  for (int i = 0; i < 256; ++i) {
    auto wc = static_cast<wchar_t>(Cp437ToUnicode(static_cast<std::uint8_t>(i)));
    bool shown = utf8 || Representable(wc);
    c.Glyphs[i] = shown ? wc : static_cast<wchar_t>(Cp437ToAscii(static_cast<std::uint8_t>(i)));
  }

  // What a fatal signal writes: colours off, the cursor back, the normal
  // screen back.
  std::string restore = WithoutPadding(Capability("sgr0") + Capability("cnorm") +
                                       c.ResetCursorStyle + Capability("rmcup"));
  restore_length = std::min(restore.size(), sizeof restore_bytes);
  std::memcpy(restore_bytes, restore.data(), restore_length);
  restore_out_fd = c.OutFd;
  restore_in_fd = c.InFd;
  restore_modes = shell_modes;
  restore_armed = 1;

  keyboard_ = WatchedInput{.Fd = c.InFd};
  WatchInput(&keyboard_);
  redraw_all_ = true;
  cursor_style_ = -1;
  size_checked_ms_ = clock_.Millis();
  return true;
}

void LinuxConsole::Restore() {
  if (!curses_) return;
  Curses& c = *curses_;
  restore_armed = 0;
  UnwatchInput(&keyboard_);
  set_term(c.Screen);
  curs_set(1);
  Send(c.ResetCursorStyle);
  endwin();
  delscreen(c.Screen);
  if (c.OwnFiles) {
    std::fclose(c.Out);
    std::fclose(c.In);
  } else {
    std::fflush(c.Out);
  }
  curses_.reset();
}

void LinuxConsole::ReleaseStdio() {
  if (choice_.Kind != LocalTerminal::kStdio) return;
  choice_ = {};
  if (curses_ && curses_->Kind == LocalTerminal::kStdio) {
    Restore();
    decoder_ = KeyDecoder{};  // what was typed there was not the sysop's
  }
}

bool LinuxConsole::HasTerminal() {
  if (!started_) return choice_.Kind != LocalTerminal::kNone;
  return curses_ != nullptr;
}

void LinuxConsole::ReadInput() {
  keyboard_.Ready = false;
  std::uint8_t bytes[256];
  ssize_t n = read(curses_->InFd, bytes, sizeof bytes);
  if (n > 0) {
    std::uint64_t now = clock_.Millis();
    for (ssize_t i = 0; i < n; ++i) decoder_.Feed(bytes[i], now);
    return;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n < 0 || keyboard_.HungUp) {
    // The sysop's terminal went away (its window closed): carry on without.
    restore_armed = 0;
    Restore();
  }
}

bool LinuxConsole::KeyPressed() {
  if (!started_) Start();
  watch_->Poll();
  // An extended key's scan code comes from where its 0 came from.
  if (key_source_ == KeySource::kWatcher) return watch_->HasKey();
  if (decoder_.HasKey()) return true;
  if (key_source_ == KeySource::kEither && watch_->HasKey()) return true;
  if (!curses_) return false;
  // The common case makes no system call: input is read only once the
  // idle wait saw some.
  if (keyboard_.Ready) ReadInput();
  if (decoder_.Holding()) decoder_.Poll(clock_.Millis());
  return decoder_.HasKey();
}

std::uint8_t LinuxConsole::ReadKey() {
  if (!KeyPressed()) return 0;
  bool from_watcher = key_source_ == KeySource::kWatcher ||
                      (key_source_ == KeySource::kEither && !decoder_.HasKey());
  std::uint8_t key = from_watcher ? watch_->TakeKey() : decoder_.TakeKey();
  if (key_source_ != KeySource::kEither) {
    key_source_ = KeySource::kEither;
  } else if (key == 0) {
    key_source_ = from_watcher ? KeySource::kWatcher : KeySource::kTerminal;
  }
  return key;
}

std::string LinuxConsole::DescribeCall(const CallInfo& info) {
  call_ = info;
  std::string warnings;
  if (!watch_tried_ && info.Node > 0) {
    watch_tried_ = true;
    char* here = realpath(".", nullptr);
    if (here) {
      watch_->Open(runtime_dir_, here, info.Node, &warnings);
      std::free(here);
    } else {
      warnings = std::string("vorbos --watch cannot reach this door: the door directory: ") +
                 std::strerror(errno) + "\n";
    }
    if (!warnings.empty()) Warn(warnings.substr(0, warnings.size() - 1));
  }
  watch::NodeInfo shown;
  shown.Name = info.Name;
  shown.Alias = info.Alias;
  shown.MinutesLeft = info.MinutesLeft;
  watch_->SetInfo(shown);
  return warnings;
}

void LinuxConsole::Finish(int exit_code) {
  if (end_.Reason == EndReason::kUnknown && exit_code != 0) {
    end_ = CallEnd{EndReason::kRunTimeError, exit_code};
  }
  Present();
  watch_->Finish(end_, kFinishMs);
}

std::string LinuxConsole::EndLine() const {
  if (!had_terminal_ || !call_) return {};
  std::string line = "node " + std::to_string(call_->Node) + ": the call";
  if (!call_->Name.empty()) line += " of " + Cp437ToUtf8(call_->Name);
  return line + " ended: " + EndWords(end_);
}

void LinuxConsole::SetCaption(std::string text, std::uint64_t overlay_ms) {
  caption_ = std::move(text);
  caption_until_ = clock_.Millis() + overlay_ms;
  redraw_all_ = true;
}

int LinuxConsole::KeyDueInMs() {
  return decoder_.Holding() ? decoder_.MsUntilDue(clock_.Millis()) : -1;
}

void LinuxConsole::Beep() {
  Start();
  if (curses_) beep();
}

// A terminal string written straight to the terminal, after what the
// terminal library has drawn so far.
void LinuxConsole::Send(std::string_view text) {
  if (!curses_ || text.empty()) return;
  std::string bytes = WithoutPadding(text);
  std::fflush(curses_->Out);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(curses_->OutFd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void LinuxConsole::Resize() {
  winsize size{};
  if (ioctl(curses_->OutFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    resizeterm(size.ws_row, size.ws_col);
  }
  clearok(curscr, TRUE);
  redraw_all_ = true;
}

void LinuxConsole::OnIdle() {
  if (!started_) Start();
  watch_->Poll();
  // A terminal other than our own sends us no SIGWINCH: look now and then.
  if (curses_ && curses_->Kind == LocalTerminal::kDevice) {
    std::uint64_t now = clock_.Millis();
    if (now - size_checked_ms_ >= kSizeCheckMs) {
      size_checked_ms_ = now;
      winsize size{};
      if (ioctl(curses_->OutFd, TIOCGWINSZ, &size) == 0 &&
          (size.ws_row != LINES || size.ws_col != COLS)) {
        NoteTerminalResized();
      }
    }
  }
  Present();
}

void LinuxConsole::DrawCell(int column, int row, const Cell& cell) {
  const Curses& c = *curses_;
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
    pair = ColorPairFor(fg & 7, bg, 8, c.SharedPair);
    if (fg & 8) attrs |= A_BOLD;
  } else {
    if (fg & 8) attrs |= A_BOLD;
    if (bg != 0) attrs |= A_REVERSE;
  }
  cchar_t glyph;
  setcchar(&glyph, text, attrs, pair, nullptr);
  mvadd_wch(row - 1, column - 1, &glyph);
}

void LinuxConsole::Draw() {
  const ScreenGrid& grid = Grid();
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
      if (column <= COLS) DrawCell(column, row, cell);
    }
  }
  int style = grid.CursorVisible() ? CursorStyleFor(grid.CursorStart(), grid.CursorEnd()) : 0;
  int cursor_row = view.TerminalRow(grid.CursorRow());
  // A cursor outside what the terminal shows is not shown at all.
  if (cursor_row == 0) style = 0;
  if (style != cursor_style_ || redraw_all_) {
    curs_set(style ? 1 : 0);
    if (style && !curses_->SetCursorStyle.empty()) style_to_send_ = style;
    cursor_style_ = style;
  }
  int column = std::min(grid.WhereX(), COLS);
  move(std::max(cursor_row, 1) - 1, column - 1);
  DrawCaption();
  drawn_generation_ = grid.Generation();
  redraw_all_ = false;
}

void LinuxConsole::DrawCaption() {
  caption_over_screen_ = false;
  if (caption_.empty()) return;
  int length = static_cast<int>(caption_.size());
  int row = 0, column = 1;
  if (LINES > ScreenGrid::kRows) {
    row = ScreenGrid::kRows + 1;
  } else if (COLS >= ScreenGrid::kColumns + 2 + length) {
    row = 1;
    column = ScreenGrid::kColumns + 3;
  } else if (clock_.Millis() < caption_until_) {
    row = 1;
    column = std::max(1, std::min(COLS, ScreenGrid::kColumns) - length + 1);
    caption_over_screen_ = true;
  }
  if (row == 0) return;
  int y = 0, x = 0;
  getyx(stdscr, y, x);
  attr_t attrs = caption_over_screen_ ? A_REVERSE : A_NORMAL;
  for (int i = 0; i < length && column + i <= COLS; ++i) {
    cchar_t glyph;
    wchar_t text[2] = {static_cast<wchar_t>(static_cast<unsigned char>(caption_[i])), L'\0'};
    setcchar(&glyph, text, attrs, 0, nullptr);
    mvadd_wch(row - 1, column - 1 + i, &glyph);
  }
  move(y, x);
}

void LinuxConsole::Present() {
  if (!started_) Start();
  watch_->Present();
  if (!curses_) return;
  if (resize_pending.exchange(false, std::memory_order_relaxed)) Resize();
  // The caption over the screen has had its time: the row under it again.
  if (caption_over_screen_ && clock_.Millis() >= caption_until_) redraw_all_ = true;
  const ScreenGrid& grid = Grid();
  if (!redraw_all_ && grid.Generation() == drawn_generation_ && grid.Beeps() == drawn_beeps_)
    return;
  set_term(curses_->Screen);
  if (redraw_all_ || grid.Generation() != drawn_generation_) Draw();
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
