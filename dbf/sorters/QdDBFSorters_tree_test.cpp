// The tree sorters against a reference sort, their heights, buckets and the bucket tree, the
// cursor walk, Unique, deletion and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>

#include "dbf/sorters/QdDBFSorters.h"
#include "dbf/sorters/QdDBFSorters_testing.h"
#include "platform/rtl/Exceptions.h"

using namespace sorter_test;
using Items = std::vector<std::pair<std::string, std::uint32_t>>;

namespace {

// The suite runs for three sorters, so each typed test below states behaviour that the unbalanced,
// red-black and AVL trees share. Where they may differ, as in height, the test picks the case by
// comparing TypeParam.
template <typename T>
class TreeSorterTest : public ::testing::Test {};
using TreeSorters = ::testing::Types<TQdBinaryTreeSorter, TQdRedBlackTreeSorter, TQdAVLTreeSorter>;
TYPED_TEST_SUITE(TreeSorterTest, TreeSorters);

// The items in order through the sort array that Sort wrote.
Items FromSortArray(TQdSorterAbstract& S) {
  // GetSortArray(i) gives the slot of the item of rank i, not its record number. With "B" added
  // first and "A" second, the array reads 1, 0. Reading through it checks the array apart from the
  // cursor.
  Items out;
  for (std::uint32_t i = 0; i < S.Count(); ++i) {
    const std::uint8_t* p = S.GetPSortItem(S.GetSortArray(i));
    out.emplace_back(KeyOf(p, S.KeyLength()), RecNoOf(p));
  }
  return out;
}

std::vector<std::uint64_t> Pattern(const std::string& Name, std::uint32_t N) {
  std::vector<std::uint64_t> v(N);
  // The seed is fixed, so a failing input comes back unchanged on the next run.
  std::mt19937_64 rng(12345);
  for (std::uint32_t i = 0; i < N; ++i) {
    if (Name == "ascending") v[i] = i;
    // Runs from N down to 1, so the keys are distinct, as in the ascending case.
    if (Name == "descending") v[i] = N - i;
    if (Name == "equal") v[i] = 77;
    // For N = 100000 the values lie in 0..50000, which is 50001 values for 100000 items, so some
    // keys must repeat.
    if (Name == "random") v[i] = rng() % (N / 2 + 1);  // with repeats
  }
  return v;
}

// Hash of a 4-bucket, 8-bit code space: the second key byte.
TQdSortHashEvent SecondByteHash() {
  // The code can be 0..255, while a table of four buckets accepts only 0..3. One character of the
  // key therefore decides whether an item is accepted or refused.
  return [](TObject*, const std::uint8_t* Item, std::int32_t& H) {
    H = Item[kQdSortItemHeaderSize + 1];
  };
}

}  // namespace

