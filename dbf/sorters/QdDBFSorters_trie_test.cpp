// The trie sorter and its node pool: byte order level by level, equal keys in the order of
// Add, Unique refusals, buckets ordered by their representatives, the unsupported operations
// and the pool's blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "dbf/sorters/QdDBFSorters.h"
#include "dbf/sorters/QdDBFSorters_testing.h"
#include "platform/rtl/Exceptions.h"

using namespace sorter_test;
using Items = std::vector<std::pair<std::string, std::uint32_t>>;

namespace {

TOptions TrieOptions(std::uint16_t KeyLength = 2) {
  TOptions o;
  o.KeyLength = KeyLength;
  return o;
}

struct TCase {
  const char* name;
  bool unique;
  Items in;
  Items out;
  std::vector<bool> accepted;  // empty: all
};

TEST(QdDBFSortersTrie, DeliversKeysInByteOrderAndEqualKeysInAddOrder) {
  const TCase cases[] = {
      {"empty", false, {}, {}, {}},
      {"one", false, {{"AB", 1}}, {{"AB", 1}}, {}},
      {"padded keys", false, {{"AB", 1}, {"AA", 2}, {"B", 3}}, {{"AA", 2}, {"AB", 1}, {"B ", 3}}, {}},
      {"equal keys keep the order of Add", false, {{"AA", 5}, {"AA", 2}}, {{"AA", 5}, {"AA", 2}}, {}},
      {"unique refuses an equal key", true, {{"AA", 5}, {"AB", 1}, {"AA", 2}},
       {{"AA", 5}, {"AB", 1}}, {true, true, false}},
      {"a new first sibling", false, {{"AC", 1}, {"AA", 2}, {"AB", 3}, {"AD", 4}},
       {{"AA", 2}, {"AB", 3}, {"AC", 1}, {"AD", 4}}, {}},
  };
  for (const TCase& c : cases) {
    TOptions o = TrieOptions();
    o.Unique = c.unique;
    auto s = Make<TQdTrieTreeSorter>(o);
    for (std::size_t i = 0; i < c.in.size(); ++i) {
      const bool want = c.accepted.empty() || c.accepted[i];
      EXPECT_EQ(s->Add(Item(c.in[i].second, c.in[i].first)), want) << c.name << " " << i;
    }
    EXPECT_EQ(s->Count(), c.out.size()) << c.name;
    s->Sort();
    EXPECT_EQ(Walk(*s), c.out) << c.name;
  }
}

// All keys in one bucket: the bucket's trie orders them, whatever arrived first.
TEST(QdDBFSortersTrie, AKeyBeforeEveryOtherOfItsBucketComesFirst) {
  TOptions o = TrieOptions();
  o.HashBits = 0;
  o.MaxBitsInHashCode = 0;
  o.OnHash = [](TObject*, const std::uint8_t*, std::int32_t& H) { H = 0; };
  auto s = Make<TQdTrieTreeSorter>(o);
  s->Add(Item(1, "MM"));
  s->Add(Item(2, "ZZ"));
  s->Add(Item(3, "AA"));
  s->Sort();
  EXPECT_EQ(Walk(*s), (Items{{"AA", 3}, {"MM", 1}, {"ZZ", 2}}));
}

TEST(QdDBFSortersTrie, KeptBucketOrderNeedsNoSort) {
  TOptions o = TrieOptions();
  o.KeepBucketTree = true;
  auto s = Make<TQdTrieTreeSorter>(o);
  s->Add(Item(1, "C1"));
  s->Add(Item(2, "A1"));
  s->Add(Item(3, "B1"));
  EXPECT_EQ(Walk(*s), (Items{{"A1", 2}, {"B1", 3}, {"C1", 1}}));
}

TEST(QdDBFSortersTrie, UnsupportedOperationsAndRefusals) {
  auto s = Make<TQdTrieTreeSorter>(TrieOptions());
  EXPECT_EQ(MessageOf<Exception>([&] { s->GetSortArray(0); }),
            "TQdTrieTreeSorter.GetSortArray: Not implemented!");
  EXPECT_EQ(MessageOf<Exception>([&] { s->SetSortArray(0, 0); }),
            "TQdTrieTreeSorter.SetSortArray: Not implemented!");
  EXPECT_EQ(MessageOf<Exception>([&] { s->GetSortItem(0); }),
            "TQdTrieTreeSorter.GetSortItem: Not implemented!");
  EXPECT_EQ(MessageOf<Exception>([&] { s->SetSortItem(0, Item(1, "AA")); }),
            "TQdTrieTreeSorter.SetSortItem: Not implemented!");
  EXPECT_EQ(s->GetPSortItem(0), nullptr);
  EXPECT_TRUE(s->FirstSortItem());

  // Beyond its capacity, and a hash out of range: nothing is stored.
  TOptions o = TrieOptions();
  o.Capacity = 1;
  o.HashBits = 2;
  o.MaxBitsInHashCode = 2;
  o.OnHash = [](TObject*, const std::uint8_t* Item, std::int32_t& H) {
    H = Item[kQdSortItemHeaderSize] == 'X' ? 9 : 1;
  };
  auto small = Make<TQdTrieTreeSorter>(o);
  EXPECT_EQ(MessageOf<Exception>([&] { small->Add(Item(1, "XX")); }),
            "TQdSorterAbstract.Hash: Hash value (9) must be less than 3");
  EXPECT_EQ(small->Count(), 0u);
  EXPECT_TRUE(small->Add(Item(1, "AA")));
  EXPECT_THROW(small->Add(Item(2, "BB")), ERangeError);
  small->Sort();
  EXPECT_EQ(Walk(*small), (Items{{"AA", 1}}));

  TOptions longKey = TrieOptions(1024);
  EXPECT_THROW(Make<TQdTrieTreeSorter>(longKey), ERangeError);
}

TEST(QdDBFSortersTrie, PoolBlocksHalveDownToTheMinimumAndClearStartsAgain) {
  EXPECT_EQ(MessageOf<Exception>([] { TQdMemSourceItem item(8); }),
            "TQdMemSourceItem.Create: No room!");
  TQdMemSourceList pool(9 * 1000, 4096);
  EXPECT_EQ(pool.Count(), 1);
  EXPECT_EQ(pool.Items(0).Capacity(), 1000u);
  std::vector<std::uint32_t> numbers;
  for (int i = 0; i < 1000 + 500 + 1; ++i) numbers.push_back(pool.NewNode());
  ASSERT_EQ(pool.Count(), 3);
  EXPECT_EQ(pool.Items(1).Capacity(), 500u);       // half of the first
  EXPECT_EQ(pool.Items(2).Capacity(), 4096u / 9);  // half again is below the minimum
  // Numbers run on over the blocks, each node zeroed and its own.
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    ASSERT_EQ(numbers[i], i + 1);
    std::uint8_t* n = pool.Node(numbers[i]);
    EXPECT_EQ(n[8], 0);
    n[8] = static_cast<std::uint8_t>(i);
  }
  for (std::size_t i = 0; i < numbers.size(); ++i)
    EXPECT_EQ(pool.Node(numbers[i])[8], static_cast<std::uint8_t>(i));
  EXPECT_THROW(pool.Node(0), ERangeError);
  EXPECT_THROW(pool.Node(5000), ERangeError);
  pool.Clear();
  EXPECT_EQ(pool.Count(), 1);
  EXPECT_EQ(pool.NewNode(), 1u);

