#include "kit/config/text_drop_files.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kit/config/config_test_util.h"
#include "kit/config/drop_file_loader.h"
#include "platform/memory/memory_env.h"

// DOOR32.SYS, as the BBSes of today write it.
namespace kit {
namespace {

using testing::Caller;
using testing::ExpectCaller;
using testing::kReturned;
using testing::LfOnly;
using testing::RunLoader;
using testing::Settings;
using testing::TestData;
using testing::WithLines;

// The same lines with CR LF ends, as a DOS-minded BBS writes them.
std::string CrLf(const std::string& text) {
  std::string out;
  for (char c : LfOnly(text)) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

class Door32Test : public testing::ConfigTest {
 protected:
  int Load(const std::string& contents, const std::string& name = "DOOR32.SYS") {
    env_.disk.Put(name, contents);
    Settings.Config.DropFileKind = kDropDoor32;
    return RunLoader();
  }
  std::string Row(int row) {
    std::string text = env_.Grid().RowText(row);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  std::optional<int> Handed() { return env_.lines.Handed(1); }
};

struct Door32Case {
  const char* Bbs;
  const char* Fixture;
  const char* Name;  // as the BBS names the file
  int Code;          // kReturned, or 0 when the door ends
  Caller Want;
  int Node;
  std::optional<int> Handed;  // the caller's line the door takes
};

// Files as each BBS writes them, each read with its own line ends and with
// the other kind.
TEST_F(Door32Test, FilesAsTheBbsesWriteThem) {
  const Door32Case cases[] = {
      {"Synchronet, socket 5", "synchronet.sys", "DOOR32.SYS", kReturned,
       {"JOHN", "SMITH", 50, 58, 1, 38400, false, 3}, 3, 5},
      {"Mystic on Linux, handle 0", "mystic.sys", "door32.sys", kReturned,
       {"JANE", "DOE", 20, 60, 1, 115200, false, 3}, 2, 0},
      {"Maximus NG, emulation as a word", "maximus.sys", "door32.sys", kReturned,
       {"CARL", "VANCE", 100, 30, 1, 38400, false, 3}, 1, 4},
      {"WWIV 5 on Linux, comm type 0", "wwiv.sys", "door32.sys", kReturned,
       {"ALICE", "WALKER", 255, 45, 0, 38400, true, 3}, 4, std::nullopt},
      {"ENiGMA, handle -1", "enigma.sys", "DOOR32.SYS", 0, {}, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    for (bool lf_only : {false, true}) {
      SCOPED_TRACE(std::string(c.Bbs) + (lf_only ? " with LF ends" : " with CR LF ends"));
      platform::MemoryEnv env;
      platform::ScopedEnv use(env);
      Settings = DoorSettings{};
      for (int handle : {0, 4, 5}) env.lines.OpenHandle(handle);
      std::string contents = TestData(std::string("door32/") + c.Fixture);
      env.disk.Put(c.Name, lf_only ? LfOnly(contents) : CrLf(contents));
      Settings.Config.DropFileKind = kDropDoor32;
      ASSERT_EQ(c.Code, RunLoader());
      EXPECT_EQ(c.Handed, env.lines.Handed(1));
      std::string first_row = env.Grid().RowText(1);
      EXPECT_EQ("Opening \"DOOR32.SYS\".", first_row.substr(0, first_row.find_last_not_of(' ') + 1));
      if (c.Code != kReturned) {
        platform::TakeEndMessages();
        continue;
      }
      ExpectCaller(c.Want);
      EXPECT_EQ(c.Node, Settings.Caller.NodeNumber);
    }
  }
}

TEST_F(Door32Test, EmulationAsANumberOrAWord) {
  struct EmulationCase {
    const char* Line;
    int Graphics;
  };
  constexpr EmulationCase kCases[] = {
      {"0", 1}, {"1", 3}, {"2", 3}, {"3", 5}, {"4", 3},  // ASCII, ANSI, Avatar, RIP, max graphics
      {"ascii", 1}, {"Ansi", 3}, {"AVATAR", 3}, {"rip", 5}, {" 1 ", 3},
      {"9", 1}, {"", 1}, {"VT100", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Line);
    Settings = DoorSettings{};
    env_.lines.OpenHandle(5);
    ASSERT_EQ(kReturned, Load(WithLines(TestData("door32/synchronet.sys"), {{10, c.Line}})));
    EXPECT_EQ(c.Graphics, Settings.Caller.GraphicsMode);
  }
}

TEST_F(Door32Test, CommTypesAndTheSysopsLine) {
  struct CommCase {
    const char* Name;
    const char* CommType;
    const char* Handle;
    bool SysopLine;  // DOOR_COM1 is set
    bool Local;
    std::optional<int> Handed;
  };
  const CommCase cases[] = {
      {"local", "0", "0", false, true, std::nullopt},
      {"local, but the sysop names the line (stdio)", "0", "0", true, false, std::nullopt},
      {"serial, an inherited tty", "1", "7", false, false, 7},
      {"telnet, a socket", "2", "5", false, false, 5},
      {"telnet, handle 0 is stdin and stdout", "2", "0", false, false, 0},
      {"the sysop's line wins over the handle", "2", "5", true, false, std::nullopt},
      {"a bad handle, but the sysop names the line", "2", "-1", true, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    platform::MemoryEnv env;
    platform::ScopedEnv use(env);
    Settings = DoorSettings{};
    for (int handle : {0, 5, 7}) env.lines.OpenHandle(handle);
    if (c.SysopLine) env.lines.NameBySysop(1);
    env.disk.Put("door32.sys", WithLines(TestData("door32/synchronet.sys"), {{1, c.CommType}, {2, c.Handle}}));
    Settings.Config.DropFileKind = kDropDoor32;
    ASSERT_EQ(kReturned, RunLoader());
    EXPECT_EQ(c.Local, Settings.Caller.LocalMode);
    EXPECT_EQ(c.Local ? 0 : 1, Settings.Caller.ComPort);
    EXPECT_EQ(c.Handed, env.lines.Handed(1));
  }
}

// A handle that is no open descriptor would leave the door talking to
// nobody, and the door's own stdout or stderr would put the caller's line on
// the sysop's screen: either ends the door at once and says what to set.
TEST_F(Door32Test, AHandleThatIsNoCallersLineEndsTheDoor) {
  struct BadCase {
    const char* Handle;
    const char* Message;
  };
  constexpr BadCase kCases[] = {
      {"-1", "ERROR: DOOR32.SYS handle -1 is not open; set DOOR_COM1 to the caller's line"},
      {"9", "ERROR: DOOR32.SYS handle 9 is not open; set DOOR_COM1 to the caller's line"},
      {"", "ERROR: DOOR32.SYS handle \"\" is not open; set DOOR_COM1 to the caller's line"},
      {"socket 5", "ERROR: DOOR32.SYS handle socket 5 is not open; set DOOR_COM1 to the caller's line"},
      // Past 32 bits: shown as written, not cut to another number.
      {"4294967299", "ERROR: DOOR32.SYS handle 4294967299 is not open; set DOOR_COM1 to the caller's line"},
      // The door's own stdout and stderr, open as they are, are no caller.
      {"1", "ERROR: DOOR32.SYS handle 1 is the door's own output; set DOOR_COM1 to the caller's line"},
      {" 2 ", "ERROR: DOOR32.SYS handle 2 is the door's own output; set DOOR_COM1 to the caller's line"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Handle);
    platform::MemoryEnv env;
    platform::ScopedEnv use(env);
    Settings = DoorSettings{};
    // stdin, stdout and stderr are there; a blank is still no handle
    for (int handle : {0, 1, 2}) env.lines.OpenHandle(handle);
    env.disk.Put("DOOR32.SYS", WithLines(TestData("door32/synchronet.sys"), {{2, c.Handle}}));
    Settings.Config.DropFileKind = kDropDoor32;
    EXPECT_EQ(0, RunLoader());
    // A message longer than a row goes on in the next.
    std::string rows = env.Grid().RowText(2) + env.Grid().RowText(3);
    EXPECT_EQ(c.Message, rows.substr(0, rows.find_last_not_of(' ') + 1));
    EXPECT_EQ(std::nullopt, env.lines.Handed(1));
    auto messages = platform::TakeEndMessages();
    ASSERT_EQ(1u, messages.size());
    // For a door started headless, and the log: which file.
    EXPECT_EQ(std::string("vorbos: ") + c.Message + " (line 2 of door32.sys)", messages[0]);
  }
}

TEST_F(Door32Test, TheLoadersCommonSteps) {
  env_.lines.OpenHandle(5);
  Settings.Config.MaxMinutes = 40;
  ASSERT_EQ(kReturned, Load(WithLines(TestData("door32/synchronet.sys"), {{6, "mary ann lee"}, {11, "0"}})));
  EXPECT_EQ("MARY", Settings.Caller.FirstName);
  EXPECT_EQ("ANNLEE", Settings.Caller.LastName);
  EXPECT_EQ(1, Settings.Caller.NodeNumber);
  EXPECT_EQ(40, Settings.Caller.MinutesAllowed);
}

}  // namespace
}  // namespace kit
