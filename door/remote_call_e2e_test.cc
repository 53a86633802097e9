// The built door with a caller on the line, as a BBS starts it: a call
// through, a caller who stops reading, and a DOOR32.SYS with its socket.

#include "door/door_e2e_fixture.h"

namespace {

using namespace vorbos_e2e;

class RemoteCallTest : public DoorE2eTest {
 protected:
  void SetUp() override {
    DoorE2eTest::SetUp();
    std::filesystem::create_directory(dir_ + "/node1");
    WriteDoorSys(dir_ + "/node1/door.sys", "COM1:");
    ASSERT_TRUE(door_.StartRemote(dir_, caller_.DoorSide(), dir_ + "/node1"));
    caller_.LetGoOfDoorSide();
    ASSERT_TRUE(caller_.ToTheMenu());
  }

  TcpCaller caller_;
  DoorRun door_;
};

TEST_F(RemoteCallTest, TheCallerAddsAndReadsAMessageWhileTheSysopWatches) {
  // The caller sees the menu in colour.
  auto [row, column] = caller_.Screen().Find("[R]ead Messages");
  ASSERT_NE(0, row) << caller_.Screen().Screen();
  EXPECT_EQ(26, column);
  EXPECT_EQ(kYellow, caller_.Screen().At(column + 1, row).Fg);
  // The sysop sees the same, and the status line with the countdown.
  ASSERT_TRUE(door_.ReadUntilShown("Enter your selection:")) << door_.Screen().Screen();
  EXPECT_NE(0, door_.Screen().Find("[R]ead Messages").first);
  std::string status = door_.Screen().Row(25);
  EXPECT_EQ("ADA LOVELACE", status.substr(0, 12));
  EXPECT_NE(std::string::npos, status.find("Node 1"));
  EXPECT_NE(std::string::npos, status.find("59:"));

  caller_.Type("a");
  ASSERT_TRUE(caller_.ReadUntil("ESC to end."));
  caller_.Type("Hello from the far end\x1b");
  ASSERT_TRUE(caller_.ReadUntil("Save this message (y/n/c to change color) "));
  caller_.Type("y");
  ASSERT_TRUE(caller_.ReadUntil("Enter your selection: "));
  caller_.Type("r");
  ASSERT_TRUE(caller_.ReadListingToTheEnd());
  // In what came, not on the screen: a visit of the bartender may have
  // ended the message's page.
  EXPECT_NE(std::string::npos, caller_.Received().find("   Hello from the far end")) << caller_.Received();
  std::ifstream saved(dir_ + "/vorbos.dat", std::ios::binary);
  std::string record((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(record.starts_with("ADA    ")) << record;
  EXPECT_NE(std::string::npos, record.find("15\r\nHello from the far end\r\n\r\n\r\n")) << record;

  // The caller hangs up: the door ends with 0, having shown the sysop why,
  // and gives the terminal back.
  caller_.HangUp();
  door_.ExpectExit(0);
  EXPECT_NE(std::string::npos, door_.Output().find("Carrier Dropped, returning to BBS."));
  ExpectTerminalGivenBack(door_);
}

TEST_F(RemoteCallTest, F10EjectsTheCaller) {
  ASSERT_TRUE(door_.ReadUntilShown("Enter your selection:"));
  door_.Type(kF10);
  ASSERT_TRUE(caller_.ReadUntil("The SYSOP has terminated the game and is returning you to the BBS!"));
  door_.ExpectExit(0);
  ExpectTerminalGivenBack(door_);
}

// However the call ends, vorbos.log says so: the caller's start, then the
// end with how it came and the minutes used.
TEST_F(RemoteCallTest, TheLogSaysHowTheCallEnded) {
  caller_.Type("q");
  door_.ExpectExit(0);
  EXPECT_EQ((std::vector<std::string>{"node 1 call start: ADA LOVELACE",
                                      "node 1 call end: ADA LOVELACE (alias ADA): quit, 0 min used"}),
            LogLines(dir_));
}

TEST_F(RemoteCallTest, TheLogSaysTheCallerHungUp) {
  caller_.HangUp();
  door_.ExpectExit(0);
  EXPECT_EQ("node 1 call end: ADA LOVELACE (alias ADA): carrier lost, 0 min used", LogLines(dir_).back());
}

TEST_F(RemoteCallTest, TheLogSaysTheSysopEjectedTheCaller) {
  ASSERT_TRUE(door_.ReadUntilShown("Enter your selection:"));
  door_.Type(kF10);
  door_.ExpectExit(0);
  EXPECT_EQ("node 1 call end: ADA LOVELACE (alias ADA): ejected by the sysop, 0 min used", LogLines(dir_).back());
}

// A caller who stops reading in the middle of a non-stop listing (a stalled
// link, a paused terminal), with socket buffers small enough to fill at once.
class StalledCallerTest : public DoorE2eTest {
 protected:
  void SetUp() override {
    DoorE2eTest::SetUp();
    std::filesystem::create_directory(dir_ + "/node1");
    WriteDoorSys(dir_ + "/node1/door.sys", "COM1:", "300", "5");  // five minutes
    WriteLongEvening(dir_ + "/vorbos.dat");
    ASSERT_TRUE(door_.StartRemote(dir_, caller_.DoorSide(), dir_ + "/node1"));
    caller_.LetGoOfDoorSide();
    ASSERT_TRUE(caller_.ToTheMenu());
    caller_.Type("r");
    ASSERT_TRUE(caller_.ReadUntil("on-Stop: "));
    caller_.Type("n");
    // The caller reads no more. The listing stops on the sysop's screen
    // once the buffers are full; only the status line may move.
    std::string shown;
    auto since = SteadyClock::now();
    ASSERT_TRUE(door_.ReadUntil([&](const Terminal& t) {
      std::string rows;
      for (int row = 1; row <= 24; ++row) rows += t.Row(row);
      if (rows != shown) {
        shown = rows;
        since = SteadyClock::now();
      }
      return SteadyClock::now() - since > milliseconds(700);
    })) << door_.Screen().Screen();
    ASSERT_EQ(0, door_.Screen().Find("End of messages").first) << "the listing went to its end";
  }
  static std::string Countdown(const Terminal& t) { return t.Row(25).substr(73, 7); }

  TcpCaller caller_{4096};
  DoorRun door_;
};

TEST_F(StalledCallerTest, TheSysopsKeysWorkAndF10EndsTheDoorWithinASecond) {
  std::string countdown = Countdown(door_.Screen());
  EXPECT_TRUE(door_.ReadUntil([&](const Terminal& t) { return Countdown(t) != countdown; }, milliseconds(3000)))
      << "the countdown stands still at " << countdown;
  door_.Type(kF7);
  EXPECT_TRUE(door_.ReadUntil([](const Terminal& t) { return Countdown(t).starts_with("9:"); }, milliseconds(3000)))
      << "F7 gives five minutes more: " << door_.Screen().Row(25);

  auto pressed = SteadyClock::now();
  door_.Type(kF10);
  door_.ExpectExit(0, milliseconds(5000));
  auto took = std::chrono::duration_cast<milliseconds>(door_.EndedAt() - pressed);
  EXPECT_LT(took.count(), 1000) << "F10 to the door's end";
  EXPECT_EQ("node 1 call end: ADA LOVELACE (alias ADA): ejected by the sysop, 0 min used", LogLines(dir_).back());
  ExpectTerminalGivenBack(door_);
}

// F8 takes the caller's five minutes: the time is up at the next second.
TEST_F(StalledCallerTest, TheTimeLimitEndsAStalledCall) {
  auto pressed = SteadyClock::now();
  door_.Type(kF8);
  door_.ExpectExit(0, milliseconds(5000));
  auto took = std::chrono::duration_cast<milliseconds>(door_.EndedAt() - pressed);
  EXPECT_LT(took.count(), 2000) << "F8 to the door's end";
  EXPECT_EQ("node 1 call end: ADA LOVELACE (alias ADA): time up, 0 min used", LogLines(dir_).back());
}

// The door as a Linux BBS of today starts it: a DOOR32.SYS names the
// caller's socket, inherited as descriptor 3, and no DOOR_COMn is set.
class Door32CallTest : public DoorE2eTest {
 protected:
  void SetUp() override {
    DoorE2eTest::SetUp();
    std::ofstream(dir_ + "/VORBOS.CTL", std::ios::binary) << "BBSTYPE DOOR32\r\n";
    std::filesystem::create_directory(dir_ + "/node2");
  }
  void WriteDropFile(std::string_view handle) {
    std::ofstream(dir_ + "/node2/door32.sys", std::ios::binary)
        << "2\n" << handle << "\n38400\nMystic BBS 1.12 A48\n3\nAda Lovelace\nada\n20\n60\n1\n2\n";
  }
  void Start(const DoorRun::Settings& settings) {
    ASSERT_TRUE(door_.StartRemote(dir_, caller_.DoorSide(), dir_ + "/node2", settings));
    caller_.LetGoOfDoorSide();
  }

  TcpCaller caller_;
  DoorRun door_;
};

TEST_F(Door32CallTest, AUtf8CallerOnTheHandedSocketLeavesAndReadsAccents) {
  WriteDropFile("3");
  Start({{"DOOR32_UTF8", "1"}});
  ASSERT_TRUE(caller_.ReadUntil("Would you like to use an alias (y/n): "));
  caller_.Type("n");
  ASSERT_TRUE(caller_.ReadUntil("Press any key to begin "));
  EXPECT_NE(0, caller_.Screen().Find("VORBO'S ... a conversation door").first) << caller_.Screen().Screen();
  caller_.Type(" ");
  ASSERT_TRUE(caller_.ReadUntil("Enter your selection: "));
  ASSERT_TRUE(door_.ReadUntilShown("Enter your selection:"));
  EXPECT_EQ("ADA LOVELACE", door_.Screen().Row(25).substr(0, 12));
  EXPECT_NE(std::string::npos, door_.Screen().Row(25).find("Node 2"));

  caller_.Type("a");
  ASSERT_TRUE(caller_.ReadUntil("ESC to end."));
  caller_.Type("Caf\u00E9 cr\u00E8me\x1b");
  ASSERT_TRUE(caller_.ReadUntil("Save this message (y/n/c to change color) "));
  caller_.Type("y");
  ASSERT_TRUE(caller_.ReadUntil("Enter your selection: "));
  caller_.Type("r");
  ASSERT_TRUE(caller_.ReadListingToTheEnd());
  // Stored in code page 437, read back to the caller in UTF-8.
  std::ifstream saved(dir_ + "/vorbos.dat", std::ios::binary);
  std::string record((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, record.find("\r\nCaf\x82 cr\x8Ame\r\n")) << record;
  EXPECT_NE(std::string::npos, caller_.Received().rfind("Caf\u00E9 cr\u00E8me")) << caller_.Received();
  EXPECT_EQ(std::string::npos, caller_.Received().find('\x82'));

  caller_.HangUp();
  door_.ExpectExit(0);
}

// A handle that is no line to the caller ends the door at once with a
// message naming the handle as the file has it: one that is not open, and
// the door's own stdout (the sysop's terminal here), which would otherwise
// get the caller's title and never a key.
TEST_F(Door32CallTest, AHandleThatIsNoCallersLineEndsTheDoorWithAMessage) {
  struct Case {
    const char* Handle;
    const char* Message;
  };
  constexpr Case kCases[] = {
      {"-1", "ERROR: DOOR32.SYS handle -1 is not open; set DOOR_COM1 to the caller's line"},
      {"4294967299", "ERROR: DOOR32.SYS handle 4294967299 is not open; set DOOR_COM1 to the caller's line"},
      {"1", "ERROR: DOOR32.SYS handle 1 is the door's own output; set DOOR_COM1 to the caller's line"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Handle);
    WriteDropFile(c.Handle);
    DoorRun door;
    ASSERT_TRUE(door.StartRemote(dir_, caller_.DoorSide(), dir_ + "/node2", {}));
    door.ExpectExit(0);
    EXPECT_NE(std::string::npos, door.Output().find(c.Message)) << door.Output();
    EXPECT_EQ(std::string::npos, door.Output().find("Would you like to use an alias")) << door.Output();
  }
}

// Linux telnet clients send DEL (7Fh) for Backspace: it takes back the
// last character in a line, an alias and a message alike.
TEST_F(RemoteCallTest, TheCallersDelIsBackspace) {
  caller_.Type("c");
  ASSERT_TRUE(caller_.ReadUntil("Enter your NEW alias: "));
  caller_.Type("Abx\x7f" "c\r");
  ASSERT_TRUE(caller_.ReadUntil("Enter your selection: "));
  caller_.Type("c");
  ASSERT_TRUE(caller_.ReadUntil("Enter your NEW alias: "));
  EXPECT_NE(0, caller_.Screen().Find(" alias:  Abc ").first) << caller_.Screen().Screen();
  caller_.Type("\r");
  ASSERT_TRUE(caller_.ReadUntil("Enter your selection: "));

  caller_.Type("a");
  ASSERT_TRUE(caller_.ReadUntil("ESC to end."));
  caller_.Type("Hellp\x7fo\x1b");
  ASSERT_TRUE(caller_.ReadUntil("Save this message (y/n/c to change color) "));
  caller_.Type("y");
  ASSERT_TRUE(caller_.ReadUntil("Enter your selection: "));
  std::ifstream saved(dir_ + "/vorbos.dat", std::ios::binary);
  std::string record((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(record.starts_with("Abc    ")) << record;
  EXPECT_NE(std::string::npos, record.find("\r\nHello\r\n\r\n\r\n")) << record;
}

// Callers press the cursor keys all the time: they do nothing at the menu
// or in the composer, and Esc still ends the message at once.
TEST_F(RemoteCallTest, CursorKeysDoNothingAndEscStillEndsTheMessage) {
  constexpr std::string_view kArrows = "\x1b[A\x1b[B\x1b[D\x1b[C\x1bOA\x1bOD";
  caller_.Type(kArrows);
  EXPECT_EQ(-1, caller_.ReadUntilAny({"ESC to end.", "Enter your NEW alias", "Enter your selection: "},
                                     milliseconds(300)))
      << "an arrow chose something at the menu";
  caller_.Type("a");
  ASSERT_TRUE(caller_.ReadUntil("ESC to end."));
  caller_.Type("hi" + std::string(kArrows) + "!\x1b");
  auto typed = SteadyClock::now();
  ASSERT_TRUE(caller_.ReadUntil("Save this message (y/n/c to change color) "));
  // The lone Esc waits only for a sequence that might follow it.
  EXPECT_LT(SteadyClock::now() - typed, milliseconds(500));
  caller_.Type("y");
  ASSERT_TRUE(caller_.ReadUntil("Enter your selection: "));
  std::ifstream saved(dir_ + "/vorbos.dat", std::ios::binary);
  std::string record((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, record.find("\r\nhi!\r\n\r\n\r\n")) << record;
}

// The keys still coming when the text is full are no answer to the save
// question; after Esc they are (a fast "Esc y" is a habit worth keeping).
TEST_F(RemoteCallTest, KeysTypedAheadOfAFullTextDoNotAnswerTheSaveQuestion) {
  caller_.Type("a");
  ASSERT_TRUE(caller_.ReadUntil("ESC to end."));
  caller_.Type(std::string(210, 'x') + "nnn");
  ASSERT_TRUE(caller_.ReadUntil("Save this message (y/n/c to change color) "));
  EXPECT_EQ(-1, caller_.ReadUntilAny({"Enter your selection: "}, milliseconds(500)))
      << "a typed-ahead key answered the question";
  caller_.Type("y");
  ASSERT_TRUE(caller_.ReadUntil("Enter your selection: "));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/vorbos.dat"));

  caller_.Type("a");
  ASSERT_TRUE(caller_.ReadUntil("ESC to end."));
  caller_.Type("short\x1bn");
  ASSERT_TRUE(caller_.ReadUntil("Enter your selection: "));
  std::ifstream saved(dir_ + "/vorbos.dat", std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, file.find(std::string(69, 'x'))) << file;
  EXPECT_EQ(std::string::npos, file.find("short")) << file;
}

// The time is used up at the first key wait: the status line that update
// drew still reaches the sysop's terminal.
TEST_F(Door32CallTest, TheLastFrameReachesTheSysopWhenTheTimeIsUp) {
  std::ofstream(dir_ + "/node2/door32.sys", std::ios::binary)
      << "2\n3\n38400\nMystic BBS 1.12 A48\n3\nAda Lovelace\nada\n20\n0\n1\n2\n";
  Start({});
  door_.ExpectExit(0);
  EXPECT_NE(std::string::npos, door_.Output().find("ADA LOVELACE")) << door_.Output();
}

// Root's door, in a directory where someone else planted the message file
// as a link to a file only root may read: the listing does not read
// through it, and the call ends with run-time error 5 as a write would.
TEST_F(RemoteCallTest, APlantedMessageFileLinkIsNotReadThrough) {
  if (geteuid() != 0) GTEST_SKIP() << "the planted link matters when root runs the door";
  const std::string secret = dir_ + "/../vorbos-secret-" + std::to_string(getpid());
  std::ofstream(secret, std::ios::binary) << "ROOT   SECRET 01/01/27 00:00\r\n15\r\nhunter2\r\n\r\n\r\n";
  ASSERT_EQ(0, chmod(secret.c_str(), 0600));
  ASSERT_EQ(0, symlink(secret.c_str(), (dir_ + "/vorbos.dat").c_str()));
  ASSERT_EQ(0, lchown((dir_ + "/vorbos.dat").c_str(), 1234, 1234));
  caller_.Type("r");
  door_.ExpectExit(5);
  EXPECT_EQ(std::string::npos, caller_.Received().find("hunter2")) << caller_.Received();
  std::filesystem::remove(secret);
}

// A caller's name as the drop file has it, escape sequences and all, ends
// the call on the sysop's terminal in one line of text.
TEST_F(DoorE2eTest, TheCallersNameInTheEndLineIsShownNotSent) {
  std::filesystem::create_directory(dir_ + "/node1");
  std::ofstream(dir_ + "/VORBOS.CTL", std::ios::binary) << "BBSTYPE DOORSYS\r\n";
  std::ofstream(dir_ + "/node1/door.sys", std::ios::binary)
      << "COM1:\r\n38400\r\n8\r\n1\r\n38400\r\nY\r\nY\r\nY\r\nY\r\n"
      << "\x1b]0;PWNED\x07JANE \x1b[2JDOE\r\n"
      << "London\r\n1\r\n2\r\npw\r\n50\r\n3\r\n12/10/15\r\n3600\r\n60\r\nGR\r\n";
  TcpCaller caller;
  DoorRun door;
  ASSERT_TRUE(door.StartRemote(dir_, caller.DoorSide(), dir_ + "/node1"));
  caller.LetGoOfDoorSide();
  ASSERT_TRUE(caller.ReadUntil("Would you like to use an alias (y/n): "));
  caller.HangUp();
  door.ExpectExit(0);
  EXPECT_NE(std::string::npos,
            door.Output().find("vorbos: node 1: the call of ^[]0;PWNED^GJANE ^[[2JDOE ended: carrier lost"))
      << door.Output();
  EXPECT_EQ(std::string::npos, door.Output().find("\x1b]0;PWNED")) << "sent raw";
}

}  // namespace
