#include "fuzz/fuzz_targets.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "door/aliases.h"
#include "door/composer.h"
#include "door/menu.h"
#include "door/messages.h"
#include "door/screen.h"
#include "kit/config/control_file.h"
#include "kit/config/drop_file_loader.h"
#include "kit/core/door_info.h"
#include "kit/core/door_input.h"
#include "kit/core/door_output.h"
#include "kit/core/door_start.h"
#include "kit/core/serial.h"
#include "kit/core/status_line.h"
#include "kit/core/sysop_keys.h"
#include "platform/linux/input_wait.h"
#include "platform/linux/linux_serial.h"
#include "platform/memory/memory_env.h"
#include "platform/program.h"
#include "platform/text_file.h"

namespace fuzz {
namespace {

constexpr std::string_view kControlFile = "VORBOS.CTL";

void Require(bool holds, std::string_view what) {
  if (!holds) throw FuzzCheckFailed(std::string(what));
}

// A fresh machine and door record for one input: nothing an earlier input
// left behind may change what this one does.
class Session {
 public:
  Session() {
    kit::Door = kit::DoorInfo{};
    door::Bar = door::BarState{};
    platform::TakeEndMessages();
    // Once the input has run out, give up soon: the fuzzer wants many runs.
    env.profile.SetIdleLimit(3);
  }
  // The caller on COM1, the time counted from now.
  void RemoteCaller(std::int16_t minutes) {
    kit::Door.Caller.LocalMode = false;
    kit::Door.Caller.ComPort = 1;
    kit::Door.Caller.MinutesAllowed = minutes;
    kit::SerialOpen(1);
    StartClock();
  }
  void StartClock() {
    auto now = platform::TheClock().Now();
    kit::Door.Run.StartHour = static_cast<std::uint16_t>(now.Hour);
    kit::Door.Run.StartMinute = static_cast<std::uint16_t>(now.Minute);
    kit::Door.Run.StartSecond = static_cast<std::uint16_t>(now.Second);
  }

  platform::MemoryEnv env;

 private:
  platform::ScopedEnv use_env_{env};
};

// Runs `body` as the program does; the scripted input running out ends it
// like any other end.
void RunAsProgram(const std::function<void()>& body, std::vector<std::string> args = {}) {
  try {
    platform::RunProgram(body, std::move(args));
  } catch (const platform::ScriptExhausted&) {
  }
}

// The caller's line as a telnet connection: the door's end of a socket pair
// opened as "fd:N:telnet", the fuzzer's bytes waiting at the other end, which
// hangs up once the door has read them all and waits for more.
class TelnetCaller : public platform::SerialPorts, public platform::Machine {
 public:
  TelnetCaller(platform::MemoryEnv& env, bool utf8) : env_(env) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    door_fd_ = fds[0];
    caller_fd_ = fds[1];
    fcntl(caller_fd_, F_SETFL, O_NONBLOCK);
    std::string error;
    line_ = platform::OpenLinuxLine(inputs_, 1, "fd:" + std::to_string(door_fd_) + ":telnet" + (utf8 ? ":utf8" : ""),
                                    &error);
    if (!line_) throw std::runtime_error("telnet line: " + error);
    env_.serial = this;
    env_.machine = this;
    env_.profile.SetIdleLimit(INT_MAX);
  }
  ~TelnetCaller() override {
    line_.reset();
    close(door_fd_);
    close(caller_fd_);
  }
  TelnetCaller(const TelnetCaller&) = delete;
  TelnetCaller& operator=(const TelnetCaller&) = delete;

  // All at once: an input larger than the socket takes is cut there.
  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = write(caller_fd_, bytes.data(), bytes.size());
      if (n <= 0) break;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  platform::SerialLine* Port(int port) override { return port == 1 ? line_.get() : nullptr; }

  platform::MultitaskerProfile Multitasker() override { return env_.profile.Multitasker(); }
  platform::VideoBiosProfile VideoBios() override { return env_.profile.VideoBios(); }
  void Idle(platform::IdleCall how, platform::IdleFor why) override {
    char junk[4096];
    while (read(caller_fd_, junk, sizeof junk) > 0) {
    }
    int unread = 0;
    if (!hung_up_ && ioctl(door_fd_, FIONREAD, &unread) == 0 && unread == 0) {
      shutdown(caller_fd_, SHUT_WR);
      hung_up_ = true;
    }
    inputs_.WaitForInput(0);
    env_.profile.Idle(how, why);
    // A key wait notices the hang-up at its next pass.
    Require(!hung_up_ || ++idle_after_hang_up_ < 1000, "the door keeps waiting after the caller hung up");
  }