TYPED_TEST(TreeSorterTest, MatchesReferenceSortOnEveryPattern) {
  // Only the two balanced sorters get the large sorted and all-equal inputs; a list of n items
  // would cost about n * n / 2 comparisons to build.
  const bool balanced = !std::is_same_v<TypeParam, TQdBinaryTreeSorter>;
  for (const std::string name : {"ascending", "descending", "equal", "random"}) {
    // The unbalanced sorter degenerates to a list on sorted input: keep that case small.
    const std::uint32_t n = balanced || name == "random" ? 100000 : 3000;
    SCOPED_TRACE(name + " " + std::to_string(n));
    TOptions o;
    o.Capacity = n;
    auto s = Make<TypeParam>(o);
    const auto values = Pattern(name, n);
    std::vector<std::uint32_t> recNos(n);
    for (std::uint32_t i = 0; i < n; ++i) recNos[i] = i + 1;
    // Record numbers arrive in random order. Otherwise the "equal" pattern would already be added
    // in its final order, and a sorter that ignored the record number could still pass.
    std::shuffle(recNos.begin(), recNos.end(), std::mt19937(7));
    Items reference;
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::string key = NumKey(values[i]);
      ASSERT_TRUE(s->Add(Item(recNos[i], key)));
      reference.emplace_back(key, recNos[i]);
    }
    // Pairs compare by key first and record number second, which is the order the sorter must
    // give. The reference is built from the same pairs that were added.
    std::sort(reference.begin(), reference.end());
    s->Sort();
    EXPECT_EQ(s->Count(), n);
    // The same order is read in two ways, by the cursor and by the sort array, since either could
    // be wrong while the other is right.
    EXPECT_EQ(Walk(*s), reference);
    EXPECT_EQ(FromSortArray(*s), reference);

    TQdTreeSorterInspector::TReport report;
    ASSERT_EQ(TQdTreeSorterInspector::Check(*s, &report), "");
    ASSERT_EQ(report.Buckets.size(), 1u);  // every key begins with 'K'
    const double items = report.Buckets[0].Items, height = report.Buckets[0].Height;
    if (std::is_same_v<TypeParam, TQdAVLTreeSorter>) {
      // The worst case of an AVL tree. For 100000 items the limit is 1.44 * 16.6, so the height
      // may be 23 at most.
      EXPECT_LE(height, 1.44 * std::log2(items + 2));
    }
    if (std::is_same_v<TypeParam, TQdRedBlackTreeSorter>) {
      // A red-black tree may be deeper: for 100000 items the limit is 2 * 16.6, so 33 levels at
      // most.
      EXPECT_LE(height, 2 * std::log2(items + 1));
    }
  }
}

TYPED_TEST(TreeSorterTest, DefaultHashBucketsByFirstByte) {
  TOptions o;
  auto s = Make<TypeParam>(o);
  // The items are added out of order, so slots 0, 1 and 2 hold B, A and C. The hash values below
  // follow the slots, while the walk follows the keys.
  s->Add(Item(1, "B1234567"));
  s->Add(Item(2, "A1234567"));
  s->Add(Item(3, "C1234567"));
  EXPECT_EQ(s->Hash(s->GetPSortItem(0)), 66u);
  EXPECT_EQ(s->Hash(s->GetPSortItem(1)), 65u);
  EXPECT_EQ(s->Hash(s->GetPSortItem(2)), 67u);
  s->Sort();
  TQdTreeSorterInspector::TReport report;
  ASSERT_EQ(TQdTreeSorterInspector::Check(*s, &report), "");
  // Three different first bytes give three buckets of one item each, so here the order of the walk
  // comes from the bucket tree alone.
  EXPECT_EQ(report.BucketTreeNodes, 3u);
  EXPECT_EQ(Walk(*s), (Items{{"A1234567", 2}, {"B1234567", 1}, {"C1234567", 3}}));
}

TYPED_TEST(TreeSorterTest, OneUsedBucketOfMany) {
  TOptions o;
  auto s = Make<TypeParam>(o);
  // The byte 200 is above 127 and is -56 where char is signed, yet all three items must land in
  // one valid bucket. The digit after "key" is the record number, so record 3 has the smallest
  // key.
  for (std::uint32_t r : {5u, 3u, 9u}) s->Add(Item(r, std::string(1, char(200)) + "key" + char('0' + r) + "xyz"));
  s->Sort();
  TQdTreeSorterInspector::TReport report;
  ASSERT_EQ(TQdTreeSorterInspector::Check(*s, &report), "");
  EXPECT_EQ(report.BucketTreeNodes, 1u);
  ASSERT_FALSE(s->FirstSortItem());
  EXPECT_EQ(RecNoOf(s->GetCurrentSortItem()), 3u);
}

