// What the door directory's mount is known to do wrong for several hosts
// sharing it: a network file system's client cache that answers a file's
// length or content from before another host changed it.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct MountEntry {
  std::string MountPoint, FsType, Source;
};

// The mount that holds `path` (an absolute path without links) on the
// device `major`:`minor`, from the text of /proc/self/mountinfo: of the
// lines for that device, the one with the longest mount point above
// `path`. False when there is none.
bool FindMount(std::string_view mountinfo, unsigned major, unsigned minor, std::string_view path,
               MountEntry* mount);

// The file system type the mounts of device `major`:`minor` have
// ("fuse.glusterfs", "ext4", ...), from the text of /proc/self/mountinfo;
// empty when none is listed.
std::string FsTypeOf(std::string_view mountinfo, unsigned major, unsigned minor);

// True for a file system whose client caches answer a file's length and
// content stale under the lock unless asked past them (a GlusterFS client),
// read from this system for `device`, once for each.
bool CachesAnswerStale(dev_t device);

// The warning for `mount`, whose client graph (a GlusterFS client's, under
// <mount>/.meta/graphs/active/) has translators of the `types` given
// ("performance/md-cache", ...); empty when none is known to answer stale.
std::string StaleCacheWarning(const MountEntry& mount, const std::vector<std::string>& types);

// The same for the current directory, read from this system.
std::string CurrentDirectoryMountWarning();

}  // namespace platform
