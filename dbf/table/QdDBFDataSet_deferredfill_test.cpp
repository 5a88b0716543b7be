// A jump in key order reads only the found record and leaves the rest of the read-ahead block
// until something looks past it. Whatever is done to the table, what it shows must be what a
// table that fills the block at once shows; under shared access the later fill shows what
// another handle wrote since the jump.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dbf/table/QdDBFDataSet_index_testing.h"
#include "platform/testing/TestSupport.h"

using namespace qdtest;

namespace {

constexpr int kRecords = 60;
constexpr int kKeys = 15;
constexpr std::int32_t kBufferSize = 64;  // 8 records of 8 bytes in the read-ahead

std::string KeyText(int k, char Letter = 'A', int Digits = 2) {
  char b[12];
  std::snprintf(b, sizeof b, "%c%0*d", Letter, Digits, k);
  return b;
}

std::string ValueText(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%4d", v);
  return b;
}

// K C(3) with many duplicates, V C(4) a number; a few records deleted.
std::vector<std::string> Records(std::mt19937& rng) {
  std::vector<std::string> out;
  for (int i = 0; i < kRecords; ++i)
    out.push_back((rng() % 10 == 0 ? "*" : " ") + KeyText(static_cast<int>(rng() % kKeys)) +
                  ValueText(static_cast<int>(rng() % 100)));
  return out;
}

// The read-ahead block: its state and the record numbers of its filled slots.
std::string Block(NtxTable& t) {
  std::ostringstream o;
  o << "block " << t.ReadAheadCount() << " at " << t.ReadAheadPosition() << " back "
    << t.ReadAheadBackward() << " bof " << t.ReadAheadBof() << " eof " << t.ReadAheadEof() << ":";
  const int low = t.ReadAheadBackward() ? t.ReadAheadCapacity() - t.ReadAheadCount() : 0;
  for (int i = low; i < low + t.ReadAheadCount(); ++i) o << ' ' << t.ReadAheadRecNo(i);
  return o.str();
}

// One table over its own copy of the records, with an index on each field. While LogScrolls
// is on, each scroll logs the block as it is before the move.
struct Opened {
  IndexedTable t;
  TQdNTXIndex* byK = nullptr;
  TQdNTXIndex* byV = nullptr;
  bool logScrolls = false;
  std::string scrollLog;
  void Open(const std::vector<std::string>& records, std::uint32_t mode) {
    t.table.SetBufferSize(kBufferSize);
    t.Open({Desc32("K", 'C', 3), Desc32("V", 'C', 4)}, records, "t.dbf", mode);
    byK = t.Build("BYK", "K");
    byV = t.Build("BYV", "V");
    t.table.SetIndexName("BYK");
    t.table.SetFilter("VAL(V) > 30");
    t.table.BeforeScroll = [this](TDataSet*) {
      if (logScrolls) scrollLog += Block(t.table) + "; ";
    };
  }
  NtxTable& table() { return t.table; }
};

// Everything a caller can see of the table; the read-ahead and the index position only when
// Inspect (looking there makes a deferred fill, so steps without it let fills be dropped).
std::string Observe(NtxTable& t, bool Inspect) {
  std::ostringstream o;
  o << "bof " << t.Bof() << " eof " << t.Eof() << " empty " << t.IsEmpty() << " recno "
    << t.RecNo() << " count " << t.RecordCount();
  if (!t.IsEmpty())
    o << " K '" << t.FieldByName("K")->AsString() << "' V '" << t.FieldByName("V")->AsString()
      << "'";
  if (Inspect) {
    o << " | " << Block(t);
    TIndex* index = t.Indexes()->ActiveObject();
    o << " | index " << index->GetCurrentKey() << '/' << index->GetCurrentRec();
  }
  return o.str();
}

enum Op { kFindKey, kSetRecNo, kNext, kPrior, kFirst, kLast, kMoveBy, kGetBookmark,
          kGotoBookmark, kLocateK, kLocateV, kFilter, kSetDeleted, kEditPost, kEditKey,
          kSwitchIndex, kActivateOnTheIndex, kRefresh, kOpCount };

// One step, the same on either table; what it raised is part of what it shows.
struct Step {
  Op op;
  int a;
  int b;
};

std::string Apply(Opened& o, const Step& s, TBookmark& mark) {
  NtxTable& t = o.table();
  try {
    switch (s.op) {
      case kFindKey: {
        const bool byK = t.IndexName() == "BYK";
        return "found " + std::to_string(t.FindKey({Variant(byK ? KeyText(s.a) : ValueText(s.b))}));
      }
      case kSetRecNo: t.SetRecNo(s.a * kRecords / kKeys + s.b % 5 - 1); break;
      case kNext: t.Next(); break;
      case kPrior: t.Prior(); break;
      case kFirst: t.First(); break;
      case kLast: t.Last(); break;
      case kMoveBy: return "moved " + std::to_string(t.MoveBy(s.b % 21 - 10));
      case kGetBookmark: mark = t.GetBookmark(); break;
      case kGotoBookmark: t.GotoBookmark(mark); break;
      case kLocateK: return "located " + std::to_string(t.Locate("K", Variant(KeyText(s.a)), {}));
      case kLocateV:
        return "located " + std::to_string(t.Locate("V", Variant(ValueText(s.b)), {}));
      case kFilter: t.SetFiltered(!t.Filtered()); break;
      case kSetDeleted: t.SetSetDeleted(!t.SetDeleted()); break;
      case kEditPost:
      case kEditKey:
        if (t.IsEmpty()) return "empty";
        t.Edit();
        t.FieldByName("V")->SetAsString(ValueText(s.b));
        if (s.op == kEditKey) t.FieldByName("K")->SetAsString(KeyText(s.a));
        t.Post();
        break;
      case kSwitchIndex: t.SetIndexName(t.IndexName() == "BYK" ? "BYV" : "BYK"); break;
      // Past the table: the index repositions it through the host.
      case kActivateOnTheIndex: (o.byK->Active() ? o.byV : o.byK)->SetActive(true); break;
      case kRefresh: t.Refresh(); break;
      case kOpCount: break;
    }
  } catch (const Exception& e) {
    return "raised " + e.Message();
  }
  return "ok";
}

}  // namespace