TYPED_TEST(TreeSorterTest, EmptySorterAndWalkBeforeSort) {
  TOptions o;
  auto s = Make<TypeParam>(o);
  s->Sort();
  EXPECT_EQ(s->Count(), 0u);
  // The cursor methods return true when there is no item to stand on, so EXPECT_FALSE further down
  // means that an item was found.
  EXPECT_TRUE(s->FirstSortItem());
  EXPECT_EQ(s->GetCurrentSortItem(), nullptr);
  EXPECT_TRUE(s->NextSortItem());
  // A marker value shows that GetLastSortItem leaves its argument alone when there is no last
  // item.
  std::uint32_t last = 12345;
  EXPECT_TRUE(s->GetLastSortItem(last));
  EXPECT_EQ(last, 12345u);
  s->Add(Item(1, "AAAAAAAA"));
  EXPECT_TRUE(s->FirstSortItem());  // without a kept bucket tree nothing is walked before Sort
  s->Sort();
  EXPECT_FALSE(s->FirstSortItem());
  EXPECT_FALSE(s->GetLastSortItem(last));
  // The result is a slot index, not a record number: the only item is record 1 in slot 0.
  EXPECT_EQ(last, 0u);
}

TYPED_TEST(TreeSorterTest, EqualKeysComeOutByRecordNumber) {
  // Unique makes no difference here. The record number is part of the comparison, so records 9 and
  // 4 with the same key are different items and both are accepted.
  for (bool unique : {false, true}) {
    TOptions o;
    o.Unique = unique;
    auto s = Make<TypeParam>(o);
    EXPECT_TRUE(s->Add(Item(9, "SAMEKEY!")));
    EXPECT_TRUE(s->Add(Item(4, "SAMEKEY!")));
    EXPECT_TRUE(s->Add(Item(7, "AAAAAAAA")));
    s->Sort();
    EXPECT_EQ(Walk(*s), (Items{{"AAAAAAAA", 7}, {"SAMEKEY!", 4}, {"SAMEKEY!", 9}}));
  }
}

TYPED_TEST(TreeSorterTest, UniqueRefusesTheSameItemTwice) {
  TOptions o;
  o.Unique = true;
  auto s = Make<TypeParam>(o);
  EXPECT_TRUE(s->Add(Item(3, "DUPLICAT")));
  EXPECT_FALSE(s->Add(Item(3, "DUPLICAT")));
  // The refused item still took a slot, so Count is 2 until Sort brings it down to the one item
  // that is in a tree.
  EXPECT_EQ(s->Count(), 2u);  // added, though refused by the tree
  s->Sort();
  EXPECT_EQ(s->Count(), 1u);
  EXPECT_EQ(Walk(*s), (Items{{"DUPLICAT", 3}}));
  // Adding after Sort must not reuse the refused slot of a live item.
  EXPECT_TRUE(s->Add(Item(1, "ANOTHER!")));
  s->Sort();
  ASSERT_EQ(TQdTreeSorterInspector::Check(*s), "");
  EXPECT_EQ(Walk(*s), (Items{{"ANOTHER!", 1}, {"DUPLICAT", 3}}));
}

// With a tie-break that calls all records equal, Unique keeps the first item of each key.
TYPED_TEST(TreeSorterTest, UniqueKeepsTheFirstOfEqualKeys) {
  TOptions o;
  o.Capacity = 20000;
  o.Unique = true;
  // Setting the result to 0 makes the key alone decide equality, so Unique now refuses a second
  // record with a known key.
  o.OnCompareRecNo = [](TObject*, std::uint32_t, std::uint32_t, std::int32_t& r) { r = 0; };
  auto s = Make<TypeParam>(o);
  std::map<std::string, std::uint32_t> first;  // reference: the first record of each key
  std::mt19937 rng(99);
  for (std::uint32_t rec = 1; rec <= o.Capacity; ++rec) {
    // At most 4 * 3000 = 12000 different keys for 20000 adds, so at least 8000 adds must be
    // refused.
    const std::string key = NumKey(rng() % 3000, "ABCD"[rng() % 4]);
    // emplace does not overwrite an existing key, so the map keeps the first record and its result
    // says what Add must return.
    const bool isNew = first.emplace(key, rec).second;
    ASSERT_EQ(s->Add(Item(rec, key)), isNew);
  }
  s->Sort();
  EXPECT_EQ(s->Count(), first.size());
  EXPECT_EQ(Walk(*s), Items(first.begin(), first.end()));
}

