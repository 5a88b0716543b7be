// Keys in and out of the B-tree: splits, both delete styles, page reuse, and a randomised
// run against a std::multiset model with a full check of the file after every bracket.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <tuple>

#include "dbf/index/QdDBFNTX_testing.h"

using namespace ntx_test;

namespace {

// An item is 8 bytes plus the key, 198 here, and has a 2-byte entry in the page's offset table. A
// page also needs a slot for the item that carries only the last child, so four keys take 2 + 5 *
// 200 = 1002 of 1024 bytes, and a fifth would not fit.
constexpr std::uint16_t kDeep = 190;  // four items a page, half two: a deep tree

std::string Digits(int v) { return std::to_string(v); }

// Works on the bytes of the file, not through the index's own navigation. `clipper` has to match
// the deletion style in use: the tests pass false once dksApolloHalcyon has been set.
TTreeReport Check(TQdNTXIndex* ix, bool clipper) {
  return TTreeChecker(FileBytes(ix), clipper).Run();
}

}  // namespace

// The fifth key overflows a page of four, which leaves 1 2 | 3 | 4 5. The test reads the pages
// byte by byte: a key count, a table of item offsets, then items made of child page, record number
// and key.
TEST(NTXTree, FiveKeysInFourItemPagesSplitAroundTheThird) {
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "t.ntx", kDeep);
  Update(ix, [&] {
    for (int k = 1; k <= 5; ++k) ix->AddKey(Digits(k), k);
  });
  const auto b = FileBytes(ix);
  // The header keeps the root as a byte offset into the file, so it indexes `b` directly.
  const std::uint32_t root = qd::LoadU32LE(b, 4);
  qd::Bytes r(b.data() + root, 1024);
  ASSERT_EQ(qd::LoadU16LE(r, 0), 1);
  // The offset table has one entry more than the page has keys: s0 is the item with key 3, s1 the
  // one that only carries the right-hand child.
  const std::uint16_t s0 = qd::LoadU16LE(r, 2), s1 = qd::LoadU16LE(r, 4);
  EXPECT_EQ(r[s0 + 8], '3');
  // Collects the first byte of each key, which is the whole key for the single digits used here.
  auto leafKeys = [&](std::uint32_t off) {
    std::string out;
    for (int i = 0; i < qd::LoadU16LE(b, off); ++i)
      out += static_cast<char>(b[off + qd::LoadU16LE(b, off + 2 + 2 * i) + 8]);
    return out;
  };
  // An item's child holds the keys below that item; the extra last item leads to the keys above
  // them all.
  EXPECT_EQ(leafKeys(qd::LoadU32LE(r, s0)), "12");
  EXPECT_EQ(leafKeys(qd::LoadU32LE(r, s1)), "45");
  EXPECT_EQ(Check(ix, true).Problem, "");
}

TEST(NTXTree, EqualKeysAreKeptInRecordOrder) {
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "t.ntx", 10);
  Update(ix, [&] {
    for (std::uint32_t r : {9u, 4u, 7u, 3u, 5u}) ix->AddKey("K", r);
  });
  std::vector<std::uint32_t> recs;
  for (const auto& e : WalkForward(ix)) recs.push_back(e.second);
  EXPECT_EQ(recs, (std::vector<std::uint32_t>{3, 4, 5, 7, 9}));
}

TEST(NTXTree, KeysArePaddedOrCutToTheKeySize) {
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "t.ntx", 4);
  Update(ix, [&] {
    ix->AddKey("AB", 1);
    ix->AddKey("ABCDEFG", 2);
  });
  const auto all = WalkForward(ix);
  ASSERT_EQ(all.size(), 2u);
  // The blank that pads "AB" sorts below the C of "ABCD", so the shorter key comes first.
  EXPECT_EQ(all[0], TEntry("AB  ", 1));
  EXPECT_EQ(all[1], TEntry("ABCD", 2));
  // DeleteKey cuts its argument as AddKey does: "ABCDXYZ" becomes "ABCD" and finds the entry of
  // record 2.
  Update(ix, [&] { ix->DeleteKey("ABCDXYZ", 2); });
  EXPECT_EQ(WalkForward(ix).size(), 1u);
}

