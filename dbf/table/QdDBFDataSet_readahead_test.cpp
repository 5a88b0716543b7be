// The read-ahead block and navigation: what is read from the file, and when.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbf/table/QdDBFDataSet_tabletesting.h"
#include "platform/rtl/Exceptions.h"

using namespace qdtest;

namespace {

// The header's 32 bytes, one 32-byte descriptor and a terminator byte make 65, so record n starts
// at kHL + (n - 1) * kRL: record 10 at 65 + 900 = 965.
constexpr std::int64_t kHL = 32 + 32 + 1;  // one descriptor
constexpr std::int64_t kRL = 100;

// A table over a counting stream.
struct CountedTable {
  // Declared before the table so that it is destroyed after it: the table holds a bare pointer to
  // this stream.
  TCountingStream stream;
  TQdSmartDBF table{nullptr};
  // The buffer size in bytes sets the block's capacity in whole records: 4096 / 100 gives 40, with
  // 96 bytes left over. The stream has to hold its image and be attached before Open, which reads
  // from it.
  explicit CountedTable(const ByteVec& image, int bufferSize = 4096) {
    stream.SetBytes(image);
    table.SetStorageType(pstOuterStream);
    table.SetOuterStream(&stream);
    table.SetBufferSize(bufferSize);
    table.Open();
  }
  // Reads of whole blocks of n records (the acceptance test's one-record reads aside).
  int BlockReads(std::int64_t records) const {
    // Reads are told apart by size alone, so a block cut short by the end of the table does not
    // count as a read of 40, and for n = 1 a block read and an acceptance read look the same.
    int n = 0;
    for (const auto& r : stream.reads) n += r.second == records * kRL ? 1 : 0;
    return n;
  }
};

}  // namespace

TEST(ReadAhead, AJumpCentresTheBlockAndShortMovesReadNothing) {
  CountedTable t(NumberedTable(100));
  ASSERT_EQ(t.table.ReadAheadCapacity(), 40);
  // Open has already read from the stream; clearing the log leaves just the reads of the moves
  // under test.
  t.stream.reads.clear();
  // Half the capacity goes before the target: 30 - 40 / 2 = 10 is the first record of the block,
  // and 10 + 39 = 49 the last.
  t.table.SetRecNo(30);
  EXPECT_EQ(CurrentNumber(t.table), 30);
  EXPECT_EQ(t.table.RecNo(), 30);
  // One read of records 10 to 49, record 30 in slot 20.
  ASSERT_EQ(t.BlockReads(40), 1);
  for (const auto& r : t.stream.reads) {
    if (r.second == 40 * kRL) {
      EXPECT_EQ(r.first, kHL + 9 * kRL);
    }
  }
  EXPECT_EQ(t.table.ReadAheadRecNo(0), 10u);
  EXPECT_EQ(t.table.ReadAheadPosition(), 20);

  t.stream.reads.clear();
  for (int i = 31; i <= 49; ++i) {
    t.table.Next();
    ASSERT_EQ(CurrentNumber(t.table), i);
  }
  // Turning round at 49, the last slot, and walking back to 29 stays inside records 10 to 49, so
  // neither direction may touch the file.
  for (int i = 48; i >= 29; --i) {
    t.table.Prior();
    ASSERT_EQ(CurrentNumber(t.table), i);
  }
  for (int i = 30; i <= 49; ++i) t.table.Next();
  EXPECT_TRUE(t.stream.reads.empty());
  // Past the block's end the next block is read, once.
  t.table.Next();
  EXPECT_EQ(CurrentNumber(t.table), 50);
  EXPECT_EQ(t.BlockReads(40), 1);
  // The total is one as well, so the refill brought no one-record read with it.
  EXPECT_EQ(t.stream.reads.size(), 1u);
}

