// A caller's line on Linux, whatever is behind it (a serial device, a
// socket, a pipe or pty, the door's stdio). On a socket, pipe or pty the
// carrier is "the other side has not hung up"; a termination request
// (SIGHUP, SIGTERM, SIGINT) drops it on every line. Output leaves in one
// write per burst; input is read only when the idle wait or a check every
// few milliseconds found some, so polling the line is cheap. A line is
// never shut down or hung up: at the end its output is drained and the
// descriptor let go, so the BBS can take the caller back.
#pragma once

#include "platform/env.h"

namespace platform {

class LinuxLine : public SerialLine {
 public:
  bool Released() const { return released_; }

 protected:
  bool released_ = false;
};

}  // namespace platform
