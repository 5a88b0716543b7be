// A monotonic clock and a sleep, for retries and waits that must not follow wall-clock changes.
#pragma once

#include <cstdint>

// Milliseconds since an arbitrary fixed point; never goes back.
std::int64_t MonotonicMs();
// Sleeps at least ms milliseconds (0 or less only yields).
void SleepMs(int ms);
