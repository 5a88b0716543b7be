// Lock positions of every protocol, seen from another process, and the lock state's rules.
#include "dbf/table/QdDBFDataSet_locks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "platform/os/FileLock.h"
#include "platform/testing/TestSupport.h"
#include "platform/os/Streams.h"
#include "platform/os/SysFile.h"
#include "platform/rtl/Exceptions.h"

using namespace qd::dbf;

namespace {

// These two lengths enter only the position-based Fox form; every other position depends on the
// record number alone.
constexpr std::uint32_t kHL = 97, kRL = 19;

// The default sharing of 64 is one under which locks are really placed, and the few tries keep a
// refusal down to milliseconds. Table and memo get the same protocol, and FoxByRecNo stays true.
TDbfLockSettings Settings(LockProtocolType p, std::uint32_t mode = 2 | 64, int tries = 3) {
  TDbfLockSettings s;
  s.Protocol = p;
  s.LobProtocol = p;
  s.AccessMode = mode;
  s.WaitBusyRes = tries;
  s.HeaderLength = kHL;
  s.RecordLength = kRL;
  return s;
}

// A shared read-write proxy over a small file.
struct SharedFile {
  // The order of the members matters: the folder must exist before path puts the file into it, and
  // it is destroyed last, after the stream.
  qd::test::ScratchFolder dir;
  std::string path = dir.Put("t.dbf", std::string(200, ' '));
  TProxyStream stream;
  explicit SharedFile(std::uint32_t mode = 2 | 64) {
    stream.SetFileName(path);
    stream.AccessMode()->SetAccessMode(mode);
    stream.Open();
  }
};

// In a child with its own open of the file: 0 when Offset is locked by someone else and both
// neighbours are free, else a code naming what differed.
int ProbeFromChild(const std::string& path, std::uint32_t offset) {
  return qd::test::InChild([&] {
    const int h = FileOpen(path, 2 | 64);
    if (h < 0) return 10;
    // Winning the byte is the failure here: code 11 says that nobody holds it. The tests also
    // expect 11 on purpose, to show that an unlock took effect.
    if (LockFile(h, offset, 1)) return 11;
    // Offset 0 has no lower neighbour, and 0 - 1 would wrap to 0xFFFFFFFF. This case does occur:
    // the header lock of lpClipperForFoxLob lies at 0. The next check guards the upper end alike.
    if (offset > 0 && !LockFile(h, offset - 1, 1)) return 12;
    if (offset < 0xFFFFFFFF && !LockFile(h, offset + 1, 1)) return 13;
    return 0;
  });
}

}  // namespace

TEST(DbfLocks, OffsetsOfEveryProtocol) {
  struct Row {
    LockProtocolType p;
    std::uint32_t recNo;
    std::uint32_t record, header, memo;
  };
  // Record 1 is the nearest one to each base, so a position off by one would land on the header's
  // byte or leave a gap. lpClipperForFoxLob uses the bare record number and falls to 0 for header
  // and memo.
  const std::vector<Row> rows = {
      {lpDB4Lock, 1, 0xEFFFFFFD, 0xEFFFFFFF, 0xEFFFFFFF},
      {lpClipperLock, 1, 1000000001, 1000000000, 1000000000},
      {lpFoxLock, 1, 0x7FFFFFFD, 0x7FFFFFFE, 0x40000000},
      {lpClipperForFoxLob, 5, 5, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.p));
    EXPECT_EQ(RecordLockOffset(r.p, r.recNo, true, kHL, kRL), r.record);
    EXPECT_EQ(HeaderLockOffset(r.p), r.header);
    EXPECT_EQ(LobLockOffset(r.p), r.memo);
  }
  // The position-based Fox form: the record's own place moved up by 0x40000000.
  EXPECT_EQ(RecordLockOffset(lpFoxLock, 3, false, kHL, kRL), kHL + 2 * kRL + 0x40000000u);
}

