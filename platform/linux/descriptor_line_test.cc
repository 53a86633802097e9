#include "platform/linux/descriptor_line.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/linux/input_wait.h"
#include "platform/linux/line_test_util.h"
#include "platform/linux/socket_test_util.h"

// A line over a descriptor: the bytes both ways, the hang-up, telnet, the
// bursts, the drains, the waits and a caller speaking UTF-8.
namespace platform {
namespace {

using testing::CarrierGone;
using testing::kPatienceMs;
using testing::LinuxSerialTest;
using testing::ReadPeer;
using testing::WriteAll;
using testing::WritePeer;

// Telnet bytes, by name.
constexpr char kIac = '\xFF';
constexpr char kWill = '\xFB', kWont = '\xFC', kDo = '\xFD', kDont = '\xFE';
constexpr char kSb = '\xFA', kSe = '\xF0', kAyt = '\xF6', kNop = '\xF1';
constexpr char kEcho = 1, kSga = 3, kTtype = 24, kNaws = 31;
std::string Telnet(std::initializer_list<char> bytes) { return std::string(bytes); }

TEST_F(LinuxSerialTest, AnInheritedSocketCarriesBytesUnchangedAndIsNeverShutDown) {
  int door, caller;
  SocketPair(&door, &caller);
  auto line = Open("fd:" + std::to_string(door));
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->Signals().Dcd);
  EXPECT_TRUE(line->Signals().Cts);
  // Bytes as they come; only a line end becomes one CR (below).
  std::string in("hi\xFF\x1b\0!", 6);
  WritePeer(caller, in);
  EXPECT_EQ(in, ReadLine(*line, in.size()));
  EXPECT_EQ(5u, WriteAll(*line, "out\xFF!"));
  EXPECT_EQ("out\xFF!", ReadPeer(caller, 5));

  RequestTermination();  // SIGTERM from the BBS reads as a lost carrier
  EXPECT_FALSE(line->Signals().Dcd);
  ClearTerminationRequest();

