// Seeks, positioning and the read-ahead in key order.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "dbf/index/QdDBFNTX_testing.h"

using namespace ntx_test;

namespace {

// Keys AB1 (record 1), AB2 (2), AC1 (3), and BBB for records 3, 5 and 7 (4, 5, 6... are
// their record numbers below).
TQdNTXIndex* SeekFixture(TFakeHost& host) {
  TQdNTXIndex* ix = CreateIndex(host, "s.ntx", 3);
  Update(ix, [&] {
    ix->AddKey("AB1", 1);
    ix->AddKey("AB2", 2);
    ix->AddKey("AC1", 3);
    for (std::uint32_t r : {13u, 15u, 17u}) ix->AddKey("BBB", r);
  });
  return ix;
}

}  // namespace

TEST(NTXSeek, SeekKeyCases) {
  struct Row {
    const char* key;
    bool partial, soft;
    std::uint32_t recno;
    std::set<std::uint32_t> rejected;
    std::uint32_t want;
  };
  const Row rows[] = {
      {"AB", true, false, 0, {}, 1},        // partial key: a prefix
      {"AB", false, false, 0, {}, 0},       // short key, whole match asked
      {"AB", false, true, 0, {}, 1},        // soft: the short key is a prefix too
      {"AB9", false, false, 0, {}, 0},      // absent whole key
      {"AB9", false, true, 0, {}, 3},       // soft: the next key
      {"AD", false, true, 0, {}, 13},       // soft: next key even of another prefix
      {"ZZ", false, true, 0, {}, 0},        // soft past the last key
      {"AB2XYZ", false, false, 0, {}, 2},   // longer than the key: cut to the key size
      {"AB", true, false, 0, {1}, 2},       // rejected record: the next accepted one
      {"AB", true, false, 0, {1, 2}, 0},    // no accepted record of the prefix
      {"AB", true, true, 0, {1, 2}, 3},     // soft goes on past the prefix
      {"BBB", false, false, 0, {13}, 15},   // deleted first record of equal keys
      {"BBB", false, true, 16, {13}, 17},   // from record 16 on
      {"BBB", false, false, 16, {13}, 17},  // still the same key
      {"BBB", false, false, 18, {}, 0},     // past the last record of the key
  };
  TFakeHost host;
  TQdNTXIndex* ix = SeekFixture(host);
  ASSERT_EQ(ix->First(), grOK);
  for (const Row& r : rows) {
    host.rejected = r.rejected;
    EXPECT_EQ(ix->SeekKey(r.key, r.partial, r.soft, r.recno), r.want)
        << r.key << " partial " << r.partial << " soft " << r.soft << " recno " << r.recno;
  }
  // The seek leaves the current entry alone and holds no lock afterwards.
  EXPECT_EQ(ix->GetCurrentKey(), "AB1");
  EXPECT_EQ(ix->LockCount(), 0);
}

TEST(NTXSeek, EmptyIndexAndInactiveTableFindNothing) {
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "e.ntx", 3);
  EXPECT_EQ(ix->SeekKey("AB1", false, true, 0), 0u);
  EXPECT_FALSE(ix->SearchKey("AB1", true));
  EXPECT_FALSE(ix->SeekResultFound());
  TQdNTXIndex* full = SeekFixture(host);
  host.active = false;
  EXPECT_EQ(full->SeekKey("AB1", false, false, 0), 0u);
}

TEST(NTXSeek, SearchKeyIgnoresAcceptanceAndSettlesSoftly) {
  TFakeHost host;
  TQdNTXIndex* ix = SeekFixture(host);
  host.rejected = {1, 2, 3, 13, 15, 17};
  EXPECT_TRUE(ix->SearchKey("AB2", false));
  EXPECT_EQ(ix->SeekResultRec(), 2u);
  EXPECT_FALSE(ix->SearchKey("AB3", true));
  EXPECT_EQ(ix->SeekResultRec(), 3u);
  EXPECT_FALSE(ix->SearchKey("ZZZ", true));  // every key before: the last entry
  EXPECT_TRUE(ix->SeekResultFound());
  EXPECT_EQ(ix->SeekResultRec(), 17u);
}

