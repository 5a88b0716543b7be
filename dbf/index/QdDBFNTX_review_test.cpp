// Review findings for the NTX index: each test shows one behaviour the index must keep.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "dbf/base/QdDBFUtil.h"
#include "dbf/index/QdDBFCollate.h"
#include "dbf/index/QdDBFNTX_testing.h"
#include "platform/os/FileLock.h"
#include "platform/os/SysFile.h"

using namespace ntx_test;

namespace {

// A table whose OEM form differs from the program's: lower-case letters are stored as the
// bytes 0xE1..0xFA and back (an involution, so both directions are one map).
class TOemHost : public TFakeHost {
 public:
  using TFakeHost::TFakeHost;
  int HostTranslateBuff(const std::uint8_t* Source, std::uint8_t* Dest, int Length,
                        bool) override {
    for (int i = 0; i < Length; ++i) {
      const std::uint8_t c = Source[i];
      if (c >= 'a' && c <= 'z')
        Dest[i] = static_cast<std::uint8_t>(c - 'a' + 0xE1);
      else if (c >= 0xE1 && c <= 0xFA)
        Dest[i] = static_cast<std::uint8_t>(c - 0xE1 + 'a');
      else
        Dest[i] = c;
    }
    return Length;
  }
};

}  // namespace

// Keys stored in a form other than the program's, ascending and descending, under both
// delete styles: walks and seeks keep the order of a reference model.
TEST(NTXReview, TranslatedAndDescendingTreesMatchAModel) {
  for (int variant = 0; variant < 8; ++variant) {
    const bool desc = variant & 1;
    const TDeleteKeyStyle style = (variant & 2) ? dksApolloHalcyon : dksClipper;
    const bool oem = variant & 4;
    std::unique_ptr<TFakeHost> host =
        oem ? std::make_unique<TOemHost>() : std::make_unique<TFakeHost>();
    TQdNTXIndex* ix = CreateIndex(*host, "t.ntx", 190, false, desc);
    ix->SetDeleteKeyStyle(style);
    std::set<TEntry> model;
    std::mt19937 rng(99 + variant);
    auto keyOf = [](int v) {
      std::string s = "k";
      for (int i = 0; i < 3; ++i) s += static_cast<char>((i % 2 ? 'A' : 'a') + (v >> (i * 2)) % 26);
      return Key(s, 190);
    };
    for (int round = 0; round < 30; ++round) {
      Update(ix, [&] {
        for (int op = 0; op < 30; ++op) {
          if (model.size() < 200 && (rng() % 3 != 0 || model.empty())) {
            TEntry e{keyOf(static_cast<int>(rng() % 400)), 1 + rng() % 50};
            if (model.count(e)) continue;
            ix->AddKey(e.first, e.second);
            model.insert(e);
          } else if (!model.empty()) {
            auto it = model.begin();
            std::advance(it, static_cast<long>(rng() % model.size()));
            ix->DeleteKey(it->first, it->second);
            model.erase(it);
          }
        }
      });
      std::vector<TEntry> want(model.begin(), model.end());
      if (desc) {
        std::stable_sort(want.begin(), want.end(), [](const TEntry& a, const TEntry& b) {
          return a.first != b.first ? a.first > b.first : a.second < b.second;
        });
      }
      ASSERT_EQ(WalkForward(ix), want) << variant << " round " << round;
      ASSERT_EQ(WalkBackward(ix), want) << variant << " round " << round;
      if (round % 10 == 9) {
        for (const TEntry& e : want)
          ASSERT_NE(ix->SeekKey(e.first, false, false, 0), 0u) << variant;
      }
    }
  }
}

// Deleting without merging frees every page it empties: each page of the file is in the
// tree or on the free list.
TEST(NTXReview, ApolloDeletionLeavesEveryPageInTheTreeOrFree) {
  for (std::uint16_t ks : {std::uint16_t{190}, std::uint16_t{256}, std::uint16_t{10}}) {
    TFakeHost host;
    TQdNTXIndex* ix = CreateIndex(host, "a.ntx", ks);
    ix->SetDeleteKeyStyle(dksApolloHalcyon);
    std::set<TEntry> model;
    std::mt19937 rng(5 + ks);
    for (int round = 0; round < 80; ++round) {
      Update(ix, [&] {
        for (int op = 0; op < 40; ++op) {
          if (model.size() < 300 && (rng() % 2 == 0 || model.empty())) {
            TEntry e{Key("K" + std::to_string(rng() % 500), ks), 1 + rng() % 9};
            if (model.count(e)) continue;
            ix->AddKey(e.first, e.second);
            model.insert(e);
          } else if (!model.empty()) {
            auto it = model.begin();
            std::advance(it, static_cast<long>(rng() % model.size()));
            ix->DeleteKey(it->first, it->second);
            model.erase(it);
          }
        }
      });
      const auto b = FileBytes(ix);
      const auto rep = TTreeChecker(b, false).Run();
      ASSERT_EQ(rep.Problem, "");
      ASSERT_EQ(rep.TreePages + rep.FreePages, b.size() / 1024 - 1)
          << "key size " << ks << " round " << round;
    }
  }
}