TEST(NTXTree, UniqueIndexKeepsTheFirstOfEqualKeys) {
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "u.ntx", 10, /*Unique=*/true);
  Update(ix, [&] {
    ix->AddKey("SAME", 1);
    // The second key is dropped without an exception; the caller learns of it only by looking at
    // the index.
    ix->AddKey("SAME", 2);
  });
  const auto all = WalkForward(ix);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].second, 1u);
  // The unique test's own lock did not release the writer's.
  EXPECT_EQ(ix->LockCount(), 0);
}

TEST(NTXTree, DescendingIndexVisitsGreatestFirst) {
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "d.ntx", 3, false, /*Desc=*/true);
  Update(ix, [&] {
    // All keys have three digits, so their order as strings is their order as numbers.
    for (int k = 0; k < 40; ++k) ix->AddKey(Digits(100 + k), k + 1);
  });
  const auto all = WalkForward(ix);
  ASSERT_EQ(all.size(), 40u);
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_GT(all[i - 1].first, all[i].first);
  // The two walks are compared without reversing either, so WalkBackward has to hand its entries
  // back in forward order.
  EXPECT_EQ(WalkBackward(ix), all);
}

TEST(NTXTree, ChangesOutsideABracketRaise) {
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "t.ntx", 10);
  EXPECT_THROW(ix->AddKey("A", 1), Exception);
  EXPECT_THROW(ix->DeleteKey("A", 1), Exception);
  // Neither refused call may leave anything behind: the index still has no first entry.
  EXPECT_EQ(ix->First(), grEOF);
}

TEST(NTXTree, ClipperDeletionShrinksTheTreeAndReusesFreedPages) {
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "t.ntx", kDeep);
  Update(ix, [&] {
    for (int k = 0; k < 60; ++k) ix->AddKey(Digits(1000 + k), k + 1);
  });
  const auto grown = Check(ix, true);
  ASSERT_EQ(grown.Problem, "");
  // Two levels hold at most 4 keys in the root and 5 * 4 in the leaves, 24 in all, so 60 keys need
  // a third.
  ASSERT_GE(grown.Depth, 3);
  const std::size_t size = FileBytes(ix).size();
  Update(ix, [&] {
    for (int k = 0; k < 50; ++k) ix->DeleteKey(Digits(1000 + k), k + 1);
  });
  const auto shrunk = Check(ix, true);
  ASSERT_EQ(shrunk.Problem, "");
  // Ten keys remain. With pages at least half full, three levels need 1 + 2 * 2 + 6 * 2 = 17 keys,
  // so a level has to go.
  EXPECT_LT(shrunk.Depth, grown.Depth);
  EXPECT_GT(shrunk.FreePages, 0u);
  Update(ix, [&] {
    // This brings the index to 50 keys, fewer than the 60 the file once held.
    for (int k = 0; k < 40; ++k) ix->AddKey(Digits(2000 + k), 100 + k);
  });
  EXPECT_EQ(Check(ix, true).Problem, "");
  EXPECT_EQ(FileBytes(ix).size(), size);  // the free pages were enough
}

TEST(NTXTree, ClipperDeletionOfAnInnerKeyKeepsTheOrder) {
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "t.ntx", kDeep);
  Update(ix, [&] {
    for (int k = 1; k <= 5; ++k) ix->AddKey(Digits(k), k);
  });
  Update(ix, [&] { ix->DeleteKey("3", 3); });  // the root's separator
  const auto report = Check(ix, true);
  ASSERT_EQ(report.Problem, "");
  // The entry after 2 is now 4, however the pages were rearranged to fill the separator's place.
  ASSERT_TRUE(ix->SetToKey(Key("2", kDeep), 2));
  ASSERT_EQ(ix->Next(), grOK);
  EXPECT_EQ(ix->GetCurrentRec(), 4u);
}

