// The system clock and a seeded random generator.
#pragma once

#include <cstdint>
#include <functional>
#include <random>

#include "platform/env.h"

namespace platform {

class SystemClock : public Clock {
 public:
  Date Today() override;
  TimeOfDay Now() override;
  // Shows what was drawn first (the door often waits right after a
  // message, such as a start-up error), then sleeps the whole time.
  void Delay(unsigned ms) override;
  std::uint64_t Millis() override;

  void SetBeforeDelay(std::function<void()> hook) { before_delay_ = std::move(hook); }

 private:
  std::function<void()> before_delay_;
};

class SystemRandom : public Random {
 public:
  SystemRandom();  // seeded from the time of day until the program seeds it
  void Seed(std::uint32_t seed) override { engine_.seed(seed); }
  int Next(int n) override;

 private:
  std::mt19937 engine_;
};

}  // namespace platform
