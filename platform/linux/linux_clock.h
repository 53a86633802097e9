// The system clock and a seeded random generator.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>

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

// Seconds since the epoch, as the system clock has them.
std::int64_t UnixTime();
// `unix_time` in the local time zone, as strftime's `format` writes it.
std::string LocalTimeText(std::int64_t unix_time, const char* format);
// Sleeps up to `ms`; a signal (a termination request) ends it early.
void Nap(unsigned ms);

class SystemRandom : public Random {
 public:
  SystemRandom();  // seeded from the time of day until the program seeds it
  void Seed(std::uint32_t seed) override { engine_.seed(seed); }
  int Next(int n) override;

 private:
  std::mt19937 engine_;
};

}  // namespace platform
