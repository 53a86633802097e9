// The sysop's seat as a sysop uses it: a door started headless for a
// remote caller, as a BBS starts it, and `vorbos --watch` run in a pty of
// 80 by 24, the usual size, read through the terminal interpreter.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/e2e_terminal.h"
#include "door/watch_e2e_util.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using vorbos_e2e::Child;
using vorbos_e2e::DoorBinary;
using vorbos_e2e::kDetach;
using vorbos_e2e::kF10;
using vorbos_e2e::kF7;
using vorbos_e2e::kNobody;
using vorbos_e2e::kTimeout;
using vorbos_e2e::ReadFor;
using vorbos_e2e::SteadyClock;
using vorbos_e2e::Terminal;
using vorbos_e2e::Watcher;
using vorbos_e2e::WriteFile;

class WatchE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short: a socket's path has room for about a hundred characters.
    static int run = 0;
    base_ = fs::temp_directory_path() /
            ("vw." + std::to_string(getpid()) + "." + std::to_string(++run));
    dir_ = base_ / "door";
    runtime_ = base_ / "run";
    fs::create_directories(dir_ / "node1");
    fs::create_directories(runtime_);
    // Others may pass through, as they may in /tmp, to be refused there.
    fs::permissions(base_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                               fs::perms::group_read | fs::perms::others_read);
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                              fs::perms::group_read | fs::perms::others_read);
    fs::permissions(runtime_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                  fs::perms::group_read | fs::perms::others_read);
    WriteFile(dir_ / "VORBOS.CTL", "BBSTYPE DOORSYS\r\n");
    WriteFile(dir_ / "node1" / "door.sys",
              "COM1:\r\n38400\r\n8\r\n1\r\n38400\r\nY\r\nY\r\nY\r\nY\r\nJANE CALLER\r\nTown\r\n"
              "555\r\n555\r\npw\r\n100\r\n1\r\n01/01/90\r\n3600\r\n60\r\nGR\r\n");
    WriteFile(dir_ / "user.dat", "Moonbeam,CALLER,JANE\r\n");
  }
  void TearDown() override {
    if (caller_ >= 0) close(caller_);
    door_.Kill();
    fs::remove_all(base_);
  }

  // The door as a BBS starts it: no terminal, the caller on descriptor 3;
  // `buffer_bytes`: the socket buffers, when not the system's.
  void StartDoor(int buffer_bytes = 0) {
    int pair[2];
    // Our end is not inherited by the watchers: closing it hangs up.
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
    if (buffer_bytes) {
      setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer_bytes, sizeof buffer_bytes);
      setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &buffer_bytes, sizeof buffer_bytes);
    }
    door_.Pid = fork();
    if (door_.Pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(126);
      dup2(pair[1], 3);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      int err = open((base_ / "door.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      setenv("DOOR_COM1", "fd:3", 1);
      setenv("DOOR_LOCAL", "none", 1);
      setenv("DOOR_RUNTIME_DIR", runtime_.c_str(), 1);
      std::string binary = DoorBinary();
      std::string drop = "/P" + (dir_ / "node1").string();
      execl(binary.c_str(), binary.c_str(), drop.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pair[1]);
    caller_ = pair[0];
  }
  bool CallerSees(std::string_view text) {
    auto until = SteadyClock::now() + kTimeout;
    while (SteadyClock::now() < until) {
      if (received_.find(text) != std::string::npos) return true;
      if (!ReadFor(caller_, [&](std::string_view b) { received_ += b; }, 50)) break;
    }
    return received_.find(text) != std::string::npos;
  }
  void CallerTypes(std::string_view keys) {
    ASSERT_EQ(static_cast<ssize_t>(keys.size()), write(caller_, keys.data(), keys.size()));
  }
  // The caller to the bar's menu.
  void ToTheMenu(int buffer_bytes = 0) {
    StartDoor(buffer_bytes);
    ASSERT_TRUE(CallerSees("Press any key to begin")) << received_;
    CallerTypes(" ");
    ASSERT_TRUE(CallerSees("Enter your selection")) << received_;
  }
  std::optional<int> DoorEnd() {
    auto until = SteadyClock::now() + kTimeout;
    while (door_.Running() && SteadyClock::now() < until) {
      ReadFor(caller_, [&](std::string_view b) { received_ += b; }, 20);
    }
    if (door_.Running()) return std::nullopt;
    return WIFEXITED(*door_.Status) ? WEXITSTATUS(*door_.Status) : -1;
  }
  // What `vorbos --nodes` prints here.
  std::string Nodes() {
    std::string command = "cd '" + dir_.string() + "' && DOOR_RUNTIME_DIR='" + runtime_.string() +
                          "' '" + DoorBinary() + "' --nodes 2>&1";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
      char buf[512];
      while (std::fgets(buf, sizeof buf, p)) out += buf;
      pclose(p);
    }
    return out;
  }

  // After the door's end nothing of it is left where watchers meet it:
  // the user's directory is there, empty.
  void ExpectNothingOfTheDoorLeft() {
    fs::path user = runtime_ / ("vorbos-" + std::to_string(getuid()));
    ASSERT_TRUE(fs::is_directory(user));
    std::string left;
    for (const auto& entry : fs::recursive_directory_iterator(user)) left += entry.path().string() + " ";
    EXPECT_EQ("", left);
  }

  // The minutes of the countdown on a watcher's last row, or -1 while it
  // is not (yet) drawn whole as minutes:seconds.
  static int MinutesShown(const Terminal& t, int row) {
    const std::string countdown = t.Row(row).substr(73, 7);
    const std::string_view shown(countdown);
    auto digits = [](std::string_view s) {
      return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
    };
    const auto colon = shown.find(':');
    if (colon == std::string_view::npos || !digits(shown.substr(0, colon))) return -1;
    const std::string_view seconds = shown.substr(colon + 1);
    if (seconds.size() < 2 || !digits(seconds.substr(0, 2)) ||
        seconds.find_first_not_of(' ', 2) != std::string_view::npos) {
      return -1;
    }
    return std::stoi(std::string(shown.substr(0, colon)));
  }

  fs::path base_, dir_, runtime_;
  Child door_;
  int caller_ = -1;
  std::string received_;
};

