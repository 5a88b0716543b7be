/*
 * Checks the range locks through separate opens of one scratch file, because a lock belongs to an
 * open and a second request through the same handle would simply succeed. Most tests take a lock
 * through one handle, expect a refusal through another, then release it and expect success. The
 * offsets run up to the last 32-bit position, so a sign or width mistake in the conversion would
 * show.
 */
#include "platform/os/FileLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "platform/testing/TestSupport.h"
#include "platform/os/SysFile.h"

namespace {

using qd::test::InChild;
using qd::test::ScratchFolder;

constexpr int kShared = fmOpenReadWrite | fmShareDenyNone;

// Offsets of the lock protocols, the high ones above 2^31 included.
constexpr std::uint32_t kOffsets[] = {0, 5, 1000000001, 0x7FFFFFFD, 0x80000000, 4026531839u,
                                      0xFFFFFFFF};

TEST(FileLock, ByteLockedThroughOneOpenIsRefusedThroughAnother) {
  ScratchFolder dir;
  const std::string name = dir.Put("t.dbf", "abc");
  THandleGuard a(FileOpen(name, kShared));
  THandleGuard b(FileOpen(name, kShared));
  ASSERT_GE(a.Get(), 0);
  ASSERT_GE(b.Get(), 0);
  for (std::uint32_t offset : kOffsets) {
    ASSERT_TRUE(LockFile(a.Get(), offset, 1)) << offset;
    EXPECT_FALSE(LockFile(b.Get(), offset, 1)) << offset;
    EXPECT_EQ(GetLastError(), EAGAIN) << offset;
    EXPECT_TRUE(UnlockFile(a.Get(), offset, 1)) << offset;
    EXPECT_TRUE(LockFile(b.Get(), offset, 1)) << offset;
    EXPECT_TRUE(UnlockFile(b.Get(), offset, 1)) << offset;
  }
}

// A forked child is another process, but it inherits the parent's open along with its lock.
TEST(FileLock, ByteLockedInParentIsRefusedInForkedChild) {
  ScratchFolder dir;
  const std::string name = dir.Put("t.dbf", "abc");
  THandleGuard a(FileOpen(name, kShared));
  ASSERT_GE(a.Get(), 0);
  for (std::uint32_t offset : kOffsets) {
    ASSERT_TRUE(LockFile(a.Get(), offset, 1)) << offset;
    // 1: the child got the lock, 0: refused, others: could not open.
    const int locked = InChild([&] {
      // Opened anew on purpose: the inherited handle shares the parent's open, so locking through
      // it would not conflict.
      const int h = FileOpen(name, kShared);
      if (h < 0) return 2;
      const bool ok = LockFile(h, offset, 1);
      // The byte next door must be free, which shows that the refusal covers one byte and not the
      // whole file. For 0x80000000 that is 0x7FFFFFFF; offset 0 has no lower neighbour and uses 1.
      const bool neighbour = LockFile(h, offset == 0 ? 1 : offset - 1, 1);
      return ok ? 1 : neighbour ? 0 : 3;
    });
    EXPECT_EQ(locked, 0) << offset;
    EXPECT_TRUE(UnlockFile(a.Get(), offset, 1)) << offset;
    // The child's lock goes when its process ends, so the next offset starts with nothing held.
    EXPECT_EQ(InChild([&] {
                const int h = FileOpen(name, kShared);
                return h >= 0 && LockFile(h, offset, 1) ? 1 : 0;
              }),
              1)
        << offset;
  }
}

TEST(FileLock, RangesOverlapAndCloseReleases) {
  ScratchFolder dir;
  const std::string name = dir.Put("t.dbf", "abc");
  THandleGuard b(FileOpen(name, kShared));
  {
    THandleGuard a(FileOpen(name, kShared));
    ASSERT_TRUE(LockFile(a.Get(), 100, 10));
    // The first handle holds 100 to 109, so 109 to 113 collides in a single byte, while 110 to 114
    // only touches the range.
    EXPECT_FALSE(LockFile(b.Get(), 109, 5));
    EXPECT_TRUE(LockFile(b.Get(), 110, 5));
    // The range ending at the last 32-bit position.
    EXPECT_TRUE(LockFile(a.Get(), 0xFFFFFFF0u, 0x10));
    // 0xFFFFFFF0 plus 16 bytes ends exactly on 0xFFFFFFFF, so the last position is covered.
    EXPECT_FALSE(LockFile(b.Get(), 0xFFFFFFFFu, 1));
  }
  // No unlock was called: leaving the block closed the first handle, and that alone freed both
  // ranges.
  EXPECT_TRUE(LockFile(b.Get(), 100, 10));
  EXPECT_TRUE(LockFile(b.Get(), 0xFFFFFFFFu, 1));
}

TEST(FileLock, ReadOnlyOpensShareTheirLocksButExcludeWriters) {
  ScratchFolder dir;
  const std::string name = dir.Put("t.dbf", "abc");
  THandleGuard r1(FileOpen(name, fmOpenRead | fmShareDenyNone));
  THandleGuard r2(FileOpen(name, fmOpenRead | fmShareDenyNone));
  THandleGuard w(FileOpen(name, kShared));
  ASSERT_TRUE(LockFile(r1.Get(), 7, 1));
  EXPECT_TRUE(LockFile(r2.Get(), 7, 1));
  EXPECT_FALSE(LockFile(w.Get(), 7, 1));
}

// The kind of lock follows the open's access, whether the handle came from FileOpen (which
// keeps its access) or straight from the system (whose access is asked).
TEST(FileLock, AWriteOnlyOpenAndAHandleOfTheSystemLockAsTheirAccessSays) {
  ScratchFolder dir;
  const std::string name = dir.Put("t.dbf", "abc");
  THandleGuard w(FileOpen(name, fmOpenWrite | fmShareDenyNone));
  THandleGuard r(FileOpen(name, fmOpenRead | fmShareDenyNone));
  ASSERT_GE(w.Get(), 0);
  ASSERT_GE(r.Get(), 0);
  EXPECT_EQ(FileAccess(w.Get()), fmOpenWrite);
  EXPECT_EQ(FileAccess(r.Get()), fmOpenRead);
  ASSERT_TRUE(LockFile(w.Get(), 3, 1));
  EXPECT_FALSE(LockFile(r.Get(), 3, 1)) << "a writer's lock is exclusive";
  // Bypasses FileOpen, so no access is on record and LockFile has to ask the system for the
  // handle's flags.
  const int raw = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  EXPECT_EQ(FileAccess(raw), -1);
  EXPECT_TRUE(LockFile(r.Get(), 9, 1));
  EXPECT_TRUE(LockFile(raw, 9, 1)) << "two readers share a lock";
  EXPECT_FALSE(LockFile(w.Get(), 9, 1));
  // Byte 3 is still held exclusively by the writer, so even a shared lock is refused.
  EXPECT_FALSE(LockFile(raw, 3, 1));
  ::close(raw);
}

TEST(FileLock, BadRequestsAreRefused) {
  ScratchFolder dir;
  const std::string name = dir.Put("t.dbf", "abc");
  THandleGuard a(FileOpen(name, kShared));
  THandleGuard b(FileOpen(name, kShared));
  EXPECT_FALSE(LockFile(-1, 0, 1));
  EXPECT_FALSE(UnlockFile(-1, 0, 1));
  // A zero length must not turn into a lock of the whole file.
  EXPECT_FALSE(LockFile(a.Get(), 0, 0));
  EXPECT_EQ(GetLastError(), EINVAL);
  // Succeeds only if the refused zero-length request left no lock behind on the first handle.
  EXPECT_TRUE(LockFile(b.Get(), 12345, 1));
}

}  // namespace
