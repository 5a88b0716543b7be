// The red-black sorter's adds with the key comparison inline (AddByKeyOrder, for the index
// build) against its plain Add: the same answers, the same trees link for link, the same
// order, buckets, Unique refusals and record-number tie-breaks, and the same refusal of a
// full sorter.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dbf/sorters/QdDBFSorters.h"
#include "dbf/sorters/QdDBFSorters_inline.h"
#include "dbf/sorters/QdDBFSorters_testing.h"
#include "platform/rtl/Exceptions.h"

using namespace sorter_test;
using Items = std::vector<std::pair<std::string, std::uint32_t>>;

namespace {

struct TCase {
  const char* name;
  bool unique;
  bool secondByteHash;
  bool keepBucketTree;
  bool recNoDescending;
};

TOptions OptionsOf(const TCase& c, std::uint32_t Capacity, std::uint16_t KeyLength) {
  TOptions o;
  o.Capacity = Capacity;
  o.KeyLength = KeyLength;
  o.Unique = c.unique;
  o.KeepBucketTree = c.keepBucketTree;
  if (c.secondByteHash) {
    o.HashBits = 2;
    o.MaxBitsInHashCode = 8;
    o.OnHash = [](TObject*, const std::uint8_t* Item, std::int32_t& H) {
      H = Item[kQdSortItemHeaderSize + 1];
    };
  }
  if (c.recNoDescending)
    o.OnCompareRecNo = [](TObject*, std::uint32_t A, std::uint32_t B, std::int32_t& R) {
      R = A < B ? 1 : -1;
    };
  return o;
}

// Keys from a small alphabet, so that many repeat; some shorter than the key length (padded
// with blanks) and some longer (cut).
std::string RandomKey(std::mt19937& Rng, std::uint16_t KeyLength) {
  const std::size_t n = KeyLength - 2 + Rng() % 5;
  std::string k(n, ' ');
  for (char& ch : k) ch = static_cast<char>("AB C\x7F\xFF"[Rng() % 6]);
  return k;
}

}  // namespace

TEST(QdDBFSortersKeyOrder, AddByKeyOrderBuildsTheTreesAddBuilds) {
  const TCase cases[] = {
      {"plain", false, false, false, false},
      {"unique", true, false, false, false},
      {"hashed", false, true, false, false},
      {"kept bucket tree", false, true, true, false},
      {"unique, hashed, kept", true, true, true, false},
      {"record numbers descending", false, false, false, true},
  };
  constexpr std::uint32_t kCapacity = 500;
  constexpr std::uint16_t kKeyLength = 6;
  const auto bytes = [](const std::uint8_t* A, const std::uint8_t* B) {
    return std::memcmp(A, B, kKeyLength);
  };
  // Only the sign counts: a comparison that answers -1, 0 or 1 does as well.
  const auto sign = [](const std::uint8_t* A, const std::uint8_t* B) {
    const int c = std::memcmp(A, B, kKeyLength);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TOptions o = OptionsOf(c, kCapacity, kKeyLength);
    auto plain = Make<TQdRedBlackTreeSorter>(o);
    auto byItem = Make<TQdRedBlackTreeSorter>(o);
    auto byKey = Make<TQdRedBlackTreeSorter>(o);
    std::mt19937 rng(4711);
    for (int round = 0; round < 2; ++round) {  // a second batch after Clear
      for (std::uint32_t i = 0; i < kCapacity; ++i) {
        // Unique refuses an item equal in key and record number: with few of both, many.
        const std::string key = c.unique ? RandomKey(rng, kKeyLength).substr(0, 3)
                                         : RandomKey(rng, kKeyLength);
        const std::uint32_t recNo = 1 + rng() % (c.unique ? 10 : 100000), hash = rng() % 256;
        const auto item = Item(recNo, key, hash);
        const bool added = plain->Add(item);
        EXPECT_EQ(byItem->AddByKeyOrder(item, bytes), added) << i;
        EXPECT_EQ(byKey->AddByKeyOrder(hash, recNo,
                                       {reinterpret_cast<const std::uint8_t*>(key.data()),
                                        key.size()},
                                       sign),
                  added)
            << i;
      }
      const auto shape = TQdTreeSorterInspector::Shape(*plain);
      EXPECT_EQ(TQdTreeSorterInspector::Shape(*byItem), shape);
      EXPECT_EQ(TQdTreeSorterInspector::Shape(*byKey), shape);
      for (std::uint32_t i = 0; i < kCapacity; ++i) {
        ASSERT_EQ(std::memcmp(byKey->GetPSortItem(i), plain->GetPSortItem(i),
                              plain->ItemSize()),
                  0)
            << i;
      }
      EXPECT_EQ(TQdTreeSorterInspector::Check(*byKey, nullptr, false, c.keepBucketTree), "");
      plain->Sort();
      byItem->Sort();
      byKey->Sort();
      const auto walk = Walk(*plain);
      EXPECT_EQ(Walk(*byItem), walk);
      EXPECT_EQ(Walk(*byKey), walk);
      EXPECT_EQ(byKey->Count(), plain->Count());
      if (c.unique) {
        EXPECT_LT(plain->Count(), kCapacity);
      }
      plain->Clear();
      byItem->Clear();
      byKey->Clear();
    }
  }
}