// A tie-break that calls different records equal, without Unique: every item is delivered
// once and the walk ends (the successor must not be found by comparing such items).
TYPED_TEST(TreeSorterTest, ItemsThatCompareEqualAreAllDelivered) {
  TOptions o;
  o.Capacity = 3000;
  o.OnCompareRecNo = [](TObject*, std::uint32_t, std::uint32_t, std::int32_t& r) { r = 0; };
  auto s = Make<TypeParam>(o);
  std::multiset<std::string> reference;
  std::mt19937 rng(3);
  for (std::uint32_t rec = 1; rec <= o.Capacity; ++rec) {
    // Only 20 keys for 3000 items, so each key has about 150 items that the comparison cannot tell
    // apart.
    const std::string key = NumKey(rng() % 20);
    reference.insert(key);
    ASSERT_TRUE(s->Add(Item(rec, key)));
  }
  s->Sort();
  ASSERT_EQ(TQdTreeSorterInspector::Check(*s, nullptr, true), "");
  std::vector<std::string> keys;
  std::set<std::uint32_t> records;
  // Which of the equal items comes first is left open. Only the sequence of keys and the set of
  // records are compared.
  for (const auto& [key, rec] : Walk(*s)) {
    keys.push_back(key);
    records.insert(rec);
  }
  EXPECT_EQ(keys, std::vector<std::string>(reference.begin(), reference.end()));
  // The key list has 3000 entries, as the comparison above shows. With 3000 different records
  // among them, no item was skipped or delivered twice.
  EXPECT_EQ(records.size(), o.Capacity);
}

TYPED_TEST(TreeSorterTest, AddBeyondCapacityIsRefused) {
  TOptions o;
  o.Capacity = 2;
  auto s = Make<TypeParam>(o);
  s->Add(Item(1, "BBBBBBBB"));
  s->Add(Item(2, "AAAAAAAA"));
  // The refused third item must not disturb the two stored ones, which still sort and walk below.
  EXPECT_THROW(s->Add(Item(3, "CCCCCCCC")), ERangeError);
  s->Sort();
  EXPECT_EQ(Walk(*s), (Items{{"AAAAAAAA", 2}, {"BBBBBBBB", 1}}));
  // Clear gives the whole capacity back, so the item refused before now fits.
  s->Clear();
  EXPECT_TRUE(s->Add(Item(3, "CCCCCCCC")));
  s->Sort();
  EXPECT_EQ(Walk(*s), (Items{{"CCCCCCCC", 3}}));

  // With no room at all, the first Add already fails, but Sort and the walk must still cope with
  // the empty sorter.
  o.Capacity = 0;
  auto none = Make<TypeParam>(o);
  EXPECT_THROW(none->Add(Item(1, "AAAAAAAA")), ERangeError);
  none->Sort();
  EXPECT_TRUE(none->FirstSortItem());
}

TYPED_TEST(TreeSorterTest, KeysArePaddedOrCut) {
  TOptions o;
  o.KeyLength = 4;
  auto s = Make<TypeParam>(o);
  s->Add(Item(1, "AB"));       // "AB  "
  s->Add(Item(2, "AB!"));      // "AB! "
  s->Add(Item(3, "AAAAZZZZ"));  // "AAAA"
  s->Sort();
  // Padding decides the order here: the blank (0x20) sorts before "!" (0x21), so "AB  " precedes
  // "AB! ". The third key loses its Z characters.
  EXPECT_EQ(Walk(*s), (Items{{"AAAA", 3}, {"AB  ", 1}, {"AB! ", 2}}));
}

