/*
 * Plays whole conversations between a door and its watchers over real Unix sockets, in a temporary
 * directory of the test's own. Mostly both ends run in one thread: the test sends as the watcher,
 * and reading the next message lets the server poll its sockets first, so nothing arrives unless
 * the test drives the door. A watcher is greeted on connecting and then attaches for the screen or
 * asks for the node's facts. Time inside the server is the fake clock's, moved by hand. Where
 * another process or user matters, the test forks, and the child reports through its exit code
 * alone.
 */
#include "platform/linux/watch_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux/input_wait.h"
#include "platform/linux/watch_rendezvous.h"
#include "platform/linux/watch_server_test_util.h"

namespace platform {
namespace {

// One call from beginning to end, and the order of the messages is part of what is checked: hello,
// node info, first frame, bell, changed row, last frame, end, hang-up. Each Next takes exactly one
// message, so an extra or swapped one fails the check after it.
TEST_F(WatchServerTest, AWatcherSeesTheScreenTypesKeysAndHearsTheEnd) {
  WatchServer server(grid_, clock_, inputs_);
  ASSERT_TRUE(server.Open(base_.string(), door_dir_, 2, &warnings_)) << warnings_;
  EXPECT_EQ("", warnings_);
  struct stat st {};
  ASSERT_EQ(0, stat(server.Path().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777) << "the socket is the user's alone";
  ASSERT_EQ(0, stat(MeetingDir().c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);

  watch::NodeInfo info_in;
  info_in.Name = "JANE DOE";
  info_in.Alias = "Moonbeam";
  info_in.MinutesLeft = 42;
  server.SetInfo(info_in);
  // Written before anybody is connected: the first frame must carry the screen as it stands, not
  // just what changes after attaching.
  grid_.Write("Welcome to the bar");
  TestWatcher watcher(inputs_, server.Path());
  ASSERT_TRUE(watcher.Connected());
  auto hello = watcher.Next(server);
  ASSERT_TRUE(hello && hello->Type == watch::Kind::kHello);
  auto who = watch::DecodeHello(hello->Payload);
  ASSERT_TRUE(who);
  EXPECT_EQ(2, who->Node);
  EXPECT_EQ(getpid(), who->Pid);

  watcher.Send(watch::Kind::kAttach);
  auto info = watcher.Next(server);
  ASSERT_TRUE(info && info->Type == watch::Kind::kNodeInfo);
  auto node = watch::DecodeNodeInfo(info->Payload);
  ASSERT_TRUE(node);
  EXPECT_EQ("JANE DOE", node->Name);
  EXPECT_EQ("Moonbeam", node->Alias);
  // The count already includes the watcher that is being told.
  EXPECT_EQ(1, node->Watchers);

  watch::Snapshot view;
  auto frame = watcher.Next(server);
  ASSERT_TRUE(frame && frame->Type == watch::Kind::kFrame);
  ASSERT_TRUE(watch::ApplyFrame(frame->Payload, &view));
  EXPECT_EQ('W', view.Cells[0].Char);

  // Cells run row by row, 80 to a row, so column 1 of row 2 is cell 0 + 80 = 80, which is looked
  // at below.
  grid_.GotoXY(1, 2);
  grid_.Write("second row\a");
  server.Present();
  // The bell travels as a message of its own, ahead of the frame with the text written before it.
  EXPECT_EQ(watch::Kind::kBell, watcher.Next(server)->Type);
  frame = watcher.Next(server);
  ASSERT_TRUE(frame && frame->Type == watch::Kind::kFrame);
  EXPECT_EQ(4u + 161u, frame->Payload.size()) << "only the row that changed";
  ASSERT_TRUE(watch::ApplyFrame(frame->Payload, &view));
  EXPECT_EQ('s', view.Cells[80].Char);

  // The length is given because the middle byte is zero; without it the string would end after the
  // a, and the test would not show that a zero key gets through.
  watcher.Send(watch::Kind::kKeys, std::string("a\0\x41", 3));
  Pump(server, [&] { return server.HasKey(); });
  std::vector<int> keys;
  while (server.HasKey()) keys.push_back(server.TakeKey());
  EXPECT_EQ((std::vector<int>{'a', 0, 0x41}), keys);

  // No Present follows, so Finish has to send this text itself. The cursor stands after the ten
  // letters of the second row, since the bell takes no cell; the b therefore lands in cell 80 +
  // 10.
  grid_.Write("bye");
  server.Finish({watch::EndReason::kEjected, 0}, 500);
  EXPECT_FALSE(fs::exists(server.Path())) << "the rendezvous goes with the door";
  frame = watcher.Next(server);
  ASSERT_TRUE(frame && frame->Type == watch::Kind::kFrame) << "the last frame first";
  ASSERT_TRUE(watch::ApplyFrame(frame->Payload, &view));
  EXPECT_EQ('b', view.Cells[80 + 10].Char);
  auto end = watcher.Next(server);
  ASSERT_TRUE(end && end->Type == watch::Kind::kEnd);
  EXPECT_EQ((watch::CallEnd{watch::EndReason::kEjected, 0}), watch::DecodeEnd(end->Payload));
  EXPECT_FALSE(watcher.Next(server)) << "then the door hangs up";
}

// Asking is a single question: one node info, then the door hangs up. The asker is not counted as
// a watcher, neither in the answer nor afterwards.
TEST_F(WatchServerTest, AskingForNodeInfoGetsItAndTheConnectionCloses) {
  WatchServer server(grid_, clock_, inputs_);
  ASSERT_TRUE(server.Open(base_.string(), door_dir_, 1, &warnings_));
  watch::NodeInfo info_in;
  info_in.Name = "JOHN Q";
  info_in.MinutesLeft = 9;
  server.SetInfo(info_in);
  TestWatcher attached(inputs_, server.Path());
  ASSERT_TRUE(attached.Next(server));
  attached.Send(watch::Kind::kAttach);
  // NextOf passes over the node info that comes before the first frame.
  ASSERT_TRUE(attached.NextOf(server, watch::Kind::kFrame));

  TestWatcher asking(inputs_, server.Path());
  ASSERT_TRUE(asking.Next(server));
  asking.Send(watch::Kind::kAsk);
  auto info = asking.Next(server);
  ASSERT_TRUE(info && info->Type == watch::Kind::kNodeInfo);
  EXPECT_EQ(1, watch::DecodeNodeInfo(info->Payload)->Watchers) << "the one attached";
  EXPECT_EQ(9, watch::DecodeNodeInfo(info->Payload)->MinutesLeft);
  EXPECT_FALSE(asking.Next(server));
  EXPECT_EQ(1, server.Watchers());
}

// Each connection here misbehaves in its own way, on the same server, so damage done by one would
// show in those after it.
TEST_F(WatchServerTest, BadWatchersAreDroppedAndTheDoorGoesOn) {
  WatchServer server(grid_, clock_, inputs_);
  ASSERT_TRUE(server.Open(base_.string(), door_dir_, 1, &warnings_));

  TestWatcher garbage(inputs_, server.Path());
  ASSERT_TRUE(garbage.Next(server));
  // SendRaw skips the encoding, so the bytes reach the door without being framed as a message.
  garbage.SendRaw("GET / HTTP/1.0\r\n\r\n");
  EXPECT_FALSE(garbage.Next(server)) << "garbage: dropped";

  TestWatcher keys_first(inputs_, server.Path());
  ASSERT_TRUE(keys_first.Next(server));
  keys_first.Send(watch::Kind::kKeys, "x");
  EXPECT_FALSE(keys_first.Next(server)) << "keys before attaching: dropped";
  // Dropping the connection is not enough: the key it sent must not reach the door's input either.
  EXPECT_FALSE(server.HasKey());

  TestWatcher half(inputs_, server.Path());
  ASSERT_TRUE(half.Next(server));
  half.Send(watch::Kind::kAttach);
  ASSERT_TRUE(half.NextOf(server, watch::Kind::kFrame));
  // The explicit length keeps the zero byte in the header. The connection then closes with the
  // message incomplete, and the check for keys further down shows that its two letters were not
  // taken as typed.
  half.SendRaw(std::string("K\0\x05", 3) + "ab");  // dies in the middle of a message
  half.Close();

  // One that attaches and never reads: frames pile up in its socket until
  // it is full, then it is skipped, then dropped. Nothing here waits.
  TestWatcher deaf(inputs_, server.Path());
  ASSERT_TRUE(deaf.Next(server));
  deaf.Send(watch::Kind::kAttach);
  // Waits on the server's own count instead of reading a frame, because a watcher that takes
  // frames would not be deaf.
  Pump(server, [&] { return server.Watchers() == 1; });
  ASSERT_EQ(1, server.Watchers());
  // Up to 2000 rounds of 10 ms make 20 seconds on the fake clock, which cost no real waiting. The
  // loop ends as soon as the watcher is dropped.
  for (int i = 0; i < 2000 && server.Watchers() > 0; ++i) {
    // A new number in 24 rows makes each round's frame large, so the socket fills soon; an
    // unchanged screen would give little to send.
    for (int row = 1; row <= 24; ++row) {
      grid_.GotoXY(1, row);
      grid_.Write(std::to_string(i));
    }
    server.Present();
    clock_.now_ += 10;
  }
  EXPECT_EQ(0, server.Watchers()) << "a watcher that stopped reading is dropped";
  EXPECT_FALSE(server.HasKey());

  TestWatcher fine(inputs_, server.Path());
  ASSERT_TRUE(fine.Next(server)) << "and the door still serves";
}

TEST_F(WatchServerTest, ALeftOverSocketGoesAndASecondDoorOnTheNodeIsNamed) {
  std::string dir = MeetingDir();
  // The modes of new directories depend on the umask, and a place open to others is refused, so
  // both levels are closed to others before the door opens.
  fs::create_directories(dir);
  fs::permissions(base_.string() + "/vorbos-" + std::to_string(getuid()), fs::perms::owner_all);
  fs::permissions(dir, fs::perms::owner_all);
  // What a killed door leaves: a socket file nobody listens on.
  std::string stale = dir + "/" + watch::SocketName(1, 999999);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, stale.c_str());
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
  // Closing a bound Unix socket does not remove its file, which gives just the left-over wanted.
  close(fd);
  ASSERT_TRUE(fs::exists(stale));

  WatchServer first(grid_, clock_, inputs_);
  ASSERT_TRUE(first.Open(base_.string(), door_dir_, 1, &warnings_));
  EXPECT_EQ("", warnings_) << "a left-over is no error";
  EXPECT_FALSE(fs::exists(stale));

  // A second door on node 1 in the same process has the same pid; one of
  // another node still shows the directory is shared.
  WatchServer other_node(grid_, clock_, inputs_);
  ASSERT_TRUE(other_node.Open(base_.string(), door_dir_, 3, &warnings_));
  EXPECT_EQ("", warnings_);
  auto found = Found();
  ASSERT_EQ(2u, found.Doors.size());
  // The two checks also fix the order in which the doors are listed, node 1 before node 3.
  EXPECT_EQ(1, found.Doors[0].Id.Node);
  EXPECT_EQ(3, found.Doors[1].Id.Node);

  // A live door of another pid on node 1: this one warns and still opens.
  pid_t child = fork();
  // The fork gives the twin a pid of its own while the parent goes on holding node 1. The child
  // leaves by _exit, so neither the inherited servers' destructors nor the fixture's clean-up run
  // in it and take away what the parent still uses.
  if (child == 0) {
    WatchServer twin(grid_, clock_, inputs_);
    std::string w;
    bool opened = twin.Open(base_.string(), door_dir_, 1, &w);
    bool named = w.find("node 1 is already in use by another door here (pid " +
                        std::to_string(getppid()) + ")") != std::string::npos;
    // Three doors: the parent's on nodes 1 and 3, and the twin.
    auto both = Found();
    _exit(opened && named && both.Doors.size() == 3 ? 0 : 1);
  }
  // The child's probe connects here; accept it so that it sees us listen.
  int status = 0;
  // waitpid with WNOHANG gives 0 while the child runs, so the server is polled until the child has
  // ended and been reaped.
  Pump(first, [&] { return waitpid(child, &status, WNOHANG) != 0; });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(WatchServerTest, TheLastDoorToEndTakesTheDirectoryAndADoorStartingMeanwhileIsNotHurt) {
  std::string user_dir = base_.string() + "/vorbos-" + std::to_string(getuid());
  WatchServer first(grid_, clock_, inputs_), second(grid_, clock_, inputs_);
  ASSERT_TRUE(first.Open(base_.string(), door_dir_, 1, &warnings_)) << warnings_;
  ASSERT_TRUE(second.Open(base_.string(), door_dir_, 2, &warnings_)) << warnings_;
  std::string dir = MeetingDir();
  // The first to close must leave the shared directory alone, because the other door's socket is
  // still in it.
  second.Close();
  EXPECT_TRUE(fs::exists(first.Path())) << "another door's socket stays, and its directory";
  first.Finish({watch::EndReason::kQuit, 0}, 100);
  EXPECT_FALSE(fs::exists(dir)) << "nothing of the doors remains";
  EXPECT_TRUE(fs::is_empty(user_dir)) << "the user's directory is left, empty";

  // Doors of one door directory starting and ending at once, in two
  // processes: one ending may take the directory while the other is
  // between making it and binding its socket; every start still opens.
  constexpr int kRounds = 300;
  // The child takes node 2 and the parent node 1, so the rounds compete for the directory and not
  // for a node. Each door closes when its round's scope ends; nothing calls Close.
  pid_t child = fork();
  if (child == 0) {
    int failed = 0;
    for (int i = 0; i < kRounds; ++i) {
      WatchServer door(grid_, clock_, inputs_);
      std::string w;
      if (!door.Open(base_.string(), door_dir_, 2, &w)) {
        ++failed;
        // Expectations failing in the child would not reach the parent's result, so the reason
        // goes to stderr and the verdict into the exit code.
        std::fprintf(stderr, "%s", w.c_str());
      }
    }
    _exit(failed == 0 ? 0 : 1);
  }
  int failed = 0;
  std::string why;
  for (int i = 0; i < kRounds; ++i) {
    WatchServer door(grid_, clock_, inputs_);
    std::string w;
    if (!door.Open(base_.string(), door_dir_, 1, &w)) {
      ++failed;
      why = w;
    }
  }
  int status = 0;
  // A blocking wait will do here: the parent's doors are all closed by now, and the child depends
  // on none of them.
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_EQ(0, failed) << why;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process's doors";
  EXPECT_FALSE(fs::exists(dir));
}

// Three places that cannot be used, one after another on the same server object: each refusal must
// give its reason and leave the object fit for another Open.
TEST_F(WatchServerTest, APlaceOthersCanEnterIsNotUsed) {
  std::string user_dir = base_.string() + "/vorbos-" + std::to_string(getuid());
  ASSERT_EQ(0, mkdir(user_dir.c_str(), 0755));
  WatchServer server(grid_, clock_, inputs_);
  EXPECT_FALSE(server.Open(base_.string(), door_dir_, 1, &warnings_));
  EXPECT_NE(std::string::npos, warnings_.find("is open to other users")) << warnings_;
  chmod(user_dir.c_str(), 0700);
  rmdir(user_dir.c_str());
  // The link leads to a real directory, so the refusal is for the link itself and not for what it
  // points at.
  symlink(base_.c_str(), user_dir.c_str());
  // Emptied so that the next search cannot find its words in an earlier warning.
  warnings_.clear();
  EXPECT_FALSE(server.Open(base_.string(), door_dir_, 1, &warnings_));
  EXPECT_NE(std::string::npos, warnings_.find("is not a directory")) << warnings_;

  // No place at all (a runtime directory that is not there): the door runs
  // without, and says why.
  warnings_.clear();
  EXPECT_FALSE(server.Open(base_.string() + "/missing/deeper", door_dir_, 1, &warnings_));
  EXPECT_NE(std::string::npos, warnings_.find("vorbos --watch cannot reach this door: ")) << warnings_;
  EXPECT_FALSE(server.IsOpen());
  // With no door open these calls must simply do nothing, since the door makes them whether or not
  // it can be watched.
  server.Present();
  server.Poll();
  EXPECT_FALSE(server.HasKey());
}

TEST_F(WatchServerTest, AnotherUserIsRefusedEvenWhereTheDirectoryWasOpenedUp) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  WatchServer server(grid_, clock_, inputs_);
  ASSERT_TRUE(server.Open(base_.string(), door_dir_, 1, &warnings_));
  std::string meeting = MeetingDir();
  // Every level down to the socket is opened, so that the kernel lets the other user connect and
  // the refusal has to come from the server itself. The directory ends in 0 because the test runs
  // as root.
  chmod(base_.c_str(), 0755);
  chmod((base_.string() + "/vorbos-0").c_str(), 0755);
  chmod(meeting.c_str(), 0755);
  chmod(server.Path().c_str(), 0666);
  pid_t child = fork();
  if (child == 0) {
    // The group goes first: once the user is no longer root, the process may not change its group.
    // Codes 2 and 3 tell a failed setup from a wrong answer, which is 1.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int fd = ConnectPath(server.Path());
    if (fd < 0) _exit(3);
    std::string got;
    char chunk[512];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) got.append(chunk, static_cast<std::size_t>(n));
    // Only the first message is parsed, so a hello sent before the refusal would fail this too.
    auto r = watch::ParseFromDoor(got);
    bool refused = r.Result == watch::Parse::kMessage && r.Taken.Type == watch::Kind::kRefused &&
                   r.Taken.Payload == "only root may watch this door";
    _exit(refused ? 0 : 1);
  }
  int status = 0;
  // The child reads until the door hangs up, so the parent must keep polling while it waits for
  // the child.
  for (int i = 0; i < 400 && waitpid(child, &status, WNOHANG) == 0; ++i) {
    inputs_.WaitForInput(5);
    server.Poll();
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ(0, server.Watchers());
}

}  // namespace
}  // namespace platform
