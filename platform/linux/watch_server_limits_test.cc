// The door keeps its descriptors and its time for its caller: the watch
// server's caps and deadlines, on the fake clock, and a rendezvous that is
// held by its descriptors, not looked up again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/linux/watch_server_test_util.h"

namespace platform {
namespace {

TEST_F(WatchServerTest, AConnectionThatNeitherAttachesNorAsksIsLetGoAfterTheAnswerTime) {
  WatchServer server(grid_, clock_, inputs_);
  ASSERT_TRUE(server.Open(base_.string(), door_dir_, 1, &warnings_)) << warnings_;
  TestWatcher silent(inputs_, server.Path());
  ASSERT_TRUE(silent.Next(server)) << "its hello";
  TestWatcher watching(inputs_, server.Path());
  ASSERT_TRUE(watching.Next(server));
  watching.Send(watch::Kind::kAttach);
  ASSERT_TRUE(watching.NextOf(server, watch::Kind::kFrame));
  EXPECT_EQ(2, server.Peers());
  EXPECT_EQ(watch::kAnswerMs, server.DueInMs()) << "the idle wait wakes for it";

  clock_.now_ += watch::kAnswerMs - 1;
  server.Poll();
  EXPECT_EQ(2, server.Peers());
  clock_.now_ += 1;
  server.Poll();
  EXPECT_EQ(1, server.Peers());
  EXPECT_EQ(-1, server.DueInMs()) << "nothing more to wake for";
  EXPECT_FALSE(silent.Next(server)) << "hung up on";
  EXPECT_EQ(1, server.Watchers()) << "the one watching stays, however long";
}

TEST_F(WatchServerTest, AtTheCapTheNextConnectionIsToldAndLetGo) {
  WatchServer server(grid_, clock_, inputs_);
  ASSERT_TRUE(server.Open(base_.string(), door_dir_, 4, &warnings_)) << warnings_;
  std::vector<std::unique_ptr<TestWatcher>> held;
  for (int i = 0; i < WatchServer::kMaxPeers; ++i) {
    held.push_back(std::make_unique<TestWatcher>(inputs_, server.Path()));
    ASSERT_TRUE(held.back()->Next(server)) << i;
  }
  EXPECT_EQ(WatchServer::kMaxPeers, server.Peers());
  TestWatcher one_more(inputs_, server.Path());
  auto m = one_more.Next(server);
  ASSERT_TRUE(m);
  EXPECT_EQ(watch::Kind::kRefused, m->Type);
  EXPECT_EQ("node 4 has as many watchers as it takes (32); try again later", m->Payload);
  EXPECT_FALSE(one_more.Next(server));
  EXPECT_EQ(WatchServer::kMaxPeers, server.Peers());

  // The silent ones have their time, and there is room again.
  clock_.now_ += watch::kAnswerMs;
  TestWatcher later(inputs_, server.Path());
  m = later.Next(server);
  ASSERT_TRUE(m);
  EXPECT_EQ(watch::Kind::kHello, m->Type);
  EXPECT_EQ(1, server.Peers());
}

TEST_F(WatchServerTest, OutOfDescriptorsTheListeningSocketRestsInsteadOfSpinning) {
  WatchServer server(grid_, clock_, inputs_);
  ASSERT_TRUE(server.Open(base_.string(), door_dir_, 1, &warnings_)) << warnings_;
  TestWatcher waiting(inputs_, server.Path());  // queued, not yet taken
  rlimit before{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &before));
  int lowest_free = open("/dev/null", O_RDONLY);
  ASSERT_GE(lowest_free, 0);
  close(lowest_free);
  rlimit full = before;
  full.rlim_cur = static_cast<rlim_t>(lowest_free);
  // The sanitizers check a virtual call the first time with a descriptor
  // of their own: that first time is before the limit.
  static_cast<Clock&>(clock_).Millis();
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &full));
  inputs_.WaitForInput(1000);
  server.Poll();
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &before));
  EXPECT_EQ(0, server.Peers());
  EXPECT_EQ(static_cast<int>(WatchServer::kFullPauseMs), server.DueInMs()) << "resting";
  // Out of the poll set: with room again, the queued connection is still
  // not taken until the moment is over.
  inputs_.WaitForInput(0);
  server.Poll();
  EXPECT_EQ(0, server.Peers());

  clock_.now_ += WatchServer::kFullPauseMs;
  auto m = waiting.Next(server);
  ASSERT_TRUE(m) << "taken once the moment is over";
  EXPECT_EQ(watch::Kind::kHello, m->Type);
}

