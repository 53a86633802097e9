/*
 * Checks the mount lookups and the warning text on fixed input, so that no GlusterFS mount is
 * needed to run them. The first two tests search the same mountinfo text, and the third passes a
 * mount and its translator types directly.
 */
#include "platform/linux/mount_check.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Lines as /proc/self/mountinfo has them: the root, a bind of a directory
// with a space in its name, two GlusterFS clients, one device twice.
constexpr std::string_view kMountInfo =
    "24 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
    "30 24 254:1 /srv/bbs /opt/my\\040bbs rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
    "50 32 0:44 / /mnt/door rw,relatime - fuse.glusterfs vm:/doors rw,user_id=0,group_id=0,allow_other\n"
    "51 32 0:45 / /mnt/other rw,relatime shared:7 master:2 - fuse.glusterfs host2:/other rw\n";

// Device 254:1 is listed at / and at "/opt/my bbs". Both are above "/opt/my bbs/door" and the
// longer one wins. For "/opt/my bbsx" the longer one matches as text, but the next character is x
// and not a slash, so / is left.
TEST(MountCheckTest, FindsTheMountOfTheDirectoryByDeviceAndLongestMountPoint) {
  struct Case {
    unsigned Major, Minor;
    const char* Path;
    bool Found;
    const char* Point;
    const char* Type;
  };
  const Case cases[] = {
      {254, 1, "/opt/my bbs/door", true, "/opt/my bbs", "ext4"},
      {254, 1, "/opt/my bbsx", true, "/", "ext4"},  // a prefix of a name is not above it
      {0, 44, "/mnt/door/node1", true, "/mnt/door", "fuse.glusterfs"},
      {0, 45, "/mnt/other", true, "/mnt/other", "fuse.glusterfs"},  // optional fields before "-"
      {0, 46, "/mnt/door", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    MountEntry mount;
    ASSERT_EQ(c.Found, FindMount(kMountInfo, c.Major, c.Minor, c.Path, &mount));
    // Without a match FindMount leaves the entry as it was, so there is nothing to compare.
    if (!c.Found) continue;
    EXPECT_EQ(c.Point, mount.MountPoint);
    EXPECT_EQ(c.Type, mount.FsType);
  }
}

TEST(MountCheckTest, TellsTheFileSystemTypeOfADevice) {
  // This line has two optional fields, shared:7 and master:2, which must be skipped to reach the
  // type after the dash.
  EXPECT_EQ("fuse.glusterfs", FsTypeOf(kMountInfo, 0, 45));
  EXPECT_EQ("ext4", FsTypeOf(kMountInfo, 254, 1));
  EXPECT_EQ("", FsTypeOf(kMountInfo, 0, 46));
}

TEST(MountCheckTest, WarnsOfGlusterCachesThatAnswerStaleAndNamesTheSettings) {
  const MountEntry gluster{.MountPoint = "/mnt/door", .FsType = "fuse.glusterfs", .Source = "vm:/doors"};
  const std::string both = StaleCacheWarning(
      gluster, {"debug/io-stats", "performance/md-cache", "performance/quick-read", "protocol/client"});
  EXPECT_NE(std::string::npos, both.find("vm:/doors on /mnt/door")) << both;
  // The order is that of the table inside StaleCacheWarning, not of the types passed in.
  EXPECT_NE(std::string::npos, both.find("performance.stat-prefetch off and performance.quick-read off")) << both;
  // The volume is what follows the last slash of the source, so "vm:/doors" gives "doors".
  EXPECT_NE(std::string::npos, both.find("gluster volume set doors")) << both;
  const std::string one = StaleCacheWarning(gluster, {"performance/quick-read"});
  EXPECT_EQ(std::string::npos, one.find("stat-prefetch")) << one;
  EXPECT_NE(std::string::npos, one.find("performance.quick-read off")) << one;
  // The two caches off, or another file system: nothing to say.
  EXPECT_EQ("", StaleCacheWarning(gluster, {"performance/write-behind", "protocol/client"}));
  // A cache type that would count on GlusterFS is passed on purpose: the file system type alone
  // must rule the warning out.
  EXPECT_EQ("", StaleCacheWarning({.MountPoint = "/", .FsType = "ext4", .Source = "/dev/vda1"},
                                  {"performance/md-cache"}));
}

}  // namespace
}  // namespace platform