// The file lock takes exactly one byte at the protocol's offset and releases it; lpNone and
// the sharing modes lock nothing.
TEST(NTXReview, FileLockTakesTheProtocolsByte) {
  struct Row {
    LockProtocolType protocol;
    std::uint32_t access;
    bool locks;
    std::uint32_t offset;
  };
  const Row rows[] = {
      {lpDB4Lock, 2 | 64, true, 0xEFFFFFFFu},    {lpClipperLock, 2 | 64, true, 1000000000u},
      {lpFoxLock, 2 | 64, true, 0x7FFFFFFEu},    {lpClipperForFoxLob, 2 | 64, true, 0},
      {lpNone, 2 | 64, false, 0},
      {lpClipperLock, 2 | 32, false, 1000000000u},
  };
  const std::uint32_t probes[] = {0xEFFFFFFFu, 1000000000u, 0x7FFFFFFEu, 0u, 999999999u,
                                  1000000001u};
  for (const Row& r : rows) {
    const AnsiString path = GetTmpFileName("SYSTEM_TMP_PATH");
    ASSERT_FALSE(path.empty());
    {
      // The file is made under shared access; the row's access mode applies from the reopen.
      TFakeHost maker(pstFile, 2 | 64, r.protocol);
      TQdNTXIndex* made = CreateIndex(maker, path, 10);
      made->Close();
      TFakeHost host(pstFile, r.access, r.protocol);
      auto* ix = static_cast<TQdNTXIndex*>(host.indexes->Add("l"));
      ix->SetNTXFileName(path);
      host.active = false;
      ASSERT_TRUE(ix->Open());
      host.active = true;
      const int other = FileOpen(path, fmOpenRead | fmShareDenyNone);
      ASSERT_NE(other, INVALID_FILE_HANDLE) << r.protocol << " " << r.access;
      ASSERT_TRUE(ix->FLock());
      for (std::uint32_t at : probes) {
        const bool held = r.locks && at == r.offset;
        const bool free = LockFile(other, at, 1);
        EXPECT_EQ(free, !held) << "protocol " << r.protocol << " access " << r.access
                               << " byte " << at;
        if (free) UnlockFile(other, at, 1);
      }
      EXPECT_TRUE(ix->FUnLock());
      if (r.locks) {
        EXPECT_TRUE(LockFile(other, r.offset, 1)) << "released, protocol " << r.protocol;
        UnlockFile(other, r.offset, 1);
      }
      FileClose(other);
      ix->Close();
    }
    DeleteFile(path);
  }
}

namespace {

// A table that records, for each record it is asked to accept, whether the index held its
// lock at that moment.
class TWatchingHost : public TFakeHost {
 public:
  using TFakeHost::TFakeHost;
  bool HostRecordAccepted(std::uint32_t RecNo) override {
    asked.push_back(RecNo);
    if (index != nullptr) lock_counts.push_back(index->LockCount());
    return TFakeHost::HostRecordAccepted(RecNo);
  }
  TQdNTXIndex* index = nullptr;
  std::vector<std::uint32_t> asked;
  std::vector<int> lock_counts;
};

}  // namespace