// One table leaves its fills for later, the other makes each one at the end of every step,
// as if the jump had filled the block; the deferring one is exclusive in some cases and
// shared in others. Both are driven through the same seeded sequence. Inspecting after every
// step makes each deferred fill at once; inspecting now and then lets most of them be dropped
// by the next jump.
TEST(DeferredReadAheadFill, ADeferringTableShowsWhatAFillingOneShows) {
  const struct {
    unsigned seed;
    int inspectEvery;
    bool sharedDefers;
  } cases[] = {{1, 1, false}, {2, 1, true},  {3, 4, false},
               {4, 4, true},  {5, 9, false}, {6, 9, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed) + " inspect every " +
                 std::to_string(c.inspectEvery) + (c.sharedDefers ? " shared" : " exclusive") +
                 " defers");
    std::mt19937 rng(c.seed);
    const std::vector<std::string> records = Records(rng);
    Opened exclusive;
    Opened shared;
    exclusive.Open(records, 2 + 16);
    shared.Open(records, 2 + 64);
    Opened& deferring = c.sharedDefers ? shared : exclusive;
    Opened& filling = c.sharedDefers ? exclusive : shared;
    TBookmark markE;
    TBookmark markS;
    int deferred = 0;
    for (int i = 0; i < 2500; ++i) {
      // Seeks and moves are most of a real run; writes and switches are rarer.
      const unsigned pick = rng() % 100;
      const Op op = pick < 30   ? kFindKey
                    : pick < 85 ? static_cast<Op>(1 + pick % (kGotoBookmark))
                                : static_cast<Op>(kLocateK + pick % (kOpCount - kLocateK));
      const Step s{op, static_cast<int>(rng() % kKeys), static_cast<int>(rng() % 100)};
      const bool inspect = i % c.inspectEvery == 0;
      exclusive.logScrolls = shared.logScrolls = rng() % 3 == 0;
      exclusive.scrollLog.clear();
      shared.scrollLog.clear();
      const std::string e = Apply(deferring, s, markE);
      if (deferring.table().ReadAheadFillDeferred()) ++deferred;
      const std::string sh = Apply(filling, s, markS);
      filling.table().CompleteReadAhead();
      ASSERT_EQ(e + " " + deferring.scrollLog + Observe(deferring.table(), inspect),
                sh + " " + filling.scrollLog + Observe(filling.table(), inspect))
          << "step " << i << " op " << op << " (" << s.a << ", " << s.b << ")";
    }
    // The sequence did leave fills for later.
    EXPECT_GT(deferred, 100);
    exclusive.table().Close();
    shared.table().Close();
    EXPECT_EQ(ReadBytes(exclusive.t.dir.Path("t.dbf")), ReadBytes(shared.t.dir.Path("t.dbf")));
    // An index's version counter (bytes 2-3) counts update brackets, one per write when
    // shared and one for the whole open otherwise; the rest is the same.
    for (const char* file : {"BYK.ntx", "BYV.ntx"}) {
      ByteVec e = ReadBytes(exclusive.t.dir.Path(file));
      ByteVec sh = ReadBytes(shared.t.dir.Path(file));
      ASSERT_GT(e.size(), 4u);
      ASSERT_GT(sh.size(), 4u);
      e[2] = e[3] = sh[2] = sh[3] = 0;
      EXPECT_EQ(e, sh) << file;
    }
  }
}