TEST_F(WatchE2eTest, TheSysopWatchesTypesAndEjectsFromATerminalOf24Rows) {
  ToTheMenu();
  Watcher first(dir_, runtime_, {"--watch", "1"});
  // The caller's screen, and on the last row the status line.
  ASSERT_TRUE(first.ReadUntil([](const Terminal& t) {
    return t.Find("Enter your selection").first != 0 && t.Row(24).starts_with("JANE CALLER") &&
           t.Row(24).find("Node 1") != std::string::npos && MinutesShown(t, 24) >= 0;
  })) << first.Screen().Screen();
  int before = MinutesShown(first.Screen(), 24);
  ASSERT_GE(before, 50);

  first.Type(kF7);
  ASSERT_TRUE(first.ReadUntil(
      [&](const Terminal& t) { return MinutesShown(t, 24) >= before + 4; }))
      << "F7 gives five minutes more: " << first.Screen().Row(24);

  // A second watcher at once sees the same, and --nodes counts both.
  Watcher second(dir_, runtime_, {"--watch"});
  ASSERT_TRUE(second.ReadUntil([&](const Terminal& t) {
    return t.Row(24).starts_with("JANE CALLER") && MinutesShown(t, 24) >= before + 4;
  })) << second.Screen().Screen();
  std::string nodes = Nodes();
  EXPECT_NE(std::string::npos, nodes.find("JANE CALLER")) << nodes;
  EXPECT_NE(std::string::npos, nodes.find(" 2\n")) << "two watch: " << nodes;
  for (std::size_t at = 0, end; (end = nodes.find('\n', at)) != std::string::npos; at = end + 1) {
    EXPECT_LE(end - at, 79u) << "fits 80 columns: " << nodes;
  }

  // Keys from either count.
  second.Type(kF7);
  ASSERT_TRUE(first.ReadUntil(
      [&](const Terminal& t) { return MinutesShown(t, 24) >= before + 9; }))
      << "the second watcher's F7 counts too: " << first.Screen().Row(24);

  second.Type(kDetach);
  EXPECT_EQ(0, second.WaitForEnd());
  EXPECT_NE(std::string::npos, second.Output().find("detached from node 1; the call goes on"))
      << second.Output();
  CallerTypes("x");
  EXPECT_TRUE(door_.Running()) << "a detached watcher leaves the call running";

  first.Type(kF10);
  EXPECT_TRUE(CallerSees("The SYSOP has terminated the game")) << received_;
  EXPECT_EQ(0, DoorEnd());
  EXPECT_EQ(0, first.WaitForEnd());
  EXPECT_NE(std::string::npos,
            first.Output().find("node 1: the call of JANE CALLER ended: ejected by the sysop"))
      << first.Output();
  ExpectNothingOfTheDoorLeft();
}

TEST_F(WatchE2eTest, TheCallerHangingUpIsTheLastWordTheWatcherHears) {
  ToTheMenu();
  Watcher watcher(dir_, runtime_, {"--watch", "1"});
  ASSERT_TRUE(watcher.Shows("JANE CALLER"));
  close(caller_);
  caller_ = -1;
  EXPECT_EQ(0, watcher.WaitForEnd());
  EXPECT_NE(std::string::npos,
            watcher.Output().find("node 1: the call of JANE CALLER ended: carrier lost"))
      << watcher.Output();
  EXPECT_EQ(0, DoorEnd());
  ExpectNothingOfTheDoorLeft();
}

