// The one place the Linux side waits. The sysop's keyboard and the caller's
// line register their input descriptors here; the idle call polls them all
// with a short timeout and raises each one's flag when input (or a hang-up)
// is waiting, so that the key wait's other passes make no system call.
#pragma once

namespace platform {

struct WatchedInput {
  int Fd = -1;
  bool Ready = false;   // set by WaitForInput; cleared by the reader
  bool HungUp = false;  // the other side is gone (or the descriptor is bad)
  unsigned Polls = 0;   // WaitForInput calls that looked at it
};

void WatchInput(WatchedInput* input);
void UnwatchInput(WatchedInput* input);

// Waits up to `timeout_ms` for input on any watched descriptor and returns
// at once when some is waiting (or a signal arrives).
void WaitForInput(int timeout_ms);

}  // namespace platform