// Every open leaves the fill for later. Under shared access the fill reads the records after
// the jump's one as the files hold them when it is made, so a change another handle makes
// before the reader moves on is in it, as in any later refill.
TEST(DeferredReadAheadFill, ASharedFillShowsWhatOthersWroteSinceTheJump) {
  const struct {
    std::uint32_t mode;
  } cases[] = {{0 + 64}, {2 + 64}, {0}, {0 + 16}, {2 + 16}, {0 + 32}, {2 + 32}};
  // In key order: A01 (2), A02 (1), A02 (4), A03 (3).
  const std::vector<std::string> records = {" A02  10", " A01  20", " A03  30", " A02  40"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Opened reader;
    reader.Open(records, c.mode);
    NtxTable& t = reader.table();
    ASSERT_TRUE(t.FindKey({Variant("A02")}));
    EXPECT_EQ(t.RecNo(), 1);
    EXPECT_TRUE(t.ReadAheadFillDeferred());
    if ((c.mode & 0xF0) == 64) {
      TQdSmartDBF writer(nullptr);
      writer.SetDBFFileName(reader.t.dir.Path("t.dbf"));
      writer.AccessMode()->SetAccessMode(2 + 64);
      writer.Open();
      writer.SetRecNo(4);
      writer.Edit();
      writer.FieldByName("V")->SetAsString("  44");
      writer.Post();
      writer.Close();
    }
    t.Next();
    EXPECT_EQ(t.RecNo(), 4);
    EXPECT_EQ(t.FieldByName("V")->AsString(), (c.mode & 0xF0) == 64 ? "  44" : "  40");
    EXPECT_FALSE(t.ReadAheadFillDeferred());
    t.Next();
    EXPECT_EQ(t.RecNo(), 3);
    t.Refresh();
    t.Prior();
    EXPECT_EQ(t.FieldByName("V")->AsString(), (c.mode & 0xF0) == 64 ? "  44" : "  40");
    // Closing with a fill still to be made reads nothing and leaves nothing to make.
    ASSERT_TRUE(t.FindKey({Variant("A01")}));
    EXPECT_TRUE(t.ReadAheadFillDeferred());
    t.Close();
    EXPECT_FALSE(t.ReadAheadFillDeferred());
  }
}

// The block is only its filled slots; asking for another slot is an error, not a leftover.
TEST(DeferredReadAheadFill, OnlyFilledSlotsHaveRecordNumbers) {
  const std::vector<std::string> records = {" A02  10", " A01  20", " A03  30", " A02  40"};
  for (std::uint32_t mode : {2u + 16u, 2u + 64u}) {
    SCOPED_TRACE(mode);
    Opened o;
    o.Open(records, mode);
    NtxTable& t = o.table();
    ASSERT_TRUE(t.FindKey({Variant("A02")}));
    ASSERT_EQ(t.ReadAheadCount(), 3);
    EXPECT_EQ(t.ReadAheadRecNo(2), 3u);
    EXPECT_THROW(t.ReadAheadRecNo(3), ERangeError);
    EXPECT_THROW(t.ReadAheadRecNo(-1), ERangeError);
    EXPECT_THROW(t.ReadAheadRecNo(t.ReadAheadCapacity()), ERangeError);
  }
}