// A watcher who comes and goes through a non-stop listing sees, each time,
// the page the caller has at that point of it: the door draws its screen
// late, when someone looks, and must draw it whole.
TEST_F(WatchE2eTest, AWatcherComingAndGoingThroughANonStopListingSeesTheCallersPage) {
  {
    std::ofstream messages(dir_ / "vorbos.dat", std::ios::binary);
    for (int i = 0; i < 20'000; ++i) {
      messages << "ALIAS    12-22-26  01:02:0315\r\nmessage " << i << " of a long evening\r\n\r\n\r\n";
    }
  }
  // Small buffers: the listing waits whenever the caller stops reading.
  ToTheMenu(4096);
  CallerTypes("r");
  ASSERT_TRUE(CallerSees("on-Stop: "));
  CallerTypes("n");
  Terminal caller;
  caller.Feed(received_);
  // The page's rows, which the listing clears and fills from the top, as
  // the caller's terminal and the door's screen place them alike. (The
  // rows around them may differ: the caller's terminal of 25 rows scrolls
  // at another row than the door's text window of 24.)
  auto text_rows = [](const Terminal& t) {
    std::string rows;
    for (int row = 3; row <= 22; ++row) rows += t.Row(row) + "\n";
    return rows;
  };
  // Reads some of the listing into the caller's screen, a byte at a time,
  // until `done` holds after one of them.
  auto read_until = [&](const std::function<bool()>& done, std::size_t at_most) {
    char chunk[4096];
    for (std::size_t taken = 0; taken < at_most;) {
      pollfd p{caller_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(kTimeout.count())) <= 0) return false;
      const ssize_t n = read(caller_, chunk, sizeof chunk);
      if (n <= 0) return false;
      for (ssize_t i = 0; i < n; ++i) {
        caller.Feed(std::string_view(chunk + i, 1));
        if (done()) return true;
      }
      taken += static_cast<std::size_t>(n);
    }
    return false;
  };
  for (int visit = 1; visit <= 3; ++visit) {
    SCOPED_TRACE(visit);
    std::size_t read_bytes = 0;
    read_until([&] { return ++read_bytes == 100'000; }, 200'000);  // then the caller stops reading
    // 26 rows: the watcher's caption goes below the screen.
    Watcher watcher(dir_, runtime_, {"--watch", "1"}, 26);
    std::string shown;
    auto since = SteadyClock::now();
    ASSERT_TRUE(watcher.ReadUntil([&](const Terminal& t) {
      if (t.Row(25).find("JANE CALLER") == std::string::npos) return false;
      if (text_rows(t) != shown) {
        shown = text_rows(t);
        since = SteadyClock::now();
      }
      return SteadyClock::now() - since > milliseconds(300);
    })) << watcher.Screen().Screen();
    watcher.Type(kDetach);
    EXPECT_EQ(0, watcher.WaitForEnd());
    // The caller reads on and comes to the screen the watcher saw, as far
    // on as the bytes the door had sent and not yet handed over.
    ASSERT_TRUE(read_until([&] { return caller.Row(3) == shown.substr(0, 80) && text_rows(caller) == shown; }, 1 << 20))
        << "the watcher saw:\n" << shown << "the caller came to:\n" << text_rows(caller);
  }
  EXPECT_TRUE(door_.Running());
}

TEST_F(WatchE2eTest, NoDoorOnTheNodeIsAClearMessageAndExitCodeOne) {
  Watcher none(dir_, runtime_, {"--watch", "5"});
  EXPECT_EQ(1, none.WaitForEnd());
  EXPECT_NE(std::string::npos, none.Output().find("no door runs on node 5 in " + dir_.string()))
      << none.Output();
}

TEST_F(WatchE2eTest, AWatcherOfAnotherUserIsRefused) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run the watcher as another user";
  ToTheMenu();
  // The door has its rendezvous once the caller is in.
  Watcher mine(dir_, runtime_, {"--watch", "1"});
  ASSERT_TRUE(mine.Shows("JANE CALLER"));
  mine.Type(kDetach);
  EXPECT_EQ(0, mine.WaitForEnd());

  // The build may lie where nobody may not go (a clone under /root): the
  // watcher runs from a copy beside the door directory, which others may
  // pass through.
  const fs::path binary = base_ / "vorbos";
  std::error_code copy_error;
  fs::copy_file(DoorBinary(), binary, copy_error);
  ASSERT_FALSE(copy_error) << "cannot copy the door for nobody: " << copy_error.message();
  fs::permissions(binary, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  int out[2];
  ASSERT_EQ(0, pipe(out));
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    if (chdir(dir_.c_str()) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
    setenv("DOOR_RUNTIME_DIR", runtime_.c_str(), 1);
    execl(binary.c_str(), binary.c_str(), "--watch", "1", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string said;
  auto until = SteadyClock::now() + kTimeout;
  while (SteadyClock::now() < until && ReadFor(out[0], [&](std::string_view b) { said += b; }, 100)) {
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(1, WEXITSTATUS(status));
  // Whose doors these are, not every user's who runs a door.
  EXPECT_NE(std::string::npos, said.find("no door of yours runs on node 1 in " + dir_.string() +
                                         "; only root may watch the doors of others"))
      << said;
  EXPECT_TRUE(door_.Running()) << "the call is not touched";
}

}  // namespace
