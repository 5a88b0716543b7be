// The table's record, header and memo-file locks, seen from another process.
#include <gtest/gtest.h>

#include "dbf/table/QdDBFDataSet_tabletesting.h"
#include "platform/os/FileLock.h"
#include "platform/testing/TestSupport.h"
#include "platform/os/SysFile.h"

using namespace qdtest;

namespace {

// 0 when Offset is locked by another open and its neighbours are free.
int ProbeFromChild(const std::string& path, std::uint32_t offset) {
  // The result tells which step failed: 10 the open, 11 the byte at the offset was free, 12 or 13
  // its lower or upper neighbour was taken. Tests also expect 11 on purpose, to show that a lock
  // is gone. Locks the child obtains end with its process, so they do not disturb the next probe.
  return qd::test::InChild([&] {
    const int h = FileOpen(path, 2 | 64);
    if (h < 0) return 10;
    if (LockFile(h, offset, 1)) return 11;
    // An offset of 0 would wrap here, so callers pass only positions above 0.
    if (!LockFile(h, offset - 1, 1)) return 12;
    // The last 32-bit position has no upper neighbour: adding 1 would wrap to 0 and probe the
    // wrong byte.
    if (offset < 0xFFFFFFFF && !LockFile(h, offset + 1, 1)) return 13;
    return 0;
  });
}

// Makes lpFoxLock derive a record's lock from its place in the file instead of its number.
class TPositionFoxTable : public TQdSmartDBF {
 public:
  using TQdSmartDBF::TQdSmartDBF;
  bool LockFoxByRecNo() override { return false; }
};

}  // namespace

TEST(TableLocks, EveryProtocolAtItsPositions) {
  struct Row {
    LockProtocolType p;
    std::uint32_t record3, header, memo;
  };
  // A 0 means that the position is not probed. lpDB4Lock and lpFoxLock count records down from a
  // base, so record 3 lies at 0xEFFFFFFB and 0x7FFFFFFB; lpClipperLock counts up from 1000000000.
  const std::vector<Row> rows = {
      {lpDB4Lock, 0xEFFFFFFE - 3, 0xEFFFFFFF, 0xEFFFFFFF},
      {lpClipperLock, 1000000003, 1000000000, 1000000000},
      {lpFoxLock, 0x7FFFFFFE - 3, 0x7FFFFFFE, 0x40000000},
      {lpClipperForFoxLob, 3, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.p));
    ScratchFolder dir;
    const std::string path = dir.Path("l.dbf");
    WriteBytes(path, NumberedTable(5));
    TQdSmartDBF t(nullptr);
    t.SetDBFFileName(path);
    t.AccessMode()->SetAccessMode(2 | 64);
    t.SetLockProtocol(r.p);
    t.Open();
    ASSERT_TRUE(t.LockRecord(3));
    EXPECT_EQ(ProbeFromChild(path, r.record3), 0);
    ASSERT_TRUE(t.UnlockRecord(3));
    if (r.header > 0) {
      ASSERT_TRUE(t.LockHeader());
      EXPECT_EQ(ProbeFromChild(path, r.header), 0);
      ASSERT_TRUE(t.UnlockHeader());
      // The child now gets the byte itself, so the unlock reached the file and not just the
      // table's own state.
      EXPECT_EQ(ProbeFromChild(path, r.header), 11);
    }
    // The memo file's lock is placed on the stream it is given.
    TProxyStream memo;
    memo.SetFileName(path);
    memo.AccessMode()->SetAccessMode(2 | 64);
    memo.Open();
    // The protocol setters throw while the table is active, hence the close and reopen around this
    // one.
    t.Close();
    t.SetLobLockProtocol(r.p);
    t.Open();
    if (r.memo > 0) {
      ASSERT_TRUE(t.LockLobFile(&memo));
      EXPECT_EQ(ProbeFromChild(path, r.memo), 0);
      ASSERT_TRUE(t.UnlockLobFile(&memo));
    }
  }
}

TEST(TableLocks, FoxLocksByPositionWhenTheTableSaysSo) {
  ScratchFolder dir;
  const std::string path = dir.Path("f.dbf");
  WriteBytes(path, NumberedTable(5));
  TPositionFoxTable t(nullptr);
  t.SetDBFFileName(path);
  t.AccessMode()->SetAccessMode(2 | 64);
  t.SetLockProtocol(lpFoxLock);
  t.Open();
  ASSERT_TRUE(t.LockRecord(3));
  // Record 3 starts two records after the header: 65 + 2 * 100 = 265, so its lock is at 0x40000000
  // + 265 = 0x40000109.
  EXPECT_EQ(ProbeFromChild(path, t.HeaderLength() + 2 * t.RecordLength() + 0x40000000u), 0);
}

TEST(TableLocks, ExclusiveTablesLockNothingAndKeepOthersOut) {
  for (std::uint32_t mode : {16u, 2u | 16u, 32u, 2u | 32u}) {
    SCOPED_TRACE(mode);
    ScratchFolder dir;
    const std::string path = dir.Path("x.dbf");
    WriteBytes(path, NumberedTable(3));
    TQdSmartDBF t(nullptr);
    t.SetDBFFileName(path);
    t.AccessMode()->SetAccessMode(mode);
    t.SetLockProtocol(lpClipperLock);
    t.Open();
    EXPECT_TRUE(t.LockRecord(1));
    EXPECT_TRUE(t.LockHeader());
    EXPECT_TRUE(t.UnlockHeader());
    // Another process cannot open the table to write it.
    EXPECT_EQ(qd::test::InChild([&] {
                // The child reports through its result: 0 for a refused open, 1 for one that went
                // through.
                TQdSmartDBF other(nullptr);
                other.SetDBFFileName(path);
                other.AccessMode()->SetAccessMode(2 | 64);
                try {
                  other.Open();
                } catch (const Exception&) {
                  return 0;
                }
                return 1;
              }),
              0);
  }
}

TEST(TableLocks, AReopenedTableHoldsNothing) {
  ScratchFolder dir;
  const std::string path = dir.Path("r.dbf");
  WriteBytes(path, NumberedTable(3));
  TQdSmartDBF t(nullptr);
  t.SetDBFFileName(path);
  t.AccessMode()->SetAccessMode(2 | 64);
  t.SetLockProtocol(lpClipperLock);
  t.Open();
  ASSERT_TRUE(t.LockRecord(2));
  ASSERT_TRUE(t.LockHeader());
  // Closed with both locks still held, so the checks below see what Close itself clears.
  t.Close();
  t.Open();
  EXPECT_TRUE(t.LockState().LockedRecords().empty());
  EXPECT_FALSE(t.LockState().HeaderLocked());
  // Closing the handle released the bytes too.
  EXPECT_EQ(ProbeFromChild(path, 1000000002), 11);
}
