#include "platform/env.h"

#include <stdexcept>

namespace platform {
namespace {
Env* installed = nullptr;
}

Env& CurrentEnv() {
  if (!installed) throw std::logic_error("no platform Env installed");
  return *installed;
}

ScopedEnv::ScopedEnv(Env& env) : previous_(installed) { installed = &env; }
ScopedEnv::~ScopedEnv() { installed = previous_; }

}  // namespace platform
