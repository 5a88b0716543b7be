// The tree against a reference model under random inserts and deletes: keys stored in another
// form, descending, collated, both delete styles, small caches and the cipher; walks, seeks and
// the pages of the file keep what the model says.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "dbf/base/QdDBFUtil.h"
#include "dbf/index/QdDBFCollate.h"
#include "dbf/index/QdDBFNTX_testing.h"
#include "platform/testing/TestSupport.h"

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

// One bracket of random inserts and deletes, applied to the index and to its model alike.
template <typename Draw>
void EditInStep(TQdNTXIndex* ix, std::set<TEntry>& model, std::mt19937& rng,
                const qd::test::TEditMix& mix, Draw&& draw) {
  Update(ix, [&] {
    qd::test::RandomEdits(
        model, rng, mix, draw, [&](const TEntry& e) { ix->AddKey(e.first, e.second); },
        [&](const TEntry& e) { ix->DeleteKey(e.first, e.second); });
  });
}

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
      EditInStep(ix, model, rng, {30, 200, 3},
                 [&] { return TEntry{keyOf(static_cast<int>(rng() % 400)), 1 + rng() % 50}; });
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
      EditInStep(ix, model, rng, {40, 300, 2},
                 [&] { return TEntry{Key("K" + std::to_string(rng() % 500), ks), 1 + rng() % 9}; });
      const auto b = FileBytes(ix);
      const auto rep = TTreeChecker(b, false).Run();
      ASSERT_EQ(rep.Problem, "");
      ASSERT_EQ(rep.TreePages + rep.FreePages, b.size() / 1024 - 1)
          << "key size " << ks << " round " << round;
    }
  }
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
      EditInStep(ix, model, rng, {25, 250, 3},
                 [&] { return TEntry{Key("K" + std::to_string(rng() % 700), 60), 1 + rng() % 5}; });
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
      EditInStep(ix, model, rng, {30, 200, 3},
                 [&] { return TEntry{keyOf(static_cast<int>(rng() % 729)), 1 + rng() % 20}; });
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