 private:
  platform::MemoryEnv& env_;
  int door_fd_ = -1, caller_fd_ = -1;
  platform::InputWait inputs_;
  std::unique_ptr<platform::LinuxLine> line_;
  bool hung_up_ = false;
  int idle_after_hang_up_ = 0;
};

// GetKey, ReadLine, GetTypedKey or WaitKey by turns, as `order` says two
// bits at a time, each result checked, until the program ends.
void ReadKeysInTurn(std::uint8_t order);

struct DropKind {
  std::uint8_t Kind;
  std::string_view File;  // empty for the local logon; "DORINFO" takes the node
};

constexpr std::array kDropKinds{
    DropKind{.Kind = kit::kDropLocal, .File = ""},
    DropKind{.Kind = kit::kDropQuick, .File = "DORINFO"},
    DropKind{.Kind = kit::kDropPcb12, .File = "PCBOARD.SYS"},
    DropKind{.Kind = kit::kDropWwiv, .File = "CHAIN.TXT"},
    DropKind{.Kind = kit::kDropPcb15, .File = "PCBOARD.SYS"},
    DropKind{.Kind = kit::kDropRbbs, .File = "DORINFO"},
    DropKind{.Kind = kit::kDropPhoenix, .File = "INFO.BBS"},
    DropKind{.Kind = kit::kDropCallinfo, .File = "CALLINFO.BBS"},
    DropKind{.Kind = kit::kDropPcb14, .File = "PCBOARD.SYS"},
    DropKind{.Kind = kit::kDropDoorSys, .File = "DOOR.SYS"},
    DropKind{.Kind = kit::kDropSpitfire, .File = "SFDOORS.DAT"},
    DropKind{.Kind = kit::kDrop2am, .File = "JUMPER.DAT"},
    DropKind{.Kind = kit::kDropTribbs, .File = "TRIBBS.SYS"},
    DropKind{.Kind = kit::kDropDoor32, .File = "DOOR32.SYS"},
};

// A caller on COM1 with ANSI and an hour left, as the BBS hands them over.
constexpr std::string_view kSessionControlFile = "BBSTYPE DOORSYS\r\n";
constexpr std::string_view kSessionDoorSys =
    "COM1:\r\n19200\r\n8\r\n1\r\n19200\r\nY\r\nY\r\nY\r\nY\r\nJohn Smith\r\n"
    "Springfield, OH\r\n513 555-0101\r\n513 555-0102\r\nSECRET\r\n100\r\n12\r\n"
    "03/14/96\r\n3600\r\n60\r\nGR\r\n24\r\n";

// The lines of a file as the door's reader finds them.
std::vector<std::string> ReadLines(const std::string& bytes) {
  platform::TextReader reader;
  reader.Attach(std::make_unique<platform::BytesFile>(bytes));
  std::vector<std::string> lines;
  std::string line;
  while (!reader.AtEnd() && reader.ReadLine(&line) == platform::kIoOk) lines.push_back(line);
  return lines;
}

// What a session may do to the message file: every line the reader found
// before is found again, in order, and after them come whole records of
// four lines, none with a line end or a Ctrl-Z inside, each header ending
// in a colour 9 to 15. (The bytes before may change where another program
// left the file without a last line end or with a Ctrl-Z.)
void CheckAddedRecords(const std::string& before, const std::string& after) {
  const std::vector<std::string> was = ReadLines(before), now = ReadLines(after);
  Require(now.size() >= was.size() && std::equal(was.begin(), was.end(), now.begin()),
          "the session changed the messages already on file");
  Require((now.size() - was.size()) % 4 == 0, "an added record is not four lines");
  for (std::size_t i = was.size(); i < now.size(); ++i) {
    std::string_view line = now[i];
    Require(line.find_first_of("\r\n\x1a") == std::string_view::npos, "an added line holds a line end or Ctrl-Z");
    if ((i - was.size()) % 4 == 0) {
      std::string_view color = line.substr(line.size() < 2 ? 0 : line.size() - 2);
      Require(color == " 9" || color == "10" || color == "11" || color == "12" || color == "13" ||
                  color == "14" || color == "15",
              "an added header has no colour 9 to 15");
    }
  }
}

void CheckTypedKey(std::uint8_t key) {
  Require(key == 8 || key == 9 || key == 13 || (key >= 32 && key <= 126), "GetTypedKey gave a code it hides");
}

void CheckLine(const std::string& line) {
  Require(line.size() <= 255, "ReadLine gave more than 255 characters");
  Require(line.find('\r') == std::string::npos, "ReadLine kept the Enter");
  Require(line.find(';') == std::string::npos, "ReadLine gave a stacked command whole");
}

}  // namespace

