#include "platform/linux/input_wait.h"

#include <poll.h>

#include <algorithm>
#include <vector>

namespace platform {
namespace {
std::vector<WatchedInput*> watched;
std::vector<WatchedOutput*> outputs;
std::vector<pollfd> fds;  // kept between calls: the idle call allocates nothing
unsigned long poll_count = 0;
}  // namespace

void WatchInput(WatchedInput* input) {
  if (std::find(watched.begin(), watched.end(), input) == watched.end()) watched.push_back(input);
}

void UnwatchInput(WatchedInput* input) { std::erase(watched, input); }

void WatchOutput(WatchedOutput* output) {
  if (std::find(outputs.begin(), outputs.end(), output) == outputs.end()) outputs.push_back(output);
}

void UnwatchOutput(WatchedOutput* output) { std::erase(outputs, output); }

unsigned long InputPollCount() { return poll_count; }

void WaitForInput(int timeout_ms, bool for_room) {
  ++poll_count;
  fds.clear();
  for (auto* input : watched) {
    // A held input keeps its place, so that the flags below find their
    // owners; poll() passes over a negative descriptor.
    fds.push_back(pollfd{input->Held ? -1 : input->Fd, POLLIN, 0});
    if (!input->Held) ++input->Polls;
  }
  // Behind the inputs, so that the flags below go to inputs only. A socket
  // that is full never reports room and a gone one reports a hang-up: the
  // writer finds out which on its next write.
  std::size_t inputs = fds.size();
  if (for_room) {
    for (auto* output : outputs) {
      if (output->Blocked) fds.push_back(pollfd{output->Fd, POLLOUT, 0});
    }
  }
  // A signal ends the wait early (EINTR); the caller looks at its flags.
  if (poll(fds.data(), fds.size(), std::max(timeout_ms, 0)) <= 0) return;
  for (std::size_t i = 0; i < inputs; ++i) {
    if (fds[i].revents) watched[i]->Ready = true;
    if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) watched[i]->HungUp = true;
  }
}

}  // namespace platform