TYPED_TEST(TreeSorterTest, HashOutOfRangeLeavesItemOutOfTheTrees) {
  TOptions o;
  // Two bits give four buckets, and the code is also two bits wide, so valid codes are 0..3. The
  // three items use 3, 4 and 0.
  o.HashBits = 2;
  o.MaxBitsInHashCode = 2;
  o.OnHash = SecondByteHash();
  auto s = Make<TypeParam>(o);
  EXPECT_TRUE(s->Add(Item(1, std::string("a\x03zzzzzz"))));
  EXPECT_THROW(s->Add(Item(2, std::string("b\x04zzzzzz"))), Exception);
  // The length is passed explicitly because the zero byte would otherwise end the string after
  // "c".
  EXPECT_TRUE(s->Add(Item(3, std::string("c\x00zzzzzz", 8))));
  s->Sort();
  ASSERT_EQ(TQdTreeSorterInspector::Check(*s), "");
  // The item with code 4 was stored before its hash was refused. Sort leaves it out of the count,
  // so only records 1 and 3 remain.
  EXPECT_EQ(s->Count(), 2u);
  Items walked = Walk(*s);
  ASSERT_EQ(walked.size(), 2u);
  // Buckets are ordered by their items, not their numbers: "a..." (bucket 3) comes first.
  EXPECT_EQ(walked[0].second, 1u);
  EXPECT_EQ(walked[1].second, 3u);
}

// Every bucket count from 1 to 4096, all buckets used and a random part of them: Sort builds a
// bucket tree of exactly the used buckets (its queue never drops one) and walks all items.
TYPED_TEST(TreeSorterTest, BucketTreeHoldsEveryUsedBucket) {
  std::mt19937 rng(5);
  for (std::uint8_t bits = 0; bits <= 12; ++bits) {
    const std::uint32_t buckets = 1u << bits;
    for (int density : {100, 30, 1}) {
      SCOPED_TRACE(::testing::Message() << buckets << " buckets, " << density << "%");
      TOptions o;
      // Each used bucket gets two items, so this is the largest number that can be added.
      o.Capacity = 2 * buckets;
      o.HashBits = bits;
      o.MaxBitsInHashCode = 16;
      o.OnHash = [](TObject*, const std::uint8_t* Item, std::int32_t& H) {
        // The code is key bytes 1 and 2 with the high byte first, so codes sort like the keys they
        // come from. Buckets then cover separate key ranges, and a plain sort of all items is a
        // valid reference.
        H = qd::LoadU16BE({Item + kQdSortItemHeaderSize + 1, 2});
      };
      auto s = Make<TypeParam>(o);
      Items reference;
      std::uint32_t rec = 0;
      for (std::uint32_t b = 0; b < buckets; ++b) {
        // At 1% the last bucket is always used, so even the sparsest table has something to sort.
        if (int(rng() % 100) >= density && !(density == 1 && b == buckets - 1)) continue;
        for (int k = 0; k < 2; ++k) {
          // bucket b = the top bits of the 16-bit code in key bytes 1..2
          const std::uint32_t code = (b << (16 - bits)) | (rng() & ((1u << (16 - bits)) - 1));
          std::string key = NumKey(0, 'Q');
          key[1] = char(code >> 8);
          key[2] = char(code & 0xFF);
          // Keeps the two keys of a bucket apart even when their random bits are the same.
          key[7] = char(k);
          s->Add(Item(++rec, key));
          reference.emplace_back(key, rec);
        }
      }
      std::sort(reference.begin(), reference.end());
      s->Sort();
      TQdTreeSorterInspector::TReport report;
      ASSERT_EQ(TQdTreeSorterInspector::Check(*s, &report), "");
      // One bucket tree node for each bucket that holds items: a smaller number would mean that a
      // bucket was lost, and its items with it.
      EXPECT_EQ(report.BucketTreeNodes, report.Buckets.size());
      EXPECT_EQ(Walk(*s), reference);
    }
  }
}

