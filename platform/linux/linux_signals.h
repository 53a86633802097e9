// The signals of a program on Linux that draws on a terminal (the door, the
// watcher): a termination request for SIGHUP, SIGTERM and SIGINT, a resize
// for SIGWINCH, the terminal given back on a fatal signal, and SIGPIPE
// ignored (a peer gone is seen where it is written to).
#pragma once

namespace platform {

// Installed before the terminal is set up, so that the terminal library
// leaves these signals to us.
void InstallSignalHandlers();

}  // namespace platform