// ---- seeks under shared access -----------------------------------------------------------
// Seeks on a table and index opened shared keep the index's pages while its header's version
// counter stands and take the landed record from the file: another process's change between
// two seeks is seen by the second.

namespace {

constexpr int kSharedRecords = 400;  // enough keys for a tree of several pages

std::string SharedKey(int k) { return KeyText(k, 'K', 3); }

// Record r: key K<r>, value r.
std::vector<std::string> NumberedRecords() {
  std::vector<std::string> out;
  for (int r = 1; r <= kSharedRecords; ++r) out.push_back(" " + SharedKey(r) + ValueText(r));
  return out;
}

// The value of the record a seek lands on, "-" when it finds nothing.
std::string Sought(NtxTable& t, int Key) {
  if (!t.FindKey({Variant(SharedKey(Key))})) return "-";
  return std::to_string(t.RecNo()) + ":" + t.FieldByName("V")->AsString();
}

}  // namespace

TEST(SharedSeek, ASecondProcessesChangeBetweenTwoSeeksIsSeenByTheSecond) {
  const struct {
    const char* what;
    int record;   // the child edits this record
    int newKey;   // to this key (the same: only the value changes)
    int newValue;
  } cases[] = {
      {"a key moved", 123, 777, 4444},
      {"a value only", 321, 321, 5555},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IndexedTable o;
    o.table.SetLockProtocol(lpClipperLock);
    o.Open({Desc32("K", 'C', 4), Desc32("V", 'C', 4)}, NumberedRecords(), "t.dbf", 2 + 64);
    o.Build("BYK", "K");
    NtxTable& t = o.table;
    // A build creates its file for itself alone; opened again, it is shared like the table.
    t.Close();
    t.Open();
    t.SetIndexName("BYK");
    // Every key once, so that the pages of the whole tree are cached.
    for (int k = 1; k <= kSharedRecords; ++k) ASSERT_EQ(Sought(t, k), std::to_string(k) + ":" + ValueText(k));
    const std::uint64_t reads = qd::dbf::FileReadCount();
    EXPECT_EQ(Sought(t, c.record), std::to_string(c.record) + ":" + ValueText(c.record));
    // The version counter and the record: the pages come from the cache.
    EXPECT_EQ(qd::dbf::FileReadCount() - reads, 2u);

    const int child = qd::test::InChild([&] {
      try {
        NtxTable w;
        w.SetDBFFileName(o.dir.Path("t.dbf"));
        w.AccessMode()->SetAccessMode(2 + 64);
        w.SetLockProtocol(lpClipperLock);
        static_cast<TQdNTXIndex*>(w.Indexes()->Add("BYK"))->SetNTXFileName(o.dir.Path("BYK.ntx"));
        w.Open();
        w.SetRecNo(c.record);
        w.Edit();
        w.FieldByName("K")->SetAsString(SharedKey(c.newKey));
        w.FieldByName("V")->SetAsString(ValueText(c.newValue));
        w.Post();
        w.Close();
      } catch (const Exception& e) {
        std::fprintf(stderr, "child: %s\n", e.Message().c_str());
        return 2;
      }
      return 0;
    });
    ASSERT_EQ(child, 0);

    EXPECT_EQ(Sought(t, c.newKey), std::to_string(c.record) + ":" + ValueText(c.newValue));
    if (c.newKey != c.record) {
      EXPECT_EQ(Sought(t, c.record), "-");
    }
    // The neighbours are where they were, and a walk from the landed record reads them anew.
    EXPECT_EQ(Sought(t, c.record - 1), std::to_string(c.record - 1) + ":" + ValueText(c.record - 1));
    t.Next();
    const int next = c.newKey != c.record ? c.record + 1 : c.record;
    EXPECT_EQ(t.RecNo(), next);
    EXPECT_EQ(t.FieldByName("V")->AsString(), next == c.record ? ValueText(c.newValue) : ValueText(next));
  }
}
