/*
 * Wall-clock time feeds the dates, times of day and random seed; monotonic time feeds delays and
 * millisecond counts, so setting the system clock does not disturb those.
 */
#include "platform/linux/linux_clock.h"

#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace platform {

Date SystemClock::Today() {
  time_t t = time(nullptr);
  tm local{};
  localtime_r(&t, &local);
  // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

TimeOfDay SystemClock::Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  return TimeOfDay{local.tm_hour, local.tm_min, local.tm_sec,
                   static_cast<int>(ts.tv_nsec / 10'000'000)};
}

void SystemClock::Delay(unsigned ms) {
  if (before_delay_) before_delay_();
  timespec until{};
  // The deadline is absolute and taken after the hook, so the hook's time is added and a repeated
  // sleep never runs long.
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += ms / 1000;
  until.tv_nsec += static_cast<long>(ms % 1000) * 1'000'000;
  // 1500 ms from .7 s gives 1.2 billion ns, carried to .2 s; clock_nanosleep rejects a full
  // billion without sleeping.
  if (until.tv_nsec >= 1'000'000'000) {
    until.tv_sec += 1;
    until.tv_nsec -= 1'000'000'000;
  }
  // A signal cuts the sleep short; the rest is still waited.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

std::uint64_t SystemClock::Millis() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 +
         static_cast<std::uint64_t>(ts.tv_nsec / 1'000'000);
}

std::int64_t UnixTime() { return static_cast<std::int64_t>(time(nullptr)); }

std::string LocalTimeText(std::int64_t unix_time, const char* format) {
  time_t t = static_cast<time_t>(unix_time);
  tm local{};
  localtime_r(&t, &local);
  char text[64];
  // Text over 63 characters makes strftime return 0, hence an empty string.
  std::size_t n = std::strftime(text, sizeof text, format, &local);
  return std::string(text, n);
}

void Nap(unsigned ms) { usleep(ms * 1000); }

SystemRandom::SystemRandom() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  engine_.seed(static_cast<std::uint32_t>(ts.tv_sec ^ ts.tv_nsec));
}

int SystemRandom::Next(int n) {
  // Draws nothing, so the seeded sequence stays put; n of 0 would give the distribution an invalid
  // range.
  if (n <= 1) return 0;
  return std::uniform_int_distribution<int>(0, n - 1)(engine_);
}

}  // namespace platform
