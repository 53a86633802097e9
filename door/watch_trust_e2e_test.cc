// The sysop's seat among other users and hostile peers: fake doors at the
// rendezvous, of this user or of another, that refuse with escape
// sequences, put them in their callers' names, say nothing, trickle, flood
// or send garbage; `vorbos --nodes` and `vorbos --watch` run against them
// as a sysop would, and nothing of the peers' text reaches the terminal
// raw.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "door/watch_e2e_util.h"
#include "platform/linux/watch_rendezvous.h"
#include "platform/watch_protocol.h"

namespace {

namespace fs = std::filesystem;
namespace watch = platform::watch;
using std::chrono::milliseconds;
using vorbos_e2e::Child;
using vorbos_e2e::DoorBinary;
using vorbos_e2e::kDetach;
using vorbos_e2e::kNobody;
using vorbos_e2e::ReadFor;
using vorbos_e2e::SteadyClock;
using vorbos_e2e::Watcher;

// What a hostile peer puts in its words: a window title, a colour, a line
// broken in two, bells.
constexpr std::string_view kSetTitle = "\x1b]0;PWNED\x07";
constexpr std::string_view kRedBlink = "\x1b[31;5m";
const std::string kEvil = std::string(kSetTitle) + std::string(kRedBlink) + "EVIL\rSPLIT\nLINE\a\a";

enum class Fake {
  kRefuses,       // a refusal full of escapes, at once
  kEscapedNames,  // a door whose caller's name and alias are full of escapes
  kSilent,        // takes the connection and says nothing
  kTrickles,      // its hello a byte at a time, slowly
  kFloods,        // after attaching, bells and frames without end
  kGarbage,       // after attaching, what no door sends
  kNoScreen,      // after attaching, who is on and no frame
};

std::string Hello(int node) {
  return watch::Encode(watch::Kind::kHello,
                       watch::EncodeHello({.Node = node, .Pid = getpid(), .Uid = getuid(), .Since = 0}));
}

std::string NodeInfo(int node) {
  watch::NodeInfo info;
  info.Node = node;
  info.Pid = getpid();
  info.Name = kEvil.substr(0, 40);
  info.Alias = std::string(kRedBlink) + "ALIAS";
  info.MinutesLeft = 42;
  return watch::Encode(watch::Kind::kNodeInfo, watch::EncodeNodeInfo(info));
}

std::string WholeFrame(char fill) {
  watch::Snapshot screen;
  for (auto& cell : screen.Cells) cell = platform::Cell{static_cast<std::uint8_t>(fill), 7};
  return watch::Encode(watch::Kind::kFrame, watch::EncodeFrame(screen, nullptr));
}

bool Put(int fd, std::string_view bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// The first message a watcher sends, or none.
std::optional<watch::Kind> Asked(int fd) {
  char header[watch::kHeaderBytes];
  if (recv(fd, header, sizeof header, MSG_WAITALL) != sizeof header) return std::nullopt;
  std::size_t length = static_cast<std::uint8_t>(header[1]) << 8 | static_cast<std::uint8_t>(header[2]);
  std::string payload(length, '\0');
  if (length && recv(fd, payload.data(), length, MSG_WAITALL) != static_cast<ssize_t>(length)) return std::nullopt;
  return static_cast<watch::Kind>(header[0]);
}

void Serve(int fd, Fake how, int node) {
  switch (how) {
    case Fake::kRefuses:
      Put(fd, watch::Encode(watch::Kind::kRefused, kEvil));
      return;
    case Fake::kSilent:
      pause();
      return;
    case Fake::kTrickles:
      for (char c : Hello(node)) {
        if (!Put(fd, std::string_view(&c, 1))) return;
        usleep(300'000);
      }
      pause();
      return;
    default:
      break;
  }
  if (!Put(fd, Hello(node))) return;
  auto kind = Asked(fd);
  if (kind == watch::Kind::kAsk) {
    Put(fd, NodeInfo(node));
    return;
  }
  if (kind != watch::Kind::kAttach || !Put(fd, NodeInfo(node))) return;
  switch (how) {
    case Fake::kEscapedNames:
      Put(fd, WholeFrame('S') + watch::Encode(watch::Kind::kEnd,
                                              watch::EncodeEnd({watch::EndReason::kQuit, 0})));
      usleep(500'000);
      return;
    case Fake::kFloods: {
      std::string burst;
      for (int i = 0; i < 50; ++i) burst += watch::Encode(watch::Kind::kBell) + WholeFrame('a' + i % 26);
      while (Put(fd, burst)) {
      }
      return;
    }
    case Fake::kGarbage:
      Put(fd, WholeFrame('G'));
      usleep(200'000);
      Put(fd, "\xff\xff\xffGET / HTTP/1.0\r\n");
      pause();
      return;
    default:
      pause();
  }
}

// A process playing a door of this door directory, as user `uid`, on
// `node`; with `stranger`, its socket names a pid that is not its own.
class FakeDoor {
 public:
  FakeDoor(const fs::path& runtime, const fs::path& door_dir, uid_t uid, Fake how, int node = 1,
           bool stranger = false) {
    int ready[2];
    if (pipe(ready) != 0) return;
    child_.Pid = fork();
    if (child_.Pid == 0) {
      setpgid(0, 0);  // with the helpers it forks, ended as one
      close(ready[0]);
      if (uid != getuid() && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(2);
      std::string user = watch::UserPath(runtime.string(), uid);
      std::string dir = watch::MeetingPath(runtime.string(), uid, fs::canonical(door_dir).string());
      mkdir(user.c_str(), 0700);
      mkdir(dir.c_str(), 0700);
      std::string path = dir + "/" + watch::SocketName(node, stranger ? 1 : getpid());
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0) _exit(3);
      signal(SIGPIPE, SIG_IGN);
      if (write(ready[1], "r", 1) != 1) _exit(4);
      for (;;) {
        int peer = accept(fd, nullptr, nullptr);
        if (peer < 0) continue;
        if (how == Fake::kSilent || how == Fake::kTrickles) {
          // Every connection held, none answered, in a process of its own.
          if (fork() == 0) {
            Serve(peer, how, node);
            _exit(0);
          }
          continue;
        }
        Serve(peer, how, node);
        close(peer);
      }
    }
    close(ready[1]);
    char c = 0;
    ready_ = read(ready[0], &c, 1) == 1;
    close(ready[0]);
  }
  ~FakeDoor() {
    // Its helpers for held connections go with its process group's end.
    if (child_.Pid > 0) kill(-child_.Pid, SIGKILL);
    child_.Kill();
  }
  bool Ready() const { return ready_; }

 private:
  Child child_;
  bool ready_ = false;
};

struct Ran {
  std::string Output;
  int Status = -1;
  milliseconds Took{0};
};

class WatchTrustE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int run = 0;
    base_ = fs::temp_directory_path() / ("vt." + std::to_string(getpid()) + "." + std::to_string(++run));
    dir_ = base_ / "door";
    runtime_ = base_ / "run";
    fs::create_directories(dir_);
    fs::create_directories(runtime_);
    // As /tmp is: every user may make a directory there, none take another's.
    fs::permissions(base_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                              fs::perms::group_read | fs::perms::others_read);
    fs::permissions(runtime_, fs::perms::all | fs::perms::sticky_bit);
  }
  void TearDown() override {
    fakes_.clear();
    fs::remove_all(base_);
  }

  void AddFake(uid_t uid, Fake how, int node = 1, bool stranger = false) {
    fakes_.push_back(std::make_unique<FakeDoor>(runtime_, dir_, uid, how, node, stranger));
    ASSERT_TRUE(fakes_.back()->Ready());
  }

  // `vorbos ARGS` in the door directory, stdout and stderr together.
  Ran Vorbos(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return Ran{};
    auto start = SteadyClock::now();
    pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      dup2(out[1], 2);
      if (chdir(dir_.c_str()) != 0) _exit(126);
      setenv("DOOR_RUNTIME_DIR", runtime_.c_str(), 1);
      std::string binary = DoorBinary();
      std::vector<char*> argv{binary.data()};
      std::vector<std::string> copy = args;
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(binary.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    Ran run;
    while (SteadyClock::now() - start < std::chrono::seconds(30) &&
           ReadFor(out[0], [&](std::string_view b) { run.Output += b; }, 100)) {
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    close(out[0]);
    run.Took = std::chrono::duration_cast<milliseconds>(SteadyClock::now() - start);
    return run;
  }

  // No byte a terminal acts on, but the line ends.
  static void ExpectNothingRaw(const std::string& output) {
    for (char c : output) {
      auto byte = static_cast<unsigned char>(c);
      ASSERT_FALSE((byte < 0x20 && c != '\n') || byte == 0x7F) << "a raw control byte in:\n" << output;
    }
  }

  fs::path base_, dir_, runtime_;
  std::vector<std::unique_ptr<FakeDoor>> fakes_;
};

TEST_F(WatchTrustE2eTest, RootListsOnlyTheSysopsDoorsAndAnotherUsersTextNeverRaw) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to play another user's door";
  AddFake(kNobody, Fake::kRefuses, 1);
  AddFake(kNobody, Fake::kEscapedNames, 2);

  // Root (who owns the door directory here) is not the user of these doors:
  // they are left out, named, never asked.
  Ran plain = Vorbos({"--nodes"});
  EXPECT_EQ(0, plain.Status) << plain.Output;
  EXPECT_LT(plain.Took, milliseconds(3000));
  ExpectNothingRaw(plain.Output);
  EXPECT_EQ("vorbos: no door runs in " + fs::canonical(dir_).string() +
                "\nvorbos: doors of nobody run here too; vorbos --nodes --user NAME lists them\n",
            plain.Output);

  // Named, they are asked: the refusal and the names come out shown, not
  // sent, and the refusal makes the exit code 1.
  Ran named = Vorbos({"--nodes", "--user", "nobody"});
  EXPECT_EQ(1, named.Status) << named.Output;
  EXPECT_LT(named.Took, milliseconds(3000));
  ExpectNothingRaw(named.Output);
  EXPECT_NE(std::string::npos, named.Output.find("vorbos: ^[]0;PWNED^G^[[31;5mEVIL^MSPLIT^JLINE^G^G\n"))
      << named.Output;
  EXPECT_NE(std::string::npos, named.Output.find("   2  ")) << named.Output;
  EXPECT_NE(std::string::npos, named.Output.find("^[]0;PWNED^G^[[31;5m  ")) << "cut to its column";
  EXPECT_NE(std::string::npos, named.Output.find("^[[31;5mALIAS")) << named.Output;

  // The watcher the same: left out unless named.
  Ran watch = Vorbos({"--watch", "2"});
  EXPECT_EQ(1, watch.Status) << watch.Output;
  EXPECT_NE(std::string::npos, watch.Output.find("no door runs on node 2 in ")) << watch.Output;
}

TEST_F(WatchTrustE2eTest, SilentTricklingAndStrangeSocketsCostTheListOneAnswerTimeAndSayNothing) {
  for (int node = 1; node <= 10; ++node) AddFake(getuid(), Fake::kSilent, node);
  AddFake(getuid(), Fake::kTrickles, 11);
  // Not the process its socket names: no door, whatever it would say.
  AddFake(getuid(), Fake::kRefuses, 12, true);
  Ran run = Vorbos({"--nodes"});
  EXPECT_LT(run.Took, milliseconds(3000)) << "one answer time for all, not one each";
  ExpectNothingRaw(run.Output);
  EXPECT_EQ(std::string::npos, run.Output.find("PWNED")) << run.Output;
  EXPECT_NE(std::string::npos, run.Output.find("no door runs in ")) << run.Output;
}

TEST_F(WatchTrustE2eTest, AWatcherLeavesABadDoorWithAClearLine) {
  struct Case {
    const char* Name;
    Fake How;
    int Status;
    std::string Said;
  };
  const Case cases[] = {
      {"what no door sends", Fake::kGarbage, 1, "vorbos: node 1 sent what no door sends; left it"},
      {"no screen at all", Fake::kNoScreen, 1, "vorbos: node 1 sent no screen; left it"},
      {"names full of escapes", Fake::kEscapedNames, 0,
       "vorbos: node 1: the call of ^[]0;PWNED^G^[[31;5mEVIL^MSPLIT^JLINE^G^G ended: quit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    AddFake(getuid(), c.How);
    Watcher watcher(dir_, runtime_, {"--watch", "1"});
    EXPECT_EQ(c.Status, watcher.WaitForEnd());
    EXPECT_NE(std::string::npos, watcher.Output().find(c.Said)) << watcher.Output();
    EXPECT_EQ(std::string::npos, watcher.Output().find(kSetTitle)) << "sent raw";
    fakes_.clear();
  }
}

TEST_F(WatchTrustE2eTest, AFloodOfBellsAndFramesLeavesTheWatcherFreeToDetach) {
  AddFake(getuid(), Fake::kFloods);
  Watcher watcher(dir_, runtime_, {"--watch", "1"});
  const std::string user = watch::UserName(getuid());
  ASSERT_TRUE(watcher.Shows("node 1 of " + user + ": Ctrl-] detaches")) << watcher.Screen().Screen();
  auto flooded = SteadyClock::now();
  while (SteadyClock::now() - flooded < milliseconds(1500)) watcher.ReadUntil([](const auto&) { return false; }, milliseconds(100));
  watcher.Type(kDetach);
  EXPECT_EQ(0, watcher.WaitForEnd());
  EXPECT_NE(std::string::npos, watcher.Output().find("vorbos: detached from node 1; the call goes on"))
      << watcher.Output().substr(watcher.Output().size() - 200);
  // A few bells a second reach the terminal, not the door's thousands.
  EXPECT_LE(std::count(watcher.Output().begin(), watcher.Output().end(), '\a'), 15);
}

// The caption that says how the call ended replaces the detach key's,
// which is longer: below the screen or beside it, nothing of the old one is
// left over, however wide the terminal.
TEST_F(WatchTrustE2eTest, TheEndCaptionClearsWhatItReplaces) {
  struct Case {
    const char* Name;
    int Rows, Columns;
    int Row, Column;  // where the caption is
  };
  const Case cases[] = {
      {"below the screen", 26, 80, 26, 1},
      {"below, on a wide terminal", 30, 132, 26, 1},
      {"beside the screen", 25, 120, 1, 83},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    AddFake(getuid(), Fake::kEscapedNames);
    Watcher watcher(dir_, runtime_, {"--watch", "1"}, c.Rows, c.Columns);
    std::string caption;
    ASSERT_TRUE(watcher.ReadUntil([&](const vorbos_e2e::Terminal& t) {
      caption = t.Row(c.Row).substr(static_cast<std::size_t>(c.Column - 1));
      return caption.starts_with("the call ended: quit");
    })) << watcher.Screen().Screen();
    EXPECT_EQ("the call ended: quit" + std::string(caption.size() - 20, ' '), caption);
    watcher.WaitForEnd();
    fakes_.clear();
  }
}

}  // namespace
