// The counted file lock, the update bracket, the header version, two handles on one file,
// and a change that fails half-way.
#include <gtest/gtest.h>

#include "dbf/base/QdDBFUtil.h"
#include "dbf/index/QdDBFNTX_testing.h"
#include "platform/os/SysFile.h"

using namespace ntx_test;

namespace {

// An index kept in an outer memory stream whose locks the test sees.
struct TOuter {
  // Members are destroyed in reverse order, so the stream handed to SetOuterStream below outlives
  // the host that is declared after it.
  TMemoryStream mem;
  int locks = 0, unlocks = 0;
  bool refuse = false;
  // Access 2 | 64 has neither bit 16 nor bit 32 set, so FLock goes on to ask the stream for the
  // protocol's lock byte, and the request shows up in the counters.
  TFakeHost host{pstOuterStream, 2 | 64, lpClipperLock};
  TQdNTXIndex* ix = nullptr;

  TOuter() {
    host.on_lock = [this](TObject*, TProxyStreamType, TStream*, bool& ok) {
      ++locks;
      ok = !refuse;
    };
    host.on_unlock = [this](TObject*, TProxyStreamType, TStream*, bool& ok) {
      ++unlocks;
      ok = true;
    };
    ix = static_cast<TQdNTXIndex*>(host.indexes->Add("o"));
    ix->SetNTXFileName("outer.ntx");
    ix->DefineBag();
    ix->GetIndexBag()->SetOuterStream(&mem);
    auto* order = static_cast<TQdNTXOrder*>(ix->GetIndexOrder());
    order->SetUnique(true);
    order->OnCreateIndex = [](TObject*, TIndexAttributes& a) {
      a.KeySize = 8;
      a.KeyExpression = "KEY";  // an open refuses an index without one
    };
    ix->GetIndexBag()->CreateBag();
    order->CreateOrder();
    ix->GetIndexBag()->Close();
    host.active = false;
    ix->Open();
    host.active = true;
  }
};

// The two bytes come from the file's contents and not from the handle's header copy, so they show
// what EndUpdate really wrote.
std::uint16_t VersionOf(TQdNTXIndex* ix) { return qd::LoadU16LE(FileBytes(ix), 2); }

}  // namespace

TEST(NTXLock, TheLockIsCountedAndInnerPairsKeepIt) {
  TOuter o;
  EXPECT_TRUE(o.ix->FLock());
  EXPECT_TRUE(o.ix->FLock());
  EXPECT_EQ(o.locks, 1);
  EXPECT_TRUE(o.ix->FUnLock());
  EXPECT_EQ(o.unlocks, 0);
  EXPECT_TRUE(o.ix->FUnLock());
  EXPECT_EQ(o.unlocks, 1);
  EXPECT_TRUE(o.ix->FUnLock());  // nothing held: nothing released
  EXPECT_EQ(o.unlocks, 1);

  // The unique check's seek inside AddKey takes and drops the lock without releasing the
  // writer's.
  ASSERT_TRUE(o.ix->FLock());
  // The count is already 1 here, so the bracket adds none, and LockCount is still 1 after both
  // AddKey calls.
  o.ix->BeginUpdate(false);
  o.ix->AddKey("A", 1);
  o.ix->AddKey("A", 2);
  EXPECT_EQ(o.unlocks, 1);
  EXPECT_EQ(o.ix->LockCount(), 1);
  o.ix->EndUpdate();
  EXPECT_TRUE(o.ix->FUnLock());
  EXPECT_EQ(o.unlocks, 2);
  // The second "A" met the unique order and was not stored, so one entry remains.
  EXPECT_EQ(WalkForward(o.ix).size(), 1u);
}

TEST(NTXLock, RefusedLockTriesWaitBusyResTimes) {
  TOuter o;
  o.refuse = true;
  // FLock gives up when its failure count reaches max(1, 3) = 3, so the stream is asked exactly
  // three times.
  o.host.wait_busy = 3;
  EXPECT_FALSE(o.ix->FLock());
  EXPECT_EQ(o.locks, 3);
  EXPECT_EQ(o.ix->SeekKey("A", true, true, 0), 0u);  // a seek without the lock finds nothing
  o.ix->BeginUpdate(false);                          // no lock, no bracket
  EXPECT_FALSE(o.ix->InUpdate());
}

