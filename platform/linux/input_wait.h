// The one place the Linux side waits. The sysop's keyboard, the caller's
// line and the watchers register their descriptors here; the idle call
// polls them all with a short timeout and raises each one's flag when
// input (or a hang-up) is waiting, so that the key wait's other passes
// make no system call.
#pragma once

#include <poll.h>

#include <cstdint>
#include <vector>

namespace platform {

struct WatchedInput {
  int Fd = -1;
  bool Ready = false;   // set by WaitForInput; cleared by the reader
  bool HungUp = false;  // the other side is gone (or the descriptor is bad)
  unsigned Polls = 0;   // WaitForInput calls that looked at it
  // Its reader takes no more for now (its buffer is full): no wait wakes
  // for its input, or a caller typing into a door that waits to send would
  // keep it awake; a hang-up still wakes it.
  bool Held = false;
  // Its reader holds part of what came (a character begun) and gives it
  // up at this moment of the coarse monotonic clock: the wait wakes then.
  // 0: nothing held.
  std::uint64_t DueAtMs = 0;
};

// A caller's line whose output the descriptor would not all take.
struct WatchedOutput {
  int Fd = -1;
  bool Blocked = false;  // the last write stopped short; set and cleared by the writer
};

// The poll set of one program: the Linux assembler builds it and hands it
// to the parts that wait (the machine's idle calls) and to those whose
// input they wait for (the lines, the keyboard, the watchers).
class InputWait {
 public:
  InputWait() = default;
  InputWait(const InputWait&) = delete;
  InputWait& operator=(const InputWait&) = delete;

  void WatchInput(WatchedInput* input);
  void UnwatchInput(WatchedInput* input);
  void WatchOutput(WatchedOutput* output);
  void UnwatchOutput(WatchedOutput* output);

  // Waits up to `timeout_ms` for input on any watched descriptor and
  // returns at once when some is waiting (or a signal arrives). With
  // `for_room`, also when a blocked output can take more.
  void WaitForInput(int timeout_ms, bool for_room = false);

  // Counts the calls to WaitForInput and the input found outside them:
  // unchanged, no watched input was polled (nor flagged ready), and none
  // found, since the last look.
  unsigned long InputPollCount() const { return poll_count_; }
  // A reader found something outside a wait (a hang-up at a read or a
  // write): the key wait's next pass looks.
  void NoteInput() { ++poll_count_; }

 private:
  std::vector<WatchedInput*> watched_;
  std::vector<WatchedOutput*> outputs_;
  std::vector<pollfd> fds_;  // kept between calls: the idle call allocates nothing
  unsigned long poll_count_ = 0;
};

}  // namespace platform