TEST(ReadAhead, TheEndOfFileRefillLeavesTheBlockIntact) {
  CountedTable t(NumberedTable(45));
  t.table.SetRecNo(30);  // block 10 .. 45
  // The block is cut off by the table's end: 45 - 10 + 1 = 36 records instead of 40.
  ASSERT_EQ(t.table.ReadAheadCount(), 36);
  t.stream.reads.clear();
  for (int i = 31; i <= 45; ++i) t.table.Next();
  EXPECT_EQ(CurrentNumber(t.table), 45);
  t.table.Next();  // only the end-of-file byte follows
  EXPECT_TRUE(t.table.Eof());
  EXPECT_TRUE(t.table.ReadAheadEof());
  EXPECT_EQ(t.table.ReadAheadCount(), 36);
  EXPECT_EQ(t.table.ReadAheadRecNo(0), 10u);
  EXPECT_EQ(t.table.ReadAheadRecNo(35), 45u);
  // The refill at the end read nothing: only whole records that exist are ever read.
  EXPECT_TRUE(t.stream.reads.empty());
  // At Eof the current record is still 45, so one Prior lands on 44 and not on 45 again. This
  // works from the block only because the failed refill did not overwrite it.
  t.table.Prior();
  EXPECT_EQ(CurrentNumber(t.table), 44);
}

TEST(ReadAhead, EdgesOfTheBlock) {
  {
    SCOPED_TRACE("an empty table");
    CountedTable t(NumberedTable(0));
    EXPECT_TRUE(t.table.Eof());
    t.table.First();
    EXPECT_TRUE(t.table.Eof());
    t.table.Last();
    EXPECT_TRUE(t.table.Bof());
    EXPECT_EQ(t.table.RecordCount(), 0);
  }
  {
    SCOPED_TRACE("capacity 1: every move reads one record");
    CountedTable t(NumberedTable(5), 100);
    ASSERT_EQ(t.table.ReadAheadCapacity(), 1);
    t.stream.reads.clear();
    for (int i = 2; i <= 5; ++i) t.table.Next();
    EXPECT_EQ(CurrentNumber(t.table), 5);
    // Open stands on record 1, so four moves reach record 5. With one-record blocks this count
    // would also include acceptance reads, so 4 means exactly one read a move.
    EXPECT_EQ(t.BlockReads(1), 4);
    // Half of capacity 1 rounds down to 0, so the block starts at the requested record itself.
    t.table.ReadBufferAt(3);
    EXPECT_EQ(t.table.ReadAheadRecNo(0), 3u);
  }
  {
    SCOPED_TRACE("near the start the block begins at record 1");
    CountedTable t(NumberedTable(100));
    // Centring would start at 5 - 20 = -15; the start is held at 1 instead, which puts record 5 in
    // slot 5 - 1 = 4.
    t.table.ReadBufferAt(5);
    EXPECT_EQ(t.table.ReadAheadRecNo(0), 1u);
    EXPECT_EQ(t.table.ReadAheadPosition(), 4);
    t.table.First();
    t.stream.reads.clear();
    t.table.Prior();
    EXPECT_TRUE(t.table.Bof());
    EXPECT_EQ(CurrentNumber(t.table), 1);
    EXPECT_TRUE(t.stream.reads.empty());
  }
  {
    SCOPED_TRACE("after Last, Prior walks back through the block");
    CountedTable t(NumberedTable(100));
    // Last fills the block with the final 40 records, 61 to 100, so 39 steps back need no read.
    t.table.Last();
    EXPECT_EQ(CurrentNumber(t.table), 100);
    t.stream.reads.clear();
    for (int i = 99; i >= 61; --i) {
      t.table.Prior();
      ASSERT_EQ(CurrentNumber(t.table), i);
    }
    EXPECT_TRUE(t.stream.reads.empty());
    // Leaving the block at its front reads backward: the new block is 21 to 60, with the record
    // moved to in the last slot, 39, so that further Prior calls find their records in memory.
    t.table.Prior();
    EXPECT_EQ(CurrentNumber(t.table), 60);
    EXPECT_EQ(t.BlockReads(40), 1);
    EXPECT_TRUE(t.table.ReadAheadBackward());
    EXPECT_EQ(t.table.ReadAheadRecNo(39), 60u);
  }
}