  line->Release();
  // The BBS gets its connection back as it was: open both ways, blocking.
  EXPECT_EQ(0, fcntl(door, F_GETFL) & O_NONBLOCK);
  WritePeer(door, "back");
  EXPECT_EQ("back", ReadPeer(caller, 4));
  WritePeer(caller, "bbs");
  EXPECT_EQ("bbs", ReadPeer(door, 3));
  close(door);
  close(caller);
}

TEST_F(LinuxSerialTest, TheCallerHangingUpIsCarrierLoss) {
  int door, caller;
  SocketPair(&door, &caller);
  auto line = Open("fd:" + std::to_string(door));
  ASSERT_TRUE(line);
  WritePeer(caller, "last");
  close(caller);
  EXPECT_EQ("last", ReadLine(*line, 4));  // what came before the end is read first
  EXPECT_TRUE(WaitUntil([&] { return CarrierGone(*line); }));
  EXPECT_EQ(0u, WriteAll(*line, "gone"));  // no SIGPIPE, nothing taken
  close(door);
}

TEST_F(LinuxSerialTest, TelnetNegotiatesAndCleansTheInput) {
  int door, caller;
  SocketPair(&door, &caller);
  auto line = Open("fd:" + std::to_string(door) + ":telnet");
  ASSERT_TRUE(line);
  // Offered at once: we echo, and go-ahead is suppressed.
  EXPECT_EQ(Telnet({kIac, kWill, kEcho, kIac, kWill, kSga}), ReadPeer(caller, 6));

  WritePeer(caller, Telnet({kIac, kDo, kEcho, kIac, kDo, kSga, kIac, kWill, kNaws, kIac, kDo, kTtype}));
  WritePeer(caller, "a\r");
  WritePeer(caller, std::string("\0b\r\nc", 5));  // CR NUL split across two reads
  WritePeer(caller, Telnet({kIac, kAyt, kIac, kNop, kIac, kSb, kNaws, 0, 80, 0, 24, kIac, kSe}));
  WritePeer(caller, Telnet({'d', kIac, kIac, 'e', '\r'}));
  EXPECT_EQ("a\rb\rc" "d\xFF" "e\r", ReadLine(*line, 9));
  // What we do not support is refused, in the order asked.
  EXPECT_EQ(Telnet({kIac, kDont, kNaws, kIac, kWont, kTtype}), ReadPeer(caller, 6));

  EXPECT_EQ(3u, WriteAll(*line, "x\xFFy"));
  EXPECT_EQ("x\xFF\xFFy", ReadPeer(caller, 4));

  close(caller);
  EXPECT_TRUE(WaitUntil([&] { return CarrierGone(*line); }));
  line.reset();
  EXPECT_NE(-1, fcntl(door, F_GETFD));  // let go, not closed
  close(door);
}

// A burst handed on in pieces with more to follow leaves in one write: at
// its end, when the door pushes it, or once a good deal has gathered; every
// kind of line encodes the pieces as it would have encoded them one by one.
TEST_F(LinuxSerialTest, ABurstGathersUntilItsEnd) {
  struct Case {
    std::string Options, Want;
  } cases[] = {
      {"", "ab\xFF\xC9" "cd"},
      {":telnet", "ab\xFF\xFF\xC9" "cd"},
      {":utf8", "ab\u00A0\u2554cd"},
  };
  auto nothing_waits = [](int fd) {
    char byte;
    return recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Options);
    int door, caller;
    SocketPair(&door, &caller);
    auto line = Open("fd:" + std::to_string(door) + c.Options);
    ASSERT_TRUE(line);
    if (c.Options == ":telnet") ReadPeer(caller, 6);  // the offer
    auto more = [&](std::string_view bytes) {
      return line->WriteMore(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    };
    EXPECT_EQ(2u, more("ab"));
    EXPECT_EQ(2u, more("\xFF\xC9"));
    EXPECT_TRUE(nothing_waits(caller));
    EXPECT_EQ(2u, WriteAll(*line, "cd"));  // the end of the burst
    EXPECT_EQ(c.Want, ReadPeer(caller, c.Want.size()));

    EXPECT_EQ(1u, more("e"));
    EXPECT_TRUE(nothing_waits(caller));
    line->Push();  // the door is about to wait
    EXPECT_EQ("e", ReadPeer(caller, 1));

    const std::string piece(2048, 'z');
    std::size_t sent = 0;
    while (nothing_waits(caller) && sent < 1024 * 1024) sent += more(piece);
    EXPECT_LE(sent, 128u * 1024) << "a long burst waits for its end";
    EXPECT_EQ(std::string(sent, 'z'), ReadPeer(caller, sent));
    line.reset();
    close(door);
    close(caller);
  }
}

TEST_F(LinuxSerialTest, PurgingDropsWaitingInputButAnswersItsNegotiations) {
  for (bool telnet : {false, true}) {
    SCOPED_TRACE(telnet ? "telnet" : "plain");
    int door, caller;
    SocketPair(&door, &caller);
    auto line = Open("fd:" + std::to_string(door) + (telnet ? ":telnet" : ""));
    ASSERT_TRUE(line);
    if (telnet) {
      ReadPeer(caller, 6);  // the offer
    }
    WritePeer(caller, telnet ? Telnet({'o', 'l', 'd', kIac, kWill, kNaws}) : "old");
    line->Purge(true, false);  // the bytes wait in the socket, unread
    if (telnet) {
      EXPECT_EQ(Telnet({kIac, kDont, kNaws}), ReadPeer(caller, 3));
    }
    WritePeer(caller, "new");
    EXPECT_EQ("new", ReadLine(*line, 3));
    EXPECT_TRUE(line->Signals().Dcd);
    line.reset();
    close(door);
    close(caller);
  }
}

TEST_F(LinuxSerialTest, APtyIsASerialDeviceInRawModeThatNeverHangsUp) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(0, grantpt(master));
  ASSERT_EQ(0, unlockpt(master));
  std::string path = ptsname(master);
  auto line = Open(path);
  ASSERT_TRUE(line);

  termios attrs{};
  ASSERT_EQ(0, tcgetattr(master, &attrs));  // the slave's settings
  EXPECT_TRUE(attrs.c_cflag & CLOCAL);
  EXPECT_FALSE(attrs.c_cflag & HUPCL);
  EXPECT_EQ(static_cast<tcflag_t>(CS8), attrs.c_cflag & CSIZE);
  EXPECT_FALSE(attrs.c_cflag & PARENB);
  EXPECT_FALSE(attrs.c_lflag & (ECHO | ICANON | ISIG));
  EXPECT_FALSE(attrs.c_oflag & OPOST);
  line->SetRate(9600);
  ASSERT_EQ(0, tcgetattr(master, &attrs));
  EXPECT_EQ(static_cast<speed_t>(B9600), cfgetospeed(&attrs));
  line->SetRate(14400);  // a rate termios has no name for
  ASSERT_EQ(0, tcgetattr(master, &attrs));
  EXPECT_NE(static_cast<speed_t>(B9600), cfgetospeed(&attrs));

