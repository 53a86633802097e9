#include "platform/linux/input_wait.h"

#include <poll.h>

#include <algorithm>
#include <vector>

namespace platform {
namespace {
std::vector<WatchedInput*> watched;
std::vector<pollfd> fds;  // kept between calls: the idle call allocates nothing
}  // namespace

void WatchInput(WatchedInput* input) {
  if (std::find(watched.begin(), watched.end(), input) == watched.end()) watched.push_back(input);
}

void UnwatchInput(WatchedInput* input) { std::erase(watched, input); }

void WaitForInput(int timeout_ms) {
  fds.clear();
  for (auto* input : watched) {
    fds.push_back(pollfd{input->Fd, POLLIN, 0});
    ++input->Polls;
  }
  // A signal ends the wait early (EINTR); the caller looks at its flags.
  if (poll(fds.data(), fds.size(), std::max(timeout_ms, 0)) <= 0) return;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents) watched[i]->Ready = true;
    if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) watched[i]->HungUp = true;
  }
}

}  // namespace platform