TEST_F(WatchServerTest, TheRendezvousIsHeldByItsDescriptorsNotLookedUpAgain) {
  const uid_t me = getuid();
  const std::string user_path = watch::UserPath(base_.string(), me);
  const std::string key = watch::DirectoryKey(door_dir_);
  std::string why;
  auto user = watch::UserDirectory(base_.string(), me, true, &why);
  ASSERT_TRUE(user) << why;
  auto meeting = watch::MeetingDirectory(*user, user_path, me, door_dir_, true, &why);
  ASSERT_TRUE(meeting) << why;
  // Between the check and the bind, the checked directory is swapped for a
  // link to someone's trap.
  const fs::path moved = base_ / "moved", trap = base_ / "trap";
  fs::create_directories(trap / key);
  ASSERT_EQ(0, rename(user_path.c_str(), moved.c_str()));
  ASSERT_EQ(0, symlink(trap.c_str(), user_path.c_str()));
  int fd = watch::ListenAt(*meeting, "node1.1", 4);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(fs::exists(moved / key / "node1.1")) << "bound where it was checked";
  EXPECT_FALSE(fs::exists(trap / key / "node1.1"));
  int peer = watch::ConnectAt(*meeting, "node1.1");
  EXPECT_GE(peer, 0) << "and reached there";
  close(peer);
  close(fd);
  watch::RemoveAt(*meeting, "node1.1");
  EXPECT_FALSE(fs::exists(moved / key / "node1.1"));
  fs::remove(user_path);
  ASSERT_EQ(0, rename(moved.c_str(), user_path.c_str()));

  // A door whose place is swapped while it runs takes its own socket and
  // directory away at the end, and nothing of the trap.
  WatchServer server(grid_, clock_, inputs_);
  ASSERT_TRUE(server.Open(base_.string(), door_dir_, 1, &warnings_)) << warnings_;
  ASSERT_EQ(0, rename(user_path.c_str(), moved.c_str()));
  ASSERT_EQ(0, symlink(trap.c_str(), user_path.c_str()));
  fs::create_directories(trap / key);
  server.Close();
  EXPECT_FALSE(fs::exists(moved / key)) << "its own directory went";
  EXPECT_TRUE(fs::exists(trap / key)) << "the trap's is untouched";
}

TEST_F(WatchServerTest, ABaseOthersMayRenameInIsUsedOnlyWhenItIsRootsOrTheUsers) {
  if (getuid() != 0) GTEST_SKIP() << "a base of another user takes root to make";
  struct Case {
    const char* Name;
    mode_t Mode;
    uid_t Owner;
    bool Used;
  };
  constexpr uid_t kOther = 65534;
  const Case cases[] = {
      {"root's, open to all", 0777, 0, true},
      {"another's, open to all with the sticky bit", 01777, kOther, true},
      {"another's, open to all without it", 0777, kOther, false},
      {"another's, open to its group without it", 0775, kOther, false},
      {"another's, closed", 0755, kOther, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::path base = base_ / "base";
    fs::create_directories(base);
    ASSERT_EQ(0, chown(base.c_str(), c.Owner, 0));
    ASSERT_EQ(0, chmod(base.c_str(), c.Mode));
    WatchServer server(grid_, clock_, inputs_);
    std::string w;
    EXPECT_EQ(c.Used, server.Open(base.string(), door_dir_, 1, &w)) << w;
    if (!c.Used) {
      EXPECT_NE(std::string::npos, w.find("lets others rename what is in it")) << w;
    }
    server.Close();
    fs::remove_all(base);
  }
}

}  // namespace
}  // namespace platform