TEST(DbfLocks, PositionsOutside32BitsOverflow) {
  struct Row {
    LockProtocolType p;
    std::uint32_t recNo;
    bool foxByRecNo;
  };
  // Each row is just out of reach or overflows on the way: 0xEFFFFFFE - 0xEFFFFFFF falls below 0,
  // the Clipper sum is 0xFFFFFFFF + 1, 0x7FFFFFFE - 0x7FFFFFFF falls below 0, 0 - 1 fails before
  // the multiplication, and 0x7FFFFFFE * 19 does not fit in 32 bits.
  const std::vector<Row> rows = {
      {lpDB4Lock, 0xEFFFFFFF, true},  {lpClipperLock, 0xFFFFFFFF - 999999999, true},
      {lpFoxLock, 0x7FFFFFFF, true},  {lpFoxLock, 0, false},
      {lpFoxLock, 0x7FFFFFFF, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.recNo);
    EXPECT_THROW(RecordLockOffset(r.p, r.recNo, r.foxByRecNo, kHL, kRL), EIntOverflow);
  }
  // One record lower the Clipper sum is exactly 0xFFFFFFFF, the last position that fits.
  EXPECT_EQ(RecordLockOffset(lpClipperLock, 0xFFFFFFFF - 1000000000, true, kHL, kRL), 0xFFFFFFFFu);
}

TEST(DbfLocks, EveryProtocolLocksItsByteSeenFromAChild) {
  struct Row {
    LockProtocolType p;
    std::uint32_t recNo;
  };
  for (const Row& r : std::vector<Row>{
           {lpDB4Lock, 1}, {lpClipperLock, 1}, {lpFoxLock, 1}, {lpClipperForFoxLob, 5}}) {
    SCOPED_TRACE(static_cast<int>(r.p));
    const TDbfLockSettings s = Settings(r.p);
    {
      // Each kind of lock gets a fresh file and state, since a header lock left in place would
      // spoil the probe of the neighbours: Clipper's header byte 1000000000 lies right below
      // record 1's byte.
      SharedFile f;
      TDbfLockState locks;
      ASSERT_TRUE(locks.LockRecord(f.stream, s, r.recNo));
      EXPECT_EQ(ProbeFromChild(f.path, RecordLockOffset(r.p, r.recNo, true, kHL, kRL)), 0);
      ASSERT_TRUE(locks.UnlockRecord(f.stream, s, r.recNo));
      EXPECT_EQ(ProbeFromChild(f.path, RecordLockOffset(r.p, r.recNo, true, kHL, kRL)), 11);
    }
    {
      SharedFile f;
      TDbfLockState locks;
      ASSERT_TRUE(locks.LockHeader(f.stream, s));
      EXPECT_EQ(ProbeFromChild(f.path, HeaderLockOffset(r.p)), 0);
    }
    {
      SharedFile f;
      TDbfLockState locks;
      // The table's own stream stands in for a memo file here; the position depends on the
      // protocol alone.
      ASSERT_TRUE(locks.LockLob(f.stream, s));
      EXPECT_EQ(ProbeFromChild(f.path, LobLockOffset(r.p)), 0);
    }
  }
}

TEST(DbfLocks, ExclusiveAndDenyWriteTakeNoLockAndKeepOthersOut) {
  for (std::uint32_t mode : {2u | 32u, 2u | 16u}) {
    SCOPED_TRACE(mode);
    SharedFile f(mode);
    ASSERT_TRUE(f.stream.IsOpen());
    TDbfLockState locks;
    // The settings must carry the mode the file was opened with, because the lock state decides by
    // S.AccessMode and does not ask the stream.
    const TDbfLockSettings s = Settings(lpClipperLock, mode);
    EXPECT_TRUE(locks.LockRecord(f.stream, s, 1));
    EXPECT_TRUE(locks.LockHeader(f.stream, s));
    EXPECT_TRUE(locks.UnlockRecord(f.stream, s, 1));
    EXPECT_TRUE(locks.UnlockHeader(f.stream, s));
    // No other process may write the file meanwhile: that is what makes the skip safe.
    EXPECT_EQ(qd::test::InChild([&] { return FileOpen(f.path, 2 | 64) < 0 ? 0 : 1; }), 0);
    // Only sharing 32 admits a reader; under 16 another process cannot open the file at all.
    if (mode == (2u | 32u)) {
      // A reader may look, and finds no byte locked.
      EXPECT_EQ(qd::test::InChild([&] {
                  const int h = FileOpen(f.path, 0 | 64);
                  return h >= 0 && LockFile(h, 1000000001, 1) && LockFile(h, 1000000000, 1) ? 0 : 1;
                }),
                0);
    }
  }
  // Sharing 48 lets others write, so its locks are taken.
  EXPECT_FALSE(LocksSkipped(2 | 48));
  EXPECT_TRUE(LocksSkipped(16));
  EXPECT_TRUE(LocksSkipped(32));
  EXPECT_FALSE(LocksSkipped(64));
}

