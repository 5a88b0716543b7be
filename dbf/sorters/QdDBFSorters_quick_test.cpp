// The quick sorter: order with the record-number tie-break, the small cases, its refusal of
// Unique, and a bounded recursion on inputs that defeat a middle pivot.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "dbf/sorters/QdDBFSorters.h"
#include "dbf/sorters/QdDBFSorters_testing.h"
#include "platform/rtl/Exceptions.h"

using namespace sorter_test;
using Items = std::vector<std::pair<std::string, std::uint32_t>>;

namespace {

struct TCase {
  const char* name;
  Items in;
  Items out;
};

TEST(QdDBFSortersQuick, SmallCasesComeOutInKeyThenRecordOrder) {
  const TCase cases[] = {
      {"empty", {}, {}},
      {"one", {{"B", 4}}, {{"B", 4}}},
      {"three keys", {{"3", 1}, {"1", 2}, {"2", 3}}, {{"1", 2}, {"2", 3}, {"3", 1}}},
      {"equal keys by record", {{"A", 9}, {"A", 3}, {"A", 5}}, {{"A", 3}, {"A", 5}, {"A", 9}}},
      {"mixed", {{"B", 2}, {"A", 7}, {"B", 1}, {"A", 2}}, {{"A", 2}, {"A", 7}, {"B", 1}, {"B", 2}}},
  };
  for (const TCase& c : cases) {
    TOptions o;
    o.KeyLength = 1;
    auto s = Make<TQdQuickSorter>(o);
    for (const auto& [key, rec] : c.in) EXPECT_TRUE(s->Add(Item(rec, key))) << c.name;
    s->Sort();
    EXPECT_EQ(Walk(*s), c.out) << c.name;
    EXPECT_EQ(s->FirstSortItem(), c.in.empty()) << c.name;
  }
}

TEST(QdDBFSortersQuick, RefusesUniqueAndGivesItsStorageBack) {
  const int before = QdDBFMemMgr().Count();
  TOptions o;
  o.Unique = true;
  EXPECT_EQ(MessageOf<Exception>([&] { Make<TQdQuickSorter>(o); }),
            "TQdQuickSorter.Create: TQdQuickSorter not support Unique feature!");
  EXPECT_EQ(QdDBFMemMgr().Count(), before);
}

TEST(QdDBFSortersQuick, NeverStoresPastItsCapacity) {
  TOptions o;
  o.Capacity = 2;
  o.KeyLength = 1;
  auto s = Make<TQdQuickSorter>(o);
  s->Add(Item(1, "A"));
  s->Add(Item(2, "B"));
  EXPECT_THROW(s->Add(Item(3, "C")), ERangeError);
  EXPECT_EQ(s->Count(), 2u);
}

// Sorted, reversed, all equal, sawtooth and random inputs of many thousand items against
// std::sort; the smaller part is the one recursed into, so none of them runs deep.
TEST(QdDBFSortersQuick, LargeInputsMatchTheReferenceOrder) {
  constexpr std::uint32_t n = 20000;
  std::mt19937 rng(7);
  const std::function<std::uint64_t(std::uint32_t)> shapes[] = {
      [](std::uint32_t i) { return i; },
      [](std::uint32_t i) { return n - i; },
      [](std::uint32_t) { return 5; },
      [](std::uint32_t i) { return i % 17; },
      [&rng](std::uint32_t) { return rng() % 1000; },
  };
  for (const auto& shape : shapes) {
    TOptions o;
    o.Capacity = n;
    auto s = Make<TQdQuickSorter>(o);
    Items expected;
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::string key = NumKey(shape(i));
      s->Add(Item(i + 1, key));
      expected.emplace_back(key, i + 1);
    }
    std::sort(expected.begin(), expected.end());
    s->Sort();
    EXPECT_EQ(Walk(*s), expected);
  }
}

}  // namespace