TEST(NTXTree, ApolloDeletionFreesEmptyLeavesAndWalksSkipThem) {
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "t.ntx", kDeep);
  ix->SetDeleteKeyStyle(dksApolloHalcyon);
  Update(ix, [&] {
    for (int k = 1; k <= 9; ++k) ix->AddKey(Digits(k), k);
  });
  Update(ix, [&] {
    // The nine keys lie as 1 2 | 3 | 4 5 | 6 | 7 8 9. These two deletes empty the first leaf, so a
    // forward walk has to begin at the separator 3.
    ix->DeleteKey("1", 1);
    ix->DeleteKey("2", 2);
  });
  const auto report = Check(ix, false);
  ASSERT_EQ(report.Problem, "");
  EXPECT_GT(report.FreePages, 0u);
  const auto all = WalkForward(ix);
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(all.front().second, 3u);
  EXPECT_EQ(WalkBackward(ix), all);
}

TEST(NTXTree, NextAndPriorContinueFromAVanishedEntry) {
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "t.ntx", kDeep);
  Update(ix, [&] {
    for (int k = 1; k <= 9; ++k) ix->AddKey(Digits(k), k);
  });
  ASSERT_TRUE(ix->SetToKey(Key("5", kDeep), 5));
  Update(ix, [&] { ix->DeleteKey("5", 5); });
  // The index stood on 5 when that entry was deleted; Next has to go on from where it would have
  // been.
  ASSERT_EQ(ix->Next(), grOK);
  EXPECT_EQ(ix->GetCurrentRec(), 6u);
  // The entry is gone by now, yet SetToKey is expected to answer true and to leave a position from
  // which Prior reaches 4.
  ASSERT_TRUE(ix->SetToKey(Key("5", kDeep), 5));
  ASSERT_EQ(ix->Prior(), grOK);
  EXPECT_EQ(ix->GetCurrentRec(), 4u);
}

TEST(NTXTree, EmptyIndexKeepsTheHeaderAndAdvancesTheVersion) {
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "t.ntx", 10, /*Unique=*/true);
  Update(ix, [&] {
    for (int k = 0; k < 1000; ++k) ix->AddKey(Digits(k), k + 1);
  });
  const std::uint16_t version = qd::LoadU16LE(FileBytes(ix), 2);
  Update(ix, [&] { ix->EmptyIndex(); });
  const auto b = FileBytes(ix);
  // One 1024-byte header page and one page for the empty root.
  EXPECT_EQ(b.size(), 2048u);
  EXPECT_GT(qd::LoadU16LE(b, 2), version);
  EXPECT_EQ(b[278], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[22])), "KEY");
  EXPECT_EQ(ix->First(), grEOF);
}

// The differential run: thousands of random inserts and deletes (many records per key)
// against a multiset, both delete styles, key size 190 (four items a page) and 256 (two
// items, half one: an inner page can run empty during a merge).
class NTXRandomised : public ::testing::TestWithParam<std::tuple<TDeleteKeyStyle, std::uint16_t>> {
};

