#include "platform/linux/input_wait.h"

#include <poll.h>

#include <algorithm>
#include <vector>

namespace platform {
namespace {
std::vector<WatchedInput*> watched;
}

void WatchInput(WatchedInput* input) {
  if (std::find(watched.begin(), watched.end(), input) == watched.end()) watched.push_back(input);
}

void UnwatchInput(WatchedInput* input) { std::erase(watched, input); }

void WaitForInput(int timeout_ms) {
  std::vector<pollfd> fds;
  fds.reserve(watched.size());
  for (auto* input : watched) {
    fds.push_back(pollfd{input->Fd, POLLIN, 0});
    ++input->Polls;
  }
  if (poll(fds.data(), fds.size(), timeout_ms) <= 0) return;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents) watched[i]->Ready = true;
  }
}

}  // namespace platform