  line->SetDtrRts(true, true);  // a pty has no modem lines: carrier is the other side
  EXPECT_TRUE(line->Signals().Dcd);
  WritePeer(master, "abc\r");
  EXPECT_EQ("abc\r", ReadLine(*line, 4));
  EXPECT_EQ(4u, WriteAll(*line, "xyz\n"));
  line->Drain();
  EXPECT_EQ("xyz\n", ReadPeer(master, 4));  // no echo of "abc", no CR added

  close(master);
  EXPECT_TRUE(WaitUntil([&] { return CarrierGone(*line); }));
}

TEST_F(LinuxSerialTest, TheDrainOfALineThatSendsNothingEndsWhenTheBbsAsksTheDoorToEnd) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(0, grantpt(master));
  ASSERT_EQ(0, unlockpt(master));
  auto line = Open(ptsname(master));
  ASSERT_TRUE(line);
  // Nobody reads the other side: the output stays queued.
  std::string lots(256 * 1024, 'x');
  WriteAll(*line, lots);
  RequestTermination();
  auto start = testing::MonotonicMs();
  line->Drain();
  EXPECT_LT(testing::MonotonicMs() - start, 5'000u) << "the drain waited for output that cannot leave";
  close(master);
}

// A caller who takes nothing: the drain offers its output for a second,
// and the release after it does not wait again.
TEST_F(LinuxSerialTest, TheDrainGivesAStalledPeerOneSecond) {
  int door, caller;
  SocketPair(&door, &caller);
  auto line = Open("fd:" + std::to_string(door) + ":utf8");
  ASSERT_TRUE(line);
  std::string lots(1024 * 1024, '\xB3');  // far more than the socket holds
  EXPECT_EQ(lots.size(), WriteAll(*line, lots));
  auto start = testing::MonotonicMs();
  line->Drain();
  auto drained = testing::MonotonicMs() - start;
  EXPECT_GE(drained, 900u);
  EXPECT_LT(drained, 2'000u);
  line->Release();
  EXPECT_LT(testing::MonotonicMs() - start - drained, 500u) << "the release waited again";
  close(door);
  close(caller);
}

// The door's waits: a held input (its reader's buffer full) wakes nothing;
// an output that stopped short wakes a wait for room once it has room.
TEST_F(LinuxSerialTest, WaitsWakeForRoomAndNotForHeldInput) {
  int door, caller;
  SocketPair(&door, &caller);
  WritePeer(caller, "typed");
  WatchedInput input;
  input.Fd = door;
  input.Held = true;
  inputs_.WatchInput(&input);
  inputs_.WaitForInput(0);
  EXPECT_FALSE(input.Ready);
  input.Held = false;
  inputs_.WaitForInput(0);
  EXPECT_TRUE(input.Ready);
  inputs_.UnwatchInput(&input);

  ASSERT_EQ(0, fcntl(door, F_SETFL, O_NONBLOCK));
  std::string chunk(4096, 'x');
  while (write(door, chunk.data(), chunk.size()) > 0) {
  }
  WatchedOutput output;
  output.Fd = door;
  output.Blocked = true;
  inputs_.WatchOutput(&output);
  auto start = testing::MonotonicMs();
  inputs_.WaitForInput(300, true);
  EXPECT_GE(testing::MonotonicMs() - start, 250u) << "a full socket has no room";
  char sink[4096];
  while (recv(caller, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
  start = testing::MonotonicMs();
  inputs_.WaitForInput(kPatienceMs, true);
  EXPECT_LT(testing::MonotonicMs() - start, 1'000u) << "the room did not wake the wait";
  inputs_.UnwatchOutput(&output);
  close(door);
  close(caller);
}

// ---- UTF-8 callers ------------------------------------------------------------

constexpr std::string_view kBrightRed = "\x1b[1;31m";  // as the door sends it

TEST_F(LinuxSerialTest, AUtf8LineSendsUtf8AndTakesItInAsCodePage437) {
  for (std::string options : {":utf8", ":telnet:utf8", ":utf8:telnet"}) {
    SCOPED_TRACE(options);
    bool telnet = options.find("telnet") != std::string::npos;
    int door, caller;
    SocketPair(&door, &caller);
    auto line = Open("fd:" + std::to_string(door) + options);
    ASSERT_TRUE(line);
    if (telnet) ReadPeer(caller, 6);  // the offer
    std::string out = std::string(kBrightRed) + "\xC9\xCD\xBB \xAF Hi\r\n";
    EXPECT_EQ(out.size(), WriteAll(*line, out));
    std::string want = std::string(kBrightRed) + "\u2554\u2550\u2557 \u00BB Hi\r\n";
    EXPECT_EQ(want, ReadPeer(caller, want.size()));

    // "é" split between two reads, then a character code page 437 lacks.
    WritePeer(caller, "caf\xC3");
    EXPECT_EQ("caf", ReadLine(*line, 3));
    WritePeer(caller, telnet ? Telnet({'\xA9', kIac, kNop, '\xE2', '\x82', '\xAC', '\r', '\0'}) : "\xA9\xE2\x82\xAC\r");
    EXPECT_EQ("\x82.\r", ReadLine(*line, 3));

    // A purge forgets a character begun.
    WritePeer(caller, "\xC3");
    EXPECT_TRUE(WaitUntil([&] {  // read by the line, which has no byte to give yet
      std::uint8_t byte;
      EXPECT_EQ(0u, line->Read(&byte, 1));
      int waiting = 0;
      return ioctl(door, FIONREAD, &waiting) == 0 && waiting == 0;
    }));
    line->Purge(true, false);
    WritePeer(caller, "\xA9z");
    EXPECT_EQ("\xA9z", ReadLine(*line, 2));  // alone, A9 is code page 437
    line.reset();
    close(door);
    close(caller);
  }
}

// ":utf8in": for a BBS that converts the door's code page 437 for the
// terminal but passes the keys on. What the caller types in UTF-8 comes in
// as code page 437; the door's output goes out as it is.
TEST_F(LinuxSerialTest, AUtf8InLineTakesUtf8InAndSendsCodePage437) {
  for (std::string options : {":utf8in", ":telnet:utf8in"}) {
    SCOPED_TRACE(options);
    bool telnet = options.find("telnet") != std::string::npos;
    int door, caller;
    SocketPair(&door, &caller);
    auto line = Open("fd:" + std::to_string(door) + options);
    ASSERT_TRUE(line);
    if (telnet) ReadPeer(caller, 6);  // the offer
    EXPECT_EQ(4u, WriteAll(*line, "\xC9\xAF \xB3"));
    EXPECT_EQ("\xC9\xAF \xB3", ReadPeer(caller, 4));

    WritePeer(caller, "Caf\xC3\xA9 \xC2\xBD \x82\r");  // UTF-8, and a code page 437 byte
    EXPECT_EQ("Caf\x82 \xAB \x82\r", ReadLine(*line, 9));

    // A lone lead byte (a code page 437 terminal's box character) is code
    // page 437 after a short wait, and the idle wait wakes for it.
    WritePeer(caller, "\xC4");
    EXPECT_TRUE(WaitUntil([&] {
      std::uint8_t byte;
      EXPECT_EQ(0u, line->Read(&byte, 1));
      int waiting = 0;
      return ioctl(door, FIONREAD, &waiting) == 0 && waiting == 0;
    }));
    auto start = testing::MonotonicMs();
    inputs_.WaitForInput(5000);
    EXPECT_LT(testing::MonotonicMs() - start, 1000u);
    EXPECT_EQ("\xC4", ReadLine(*line, 1));
    line.reset();
    close(door);
    close(caller);
  }
}

// A raw client in line mode (nc) sends LF alone for Enter; on telnet the
// client's line ends are telnet's, and LF alone stays what it is.
TEST_F(LinuxSerialTest, LfAloneIsEnterOnALineThatIsNoTelnetOne) {
  for (std::string options : {"", ":utf8", ":utf8in", ":telnet"}) {
    SCOPED_TRACE(options);
    bool telnet = options.find("telnet") != std::string::npos;
    int door, caller;
    SocketPair(&door, &caller);
    auto line = Open("fd:" + std::to_string(door) + options);
    ASSERT_TRUE(line);
    if (telnet) ReadPeer(caller, 6);  // the offer
    WritePeer(caller, "ab\ncd\r");
    WritePeer(caller, std::string("\nef\r\0g\n", 7));
    EXPECT_EQ(telnet ? "ab\ncd\ref\rg\n" : "ab\rcd\ref\rg\r", ReadLine(*line, 11));
    line.reset();
    close(door);
    close(caller);
  }
}

}  // namespace
}  // namespace platform
