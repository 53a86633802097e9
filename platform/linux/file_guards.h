// The guards around opening a file that other nodes, other users or other
// hosts may touch at the same time: opens that survive signals, links and
// scratch files only when the sysop owns them, and file systems whose
// clients cache what another host wrote.
#pragma once

#include <sys/types.h>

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

}  // namespace platform