TEST_P(NTXRandomised, MatchesAMultisetModel) {
  const TDeleteKeyStyle style = std::get<0>(GetParam());
  const std::uint16_t keySize = std::get<1>(GetParam());
  const bool clipper = style == dksClipper;
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "r.ntx", keySize);
  ix->SetDeleteKeyStyle(style);
  std::multiset<TEntry> model;
  // The seed depends only on the parameters, so a failing round comes back with the same
  // operations on the next run.
  std::mt19937 rng(clipper ? 1234u + keySize : 4321u + keySize);
  auto keyOf = [keySize](int v) { return Key("K" + std::to_string(v), keySize); };
  for (int round = 0; round < 120; ++round) {
    Update(ix, [&] {
      for (int op = 0; op < 40; ++op) {
        // Below 300 entries two operations in three insert, from there on only one in three, so
        // the size settles around 300 and pages keep splitting and merging.
        const bool grow = model.size() < 300 ? rng() % 3 != 0 : rng() % 3 == 0;
        if (grow || model.empty()) {
          // 150 keys times 60 record numbers give 9000 pairs, so with some 300 entries many keys
          // are shared by several records. The braces fix the order of the two draws, key first.
          const TEntry e{keyOf(static_cast<int>(rng() % 150)), 1 + rng() % 60};
          // A record has one key: equal keys come with different record numbers.
          if (model.count(e) != 0) continue;
          ix->AddKey(e.first, e.second);
          model.insert(e);
        } else if (rng() % 8 == 0) {
          // An entry that is not there changes nothing.
          ix->DeleteKey(keyOf(1000 + static_cast<int>(rng() % 50)), 7);
        } else {
          auto it = model.begin();
          std::advance(it, static_cast<long>(rng() % model.size()));
          // The index goes first, because the arguments belong to the entry that the erase
          // destroys.
          ix->DeleteKey(it->first, it->second);
          model.erase(it);
        }
      }
    });
    const auto report = Check(ix, clipper);
    ASSERT_EQ(report.Problem, "") << "round " << round;
    // TEntry sorts by key and then by record number, as the index does, so the two sequences can
    // be compared one to one.
    ASSERT_EQ(report.Entries, std::vector<TEntry>(model.begin(), model.end())) << "round " << round;
    if (round % 10 == 0) {
      ASSERT_EQ(WalkForward(ix), report.Entries);
      ASSERT_EQ(WalkBackward(ix), report.Entries);
    }
  }
  // Down to nothing: every page but the root ends on the free list.
  Update(ix, [&] {
    // The model is only read here, so the loop's iterators stay valid; the entries go in ascending
    // order.
    for (const TEntry& e : model) ix->DeleteKey(e.first, e.second);
  });
  const auto report = Check(ix, clipper);
  EXPECT_EQ(report.Problem, "");
  EXPECT_TRUE(report.Entries.empty());
  EXPECT_EQ(ix->First(), grEOF);
}

INSTANTIATE_TEST_SUITE_P(BothStyles, NTXRandomised,
                         ::testing::Combine(::testing::Values(dksClipper, dksApolloHalcyon),
                                            ::testing::Values(std::uint16_t{190},
                                                              std::uint16_t{256})));

TEST(NTXTree, AppendModeBuildPacksLeavesToTheMaximum) {
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "p.ntx", 10);  // fifty items a page
  const std::uint16_t version = qd::LoadU16LE(FileBytes(ix), 2);
  ix->BeginCreateIndexProcess();
  for (int k = 0; k < 1234; ++k) {
    // Six digits throughout, 100000 to 101233, so the keys arrive in ascending order.
    const AnsiString key = Key(std::to_string(100000 + k), 10);
    ix->InsertKey(
        static_cast<std::uint32_t>(k + 1),
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(key.data()), 10), true);
  }
  ix->EndCreateIndexProcess();
  const auto b = FileBytes(ix);
  EXPECT_EQ(qd::LoadU16LE(b, 2), version + 1);  // the emptying only; the build adds none
  const auto report = TTreeChecker(b, true).Run();
  ASSERT_EQ(report.Problem, "");
  ASSERT_EQ(report.Entries.size(), 1234u);
  // Leaves in key order: full, but for the last two (the last split leaves its lower half
  // until the right-most leaf fills again).
  std::vector<int> leafCounts;
  // A page whose first child is 0 is a leaf. An inner page with n keys has n + 1 children, visited
  // left to right, so leafCounts ends up in key order.
  std::function<void(std::uint32_t)> leaves = [&](std::uint32_t off) {
    const int n = qd::LoadU16LE(b, off);
    const std::uint32_t first = qd::LoadU32LE(b, off + qd::LoadU16LE(b, off + 2));
    if (first == 0) return leafCounts.push_back(n);
    for (int i = 0; i <= n; ++i) leaves(qd::LoadU32LE(b, off + qd::LoadU16LE(b, off + 2 + 2 * i)));
  };
  leaves(qd::LoadU32LE(b, 4));
  ASSERT_GT(leafCounts.size(), 2u);
  for (std::size_t i = 0; i + 2 < leafCounts.size(); ++i) EXPECT_EQ(leafCounts[i], 50) << i;
  EXPECT_EQ(WalkForward(ix).size(), 1234u);
}