TEST(DbfLocks, RetriesWaitBusyResTimesAndHoldsNoCount) {
  TMemoryStream memory;
  TProxyStream stream;
  // The proxy sits on a memory stream and its lock events answer for it, so the test can count the
  // calls and choose the outcome without a second process.
  stream.SetProxyStreamType(pstOuterStream);
  stream.SetOuterStream(&memory);
  stream.Open();
  int lockCalls = 0, unlockCalls = 0;
  bool grant = false;
  stream.OnLockEvent = [&](TObject*, TProxyStreamType, TStream*, bool& ok) {
    ++lockCalls;
    ok = grant;
  };
  stream.OnUnlockEvent = [&](TObject*, TProxyStreamType, TStream*, bool& ok) {
    ++unlockCalls;
    ok = true;
  };
  TDbfLockState locks;
  const TDbfLockSettings s = Settings(lpClipperLock, 2 | 64, 5);

  // WaitBusyRes is 5 and each request is refused, so the stream is asked five times and the record
  // is not noted.
  EXPECT_FALSE(locks.LockRecord(stream, s, 7));
  EXPECT_EQ(lockCalls, 5);
  EXPECT_FALSE(locks.RecordLocked(7));

  grant = true;
  lockCalls = 0;
  // The first call reaches the stream; the second is answered from the list of held records, which
  // is why the count stays at 1.
  EXPECT_TRUE(locks.LockRecord(stream, s, 7));
  EXPECT_TRUE(locks.LockRecord(stream, s, 7));
  EXPECT_EQ(lockCalls, 1);
  // One unlock undoes both successful calls.
  EXPECT_TRUE(locks.UnlockRecord(stream, s, 7));
  EXPECT_FALSE(locks.RecordLocked(7));

  lockCalls = unlockCalls = 0;
  EXPECT_TRUE(locks.LockHeader(stream, s));
  EXPECT_TRUE(locks.LockHeader(stream, s));
  EXPECT_TRUE(locks.UnlockHeader(stream, s));
  EXPECT_EQ(lockCalls, 1);
  EXPECT_EQ(unlockCalls, 1);
  EXPECT_FALSE(locks.HeaderLocked());

  // lpNone never calls the stream and always succeeds.
  lockCalls = 0;
  // With grant off, a request that did reach the stream would be refused, so success also shows
  // that it was not asked.
  grant = false;
  const TDbfLockSettings none = Settings(lpNone);
  EXPECT_TRUE(locks.LockRecord(stream, none, 3));
  EXPECT_TRUE(locks.LockLob(stream, none));
  EXPECT_EQ(lockCalls, 0);
}

TEST(DbfLocks, AByteHeldByAnotherProcessIsRefused) {
  SharedFile f;
  // The ready pipe tells the parent that the child has its lock; the release pipe keeps the child
  // alive, and the lock with it, until the parent has tried.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int h = FileOpen(f.path, 2 | 64);
    // 1000000002 is the Clipper base plus 2, the byte of record 2.
    const char ok = h >= 0 && LockFile(h, 1000000002, 1) ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    char c;
    (void)!read(release[0], &c, 1);
    // _exit ends the child here, so it neither goes on with the test body nor runs the exit
    // handlers copied from the parent.
    _exit(0);
  }
  char ok = 0;
  // This read blocks until the child has reported. Without it the parent could ask for record 2
  // first and get it.
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  TDbfLockState locks;
  const TDbfLockSettings s = Settings(lpClipperLock, 2 | 64, 3);
  EXPECT_FALSE(locks.LockRecord(f.stream, s, 2));
  // Record 3 has its own byte, 1000000003, so the refusal concerns one record and not the file.
  EXPECT_TRUE(locks.LockRecord(f.stream, s, 3));
  (void)!write(release[1], "x", 1);
  int status = 0;
  // The child's lock is surely gone only when its process has ended, so the wait must come before
  // the second try.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(locks.LockRecord(f.stream, s, 2));
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}