TEST(ReadAhead, DeletedRecordsAreSkippedUnderSetDeleted) {
  CountedTable t(NumberedTable(6, 100, {2, 3}));
  t.table.SetSetDeleted(true);
  t.table.First();
  EXPECT_EQ(CurrentNumber(t.table), 1);
  t.table.Next();
  EXPECT_EQ(CurrentNumber(t.table), 4);
  t.table.Prior();
  EXPECT_EQ(CurrentNumber(t.table), 1);
  // SetRecNo to a deleted record leaves the current one.
  t.table.SetRecNo(4);
  t.table.SetRecNo(3);
  EXPECT_EQ(CurrentNumber(t.table), 4);
  // The same jump succeeds once deleted records are shown, so it was the deleted mark that refused
  // it and not the number.
  t.table.SetSetDeleted(false);
  t.table.SetRecNo(3);
  EXPECT_EQ(CurrentNumber(t.table), 3);

  CountedTable all(NumberedTable(3, 100, {1, 2, 3}));
  all.table.SetSetDeleted(true);
  all.table.First();
  EXPECT_TRUE(all.table.IsEmpty());
  EXPECT_EQ(all.table.RecordCount(), 3);  // deleted records count
}

TEST(ReadAhead, RecordNumbersFromOutsideAreChecked) {
  CountedTable t(NumberedTable(10));
  t.table.SetRecNo(4);
  // Zero, a negative number, one past the last record and a far larger one: SetRecNo ignores them
  // without raising, while GotoBookmark below raises for the same kind of number.
  for (int bad : {0, -1, 11, 1000000}) {
    SCOPED_TRACE(bad);
    t.table.SetRecNo(bad);
    EXPECT_EQ(CurrentNumber(t.table), 4);
  }
  TBookmark beyond(4);
  qd::StoreLE<std::uint32_t>(beyond, 0, 11);
  EXPECT_FALSE(t.table.BookmarkValid(beyond));
  EXPECT_THROW(t.table.GotoBookmark(beyond), EDatabaseError);
  // A short last record (a torn append) is no record.
  ByteVec torn = NumberedTable(3);
  // Removes the end-of-file byte, so that the 50 stray bytes follow record 3 directly, as half of
  // a 100-byte record would.
  torn.pop_back();
  torn.insert(torn.end(), 50, 'x');
  CountedTable s(torn);
  EXPECT_EQ(s.table.RecordCount(), 3);
  s.table.Last();
  EXPECT_EQ(CurrentNumber(s.table), 3);
}

TEST(ReadAhead, Bookmarks) {
  CountedTable t(NumberedTable(10));
  // A bookmark is a record number in four little-endian bytes.
  const auto bm = [](std::uint32_t n) {
    TBookmark b(4);
    qd::StoreLE<std::uint32_t>(b, 0, n);
    return b;
  };
  struct Row {
    TBookmark a, b;
    int want;
  };
  // The rows tell a numeric comparison from a bytewise one: 255 is FF 00 00 00 and 256 is 00 01 00
  // 00, so comparing bytes would put 255 last. 0x80000000 against 1 needs an unsigned comparison,
  // since as a signed number it would be negative. An empty bookmark sorts before a filled one and
  // equals another empty one.
  const std::vector<Row> rows = {
      {bm(255), bm(256), -1},
      {bm(1), bm(65536), -1},
      {bm(256), bm(255), 1},
      {bm(7), bm(7), 0},
      {{}, {}, 0},
      {bm(1), {}, 1},
      {{}, bm(1), -1},
      {bm(0x80000000u), bm(1), 1},
  };
  for (const Row& r : rows) EXPECT_EQ(t.table.CompareBookmarks(r.a, r.b), r.want);
  EXPECT_FALSE(t.table.BookmarkValid(bm(0)));
  EXPECT_FALSE(t.table.BookmarkValid(bm(11)));
  EXPECT_FALSE(t.table.BookmarkValid({}));
  EXPECT_TRUE(t.table.BookmarkValid(bm(10)));

  t.table.SetRecNo(7);
  const TBookmark here = t.table.GetBookmark();
  t.table.First();
  t.table.GotoBookmark(here);
  EXPECT_EQ(CurrentNumber(t.table), 7);
}

