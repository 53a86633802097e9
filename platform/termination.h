// A request from outside to end the program (on Linux SIGTERM, SIGHUP and
// SIGINT). The handler only raises the flag; the key wait notices it and
// ends the door the ordinary way: a caller's line reports no carrier, a
// local call ends at the next idle call.
#pragma once

namespace platform {

bool TerminationRequested();
// Safe to call from a signal handler.
void RequestTermination();
// For tests that raise the flag themselves.
void ClearTerminationRequest();

}  // namespace platform
