// The guards around opening a file that other nodes, other users or other
// hosts may touch at the same time: opens that survive signals, links and
// scratch files only when the sysop owns them, and file systems whose
// clients cache what another host wrote.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace platform {

// open(2) with O_CLOEXEC, started again when a signal cuts it short.
int OpenRetrying(const char* path, int flags, mode_t mode = 0666);

// A link, or a scratch file, is the sysop's own when it belongs to root, to
// the user the program runs as, or to the owner of its directory: anyone
// else who may write the directory could otherwise point the door's files
// at a file of the account that runs it.
bool OwnedBySysop(uid_t owner, const std::string& path);

// Where the link at `path` points, when it is the sysop's own. The link is
// read from the very entry whose owner was checked, and its target is opened
// without following a further link, so swapping links cannot slip another
// one in between.
bool SysopsLinkTarget(const std::string& path, std::string* target);

// A file system whose clients cache what another host wrote: a FUSE client
// (GlusterFS, CephFS through FUSE), NFS, SMB, CephFS, 9P.
// Asked once for each file system (a network one answers over the wire).
bool SharedAcrossHosts(int fd, dev_t device);

// The length of the file behind `fd` as the server has it, for a file
// system whose client may have answered `cached` from its caches
// (CachesAnswerStale, platform/linux/mount_check.h): a
// fallocate of one byte that keeps the size (it changes nothing in the
// file) is answered by the server, and its answer brings the client's
// caches of the file's length and content up to date (on GlusterFS,
// md-cache and quick-read, which even a forced statx leaves stale). Where
// the file system refuses it, or `fd` is not open for writing, `cached`
// as before. A fresh length other than `cached` is warned of once.
std::uint64_t RefreshedLength(int fd, const std::string& path, std::uint64_t cached);

}  // namespace platform
