#include "platform/linux/input_wait.h"

#include <time.h>

#include <algorithm>

namespace platform {

void InputWait::WatchInput(WatchedInput* input) {
  if (std::find(watched_.begin(), watched_.end(), input) == watched_.end()) watched_.push_back(input);
}

void InputWait::UnwatchInput(WatchedInput* input) { std::erase(watched_, input); }

void InputWait::WatchOutput(WatchedOutput* output) {
  if (std::find(outputs_.begin(), outputs_.end(), output) == outputs_.end()) outputs_.push_back(output);
}

void InputWait::UnwatchOutput(WatchedOutput* output) { std::erase(outputs_, output); }

void InputWait::WaitForInput(int timeout_ms, bool for_room) {
  ++poll_count_;
  fds_.clear();
  for (auto* input : watched_) {
    // A held input is asked only for a hang-up (a socket's peer closing
    // is one only when asked for).
    fds_.push_back(pollfd{input->Fd, static_cast<short>(input->Held ? POLLRDHUP : POLLIN), 0});
    if (!input->Held) ++input->Polls;
  }
  // Behind the inputs, so that the flags below go to inputs only. A socket
  // that is full never reports room and a gone one reports a hang-up: the
  // writer finds out which on its next write.
  std::size_t inputs = fds_.size();
  if (for_room) {
    for (auto* output : outputs_) {
      if (output->Blocked) fds_.push_back(pollfd{output->Fd, POLLOUT, 0});
    }
  }
  // A reader that holds part of its input is due to give it up: the wait
  // ends then, and the key wait's next look has the reader do so.
  int wait = std::max(timeout_ms, 0);
  for (const auto* input : watched_) {
    if (input->DueAtMs == 0 || input->Held) continue;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    const std::uint64_t now =
        static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000;
    if (input->DueAtMs > now) wait = static_cast<int>(std::min<std::uint64_t>(wait, input->DueAtMs - now));
  }
  // A signal ends the wait early (EINTR); the caller looks at its flags.
  if (poll(fds_.data(), fds_.size(), wait) <= 0) return;
  for (std::size_t i = 0; i < inputs; ++i) {
    const short revents = fds_[i].revents;
    WatchedInput& input = *watched_[i];
    if (input.Held) {
      if (revents) input.HungUp = true;
      continue;
    }
    if (revents) input.Ready = true;
    if (revents & (POLLHUP | POLLERR | POLLNVAL)) input.HungUp = true;
  }
}

}  // namespace platform
