// Random adds and deletes on the tree sorters against std::set, with the invariant checker
// (search order, red-black colours, AVL balances, bucket tree) run along the way.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "dbf/sorters/QdDBFSorters.h"
#include "dbf/sorters/QdDBFSorters_testing.h"

using namespace sorter_test;

namespace {

struct Config {
  bool KeepBucketTree;
  bool CustomHash;  // 8 buckets from the first key byte's low bits, else the default hash
};

template <typename T>
void RunStress(const Config& c, std::uint32_t Seed) {
  SCOPED_TRACE(::testing::Message() << "keep " << c.KeepBucketTree << ", custom hash "
                                    << c.CustomHash << ", seed " << Seed);
  constexpr std::uint32_t kOps = 6000;
  TOptions o;
  o.Capacity = kOps;
  o.KeepBucketTree = c.KeepBucketTree;
  if (c.CustomHash) {
    o.HashBits = 3;
    o.MaxBitsInHashCode = 3;
    // The top three bits of a key whose first byte is 0..7: grows with the key.
    o.OnHash = [](TObject*, const std::uint8_t* Item, std::int32_t& H) {
      H = Item[kQdSortItemHeaderSize] & 7;
    };
  }
  auto s = Make<T>(o);
  std::mt19937 rng(Seed);
  std::set<std::pair<std::string, std::uint32_t>> model;
  std::vector<std::uint32_t> live;  // slots in the trees
  std::uint32_t stored = 0;
  for (std::uint32_t op = 1; op <= kOps; ++op) {
    const unsigned dice = rng() % 100;
    if (live.empty() || dice < 60 || stored == 0) {
      if (stored == o.Capacity) break;
      const char lead = c.CustomHash ? char(rng() % 8) : char('A' + rng() % 5);
      const std::string key = NumKey(rng() % 500, lead);
      const std::uint32_t rec = rng() % 100000;
      const bool fresh = model.emplace(key, rec).second;
      // A repeated (key, record) goes in beside its twin unless Unique; keep the model simple.
      if (!fresh) continue;
      ASSERT_TRUE(s->Add(Item(rec, key)));
      live.push_back(stored++);
    } else if (dice < 95) {
      const std::size_t at = rng() % live.size();
      const std::uint32_t slot = live[at];
      const std::uint8_t* p = s->GetPSortItem(slot);
      model.erase({KeyOf(p, 8), RecNoOf(p)});
      s->DeleteItemByIndex(slot);
      live[at] = live.back();
      live.pop_back();
    } else if (stored > 0) {
      // Deleting an item that is in no tree changes nothing.
      const std::uint32_t slot = rng() % stored;
      if (std::find(live.begin(), live.end(), slot) == live.end()) s->DeleteItemByIndex(slot);
    }
    if (op % 250 == 0) {
      ASSERT_EQ(TQdTreeSorterInspector::Check(*s, nullptr, false, c.KeepBucketTree), "")
          << "after op " << op;
      s->Sort();
      ASSERT_EQ(TQdTreeSorterInspector::Check(*s), "") << "after Sort at op " << op;
      ASSERT_EQ(s->Count(), model.size());
      const auto walked = Walk(*s);
      ASSERT_TRUE(std::equal(walked.begin(), walked.end(), model.begin(), model.end()))
          << "walk differs at op " << op;
    }
  }
}

template <typename T>
class TreeSorterStress : public ::testing::Test {};
using Sorters = ::testing::Types<TQdBinaryTreeSorter, TQdRedBlackTreeSorter, TQdAVLTreeSorter>;
TYPED_TEST_SUITE(TreeSorterStress, Sorters);

}  // namespace

TYPED_TEST(TreeSorterStress, RandomAddsAndDeletesKeepInvariants) {
  const Config configs[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  std::uint32_t seed = 1;
  for (const Config& c : configs)
    for (int run = 0; run < 3; ++run) RunStress<TypeParam>(c, seed++);
}