TEST(QdDBFSortersKeyOrder, AFullSorterRefusesAndCountsNothing) {
  TOptions o;
  o.Capacity = 2;
  auto s = Make<TQdRedBlackTreeSorter>(o);
  const auto order = [](const std::uint8_t* A, const std::uint8_t* B) {
    return std::memcmp(A, B, 8);
  };
  const std::string key = "KEY";
  const qd::Bytes k(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
  EXPECT_TRUE(s->AddByKeyOrder(0, 1, k, order));
  EXPECT_TRUE(s->AddByKeyOrder(Item(2, key), order));
  auto plain = Make<TQdRedBlackTreeSorter>(o);
  plain->Add(Item(1, key));
  plain->Add(Item(2, key));
  std::string expected;
  try {
    plain->Add(Item(3, key));
  } catch (const ERangeError& e) {
    expected = e.Message();
  }
  EXPECT_FALSE(expected.empty());
  for (int i = 0; i < 2; ++i) {
    try {
      if (i == 0)
        s->AddByKeyOrder(0, 3, k, order);
      else
        s->AddByKeyOrder(Item(3, key), order);
      ADD_FAILURE() << "a full sorter took an item";
    } catch (const ERangeError& e) {
      EXPECT_EQ(e.Message(), expected);
    }
  }
  EXPECT_EQ(s->Count(), 2u);
  EXPECT_EQ(TQdTreeSorterInspector::Shape(*s), TQdTreeSorterInspector::Shape(*plain));
}

namespace {

// The cursor's items, while Step may change the sorter after each one.
template <typename Step>
Items WalkWith(TQdBinaryTreeSorter& S, const Step& AfterEach) {
  Items out;
  if (S.FirstSortItem()) return out;
  std::size_t i = 0;
  do {
    const std::uint8_t* p = S.GetCurrentSortItem();
    if (p == nullptr) break;
    out.emplace_back(KeyOf(p, S.KeyLength()), RecNoOf(p));
    AfterEach(S, i++);
  } while (!S.NextSortItem());
  return out;
}

}  // namespace

// After Sort the cursor walk reads the order Sort wrote; it must give what the walk by the
// links gives, also when the trees or the sort array change part way. The reference sorter
// writes one entry of its sort array back after every Sort, which makes it walk by the links.
template <typename T>
class SortedWalkTest : public ::testing::Test {};
using WalkSorters = ::testing::Types<TQdBinaryTreeSorter, TQdRedBlackTreeSorter, TQdAVLTreeSorter>;
TYPED_TEST_SUITE(SortedWalkTest, WalkSorters);

TYPED_TEST(SortedWalkTest, TheWalkAfterSortIsTheWalkByTheLinks) {
  const TCase cases[] = {
      {"plain", false, false, false, false},
      {"hashed", false, true, false, false},
      {"kept bucket tree", false, true, true, false},
  };
  for (const TCase& c : cases) {
    for (int scenario = 0; scenario < 6; ++scenario) {
      SCOPED_TRACE(std::string(c.name) + " scenario " + std::to_string(scenario));
      const TOptions o = OptionsOf(c, 300, 6);
      auto fast = Make<TypeParam>(o);
      auto links = Make<TypeParam>(o);
      std::mt19937 rng(99 + scenario);
      for (std::uint32_t i = 0; i < 200; ++i) {
        const auto item = Item(1 + rng() % 1000, RandomKey(rng, 6));
        fast->Add(item);
        links->Add(item);
      }
      const auto sortBoth = [&] {
        fast->Sort();
        links->Sort();
        links->SetSortArray(0, links->GetSortArray(0));
      };
      sortBoth();
      const auto step = [&](TQdBinaryTreeSorter& S, std::size_t i) {
        switch (scenario) {
          case 1:  // the current item deleted
            if (i % 37 == 5) {
              const std::uint8_t* p = S.GetCurrentSortItem();
              std::uint32_t n = 0;
              while (S.GetPSortItem(n) != p) ++n;
              S.DeleteItemByIndex(n);
            }
            break;
          case 2:  // another item deleted
            if (i == 20) S.DeleteItemByIndex(150);
            break;
          case 3:  // an item added
            if (i == 30) S.Add(Item(5000, "AAAAAA"));
            break;
          case 4:  // sorted again part way
            if (i == 40) {
              S.Sort();
              if (&S == links.get()) S.SetSortArray(0, S.GetSortArray(0));
            }
            break;
          case 5:  // the sort array written by hand
            if (i == 10) S.SetSortArray(12, S.GetSortArray(11));
            break;
          default:
            break;
        }
      };
      const Items expected = WalkWith(*links, step);
      EXPECT_EQ(WalkWith(*fast, step), expected);
      EXPECT_FALSE(expected.empty());
      // Walked again after a fresh Sort, and twice in a row.
      sortBoth();
      const auto none = [](TQdBinaryTreeSorter&, std::size_t) {};
      const Items again = WalkWith(*links, none);
      EXPECT_EQ(WalkWith(*fast, none), again);
      EXPECT_EQ(WalkWith(*fast, none), again);
      EXPECT_EQ(Walk(*fast), Walk(*links));
    }
  }
}