TEST(NTXLock, SharingModesAndNoProtocolTakeNoLock) {
  // The first two pairs stop at the access bits. The third has access 2 and gets as far as
  // LockOffset, which returns false for lpNone. In all three FLock still counts to 1 and reports
  // success.
  for (auto [access, protocol] :
       {std::pair{16u, lpClipperLock}, {32u, lpClipperLock}, {2u, lpNone}}) {
    TOuter o;
    o.host.access = access;
    o.host.protocol = protocol;
    EXPECT_TRUE(o.ix->FLock());
    EXPECT_TRUE(o.ix->FUnLock());
    EXPECT_EQ(o.locks + o.unlocks, 0) << access;
  }
}

// The index skips its lock exactly where the table skips its own: sharing 16 or 32 alone. The
// modes that set those bits and let others write (48, 80, 96) take the lock byte.
TEST(NTXLock, TheLockIsSkippedByTheTablesRule) {
  const struct {
    std::uint32_t access;
    bool locks;
  } rows[] = {{2 | 16, false}, {2 | 32, false}, {2 | 48, true}, {2 | 80, true},
              {2 | 96, true},  {2 | 64, true},  {2, true}};
  for (const auto& r : rows) {
    TOuter o;
    o.host.access = r.access;
    EXPECT_TRUE(o.ix->FLock());
    EXPECT_TRUE(o.ix->FUnLock());
    EXPECT_EQ(o.locks == 1 && o.unlocks == 1, r.locks) << r.access;
    EXPECT_EQ(o.locks + o.unlocks == 0, !r.locks) << r.access;
    EXPECT_EQ(qd::dbf::LocksSkipped(r.access), !r.locks) << r.access;
  }
}

TEST(NTXLock, VersionAdvancesAtEveryBracketAndWrapsAfter65531) {
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "v.ntx", 10);
  EXPECT_EQ(VersionOf(ix), 1);
  Update(ix, [&] { ix->AddKey("A", 1); });
  EXPECT_EQ(VersionOf(ix), 2);
  // Low byte first, FA FF is 0xFFFA = 65530. It is written behind the handle's back: the next
  // BeginUpdate finds a version other than its own 2, drops the cache and adopts 65530, so the
  // bracket ends with 65531. The bracket after that wraps to 0.
  const std::uint8_t v65530[2] = {0xFA, 0xFF};
  TProxyStream* s = ix->GetIndexBag()->Stream();
  s->Seek(2, 0);
  s->Write(v65530, 2);
  Update(ix, [&] { ix->AddKey("B", 2); });
  EXPECT_EQ(VersionOf(ix), 65531);
  Update(ix, [&] { ix->AddKey("C", 3); });
  EXPECT_EQ(VersionOf(ix), 0);
  // A bracket that changes nothing leaves the file alone.
  Update(ix, [&] {});
  EXPECT_EQ(VersionOf(ix), 0);
}

TEST(NTXLock, ExclusiveOpenStaysInTheBracketUntilTheFirstEndUpdate) {
  TFakeHost host(pstInnerStream, 16);
  TQdNTXIndex* ix = CreateIndex(host, "x.ntx", 10);
  EXPECT_TRUE(ix->InUpdate());
  // The bracket is open without any lock count, and AddKey works without a BeginUpdate because
  // CheckWritable asks only for an open index and a running bracket.
  EXPECT_EQ(ix->LockCount(), 0);
  ix->AddKey("A", 1);
  ix->EndUpdate();
  EXPECT_FALSE(ix->InUpdate());
  EXPECT_EQ(WalkForward(ix).size(), 1u);
}