TYPED_TEST(TreeSorterTest, KeptBucketTreeFollowsAddsAndDeletes) {
  TOptions o;
  o.Capacity = 64;
  o.KeepBucketTree = true;
  auto s = Make<TypeParam>(o);
  // 64 items over 16 letters give four per bucket. The letter 'A' gets slots 0, 16, 32 and 48,
  // which are the slots deleted below.
  for (std::uint32_t i = 0; i < 64; ++i) s->Add(Item(i + 1, NumKey(i, char('A' + i % 16))));
  ASSERT_EQ(TQdTreeSorterInspector::Check(*s), "");
  ASSERT_FALSE(s->FirstSortItem());  // kept: walkable before Sort
  EXPECT_EQ(KeyOf(s->GetCurrentSortItem(), 8)[0], 'A');
  for (std::uint32_t i = 0; i < 64; i += 16) s->DeleteItemByIndex(i);  // 'A' loses all four
  ASSERT_EQ(TQdTreeSorterInspector::Check(*s), "");
  // No Sort has run yet. The emptied bucket 'A' must have left the kept bucket tree by itself, or
  // the cursor would start on a bucket without items.
  ASSERT_FALSE(s->FirstSortItem());
  EXPECT_EQ(KeyOf(s->GetCurrentSortItem(), 8)[0], 'B');
  std::uint32_t last = 0;
  ASSERT_FALSE(s->GetLastSortItem(last));
  // This is slot 63, holding record 64: the highest number among the four items under 'P', the
  // last letter.
  EXPECT_EQ(last, 63u);
  s->Sort();
  EXPECT_EQ(s->Count(), 60u);
}

TYPED_TEST(TreeSorterTest, EmptiedBucketAfterSortIsReported) {
  TOptions o;
  auto s = Make<TypeParam>(o);
  s->Add(Item(1, "AAAAAAAA"));
  s->Add(Item(2, "BBBBBBBB"));
  s->Sort();
  // Without KeepBucketTree, a deletion does not touch the bucket tree built by Sort. Bucket 'A'
  // stays in it without items, and the cursor must report that rather than skip it.
  s->DeleteItemByIndex(0);
  const std::string tail = ": There is a root in hash table, but there aren't items in binary tree!";
  // Returns the text of the exception, or "(none)" when the call succeeds, so a missing exception
  // shows up as a plain difference between strings.
  auto message = [](auto&& f) {
    try {
      f();
    } catch (const Exception& e) {
      return std::string(e.Message());
    }
    return std::string("(none)");
  };
  // All three sorters report under the name TQdBinaryTreeSorter, so the expected text does not
  // depend on TypeParam.
  EXPECT_EQ(message([&] { s->FirstSortItem(); }), "TQdBinaryTreeSorter.FirstSortItem" + tail);
  s->DeleteItemByIndex(1);
  std::uint32_t last = 0;
  EXPECT_EQ(message([&] { s->GetLastSortItem(last); }),
            "TQdBinaryTreeSorter.GetLastSortItem" + tail);
  s->Clear();
  s->Add(Item(1, "AAAAAAAA"));
  s->Add(Item(2, "BBBBBBBB"));
  s->Sort();
  // The cursor stands on 'A' when the bucket after it is emptied, so the error comes from the step
  // to the next bucket.
  ASSERT_FALSE(s->FirstSortItem());
  s->DeleteItemByIndex(1);
  EXPECT_EQ(message([&] { s->NextSortItem(); }), "TQdBinaryTreeSorter.NextSortItem" + tail);
  s->Sort();  // a new Sort drops the empty bucket
  EXPECT_EQ(Walk(*s), (Items{{"AAAAAAAA", 1}}));
}

