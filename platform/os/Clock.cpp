/*
 * Wraps steady_clock, whose readings are useful only as differences, and a thread sleep that
 * yields for non-positive times.
 */
#include "platform/os/Clock.h"

#include <chrono>
#include <thread>

std::int64_t MonotonicMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SleepMs(int ms) {
  if (ms <= 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