// The seek asks the table about each candidate while it holds the file lock, in index order,
// and lets go of the lock when it ends.
TEST(NTXReview, SeekAsksTheTableUnderTheLockInIndexOrder) {
  TWatchingHost host(pstInnerStream, 2 | 64, lpClipperLock);
  TQdNTXIndex* ix = CreateIndex(host, "w.ntx", 3);
  host.index = ix;
  Update(ix, [&] {
    for (std::uint32_t r : {9u, 4u, 6u}) ix->AddKey("AAA", r);
    ix->AddKey("AAB", 2);
  });
  host.rejected = {4, 6, 9};
  EXPECT_EQ(ix->SeekKey("AA", true, false, 0), 2u);
  EXPECT_EQ(host.asked, (std::vector<std::uint32_t>{4, 6, 9, 2}));
  EXPECT_EQ(host.lock_counts, (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(ix->LockCount(), 0);
}

// Small caches of several run sizes, with and without the cipher, reusing runs between
// brackets: the tree stays whole, also after reopening.
TEST(NTXReview, SmallCachesAndTheCipherKeepTheTreeWhole) {
  struct Row { TQdLimitBuffersType type; int buffers, ppb; bool crypt; TDeleteKeyStyle style; };
  const Row rows[] = {{lbtLimited, 6, 1, false, dksClipper}, {lbtLimited, 6, 3, true, dksClipper},
                      {lbtLimited, 8, 2, true, dksApolloHalcyon}, {lbtAuto, 0, 1, true, dksClipper},
                      {lbtLimited, 5, 510, false, dksClipper}};
  for (const Row& r : rows) {
    TFakeHost host;
    host.crypt = r.crypt;
    TQdNTXIndex* ix = CreateIndex(host, "c.ntx", 60);
    ix->Close();
    auto* order = ix->GetIndexOrder();
    order->LimitPages()->SetLimitPagesType(r.type);
    order->LimitPages()->SetLimitBuffers(r.buffers);
    order->LimitPages()->SetPagesPerBuffer(r.ppb);
    host.active = false;
    ASSERT_TRUE(ix->Open());
    host.active = true;
    ix->SetDeleteKeyStyle(r.style);
    std::set<TEntry> model;
    std::mt19937 rng(77 + r.ppb);
    for (int round = 0; round < 40; ++round) {
      Update(ix, [&] {
        for (int op = 0; op < 25; ++op) {
          if (model.size() < 250 && (rng() % 3 != 0 || model.empty())) {
            TEntry e{Key("K" + std::to_string(rng() % 700), 60), 1 + rng() % 5};
            if (model.count(e)) continue;
            ix->AddKey(e.first, e.second);
            model.insert(e);
          } else if (!model.empty()) {
            auto it = model.begin();
            std::advance(it, static_cast<long>(rng() % model.size()));
            ix->DeleteKey(it->first, it->second);
            model.erase(it);
          }
        }
      });
      ASSERT_EQ(WalkForward(ix), std::vector<TEntry>(model.begin(), model.end())) << round;
      ASSERT_EQ(WalkBackward(ix), std::vector<TEntry>(model.begin(), model.end())) << round;
    }
    ix->Close();
    host.active = false;
    ASSERT_TRUE(ix->Open());
    host.active = true;
    ASSERT_EQ(WalkForward(ix), std::vector<TEntry>(model.begin(), model.end()));
  }
}

// InsertKey, AddNewPage and FreePage outside an update bracket raise and change nothing.
TEST(NTXReview, TreeChangesOutsideABracketRaise) {
  struct Row {
    const char* what;
    std::function<void(TQdNTXIndex*)> change;
  };
  const Row rows[] = {
      {"InsertKey",
       [](TQdNTXIndex* ix) {
         const std::uint8_t key[4] = {'A', 'B', 'C', 'D'};
         ix->InsertKey(1, key, false);
       }},
      {"AddNewPage", [](TQdNTXIndex* ix) { ix->AddNewPage(); }},
      {"FreePage", [](TQdNTXIndex* ix) { ix->FreePage(1024); }},
  };
  for (const Row& r : rows) {
    TFakeHost host;
    TQdNTXIndex* ix = CreateIndex(host, "o.ntx", 4);
    const auto before = FileBytes(ix);
    EXPECT_THROW(r.change(ix), Exception) << r.what;
    EXPECT_EQ(ix->FileEnd(), before.size()) << r.what;
    EXPECT_EQ(WalkForward(ix).size(), 0u) << r.what;
    EXPECT_EQ(FileBytes(ix), before) << r.what;
  }
}

// A weight table over translated keys, both directions and both delete styles: the walks
// keep the weight order of a reference model.
TEST(NTXReview, CollatedKeysKeepTheirWeightOrderUnderChange) {
  for (int variant = 0; variant < 4; ++variant) {
    const bool desc = variant & 1;
    const TDeleteKeyStyle style = (variant & 2) ? dksApolloHalcyon : dksClipper;
    TOemHost host;
    TQdNTXIndex* ix = CreateIndex(host, "g.ntx", 190, false, desc);
    ix->Close();
    ix->GetIndexOrder()->Collation()->SetCollationType(cltGermanCollation);
    host.active = false;
    ASSERT_TRUE(ix->Open());
    host.active = true;
    ix->SetDeleteKeyStyle(style);
    const std::uint8_t* w = QdCollationTable(cltGermanCollation);
    auto weigh = [&](const std::string& s) {
      std::string out;
      for (unsigned char c : s) {
        unsigned char o = c;
        host.HostTranslateBuff(&c, &o, 1, true);
        out += static_cast<char>(w[o]);
      }
      return out;
    };
    std::set<TEntry> model;
    std::mt19937 rng(11 + variant);
    auto keyOf = [](int v) {
      std::string s;
      const char alpha[] = "aAbB\x8E\x84zZ0";
      for (int i = 0; i < 3; ++i) s += alpha[(v >> (i * 3)) % 9];
      return Key(s, 190);
    };
    for (int round = 0; round < 20; ++round) {
      Update(ix, [&] {
        for (int op = 0; op < 30; ++op) {
          if (model.size() < 200 && (rng() % 3 != 0 || model.empty())) {
            TEntry e{keyOf(static_cast<int>(rng() % 729)), 1 + rng() % 20};
            if (model.count(e)) continue;
            ix->AddKey(e.first, e.second);
            model.insert(e);
          } else if (!model.empty()) {
            auto it = model.begin();
            std::advance(it, static_cast<long>(rng() % model.size()));
            ix->DeleteKey(it->first, it->second);
            model.erase(it);
          }
        }
      });
      std::vector<TEntry> want(model.begin(), model.end());
      std::stable_sort(want.begin(), want.end(), [&](const TEntry& a, const TEntry& b) {
        const std::string wa = weigh(a.first), wb = weigh(b.first);
        if (wa != wb) return desc ? wb < wa : wa < wb;
        return a.second < b.second;
      });
      ASSERT_EQ(WalkForward(ix), want) << variant << " round " << round;
      ASSERT_EQ(WalkBackward(ix), want) << variant << " round " << round;
    }
  }
}

namespace {

// A 2048-byte NTX image of 4-byte keys (item size 12, 72 items a page, slots from byte 148):
// the header and a root leaf holding Keys in order, its offset table fresh.
std::vector<std::uint8_t> LeafImage(const std::vector<std::string>& Keys) {
  std::vector<std::uint8_t> b(2048, 0);
  qd::StoreLE<std::uint16_t>(b, 0, 6);
  qd::StoreLE<std::uint16_t>(b, 2, 1);
  qd::StoreLE<std::uint32_t>(b, 4, 1024);
  qd::StoreLE<std::uint16_t>(b, 12, 12);
  qd::StoreLE<std::uint16_t>(b, 14, 4);
  qd::StoreLE<std::uint16_t>(b, 18, 72);
  qd::StoreLE<std::uint16_t>(b, 20, 36);
  std::memcpy(&b[22], "KEY", 3);
  qd::StoreLE<std::uint16_t>(b, 1024, static_cast<std::uint16_t>(Keys.size()));
  for (std::size_t i = 0; i <= 72; ++i)
    qd::StoreLE<std::uint16_t>(b, 1024 + 2 + 2 * i, static_cast<std::uint16_t>(148 + 12 * i));
  for (std::size_t i = 0; i < Keys.size(); ++i) {
    const std::size_t slot = 1024 + 148 + 12 * i;
    qd::StoreLE<std::uint32_t>(b, slot + 4, static_cast<std::uint32_t>(i + 1));
    std::memcpy(&b[slot + 8], Keys[i].data(), 4);
  }
  return b;
}

void SetEntry(std::vector<std::uint8_t>& b, std::size_t Entry, std::uint16_t Slot) {
  qd::StoreLE<std::uint16_t>(b, 1024 + 2 + 2 * Entry, Slot);
}

}  // namespace

// The sound image reads back as built, so the rows below differ from it only by their damage.
TEST(NTXReview, LeafImageFixtureIsSound) {
  TFakeHost host;
  TQdNTXIndex* ix = OpenImage(host, LeafImage({"AAAA", "BBBB", "CCCC"}));
  EXPECT_EQ(WalkForward(ix), (std::vector<TEntry>{{"AAAA", 1}, {"BBBB", 2}, {"CCCC", 3}}));
}

// A page whose offset table is not a permutation of its slots is rejected as damaged.
TEST(NTXReview, OffsetTableThatIsNoPermutationOfTheSlotsIsDamage) {
  struct Row {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
  };
  const Row rows[] = {
      {"two entries share a slot", [](auto& b) { SetEntry(b, 1, 148); }},
      {"the spare entry is a used slot", [](auto& b) { SetEntry(b, 4, 148 + 12); }},
      {"the right-most entry is a used slot", [](auto& b) { SetEntry(b, 3, 148); }},
      {"an entry between two slots", [](auto& b) { SetEntry(b, 2, 148 + 12 * 10 + 6); }},
  };
  for (const Row& r : rows) {
    auto image = LeafImage({"AAAA", "BBBB", "CCCC"});
    r.damage(image);
    TFakeHost host;
    bool raised = false;
    try {
      TQdNTXIndex* ix = OpenImage(host, image);
      WalkForward(ix);
      Update(ix, [&] { ix->AddKey("DDDD", 4); });
      WalkForward(ix);
    } catch (const Exception& e) {
      raised = AnsiString(e.Message()).find("damaged") != AnsiString::npos;
    }
    EXPECT_TRUE(raised) << r.what;
  }
}


// A root page that runs past the end of the file is rejected as damaged, not read short.
TEST(NTXReview, RootPageCutShortByTheFileEndIsDamage) {
  auto image = LeafImage({"AAAA", "BBBB", "CCCC"});
  image.resize(1024 + 182);
  TFakeHost host;
  bool raised = false;
  try {
    TQdNTXIndex* ix = OpenImage(host, image);
    WalkForward(ix);
  } catch (const Exception& e) {
    raised = AnsiString(e.Message()).find("damaged") != AnsiString::npos;
  }
  EXPECT_TRUE(raised);
}

// A prefix seek from RecNo stops at the first entry in order with the prefix and a record >= RecNo.
TEST(NTXReview, PartialSeekFromARecordNumberFollowsIndexOrder) {
  struct Row {
    const char* key;
    bool partial, soft;
    std::uint32_t recno, want;
  };
  const Row rows[] = {
      {"AB", true, false, 4, 5}, {"AB", true, false, 2, 5}, {"AB", true, false, 6, 9},
      {"AB", true, true, 4, 5},  {"AB", false, true, 4, 5}, {"AB", true, false, 10, 0},
  };
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "p.ntx", 3);
  Update(ix, [&] {
    ix->AddKey("AB1", 5);
    ix->AddKey("AB2", 1);
    ix->AddKey("AB2", 9);
    ix->AddKey("AC1", 7);
  });
  for (const Row& r : rows)
    EXPECT_EQ(ix->SeekKey(r.key, r.partial, r.soft, r.recno), r.want)
        << r.key << " partial " << r.partial << " soft " << r.soft << " from " << r.recno;
}

// A comparison handler sees both keys over a length clamped to the key size, a shorter key
// padded with blanks to that length.
TEST(NTXReview, CompareHandlerSeesClampedPaddedOperands) {
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "h.ntx", 4);
  Update(ix, [&] { ix->AddKey("ABCD", 1); });
  std::vector<std::pair<std::string, std::uint32_t>> seen;
  ix->OnCompareKeys = [&](TObject*, const std::uint8_t* A, const std::uint8_t* B,
                          std::uint32_t MaxLen, int& c) {
    seen.emplace_back(std::string(reinterpret_cast<const char*>(A), MaxLen), MaxLen);
    c = std::memcmp(A, B, MaxLen);
  };
  struct Row {
    const char* key;
    bool partial, soft;
    std::string current;
    std::uint32_t len;
  };
  const Row rows[] = {
      {"AB", true, false, "AB", 2},           // a partial key over its own length
      {"ABCDEFGH", false, false, "ABCD", 4},  // a longer key cut to the key size
      {"AB", false, true, "AB", 2},           // soft: the short key as a prefix
  };
  for (const Row& r : rows) {
    seen.clear();
    ix->SeekKey(r.key, r.partial, r.soft, 0);
    ASSERT_FALSE(seen.empty()) << r.key;
    for (const auto& s : seen) {
      EXPECT_EQ(s.second, r.len) << r.key;
      EXPECT_EQ(s.first, r.current) << r.key;
    }
  }
  seen.clear();
  EXPECT_FALSE(ix->SearchKey("AB", false));  // the exact search pads to the whole key
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), std::make_pair(std::string("AB  "), std::uint32_t{4}));
}