TEST(NTXSeek, SeekLastKey) {
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "l.ntx", 2);
  Update(ix, [&] {
    ix->AddKey("AA", 1);
    ix->AddKey("BA", 2);
    ix->AddKey("BA", 3);
    ix->AddKey("CA", 4);
  });
  EXPECT_TRUE(ix->SeekLastKey("BA", false));
  EXPECT_EQ(ix->SeekResultRec(), 3u);
  EXPECT_FALSE(ix->SeekLastKey("BB", true));
  EXPECT_EQ(ix->SeekResultRec(), 4u);
}

TEST(NTXSeek, FindKeyMovesTheTableOnlyWhenFound) {
  TFakeHost host;
  TQdNTXIndex* ix = SeekFixture(host);
  host.recno = 99;
  EXPECT_FALSE(ix->FindKey("AB9", false));
  EXPECT_EQ(host.recno, 99u);
  EXPECT_TRUE(ix->FindKey("AC1", false));
  EXPECT_EQ(host.recno, 3u);
  EXPECT_TRUE(ix->FindKeyPartial("BB", false, true));
  EXPECT_EQ(host.recno, 13u);
  EXPECT_EQ(ix->FindKeyRecNo("AB", false, true), 1u);
}

TEST(NTXSeek, SetToKeyOnAUniqueIndexConfirmsTheEntry) {
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "u.ntx", 3, /*Unique=*/true);
  Update(ix, [&] {
    ix->AddKey("AAA", 1);
    ix->AddKey("BBB", 2);
  });
  EXPECT_TRUE(ix->SetToKey("BBB", 7));  // present under another record: kept
  EXPECT_EQ(ix->GetCurrentRec(), 7u);
  EXPECT_TRUE(ix->SetToKey("ZZZ", 9));  // absent and above every key: the last entry
  EXPECT_EQ(ix->GetCurrentKey(), "BBB");
  EXPECT_EQ(ix->GetCurrentRec(), 2u);
}

TEST(NTXReadAhead, FillsSlotsInKeyOrderFromEitherEnd) {
  TFakeHost host;
  host.MakeRecords(20);
  TQdNTXIndex* ix = CreateIndex(host, "r.ntx", 2);
  Update(ix, [&] {
    ix->AddKey("D1", 4);
    ix->AddKey("A1", 9);
    ix->AddKey("C1", 2);
    ix->AddKey("B1", 7);
  });
  std::vector<std::uint8_t> buf(10 * 8);
  std::uint32_t recs[10] = {};
  auto slotRec = [&](int slot) { return qd::LoadU32LE(buf, 8u * slot); };
  ASSERT_EQ(ix->ReadFirstRecords(&host.records, buf.data(), 10, 8, recs, 0), 4);
  for (int s = 0; s < 4; ++s) EXPECT_EQ(slotRec(s), recs[s]);
  EXPECT_EQ(std::vector<std::uint32_t>(recs, recs + 4), (std::vector<std::uint32_t>{9, 7, 2, 4}));
  ASSERT_EQ(ix->ReadLastRecords(&host.records, buf.data(), 10, 8, recs, 0), 4);
  EXPECT_EQ(std::vector<std::uint32_t>(recs + 6, recs + 10),
            (std::vector<std::uint32_t>{9, 7, 2, 4}));
  EXPECT_EQ(slotRec(9), 4u);
  ASSERT_TRUE(ix->SetToKey("B1", 7));
  ASSERT_EQ(ix->ReadNextRecords(&host.records, buf.data(), 10, 8, recs, 0), 2);
  EXPECT_EQ(std::vector<std::uint32_t>(recs, recs + 2), (std::vector<std::uint32_t>{2, 4}));
  ASSERT_EQ(ix->ReadPriorRecords(&host.records, buf.data(), 10, 8, recs, 0), 1);
  EXPECT_EQ(recs[9], 9u);
  EXPECT_EQ(ix->GetCurrentRec(), 7u);  // the current entry stays
}

