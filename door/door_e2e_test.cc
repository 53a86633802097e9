// The built door run as a sysop runs it, in a terminal of his: a local
// call, the signals that end it, and the starts that fail.

#include "door/door_e2e_fixture.h"

namespace {

using namespace vorbos_e2e;

// The sysop's terminal as the door's own stdio, or another one named by
// DOOR_LOCAL while stdio goes elsewhere (as a BBS starts it): either way the
// same title and menu, and the terminal given back at the end.
TEST_F(DoorE2eTest, TitleMenuAndQuitInARealTerminal) {
  struct Case {
    const char* Name;
    std::function<bool(DoorRun&, const std::string&)> Start;
    const char* Begin;  // the key at the title
    const char* Quit;
  };
  const Case cases[] = {
      {"on the door's stdio", [](DoorRun& door, const std::string& dir) { return door.StartInTerminal(dir); },
       " ", "q"},
      {"named by DOOR_LOCAL", &DoorRun::StartWithLocalTerminal, "\r", "Q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    DoorRun door;
    ASSERT_TRUE(c.Start(door, dir_));
    LogOn(door);
    ASSERT_TRUE(door.ReadUntilShown("Press any key to begin")) << door.Screen().Screen();
    auto [row, column] = door.Screen().Find("VORBO'S ... a conversation door");
    ASSERT_NE(0, row) << door.Screen().Screen();
    EXPECT_EQ(kLightGreen, door.Screen().At(column, row).Fg);
    auto version = door.Screen().Find("version 1.0");
    ASSERT_NE(0, version.first);
    EXPECT_EQ(kWhite, door.Screen().At(version.second, version.first).Fg);

    door.Type(c.Begin);
    ASSERT_TRUE(door.ReadUntilShown("Enter your selection:")) << door.Screen().Screen();
    for (auto entry : {"[R]ead Messages", "[A]dd a Message", "[C]hange your Alias", "[Q]uit to BBS"}) {
      ExpectMenuEntry(door.Screen(), entry);
    }

    // No choice: the menu stays.
    door.Type("x");
    door.ReadUntil([](const Terminal&) { return false; }, milliseconds(300));
    EXPECT_TRUE(door.Running());
    EXPECT_NE(0, door.Screen().Find("[Q]uit to BBS").first);

    door.Type(c.Quit);
    door.ExpectExit(0);
    ExpectTerminalGivenBack(door);
  }
}

// SIGTERM is an orderly end (exit code 0); a fatal signal still kills the
// door with that signal. Both give the terminal back first.
TEST_F(DoorE2eTest, ASignalEndsALocalCallAndGivesTheTerminalBack) {
  struct Case {
    int Signal;
    bool Orderly;
  };
  for (const Case c : {Case{SIGTERM, true}, Case{SIGSEGV, false}}) {
    SCOPED_TRACE(strsignal(c.Signal));
    DoorRun door;
    ASSERT_TRUE(door.StartInTerminal(dir_));
    LogOn(door);
    ASSERT_TRUE(door.ReadUntilShown("Press any key to begin")) << door.Screen().Screen();
    door.Signal(c.Signal);
    if (c.Orderly) {
      door.ExpectExit(0);
      // A hang-up of the sysop's terminal, as a caller's hang-up.
      EXPECT_EQ("node 1 call end: TOVAK MERIDO (alias TOVAK): carrier lost, 0 min used", LogLines(dir_).back());
    } else {
      auto status = door.WaitForEnd();
      ASSERT_TRUE(status.has_value());
      ASSERT_TRUE(WIFSIGNALED(*status));
      EXPECT_EQ(c.Signal, WTERMSIG(*status));
    }
    ExpectTerminalGivenBack(door);
  }
}

TEST_F(DoorE2eTest, HeadlessTheLocalLogonEndsWithAMessageAndDrawsNothing) {
  DoorRun door;
  ASSERT_TRUE(door.StartInTerminal(dir_, "none"));
  door.ExpectExit(0);
  // Only the message on stderr reaches the terminal; nothing is drawn.
  EXPECT_NE(std::string::npos, door.Output().find("ERROR: ")) << door.Output();
  EXPECT_EQ(std::string::npos, door.Output().find('\x1b')) << door.Output();
}

// A start that fails says in the log what the screen leaves out: the
// line of the control file, where the drop file was looked for. A typo in
// the control file is a warning, and the door runs on.
TEST_F(DoorE2eTest, TheLogSaysWhyTheDoorDidNotStart) {
  struct Case {
    const char* Name;
    std::string Control;
    std::vector<std::string> Log;
  };
  const std::string drop_dir = dir_ + "/node9";
  const Case cases[] = {
      {"a bad control file", "BBSTYPE DOORSYS\r\nSTATUS maybe\r\n",
       {"node 1 start-up error: Invalid parameter (VORBOS.CTL line 2: STATUS maybe; it takes ON or OFF)"}},
      {"no drop file", "BBSTYPE DOORSYS\r\nSTAUTS OFF\r\n",
       {"node 1 warning: VORBOS.CTL line 2: unknown keyword STAUTS (STATUS?), the line has no effect",
        "node 1 start-up error: Cannot load DOOR.SYS (looked in " + drop_dir +
            "/ for DOOR.SYS in any letter case: file not found)"}},
  };
  std::filesystem::create_directory(drop_dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(dir_ + "/vorbos.log");
    std::ofstream(dir_ + "/VORBOS.CTL", std::ios::binary) << c.Control;
    TcpCaller caller;
    DoorRun door;
    ASSERT_TRUE(door.StartRemote(dir_, caller.DoorSide(), drop_dir));
    caller.LetGoOfDoorSide();
    door.ExpectExit(0);
    EXPECT_EQ(c.Log, LogLines(dir_));
    // stderr, on the sysop's terminal, has the same.
    EXPECT_NE(std::string::npos, door.Output().find(c.Log.back().substr(c.Log.back().find("error: ") + 7, 40)))
        << door.Output();
  }
}

// A local call where nobody is at the door's terminal: it ends at once and
// says which drop file and which line made the call local.
TEST_F(DoorE2eTest, ALocalCallWithoutATerminalEndsAtOnce) {
  WriteDoorSys(dir_ + "/door.sys", "COM0:");
  struct Case {
    const char* Name;
    DoorRun::Settings Settings;
  };
  const Case cases[] = {
      {"DOOR_LOCAL=none", {{"DOOR_LOCAL", "none"}}},
      {"stdio named as the caller's line", {{"DOOR_COM1", "stdio"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    DoorRun door;
    ASSERT_TRUE(door.StartRemote(dir_, -1, dir_, c.Settings));
    door.ExpectExit(0, milliseconds(4000));
    const std::string& out = door.Output();
    EXPECT_NE(std::string::npos, out.find("DOOR.SYS line 1 (COM0:) makes the call local")) << out;
    EXPECT_EQ(std::string::npos, out.find("Would you like to use an alias")) << out;
  }
}

// A call the drop file names on COM1, started as a BBS starts it (its pty
// as the door's stdio), with no DOOR_COM1: there is no line to the caller.
// The door must not open the machine's first serial port (often the
// kernel's console) nor take the pty, the caller's, for the sysop's.
TEST_F(DoorE2eTest, ARemoteCallWithoutItsDoorComSettingEndsAtOnce) {
  WriteDoorSys(dir_ + "/door.sys", "COM1:");
  DoorRun door;
  ASSERT_TRUE(door.StartRemote(dir_, -1, dir_, {}));
  door.ExpectExit(0, milliseconds(4000));
  const std::string& out = door.Output();
  EXPECT_NE(std::string::npos, out.find("DOOR_COM1 is not set")) << out;
  for (const char* choice : {"stdio", "fd:N", "fd:N:telnet", "/dev/ttyS0"}) {
    EXPECT_NE(std::string::npos, out.find(choice)) << choice << " in " << out;
  }
  EXPECT_EQ(std::string::npos, out.find("ADA LOVELACE")) << "the status line came up: " << out;
  EXPECT_EQ(std::string::npos, out.find("Would you like to use an alias")) << out;
}

}  // namespace

// Alias and message files as other programs leave them: one without a line
// end after its last line, one ended by a DOS Ctrl-Z. A caller records an
// alias and saves a message; on the next call the door finds both, and
// what the files held before still reads as it did.
TEST_F(DoorE2eTest, AnAliasAndAMessageSavedIntoForeignFilesAreFoundNextCall) {
  struct Case {
    const char* Name;
    const char* Users;
    const char* Messages;
  };
  const Case cases[] = {
      {"no line end in user.dat, a Ctrl-Z in vorbos.dat", "Other,DOE,JANE",
       "Old    01-01-96  01:00:00 7\r\nold text\r\n\r\n\r\n\x1A"},
      {"a Ctrl-Z in user.dat, no line end in vorbos.dat", "Other,DOE,JANE\r\n\x1A",
       "Old    01-01-96  01:00:00 7\r\nold text\r\n\r\nlast"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::create_directories(dir_ + "/node1");
    WriteDoorSys(dir_ + "/node1/door.sys", "COM1:");
    std::ofstream(dir_ + "/user.dat", std::ios::binary) << c.Users;
    std::ofstream(dir_ + "/vorbos.dat", std::ios::binary) << c.Messages;
    {
      TcpCaller caller;
      DoorRun door;
      ASSERT_TRUE(door.StartRemote(dir_, caller.DoorSide(), dir_ + "/node1"));
      caller.LetGoOfDoorSide();
      ASSERT_TRUE(caller.ReadUntil("Would you like to use an alias (y/n): "));
      caller.Type("y");
      ASSERT_TRUE(caller.ReadUntil("Enter your alias: "));
      caller.Type("Night Owl\r");
      ASSERT_TRUE(caller.ReadUntil("Press any key to begin "));
      caller.Type(" ");
      ASSERT_TRUE(caller.ReadUntil("Enter your selection: "));
      caller.Type("a");
      ASSERT_TRUE(caller.ReadUntil("ESC to end."));
      caller.Type("Found again\x1b");
      ASSERT_TRUE(caller.ReadUntil("Save this message (y/n/c to change color) "));
      caller.Type("y");
      ASSERT_TRUE(caller.ReadUntil("Enter your selection: "));
      caller.Type("q");
      door.ExpectExit(0);
    }
    TcpCaller caller;
    DoorRun door;
    ASSERT_TRUE(door.StartRemote(dir_, caller.DoorSide(), dir_ + "/node1"));
    caller.LetGoOfDoorSide();
    // Known: not asked again.
    ASSERT_EQ(1, caller.ReadUntilAny({"Would you like to use an alias", "Press any key to begin "}));
    caller.Type(" ");
    ASSERT_TRUE(caller.ReadUntil("Enter your selection: "));
    caller.Type("r");
    ASSERT_TRUE(caller.ReadListingToTheEnd());
    const std::string& seen = caller.Received();
    EXPECT_NE(std::string::npos, seen.find("Night Owl    ")) << seen;
    EXPECT_NE(std::string::npos, seen.find("   Found again")) << seen;
    EXPECT_NE(std::string::npos, seen.find("   old text")) << seen;
    caller.HangUp();
    door.ExpectExit(0);
    std::ifstream users(dir_ + "/user.dat", std::ios::binary);
    std::string kept((std::istreambuf_iterator<char>(users)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(kept.starts_with("Other,DOE,JANE\r\nNight Owl,LOVELACE,ADA\r\n")) << kept;
  }
}