TYPED_TEST(TreeSorterTest, DeleteLeafOneChildTwoChildrenAndAbsent) {
  // Shapes over keys 1..7 added as 4 2 6 1 3 5 7 (balanced for every sorter), then 8 below 7.
  TOptions o;
  auto s = Make<TypeParam>(o);
  for (std::uint32_t v : {4, 2, 6, 1, 3, 5, 7, 8}) s->Add(Item(v, NumKey(v)));
  // Gives the slot of a value, which is its place in the order of adding: 6 was added third, so
  // its slot is 2. The list must match the one in the loop above.
  auto slotOf = [](std::uint32_t v) {
    const std::uint32_t order[] = {4, 2, 6, 1, 3, 5, 7, 8};
    return std::uint32_t(std::find(std::begin(order), std::end(order), v) - std::begin(order));
  };
  Items expected;
  for (std::uint32_t v = 1; v <= 8; ++v) expected.emplace_back(NumKey(v), v);
  struct Step {
    const char* What;
    // The steps build on each other. 7 has one child because 8 hangs below it, and 4 is still the
    // root with two children. The last step deletes 4 again, which must change nothing and raise
    // nothing.
    std::uint32_t Value;
  } steps[] = {{"leaf", 1}, {"one child", 7}, {"two children", 4}, {"root again", 5},
               {"absent", 4}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.What);
    s->DeleteItemByIndex(slotOf(step.Value));
    std::erase_if(expected, [&](auto& e) { return e.second == step.Value; });
    s->Sort();
    ASSERT_EQ(TQdTreeSorterInspector::Check(*s), "");
    EXPECT_EQ(Walk(*s), expected);
  }
  // Eight items were stored, in slots 0..7, so 8 is the first index out of range.
  EXPECT_THROW(s->DeleteItemByIndex(8), ERangeError);  // never stored
  EXPECT_THROW(s->AddItemByIndex(8), ERangeError);
  EXPECT_THROW(s->AddItemByIndex(slotOf(2)), EInvalidOperation);  // already in a tree
  // Deleting takes an item out of its tree but leaves it in its slot, so it can be linked again by
  // index. The values 2, 3, 6 and 8 remained, and 4 makes five.
  s->AddItemByIndex(slotOf(4));                                   // back in
  s->Sort();
  EXPECT_EQ(Walk(*s).size(), 5u);
}

TEST(QdDBFSortersTree, UnbalancedSorterWalksADeepListWithoutRecursion) {
  TOptions o;
  o.Capacity = 10000;
  auto s = Make<TQdBinaryTreeSorter>(o);
  // Keys fall from 10000 to 1 while record numbers rise, so each new item becomes the left child
  // of the one before. Record 10000 has the smallest key and comes first.
  for (std::uint32_t i = 0; i < o.Capacity; ++i) s->Add(Item(i + 1, NumKey(o.Capacity - i)));
  s->Sort();
  TQdTreeSorterInspector::TReport report;
  ASSERT_EQ(TQdTreeSorterInspector::Check(*s, &report), "");
  EXPECT_EQ(report.Buckets[0].Height, o.Capacity);  // a list
  Items walked = Walk(*s);
  ASSERT_EQ(walked.size(), o.Capacity);
  EXPECT_EQ(walked.front().second, o.Capacity);
  EXPECT_EQ(walked.back().second, 1u);
}

TEST(QdDBFSortersTree, AllocatesOnlyAtConstruction) {
  TOptions o;
  o.Capacity = 1000;
  auto s = Make<TQdRedBlackTreeSorter>(o);
  // Taken after construction, so it already includes the sorter's own blocks.
  const int blocks = QdDBFMemMgr().Count();
  // 7919 and 1000 have no common factor, so the products modulo 1000 give each key from 0 to 999
  // once, in a scattered order that makes the tree rebalance.
  for (std::uint32_t i = 0; i < o.Capacity; ++i) s->Add(Item(i, NumKey(i * 7919 % 1000)));
  s->Sort();
  Walk(*s);
  s->Clear();
  EXPECT_EQ(QdDBFMemMgr().Count(), blocks);
  s.reset();
  // The expected difference is 1 + 1 + 7 + 1 = 10 blocks, so an array added to the sorter or taken
  // out of it changes this number.
  EXPECT_EQ(QdDBFMemMgr().Count(), blocks - 10);  // items, sort array, 7 links, colours
}