TEST(NTXReadAhead, RangeLimitsTheRead) {
  TFakeHost host;
  host.MakeRecords(10);
  TQdNTXIndex* ix = CreateIndex(host, "g.ntx", 2);
  const char* keys[] = {"A1", "B1", "B2", "C1", "C2", "D1"};
  Update(ix, [&] {
    for (std::uint32_t i = 0; i < 6; ++i) ix->AddKey(keys[i], i + 1);
  });
  host.active = false;  // no repositioning of the fake table
  ix->NTXRange()->SetLoKey("B");
  ix->NTXRange()->SetHiKey("C");
  ix->NTXRange()->SetActive(true);
  std::vector<std::uint8_t> buf(10 * 8);
  std::uint32_t recs[10] = {};
  ASSERT_EQ(ix->ReadFirstRecords(&host.records, buf.data(), 10, 8, recs, 0), 4);
  EXPECT_EQ(std::vector<std::uint32_t>(recs, recs + 4), (std::vector<std::uint32_t>{2, 3, 4, 5}));
  ASSERT_EQ(ix->ReadLastRecords(&host.records, buf.data(), 10, 8, recs, 0), 4);
  EXPECT_EQ(std::vector<std::uint32_t>(recs + 6, recs + 10),
            (std::vector<std::uint32_t>{2, 3, 4, 5}));
  EXPECT_TRUE(ix->KeyInRange("B9"));
  EXPECT_FALSE(ix->KeyInRange("D1"));
  ix->NTXRange()->SetHiKey("");
  EXPECT_EQ(ix->ReadFirstRecords(&host.records, buf.data(), 10, 8, recs, 0), 0);
}

// Under exclusive access the read-ahead takes the entries of a leaf from one fetch of it; it
// must read what the entry-by-entry walk of a shared open reads, from any start, for any
// count, across leaves and inner pages, and stop at a range's high key the same way.
TEST(NTXReadAhead, ExclusiveAndSharedReadTheSameRecords) {
  std::mt19937 rng(5);
  std::vector<TEntry> entries;
  for (std::uint32_t r = 1; r <= 2000; ++r)
    entries.emplace_back(Key("K" + std::to_string(rng() % 700), 10), r);
  std::vector<TEntry> sorted = entries;
  std::sort(sorted.begin(), sorted.end());
  struct TRead {
    std::vector<std::uint32_t> recs;
    std::vector<std::uint8_t> bytes;
    bool operator==(const TRead&) const = default;
  };
  std::vector<TRead> reads[2];
  const std::uint32_t modes[2] = {2 | 64, 16};
  for (int m = 0; m < 2; ++m) {
    TFakeHost host(pstInnerStream, modes[m]);
    host.MakeRecords(2000);
    TQdNTXIndex* ix = CreateIndex(host, "x.ntx", 10);
    EXPECT_EQ(ix->Buffers()->HoldPages(), m == 1);
    Update(ix, [&] {
      for (const TEntry& e : entries) ix->AddKey(e.first, e.second);
    });
    host.active = false;  // no repositioning of the fake table
    for (const char* hi : {"", "K5"}) {
      if (*hi != 0) {
        ix->NTXRange()->SetLoKey("K");
        ix->NTXRange()->SetHiKey(hi);
        ix->NTXRange()->SetActive(true);
      }
      for (std::size_t at = 0; at < sorted.size(); at += 97) {
        for (int count : {1, 2, 7, 73, 400}) {
          ASSERT_TRUE(ix->SetToKey(sorted[at].first, sorted[at].second));
          TRead r;
          r.recs.assign(400, 0);
          r.bytes.assign(400 * 8, 0);
          const int n = ix->ReadNextRecords(&host.records, r.bytes.data(), count, 8,
                                            r.recs.data(), 0);
          ASSERT_GE(n, 0);
          r.recs.resize(static_cast<std::size_t>(n));
          r.bytes.resize(static_cast<std::size_t>(n) * 8);
          if (*hi == 0) {
            // Without a range: the next entries of the index order.
            const std::size_t want = std::min<std::size_t>(count, sorted.size() - at - 1);
            ASSERT_EQ(r.recs.size(), want);
            for (std::size_t i = 0; i < want; ++i) ASSERT_EQ(r.recs[i], sorted[at + 1 + i].second);
          }
          for (std::size_t i = 0; i < r.recs.size(); ++i)
            ASSERT_EQ(qd::LoadU32LE(r.bytes, 8 * i), r.recs[i]);  // each slot holds its record
          reads[m].push_back(std::move(r));
        }
      }
    }
    ix->Close();
  }
  EXPECT_TRUE(reads[0] == reads[1]);
}