  // Capacity 0 still gives a first block of the minimum size.
  TOptions o = TrieOptions();
  o.Capacity = 0;
  auto s = Make<TQdTrieTreeSorter>(o);
  EXPECT_EQ(s->Pool().Items(0).Capacity(), 4096u / 9);
}

// Random keys over a small alphabet, so many share prefixes and repeat, through several
// blocks of the pool, against a stable sort; then again after Clear.
TEST(QdDBFSortersTrie, RandomKeysMatchAStableSortByKey) {
  std::mt19937 rng(11);
  TOptions o = TrieOptions(6);
  o.Capacity = 5000;
  auto s = Make<TQdTrieTreeSorter>(o);
  for (int round = 0; round < 2; ++round) {
    Items expected;
    for (std::uint32_t i = 0; i < o.Capacity; ++i) {
      std::string key(6, ' ');
      for (char& ch : key) ch = "AB\x01\xFF"[rng() % 4];
      const std::uint32_t rec = rng() % 100000;
      ASSERT_TRUE(s->Add(Item(rec, key)));
      expected.emplace_back(key, rec);
    }
    std::stable_sort(expected.begin(), expected.end(), [](const auto& A, const auto& B) {
      return static_cast<unsigned char>(A.first[0]) != static_cast<unsigned char>(B.first[0])
                 ? static_cast<unsigned char>(A.first[0]) < static_cast<unsigned char>(B.first[0])
                 : std::memcmp(A.first.data(), B.first.data(), 6) < 0;
    });
    s->Sort();
    EXPECT_EQ(Walk(*s), expected) << round;
    EXPECT_GT(s->Pool().Count(), 1);
    s->Clear();
    EXPECT_EQ(s->Count(), 0u);
    EXPECT_EQ(s->Pool().Count(), 1);
  }
}

}  // namespace