TEST(NTXShared, TwoHandlesOnOneFileSeeEachOthersChanges) {
  const AnsiString path = GetTmpFileName("SYSTEM_TMP_PATH");
  ASSERT_FALSE(path.empty());
  {
    TFakeHost a(pstFile, 2 | 64, lpClipperLock);
    TFakeHost b(pstFile, 2 | 64, lpClipperLock);
    // Two refused attempts are enough for b to give up while a holds the lock, which keeps the
    // test short.
    b.wait_busy = 2;
    TQdNTXIndex* ia = CreateIndex(a, path, 10);
    auto* ib = static_cast<TQdNTXIndex*>(b.indexes->Add("b"));
    ib->SetNTXFileName(path);
    b.active = false;
    ASSERT_TRUE(ib->Open());
    b.active = true;
    EXPECT_EQ(ib->First(), grEOF);

    Update(ia, [&] {
      // Key 1000 + k goes with record k + 1, so "1005" belongs to record 6, the number expected
      // from the seek below.
      for (int k = 0; k < 300; ++k) ia->AddKey(Key(std::to_string(1000 + k), 10), k + 1);
      // While the writer holds the lock the other handle cannot take it.
      EXPECT_FALSE(ib->FLock());
      EXPECT_EQ(ib->SeekKey("1005", true, false, 0), 0u);
    });
    EXPECT_EQ(WalkForward(ib).size(), 300u);  // its stale cache was dropped
    EXPECT_EQ(ib->SeekKey(Key("1005", 10), false, false, 0), 6u);

    Update(ia, [&] {
      // Records 1 to 150 go, so the first entry left is key 1150 with record 151.
      for (int k = 0; k < 150; ++k) ia->DeleteKey(Key(std::to_string(1000 + k), 10), k + 1);
    });
    const auto seen = WalkForward(ib);
    ASSERT_EQ(seen.size(), 150u);
    EXPECT_EQ(seen.front().second, 151u);
    EXPECT_EQ(ib->SeekKey(Key("1005", 10), false, false, 0), 0u);

    // And the other way round.
    Update(ib, [&] { ib->AddKey(Key("0001", 10), 999); });
    // "0001" sorts before "1150", so a's first entry is the new one, provided a noticed the
    // version that b wrote.
    EXPECT_EQ(ia->First(), grOK);
    EXPECT_EQ(ia->GetCurrentRec(), 999u);
    ia->Close();
    ib->Close();
  }
  DeleteFile(path);
}

// A change that fails at any point leaves the tree as it was before that change, and the
// index goes on working.
class NTXFailedChange : public ::testing::TestWithParam<TDeleteKeyStyle> {};

TEST_P(NTXFailedChange, RollsBackWhateverPointItFailsAt) {
  const bool clipper = GetParam() == dksClipper;
  TFakeHost host;
  // Forty keys of 190 bytes are far too much for one page, so the changes below work on a tree of
  // several pages.
  TQdNTXIndex* ix = CreateIndex(host, "f.ntx", 190);
  ix->SetDeleteKeyStyle(GetParam());
  // The model is ordered by key and then by record number, the order of the tree, so both can be
  // compared entry by entry.
  std::multiset<TEntry> model;
  auto keyOf = [](int v) { return Key("K" + std::to_string(v), 190); };
  Update(ix, [&] {
    for (int v = 0; v < 40; ++v) {
      ix->AddKey(keyOf(v), v + 1);
      model.insert({keyOf(v), v + 1});
    }
  });
  int failures = 0;
  for (int point = 1; point < 120; ++point) {
    const bool add = point % 2 == 0;
    // Even points add keys numbered 102 and up, which are not in the tree yet. Odd points delete
    // one of the first forty: point 1 gives 7, and point 41 gives 287 % 40 = 7 again, which is
    // skipped if the key has already gone.
    const int v = add ? 100 + point : (point * 7) % 40;
    const TEntry e{keyOf(v), static_cast<std::uint32_t>(v + 1)};
    if (!add && model.count(e) == 0) continue;
    Update(ix, [&] {
      // The countdown grows from 1 at point 1 to 60 at point 119, so the failure moves deeper into
      // the change. A change that ends before the countdown does simply succeeds.
      host.translate_countdown = point / 2 + 1;
      try {
        if (add)
          ix->AddKey(e.first, e.second);
        else
          ix->DeleteKey(e.first, e.second);
        // The model changes only after the index call has returned, so a thrown exception leaves
        // it at the state the tree must roll back to.
        if (add)
          model.insert(e);
        else
          model.erase(model.find(e));
      } catch (const Exception&) {
        ++failures;
      }
      // Disarmed inside the bracket, so a countdown left over from a successful change cannot fail
      // EndUpdate or the next round.
      host.translate_countdown = 0;
    });
    const auto report = TTreeChecker(FileBytes(ix), clipper).Run();
    ASSERT_EQ(report.Problem, "") << "point " << point;
    ASSERT_EQ(report.Entries, std::vector<TEntry>(model.begin(), model.end())) << "point " << point;
  }
  // Guards the test itself: if hardly any change failed, the comparisons above would say little
  // about rollback.
  EXPECT_GT(failures, 10);
}

INSTANTIATE_TEST_SUITE_P(BothStyles, NTXFailedChange,
                         ::testing::Values(dksClipper, dksApolloHalcyon));