TEST(ReadAhead, FilterAndEventMustBothAccept) {
  CountedTable t(NumberedTable(10, 100, {4}));
  // The event leaves 2, 4, 6, 8, 10; the filter text drops 2, and the deleted mark drops 4, which
  // leaves 6, 8, 10.
  t.table.SetOnFilterRecord(
      [](TDataSet* ds, bool& accept) { accept = CurrentNumber(*ds) % 2 == 0; });
  t.table.SetFilter("VAL(NUM) > 2");
  t.table.SetFiltered(true);
  t.table.SetSetDeleted(true);
  t.table.First();
  std::vector<int> seen;
  for (; !t.table.Eof(); t.table.Next()) seen.push_back(CurrentNumber(t.table));
  EXPECT_EQ(seen, (std::vector<int>{6, 8, 10}));
  t.table.SetFiltered(false);
  t.table.SetSetDeleted(false);
  t.table.First();
  // Record 2 fails the filter text, so landing on it shows that FindNext applies no filter while
  // Filtered is off.
  EXPECT_TRUE(t.table.FindNext());
  EXPECT_EQ(CurrentNumber(t.table), 2);
}

TEST(ReadAhead, IndexOrderFillsTheBlockThroughTheIndex) {
  TCountingStream stream;
  stream.SetBytes(NumberedTable(12));
  TIndexedTable table;
  table.SetStorageType(pstOuterStream);
  table.SetOuterStream(&stream);
  // Smaller than the 12 records, so a full walk has to refill the block through the index in both
  // directions.
  table.SetBufferSize(500);  // capacity 5
  TFakeIndex* ix = table.AddIndex("DESC");
  // Descending by number: key 1000 - n as text.
  ix->Key = [&table] { return std::to_string(1000 - CurrentNumber(table)); };
  table.Open();
  // The fake index is filled by hand, and before it is made active, since navigation then follows
  // these keys.
  for (std::uint32_t n = 1; n <= 12; ++n) ix->Keys.emplace(std::to_string(1000 - n), n);
  ix->SetActive(true);
  table.First();
  std::vector<int> seen;
  for (; !table.Eof(); table.Next()) seen.push_back(CurrentNumber(table));
  EXPECT_EQ(seen, (std::vector<int>{12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
  seen.clear();
  table.Last();
  for (; !table.Bof(); table.Prior()) seen.push_back(CurrentNumber(table));
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  // A jump reads the record and then the following ones in key order.
  table.SetRecNo(9);
  EXPECT_EQ(CurrentNumber(table), 9);
  // Unlike a jump in record order, the block is not centred: the target takes slot 0, and the next
  // key's record, 8, follows it.
  EXPECT_EQ(table.ReadAheadRecNo(0), 9u);
  EXPECT_EQ(table.ReadAheadRecNo(1), 8u);
  table.Next();
  EXPECT_EQ(CurrentNumber(table), 8);
  // Reads through the index hold its file lock.
  EXPECT_NE(std::find(ix->Log.begin(), ix->Log.end(), "FLock"), ix->Log.end());
}

TEST(ReadAhead, AFilterSetBeforeOpenAndTheFindFamily) {
  TCountingStream stream;
  stream.SetBytes(NumberedTable(10, 100, {4}));
  TQdSmartDBF t(nullptr);
  t.SetStorageType(pstOuterStream);
  t.SetOuterStream(&stream);
  t.SetFilter("VAL(NUM) > 7");
  t.SetFiltered(true);
  t.Open();
  std::vector<int> seen;
  // No First is called: Open itself must already have skipped to record 8, the first that passes
  // the filter.
  for (; !t.Eof(); t.Next()) seen.push_back(CurrentNumber(t));
  EXPECT_EQ(seen, (std::vector<int>{8, 9, 10}));
  t.Last();
  EXPECT_EQ(CurrentNumber(t), 10);
  t.Prior();
  EXPECT_EQ(CurrentNumber(t), 9);
  struct Step {
    const char* name;
    bool (TDataSet::*find)();
    bool found;
    int number;
  };
  // The steps run in order on one table, each starting where the one before ended. The failed
  // FindNext stays on 10, which is why FindPrior then gives 9.
  const std::vector<Step> steps = {
      {"FindFirst", &TDataSet::FindFirst, true, 8},
      {"FindNext", &TDataSet::FindNext, true, 9},
      {"FindLast", &TDataSet::FindLast, true, 10},
      {"FindNext at the end", &TDataSet::FindNext, false, 10},
      {"FindPrior", &TDataSet::FindPrior, true, 9},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ((t.*s.find)(), s.found);
    EXPECT_EQ(CurrentNumber(t), s.number);
  }
  // A filtered-out record cannot be jumped to.
  t.SetRecNo(2);
  EXPECT_EQ(CurrentNumber(t), 9);
}

// Random walks against a plain model of the visible records, over block sizes from one record
// to a few, with and without hidden deleted records.
TEST(ReadAhead, RandomWalksAgreeWithTheModel) {
  // A fixed seed, and plain remainders instead of library distributions, give the same walks on
  // each run, so a failing round and step can be repeated.
  std::mt19937 rng(20261221);
  for (int round = 0; round < 24; ++round) {
    const int records = static_cast<int>(rng() % 30);
    const int capacity = 1 + static_cast<int>(rng() % 7);
    const bool setDeleted = (round % 2) == 1;
    std::set<int> deleted;
    for (int n = 1; n <= records; ++n)
      if (rng() % 4 == 0) deleted.insert(n);
    std::vector<int> visible;
    for (int n = 1; n <= records; ++n)
      if (!setDeleted || deleted.count(n) == 0) visible.push_back(n);
    SCOPED_TRACE("records " + std::to_string(records) + " capacity " + std::to_string(capacity) +
                 (setDeleted ? " hiding deleted" : ""));

    CountedTable t(NumberedTable(records, 100, deleted), capacity * 100);
    t.table.SetSetDeleted(setDeleted);
    t.table.First();
    // Without a visible record the model has no position: visible[at] would be out of range and
    // size() - 1 would wrap round.
    if (visible.empty()) {
      EXPECT_TRUE(t.table.IsEmpty());
      continue;
    }
    std::size_t at = 0;  // index of the current record in visible
    for (int step = 0; step < 200; ++step) {
      const int op = static_cast<int>(rng() % 6);
      std::string what;
      switch (op) {
        case 0:
          what = "First";
          t.table.First();
          at = 0;
          break;
        case 1:
          what = "Last";
          t.table.Last();
          at = visible.size() - 1;
          break;
        // Next has two of the six values, so the walk drifts forward and meets block ends and Eof
        // more often.
        case 2:
        case 3: {
          what = "Next";
          t.table.Next();
          if (at + 1 < visible.size()) {
            ++at;
          } else {
            // At the end the model's position stays put: the table must report Eof yet still stand
            // on the last visible record.
            EXPECT_TRUE(t.table.Eof()) << what << " at step " << step;
          }
          break;
        }
        case 4: {
          what = "Prior";
          t.table.Prior();
          if (at > 0) {
            --at;
          } else {
            EXPECT_TRUE(t.table.Bof()) << what << " at step " << step;
          }
          break;
        }
        default: {
          // Draws from 0 to records + 1, so both numbers just outside the table turn up. Those and
          // hidden records are not found in visible, and the model then keeps its position, as
          // SetRecNo must.
          const int n = static_cast<int>(rng() % static_cast<unsigned>(records + 2));
          what = "RecNo := " + std::to_string(n);
          t.table.SetRecNo(n);
          const auto it = std::find(visible.begin(), visible.end(), n);
          if (it != visible.end()) at = static_cast<std::size_t>(it - visible.begin());
          break;
        }
      }
      // The number stored in the record's data and the one the table reports are checked
      // separately, so a block slot paired with the wrong record number shows up.
      ASSERT_EQ(CurrentNumber(t.table), visible[at]) << what << " at step " << step;
      ASSERT_EQ(t.table.RecNo(), visible[at]) << what << " at step " << step;
    }
  }
}