void ControlFile(Input data) {
  InputReader in(data);
  auto args = SplitAt(in.Chunk(), '\n');
  std::string contents = in.Rest();
  Session session;
  session.env.keys.Type("\r");  // the local logon takes the sysop's name
  RunAsProgram(
      [&] {
        // "/M" changes the name of the control file; the input is that file.
        kit::ParseCommandLine(kit::Door);
        std::string name(kControlFile);
        kit::AddNameSuffix(kit::Door, name);
        session.env.disk.Put(name, contents);
        kit::PrepareDoorKit();
        kit::DoorStart(kControlFile);
        kit::UpdateStatusLine();
      },
      std::move(args));
}

void DropFile(Input data) {
  InputReader in(data);
  const DropKind& kind = kDropKinds[in.Byte() % kDropKinds.size()];
  std::uint8_t node = in.Byte();
  std::string contents = in.Rest();
  Session session;
  kit::Door.Config.DropFileKind = kind.Kind;
  kit::Door.Caller.NodeNumber = node;
  // A DOOR32.SYS handle from 0 to 9 is open; an odd node says the sysop
  // mapped COM1 himself.
  for (int handle = 0; handle <= 9; ++handle) session.env.lines.OpenHandle(handle);
  if (node & 1) session.env.lines.NameBySysop(1);
  if (kind.File.empty()) {
    session.env.keys.Type(contents);
  } else if (kind.File == "DORINFO") {
    session.env.disk.Put("DORINFO" + kit::NumberToText(node) + ".DEF", contents);
  } else {
    session.env.disk.Put(kind.File, contents);
  }
  bool loaded = false;
  RunAsProgram([&] {
    session.StartClock();
    kit::LoadDropFile(kit::Door);
    loaded = true;
    kit::UpdateStatusLine();
  });
  if (!loaded) return;
  Require(kit::Door.Caller.NodeNumber != 0, "node 0 after the drop file");
  Require(static_cast<std::int32_t>(kit::Door.Caller.MinutesAllowed) <= static_cast<std::int32_t>(kit::Door.Config.MaxMinutes),
          "more minutes than MaxMinutes");
}

void MessageListing(Input data) {
  InputReader in(data);
  std::uint8_t flags = in.Byte();
  std::uint8_t seed = in.Byte();
  std::string keys = in.Chunk();
  std::string file = in.Rest();
  const bool status_line = flags & 1, local_keys = flags & 2, no_file = flags & 4, local = flags & 8;

  Session session;
  session.RemoteCaller(60);
  kit::Door.Caller.LocalMode = local;
  kit::Door.Config.StatusLineOn = status_line;
  platform::Screen().SetWindow(1, 24);
  session.env.draws.Seed(seed);
  // A local call reads no line: its keys come from the local keyboard.
  if (local_keys || local) {
    session.env.keys.Type(keys);
  } else {
    session.env.Line().Receive(keys);
  }
  if (!no_file) session.env.disk.Put(door::kMessageFile, file);
  // A few listings show what a second visit does; more only take time.
  RunAsProgram([] {
    for (int n = 0; n < 3; ++n) door::ReadMessages();
  });
  Require(session.env.disk.Has(door::kMessageFile), "no message file after the listing");
  Require(session.env.disk.Get(door::kMessageFile) == (no_file ? std::string() : file),
          "the listing changed the message file");
}

void CallerKeys(Input data) {
  InputReader in(data);
  std::uint8_t flags = in.Byte();
  std::uint8_t order = in.Byte();
  std::string sysop = in.Chunk();
  std::string caller = in.Rest();

  Session session;
  // Up to 21 minutes, so that the time also runs out now and then.
  session.RemoteCaller(static_cast<std::int16_t>((flags >> 5) * 3));
  kit::Door.Config.StatusLineOn = flags & 1;
  kit::Door.Caller.LocalMode = flags & 2;
  kit::Door.Config.LocalScreenOff = flags & 4;
  kit::Door.Caller.GraphicsMode = flags & 8 ? 3 : 1;
  platform::Screen().SetWindow(1, 24);
  session.env.Line().SetUtf8(flags & 0x10);
  session.env.keys.Type(sysop);
  // A local call reads no line: the bytes are typed at the local keyboard.
  if (kit::Door.Caller.LocalMode) {
    session.env.keys.Type(caller);
  } else {
    session.env.Line().Receive(caller);
  }
  RunAsProgram([order] { ReadKeysInTurn(order); });
}