TEST(NTXWalk, SubIndexVisitsTheIntervalAndStopsOnRequest) {
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "w.ntx", 2);
  const char* keys[] = {"A1", "B1", "B2", "C1", "C2", "D1"};
  Update(ix, [&] {
    for (std::uint32_t i = 0; i < 6; ++i) ix->AddKey(keys[i], i + 1);
  });
  std::vector<std::uint32_t> seen;
  ix->OnSubIndex = [&](TObject*, AnsiString&, std::uint32_t rec, int&) { seen.push_back(rec); };
  EXPECT_TRUE(ix->SubIndex("B", "C"));
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{2, 3, 4, 5}));
  seen.clear();
  ix->OnSubIndex = [&](TObject*, AnsiString&, std::uint32_t rec, int& stop) {
    seen.push_back(rec);
    stop = 1;
  };
  EXPECT_TRUE(ix->SubIndex("B", "C"));
  EXPECT_EQ(seen.size(), 1u);
}

TEST(NTXWalk, ThousandEntriesThreeLevelsBothWays) {
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "k.ntx", 60);  // twelve items a page
  std::vector<TEntry> want;
  Update(ix, [&] {
    for (int i = 0; i < 1000; ++i) {
      const int v = (i * 7919) % 1000;
      ix->AddKey(Key(std::to_string(100000 + v), 60), static_cast<std::uint32_t>(v + 1));
    }
  });
  for (int v = 0; v < 1000; ++v) want.emplace_back(Key(std::to_string(100000 + v), 60), v + 1);
  ASSERT_EQ(TTreeChecker(FileBytes(ix), true).Run().Depth, 3);
  EXPECT_EQ(WalkForward(ix), want);
  EXPECT_EQ(WalkBackward(ix), want);
  std::int64_t rec = -1;
  EXPECT_EQ(ix->GetRecordByIndex(gmNext, rec), grOK);
  EXPECT_EQ(rec, 1);
  host.record_count = 1000;
  rec = 1000;
  EXPECT_EQ(ix->GetRecordByIndex(gmPrior, rec), grOK);
  EXPECT_EQ(rec, 1000);
  EXPECT_EQ(ix->GetRecordByIndex(gmNext, rec), grEOF);
  EXPECT_EQ(rec, 1000);
}

// Byte-order comparisons go eight bytes at a time; these cases sit on both sides of a word:
// a NUL common to both ends the comparison wherever it stands, a shorter operand counts as
// padded with blanks, and bytes are unsigned.
TEST(NTXSeek, KeyComparisonInByteOrder) {
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "c.ntx", 20);
  using S = std::string;
  const struct {
    S a, b;
    std::size_t len;
    int sign;
  } rows[] = {
      {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST", 0, 0},
      {"ABCDEFGHIJKLMNOPQRSA", "ABCDEFGHIJKLMNOPQRST", 0, -1},  // last byte
      {"ABCDEFGA", "ABCDEFGB", 0, -1},                          // end of the first word
      {"ABCDEFGHA", "ABCDEFGHB", 0, -1},                        // start of the second
      {S("ABC\0XYZ", 7), S("ABC\0ABC", 7), 0, 0},               // NUL inside the first word
      {S("ABCDEFGHIJ\0Z", 12), S("ABCDEFGHIJ\0A", 12), 0, 0},   // NUL in the second word
      {S("ABCDEFGH\0", 9), S("ABCDEFGH\0", 9), 0, 0},
      {S("AB\0", 3), "AB", 0, -1},         // NUL against the blank padding
      {"AB", "AB                  ", 0, 0},  // padded with blanks
      {"AB", "AB                 !", 0, -1},
      {"ABCDEFGHIJ", "ABCDEFGHIJ          ", 0, 0},
      {"\xE9", "e", 0, 1},                   // unsigned
      {"ABCDEFGHIJKLMNOPQRSA", "ABCDEFGHIJKLMNOPQRST", 19, 0},  // over Len bytes only
      {"ABCDEFGHX", "ABCDEFGHY", 8, 0},
  };
  auto bytes = [](const S& s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  auto sign = [](int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; };
  for (const auto& r : rows) {
    EXPECT_EQ(sign(ix->RawCompare(bytes(r.a), bytes(r.b), r.len)), r.sign) << r.a << "|" << r.b;
    EXPECT_EQ(sign(ix->RawCompare(bytes(r.b), bytes(r.a), r.len)), -r.sign) << r.b << "|" << r.a;
    EXPECT_EQ(sign(ix->CompareKeys(bytes(r.a), bytes(r.b), r.len)), r.sign) << r.a << "|" << r.b;
  }
}
