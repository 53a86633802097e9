#include "platform/env.h"

#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

namespace platform {
namespace {

// A stale name or a create race clears once the other host's step is done:
// a handful of tries, the later ones a moment apart.
constexpr int kOpenTries = 8;
}  // namespace

int Files::Open(std::string_view name, OpenMode mode, FileLock lock, std::unique_ptr<File>* out) {
  int status = kIoOk;
  for (int attempt = 0; attempt < kOpenTries; ++attempt) {
    if (attempt >= 2) std::this_thread::sleep_for(std::chrono::milliseconds(attempt));
    status = OpenOnce(name, mode, lock, out);
    if (status != kStaleName && status != kCreateRace) return status;
  }
  // What the error was before it was tried again.
  return status == kStaleName ? kDiskReadError : kAccessDenied;
}

int Files::OpenOwn(std::string_view name, OpenMode mode, FileLock lock, std::unique_ptr<File>* out) {
  bool was = std::exchange(opening_own_, true);
  int status = Open(name, mode, lock, out);
  opening_own_ = was;
  return status;
}

void NoEnvInstalled() { throw std::logic_error("no platform Env installed"); }

ScopedEnv::ScopedEnv(Env& env) : previous_(installed_env) { installed_env = &env; }
ScopedEnv::~ScopedEnv() { installed_env = previous_; }

}  // namespace platform