void AliasLookUp(Input data) {
  InputReader in(data);
  std::uint8_t flags = in.Byte();
  std::string first = in.Chunk();
  std::string last = in.Chunk();
  std::string keys = in.Chunk();
  std::string file = in.Rest();
  const bool no_file = flags & 1;

  Session session;
  session.RemoteCaller(60);
  kit::Door.Config.StatusLineOn = false;
  kit::Door.Caller.FirstName = first;
  kit::Door.Caller.LastName = last;
  platform::Screen().SetWindow(1, 24);
  session.env.Line().Receive(keys);
  if (!no_file) session.env.disk.Put("user.dat", file);
  RunAsProgram([] {
    door::LookUpAlias();
    for (;;) door::ChangeAlias();
  });
  Require(session.env.disk.Has("user.dat"), "no alias file after the look-up");
  Require(!session.env.disk.Has("temp.dat"), "the scratch file was left behind");
  Require(kit::Door.Caller.LastName.str() == kit::ShortString<30>(last).str(), "the caller's last name changed");
}

void TelnetKeys(Input data) {
  InputReader in(data);
  std::uint8_t flags = in.Byte();
  std::uint8_t order = in.Byte();
  std::string bytes = in.Rest();

  Session session;
  TelnetCaller caller(session.env, flags & 4);
  session.RemoteCaller(60);
  kit::Door.Config.StatusLineOn = flags & 1;
  kit::Door.Caller.GraphicsMode = flags & 2 ? 3 : 1;
  platform::Screen().SetWindow(1, 24);
  caller.Send(bytes);
  RunAsProgram([order] { ReadKeysInTurn(order); });
}

void DoorSession(Input data) {
  InputReader in(data);
  std::uint8_t seed = in.Byte();
  std::string aliases = in.Chunk();
  std::string messages = in.Chunk();
  std::string caller = in.Rest();

  Session session;
  session.env.disk.Put(kControlFile, std::string(kSessionControlFile));
  session.env.disk.Put("DOOR.SYS", std::string(kSessionDoorSys));
  session.env.disk.Put("user.dat", aliases);
  session.env.disk.Put(door::kMessageFile, messages);
  session.env.time.Advance(seed * 997u);  // the door seeds its draws from the time
  session.env.Line().Receive(caller);
  RunAsProgram(door::DoorMain);
  CheckAddedRecords(messages, session.env.disk.Get(door::kMessageFile));
  Require(!session.env.disk.Has("temp.dat"), "the scratch file was left behind");
}

namespace {

void ReadKeysInTurn(std::uint8_t order) {
  for (int n = 0;; n = (n + 1) % 4) {
    switch ((order >> (2 * n)) & 3) {
      case 0: {
        std::uint8_t key = kit::GetKey();
        Require(key != 0 && key != 1 && key != 14, "GetKey gave 0, Ctrl-A or Ctrl-N");
        break;
      }
      case 1:
        CheckLine(kit::ReadLine());
        break;
      case 2:
        CheckTypedKey(kit::GetTypedKey());
        break;
      case 3:
        Require(kit::WaitKey() != 0, "WaitKey gave 0");
        break;
    }
  }
}

}  // namespace

std::span<const Target> Targets() {
  static constexpr std::array kTargets{
      Target{.Name = "control_file", .Run = ControlFile},
      Target{.Name = "drop_file", .Run = DropFile},
      Target{.Name = "message_listing", .Run = MessageListing},
      Target{.Name = "caller_keys", .Run = CallerKeys},
      Target{.Name = "alias_lookup", .Run = AliasLookUp},
      Target{.Name = "telnet_keys", .Run = TelnetKeys},
      Target{.Name = "door_session", .Run = DoorSession},
      Target{.Name = "watch_view", .Run = WatchView},
      Target{.Name = "watch_server", .Run = WatchServerLoop},
  };
  return kTargets;
}

const Target* FindTarget(std::string_view name) {
  auto targets = Targets();
  auto it = std::ranges::find(targets, name, &Target::Name);
  return it == targets.end() ? nullptr : &*it;
}

}  // namespace fuzz
