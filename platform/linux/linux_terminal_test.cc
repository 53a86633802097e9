/*
 * Tests the choice of terminal, the functions that map cursor shapes, colours and rows, and the
 * console on a real pseudo-terminal. The fixture holds both ends of the pty: the console opens the
 * slave by its path, while the test reads what was drawn from the master and types keys into it.
 * Typed bytes reach the console only through a wait on the shared InputWait, so key tests call
 * WaitForKey before they read. They also empty the output after the first Present, so that the
 * opening sequences are out of the way.
 */
#include "platform/linux/linux_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>

#include "platform/linux/input_wait.h"
#include "platform/linux/linux_clock.h"
#include "platform/linux/linux_env.h"

namespace platform {
namespace {

// DOOR_LOCAL as a plain pointer: GCC 12 warns falsely
// (-Wmaybe-uninitialized) about a table of std::optional<std::string>.
struct ChoiceCase {
  const char* Name;
  const char* DoorLocal;  // nullptr: unset
  bool StdinTty, StdoutTty, CallerOnStdio;
  LocalTerminal Want;
  const char* WantPath;
};

TEST(ChooseLocalTerminalTest, FollowsTheEnvironment) {
  constexpr ChoiceCase kCases[] = {
      {"stdin and stdout are a tty", nullptr, true, true, false, LocalTerminal::kStdio, ""},
      {"stdout is a pipe", nullptr, true, false, false, LocalTerminal::kNone, ""},
      {"stdin is a pipe", nullptr, false, true, false, LocalTerminal::kNone, ""},
      {"the caller is on stdio", nullptr, true, true, true, LocalTerminal::kNone, ""},
      {"DOOR_LOCAL names a tty", "/dev/pts/7", true, true, false, LocalTerminal::kDevice, "/dev/pts/7"},
      {"DOOR_LOCAL while the caller is on stdio", "/dev/pts/7", false, false, true, LocalTerminal::kDevice,
       "/dev/pts/7"},
      {"DOOR_LOCAL=none", "none", true, true, false, LocalTerminal::kNone, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    TerminalFacts facts{.StdinTty = c.StdinTty, .StdoutTty = c.StdoutTty, .CallerOnStdio = c.CallerOnStdio};
    // Assigned only when set: a null pointer must not become a string, and the optional left empty
    // is the unset case.
    if (c.DoorLocal) facts.DoorLocal = c.DoorLocal;
    auto choice = ChooseLocalTerminal(facts);
    EXPECT_EQ(c.Want, choice.Kind);
    EXPECT_EQ(c.WantPath, choice.Path);
  }
}

TEST(CursorStyleTest, UnderlineOrBlockFromTheScanLines) {
  EXPECT_EQ(3, CursorStyleFor(6, 7));    // the PC's usual underline
  EXPECT_EQ(3, CursorStyleFor(13, 14));  // the same on a 16-line font
  EXPECT_EQ(1, CursorStyleFor(0, 7));    // full block
  EXPECT_EQ(1, CursorStyleFor(0, 15));
}

// Sixteen foregrounds on 8 backgrounds make 128 combinations, which fit in 256 pairs. Eight on 8
// make 64, but a terminal with 64 pairs has only 1 to 63 to give, because curses keeps pair 0 for
// the default colours. That case is the shared one, and it leaves out 5 on 5.
TEST(ColorPairTest, EveryCombinationHasAPairTheTerminalHas) {
  struct Case {
    int Foregrounds, Pairs;
    bool Shared;
  };
  for (const auto& c : {Case{16, 256, false}, Case{8, 256, false}, Case{8, 64, true}}) {
    SCOPED_TRACE(c.Pairs);
    std::set<short> used;
    for (int bg = 0; bg < 8; ++bg) {
      for (int fg = 0; fg < c.Foregrounds; ++fg) {
        if (c.Shared && fg == 5 && bg == 5) continue;  // drawn with another pair
        short pair = ColorPairFor(fg, bg, c.Foregrounds, c.Shared);
        EXPECT_GE(pair, 1);
        EXPECT_LT(pair, c.Pairs);
        // insert reports false for a number already in the set, which exposes two combinations
        // given the same pair.
        EXPECT_TRUE(used.insert(pair).second) << fg << " on " << bg;
      }
    }
  }
}

// Terminal sequences (xterm-256color) the console tests look for.
constexpr std::string_view kEnterAlternateScreen = "\x1b[?1049h";
constexpr std::string_view kLeaveAlternateScreen = "\x1b[?1049l";
// Typed as input rather than looked for in the output; it must be read back as 0 and 0x48.
constexpr std::string_view kCursorUp = "\x1b[A";

// The grid has 25 rows and the last is the status row, which takes the terminal's last row when
// there is less room. With 24 rows, 23 are left for text, so a cursor on row 24 needs top 2. With
// 10 rows, 9 are left, and a cursor on row 22 gives 22 - 9 + 1 = 14.
TEST(ViewportTest, ASmallTerminalKeepsTheStatusRowAndTheCursorInView) {
  struct Case {
    const char* Name;
    int TerminalRows, PreviousTop, CursorRow;
    int WantTop;
  };
  const Case cases[] = {
      {"25 rows: the screen as it is", 25, 1, 24, 1},
      {"50 rows: at the top left", 50, 7, 24, 1},
      {"24 rows, cursor at the top", 24, 1, 1, 1},
      {"24 rows, cursor on the last text row", 24, 1, 24, 2},
      {"24 rows, the view stays while the cursor is in it", 24, 2, 10, 2},
      {"24 rows, cursor back at the top", 24, 2, 1, 1},
      {"24 rows, drawing the status row moves nothing", 24, 2, 25, 2},
      {"10 rows, cursor in the chat area", 10, 1, 22, 14},
      {"10 rows, a stale top beyond the text area", 10, 30, 25, 16},
      {"1 row: the status row only", 1, 5, 12, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The previous top is kept while the cursor stays in view, but cut to the last one that fits:
    // on 10 rows a top of 30 becomes 24 - 9 + 1 = 16.
    Viewport view = ViewportFor(c.TerminalRows, c.PreviousTop, c.CursorRow);
    EXPECT_EQ(c.WantTop, view.Top);
    // On a terminal taller than the grid the status row stays on row 25 instead of moving to the
    // bottom.
    int last = std::min(c.TerminalRows, 25);
    EXPECT_EQ(25, view.GridRow(last)) << "the status row is the last one shown";
    // A cursor on the status row is outside the text area, and a single terminal row has no text
    // area at all.
    if (c.CursorRow <= 24 && c.TerminalRows > 1) {
      int shown = view.TerminalRow(c.CursorRow);
      EXPECT_GE(shown, 1);
      EXPECT_EQ(c.CursorRow, view.GridRow(shown));
    }
  }
  // In both directions 0 stands for a row that has no counterpart.
  Viewport small = ViewportFor(24, 2, 24);
  EXPECT_EQ(0, small.TerminalRow(1)) << "row 1 is above the view";
  EXPECT_EQ(24, small.TerminalRow(25));
  EXPECT_EQ(0, small.GridRow(25)) << "no terminal row 25";
}

// The console on a pty named by DOOR_LOCAL: what it draws is read from the
// pty's other end, and keys are typed there.
class LinuxConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Given when the pty is made, so the console finds 25 rows at once and shows the grid
    // unshifted unless a test changes the size.
    winsize size{.ws_row = 25, .ws_col = 80, .ws_xpixel = 0, .ws_ypixel = 0};
    char name[256];
    ASSERT_EQ(0, openpty(&master_, &slave_, name, nullptr, &size));
    pty_ = name;
  }
  void TearDown() override {
    close(master_);
    close(slave_);
  }

  // What the console wrote, waiting up to `ms` for the first bytes.
  std::string Output(int ms = 1000) {
    std::string out;
    pollfd p{master_, POLLIN, 0};
    // The full wait applies only until the first bytes come; after that, 50 ms of silence ends the
    // output. A test that expects nothing waits out the whole time, so it passes a short one such
    // as 100.
    while (poll(&p, 1, out.empty() ? ms : 50) > 0) {
      char buf[4096];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  void Type(std::string_view keys) {
    // A partial write fails the test here, as half a key sequence would be read as different keys.
    ASSERT_EQ(static_cast<ssize_t>(keys.size()), write(master_, keys.data(), keys.size()));
  }
  // Idle waits, as the key wait makes them, until a key is there.
  bool WaitForKey(LinuxConsole& console) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!console.KeyPressed()) {
      if (std::chrono::steady_clock::now() > until) return false;
      // A held Esc becomes a key by time and not by input, so the wait must end when it is due.
      // With nothing due, the usual idle wait applies.
      int due = console.DueInMs();
      inputs_.WaitForInput(due >= 0 ? due : kIdleWaitMs);
    }
    return true;
  }

  // The test keeps the slave open as well. On Linux, reading a master fails once no slave is open,
  // and output is still read after the console has closed its own.
  int master_ = -1, slave_ = -1;
  std::string pty_;
  // The consoles are locals of the tests and hold a reference to this clock, so it lives in the
  // fixture, which outlasts them.
  SystemClock clock_;
  InputWait inputs_;
};

TEST_F(LinuxConsoleTest, DrawsNothingBeforeTheFirstPresent) {
  LinuxConsole console(clock_, inputs_, {LocalTerminal::kDevice, pty_}, "xterm-256color");
  console.Grid().Write("Hello");
  // Building the console and writing to its grid send nothing; the alternate screen is entered by
  // Start, which Present runs.
  EXPECT_EQ("", Output(100));
  console.Present();
  std::string out = Output();
  EXPECT_NE(std::string::npos, out.find(kEnterAlternateScreen));
  EXPECT_NE(std::string::npos, out.find("Hello"));
  // Nothing changed, nothing sent.
  console.Present();
  EXPECT_EQ("", Output(100));
  console.Grid().Write("!");
  console.Present();
  out = Output();
  EXPECT_NE(std::string::npos, out.find('!'));
  EXPECT_EQ(std::string::npos, out.find("Hello"));  // only the cell that changed
}

TEST_F(LinuxConsoleTest, KeysAreReadOnlyAfterTheIdleWaitSawThem) {
  LinuxConsole console(clock_, inputs_, {LocalTerminal::kDevice, pty_}, "xterm-256color");
  ASSERT_TRUE(console.HasTerminal());
  console.Present();
  Output();
  // Five bytes that make three keys: a letter, cursor up and the terminal's backspace. They are
  // read as four bytes, since cursor up takes two and 0x7f is turned into 8.
  Type(std::string("a") + std::string(kCursorUp) + "\x7f");
  // Gives the bytes time to arrive, so that the false below does not come from testing too early.
  usleep(20000);
  // Typed, but the key test makes no system call of its own.
  EXPECT_FALSE(console.KeyPressed());
  ASSERT_TRUE(WaitForKey(console));
  std::vector<int> keys;
  while (console.KeyPressed()) keys.push_back(console.ReadKey());
  EXPECT_EQ((std::vector<int>{'a', 0, 0x48, 8}), keys);
}

TEST_F(LinuxConsoleTest, ALoneEscArrivesOnItsOwn) {
  LinuxConsole console(clock_, inputs_, {LocalTerminal::kDevice, pty_}, "xterm-256color");
  console.Present();
  Output();
  // The same byte starts kCursorUp, so the console can take it for a key of its own only when
  // nothing follows for a while.
  Type("\x1b");
  ASSERT_TRUE(WaitForKey(console));
  EXPECT_EQ(27, console.ReadKey());
  EXPECT_FALSE(console.KeyPressed());
}

TEST_F(LinuxConsoleTest, RingsOnceForEachBellAndGivesTheTerminalBack) {
  LinuxConsole console(clock_, inputs_, {LocalTerminal::kDevice, pty_}, "xterm-256color");
  console.Grid().Write("\a\a");
  console.Present();
  std::string out = Output();
  EXPECT_EQ(2, std::count(out.begin(), out.end(), '\a'));
  // The caller's line taking stdio leaves a terminal of its own alone.
  console.ReleaseStdio();
  // The choice is a device, so ReleaseStdio returns before it changes anything.
  EXPECT_TRUE(console.HasTerminal());
  console.Restore();
  out = Output();
  EXPECT_NE(std::string::npos, out.find(kLeaveAlternateScreen));
  EXPECT_FALSE(console.HasTerminal());
  // The pty still takes the byte, but Restore has closed the keyboard, so waiting must not turn it
  // into a key.
  Type("x");
  inputs_.WaitForInput(50);
  EXPECT_FALSE(console.KeyPressed());
}

TEST_F(LinuxConsoleTest, On24RowsTheStatusRowIsDrawnOnTheLastOne) {
  winsize size{.ws_row = 24, .ws_col = 80, .ws_xpixel = 0, .ws_ypixel = 0};
  // Resized before the console opens the device, so it starts with 24 rows and needs no resize
  // signal.
  ioctl(master_, TIOCSWINSZ, &size);
  LinuxConsole console(clock_, inputs_, {LocalTerminal::kDevice, pty_}, "xterm-256color");
  auto& grid = console.Grid();
  grid.Write("top row");
  // Row 25 is written before SetWindow narrows the text area to rows 1 to 24. The cursor then ends
  // on row 24, which puts the top of the view at 2.
  grid.GotoXY(1, 25);
  grid.Write("STATUS");
  grid.SetWindow(1, 24);
  grid.GotoXY(1, 24);
  grid.Write("cursor row");
  console.Present();
  std::string out = Output();
  // Row 25 goes to terminal row 24; the text area moved up one row, so
  // its row 1 is not drawn.
  bool on_row_24 = out.find("\x1b[24dSTATUS") != std::string::npos ||
                   out.find("\x1b[24;1HSTATUS") != std::string::npos;
  // Two forms are accepted because the cursor may be moved by row alone or by row and column.
  EXPECT_TRUE(on_row_24) << testing::PrintToString(out);
  EXPECT_NE(std::string::npos, out.find("cursor row"));
  EXPECT_EQ(std::string::npos, out.find("top row"));
}

TEST_F(LinuxConsoleTest, ACallerTakingStdioBeforeTheFirstDrawLeavesNoTerminal) {
  LinuxConsole console(clock_, inputs_, {LocalTerminal::kStdio, {}}, "xterm-256color");
  EXPECT_TRUE(console.HasTerminal());
  console.ReleaseStdio();
  // Start has not run, so the answer comes from the choice that ReleaseStdio just cleared. The
  // Present below then finds nothing to open and leaves the test run's own stdio alone.
  EXPECT_FALSE(console.HasTerminal());
  console.Present();  // draws nowhere, reads no key
  EXPECT_FALSE(console.KeyPressed());
}

TEST_F(LinuxConsoleTest, HeadlessThereIsNoTerminalAndNoKey) {
  LinuxConsole console(clock_, inputs_, {}, "xterm-256color");
  EXPECT_FALSE(console.HasTerminal());
  console.Grid().Write("unseen");
  console.Present();
  EXPECT_FALSE(console.KeyPressed());
  // The grid keeps its text without a terminal. Only the six characters written are compared,
  // whatever fills the rest of the row.
  EXPECT_EQ("unseen", console.Grid().RowText(1).substr(0, 6));
  // The pty exists but was not named to the console, so silence here shows that it did not draw
  // there.
  EXPECT_EQ("", Output(100));
}

}  // namespace
}  // namespace platform
