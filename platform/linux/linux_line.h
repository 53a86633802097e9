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

// What the caller's terminal speaks, as the line's setting names it.
enum class LineUtf8 {
  kNo,    // code page 437 both ways
  kBoth,  // ":utf8": UTF-8 both ways
  // ":utf8in": the caller types UTF-8 and is sent code page 437, for a BBS
  // between them that converts the door's output but passes the keys on.
  kInput,
};

class LinuxLine : public SerialLine {
 public:
  bool Released() const { return released_; }

 protected:
  bool released_ = false;
};

}  // namespace platform
