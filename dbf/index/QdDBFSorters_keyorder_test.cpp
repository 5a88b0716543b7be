// The red-black sorter's adds with the key comparison inline (AddByKeyOrder, for the index
// build) against its plain Add: the same answers, the same trees link for link, the same
// order, buckets, Unique refusals and record-number tie-breaks, and the same refusal of a
// full sorter.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dbf/index/QdDBFSorters.h"
#include "dbf/index/QdDBFSorters_inline.h"
#include "dbf/index/QdDBFSorters_testing.h"
#include "platform/rtl/Exceptions.h"

using namespace sorter_test;

namespace {

// One row of option settings. The name goes into the trace of a failure; a flag left false keeps
// the option out of play.
struct TCase {
  const char* name;
  bool unique;
  bool secondByteHash;
  bool keepBucketTree;
  bool recNoDescending;
};

// Turns a row into sorter options. The hash and record-number callbacks are set only where the row
// asks for them, so the other rows run with whatever TOptions has by default.
TOptions OptionsOf(const TCase& c, std::uint32_t Capacity, std::uint16_t KeyLength) {
  TOptions o;
  o.Capacity = Capacity;
  o.KeyLength = KeyLength;
  o.Unique = c.unique;
  o.KeepBucketTree = c.keepBucketTree;
  if (c.secondByteHash) {
    o.HashBits = 2;
    // The hash code is one key byte, 0 to 255, hence eight bits; two hash bits spread the items
    // over up to four buckets.
    o.MaxBitsInHashCode = 8;
    o.OnHash = [](TObject*, const std::uint8_t* Item, std::int32_t& H) {
      // Skips the item header and takes the second byte of the key.
      H = Item[kQdSortItemHeaderSize + 1];
    };
  }
  if (c.recNoDescending)
    o.OnCompareRecNo = [](TObject*, std::uint32_t A, std::uint32_t B, std::int32_t& R) {
      // Reverses the tie-break, so that among equal keys the higher record number comes first.
      R = A < B ? 1 : -1;
    };
  return o;
}

// Keys from a small alphabet, so that many repeat; some shorter than the key length (padded
// with blanks) and some longer (cut).
std::string RandomKey(std::mt19937& Rng, std::uint16_t KeyLength) {
  // For a key length of 6 this gives 4 to 8 characters, so keys fall short of, match and exceed
  // the length.
  const std::size_t n = KeyLength - 2 + Rng() % 5;
  std::string k(n, ' ');
  // 0x7F and 0xFF tell an unsigned comparison from a signed one: memcmp puts 0xFF last, a signed
  // char would put it first. The blank lets a padded short key equal a longer one.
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
  // The sorter calls this with pointers already moved past the item header, so it sees nothing but
  // the key bytes; record-number ties are settled outside it.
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
    // Three sorters get the same items: `plain` through Add, `byItem` as a finished item, `byKey`
    // as separate hash, record number and key.
    auto plain = Make<TQdRedBlackTreeSorter>(o);
    auto byItem = Make<TQdRedBlackTreeSorter>(o);
    auto byKey = Make<TQdRedBlackTreeSorter>(o);
    std::mt19937 rng(4711);
    // The generator runs on, so the second batch differs from the first, and links left over from
    // before Clear would show up as a different shape.
    for (int round = 0; round < 2; ++round) {  // a second batch after Clear
      for (std::uint32_t i = 0; i < kCapacity; ++i) {
        // Unique refuses an item equal in key and record number: with few of both, many.
        const std::string key = c.unique ? RandomKey(rng, kKeyLength).substr(0, 3)
                                         : RandomKey(rng, kKeyLength);
        // Three characters out of six give 216 keys, and with ten record numbers 2160 pairs, few
        // enough for repeats among 500 draws.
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
      // Taken before Sort, while the trees are as the adds left them.
      const auto shape = TQdTreeSorterInspector::Shape(*plain);
      EXPECT_EQ(TQdTreeSorterInspector::Shape(*byItem), shape);
      EXPECT_EQ(TQdTreeSorterInspector::Shape(*byKey), shape);
      // Runs over the full capacity in the unique cases too: a refused item is stored before the
      // descent finds its equal, and it keeps its slot.
      for (std::uint32_t i = 0; i < kCapacity; ++i) {
        // Covers header and padded key, since this overload of AddByKeyOrder fills the slot itself
        // instead of copying a finished item.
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
      // Count leaves out the refused items although their slots are used up.
      if (c.unique) EXPECT_LT(plain->Count(), kCapacity);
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
  // One add through each overload fills both slots. The keys are equal, but without Unique that is
  // no reason to refuse.
  EXPECT_TRUE(s->AddByKeyOrder(Item(2, key), order));
  auto plain = Make<TQdRedBlackTreeSorter>(o);
  plain->Add(Item(1, key));
  plain->Add(Item(2, key));
  // The message of plain Add serves as the reference, so the test does not spell out its wording.
  std::string expected;
  try {
    plain->Add(Item(3, key));
  } catch (const ERangeError& e) {
    expected = e.Message();
  }
  EXPECT_FALSE(expected.empty());
  // One pass for each overload, because they take their slot by different routes.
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
  // The refusals must come before any link is touched: the trees still match those of a sorter
  // with the same two items.
  EXPECT_EQ(TQdTreeSorterInspector::Shape(*s), TQdTreeSorterInspector::Shape(*plain));
}
