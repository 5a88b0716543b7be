/*
 * Checks that the lock admits its holder again, keeps another thread out and protects a shared
 * counter.
 */
#include "platform/os/SyncObjs.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(CriticalSection, OwnerMayEnterAgainOthersWait) {
  TCriticalSection cs;
  int counter = 0;
  {
    TCriticalSectionGuard outer(cs);
    TCriticalSectionGuard inner(cs);  // a nested operation on the same store
    bool otherGotIn = true;
    // Needs its own thread, since the holder would get in; joined while the guards still hold the
    // lock.
    std::thread([&] {
      otherGotIn = cs.TryEnter();
      if (otherGotIn) cs.Leave();
    }).join();
    EXPECT_FALSE(otherGotIn);
    ++counter;
  }
  std::thread t([&] {
    for (int i = 0; i < 1000; ++i) {
      TCriticalSectionGuard g(cs);
      ++counter;
    }
  });
  for (int i = 0; i < 1000; ++i) {
    cs.Acquire();
    ++counter;
    cs.Release();
  }
  t.join();
  EXPECT_EQ(counter, 2001);
  EXPECT_EQ(cs.ClassName(), "TCriticalSection");
}

}  // namespace
