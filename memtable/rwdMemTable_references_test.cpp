// The counted tree of an index's references, against a plain vector as the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "memtable/rwdMemTable_references.h"
#include "platform/rtl/Exceptions.h"

namespace {

TrwdRecord* Ref(std::uintptr_t n) { return reinterpret_cast<TrwdRecord*>(n * 16 + 16); }

void ExpectSame(const TrwdReferenceList& list, const std::vector<TrwdRecord*>& model) {
  ASSERT_EQ(list.Count(), static_cast<int>(model.size()));
  ASSERT_EQ(list.ToVector(), model);
  list.CheckInvariants();
}

// A key prefix of the test's references, equal for runs of three.
std::uint64_t KeyOf(const void*, const TrwdRecord* r) { return reinterpret_cast<std::uintptr_t>(r) / 48; }

}  // namespace

// Random inserts, erases and reads at random positions, with stretches of appends and of
// erasing from the front, so that leaves and inner nodes split, join and empty; checked after
// every hundred steps against the model, with and without key prefixes (which the checks
// compare with each reference's own).
TEST(MemTableReferences, RandomEditsMatchAVector) {
  for (const bool keys : {false, true}) {
    SCOPED_TRACE(keys ? "with key prefixes" : "without");
    std::mt19937 random(23);
    TrwdReferenceList list;
    if (keys) list.SetKeyFunction(&KeyOf, nullptr);
    std::vector<TrwdRecord*> model;
    std::uintptr_t next = 0;
    for (int step = 0; step < 200000; ++step) {
      const int phase = (step / 20000) % 4;  // grow randomly, append, shrink, mixed
      const int size = static_cast<int>(model.size());
      const unsigned dice = random() % 10;
      const bool insert = size == 0 || (phase == 0 && dice < 8) || phase == 1 || (phase == 3 && dice < 5);
      if (insert) {
        const int at = phase == 1 ? size : static_cast<int>(random() % (static_cast<unsigned>(size) + 1));
        list.Insert(at, Ref(next));
        model.insert(model.begin() + at, Ref(next));
        ++next;
      } else {
        const int at = phase == 2 && dice < 5 ? 0 : static_cast<int>(random() % static_cast<unsigned>(size));
        list.Erase(at);
        model.erase(model.begin() + at);
      }
      if (!model.empty()) {
        const int at = static_cast<int>(random() % model.size());
        ASSERT_EQ(list.At(at), model[static_cast<std::size_t>(at)]) << "step " << step;
      }
      // Reads within the tree, whatever it holds, and ends.
      TrwdReferenceList::Prefetcher ahead(list, random() % (next / 3 + 2));
      for (int levels = 0; ahead.Step(); ++levels) ASSERT_LT(levels, 64);
      if (step % 100 == 0) ExpectSame(list, model);
    }
    ExpectSame(list, model);
    // A walk in order reads what the model holds.
    for (int i = 0; i < list.Count(); ++i) ASSERT_EQ(list.At(i), model[static_cast<std::size_t>(i)]);
  }
}

TEST(MemTableReferences, AssignBuildsABalancedTreeAndPositionsAreChecked) {
  for (int n : {0, 1, 47, 48, 49, 2303, 2304, 2305, 60000}) {
    std::vector<TrwdRecord*> model;
    for (int i = 0; i < n; ++i) model.push_back(Ref(static_cast<std::uintptr_t>(i)));
    TrwdReferenceList list;
    list.Assign(model);
    ExpectSame(list, model);
    EXPECT_LE(list.CheckInvariants(), 4) << n;
    EXPECT_THROW(list.At(n), ERangeError) << n;
    EXPECT_THROW(list.At(-1), ERangeError) << n;
    EXPECT_THROW(list.Insert(n + 1, Ref(0)), ERangeError) << n;
    EXPECT_THROW(list.Erase(n), ERangeError) << n;
    while (list.Count() > 0) {
      list.Erase(list.Count() / 2);
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(model.size() / 2));
      if (model.size() % 997 == 0) ExpectSame(list, model);
    }
    ExpectSame(list, model);
  }
}

TEST(MemTableReferences, LowerBoundFindsTheFirstReferenceNotBefore) {
  TrwdReferenceList list;
  std::vector<TrwdRecord*> model;
  for (std::uintptr_t i = 0; i < 5000; ++i) model.push_back(Ref(i / 3));  // each value three times
  list.Assign(model);
  for (std::uintptr_t i = 0; i < 3000; i += 7) {  // inserts split leaves and change first references
    const auto at = static_cast<std::ptrdiff_t>(std::lower_bound(model.begin(), model.end(), Ref(i)) - model.begin());
    model.insert(model.begin() + at, Ref(i));
    list.Insert(static_cast<int>(at), Ref(i));
  }
  ExpectSame(list, model);
  const auto before = [](const void* c, const TrwdRecord* r) { return r < static_cast<const TrwdRecord*>(c); };
  for (std::uintptr_t v = 0; v <= 1668; ++v) {
    const auto expected = std::lower_bound(model.begin(), model.end(), Ref(v)) - model.begin();
    ASSERT_EQ(list.LowerBound(before, Ref(v)), expected) << v;
  }
  TrwdReferenceList empty;
  EXPECT_EQ(empty.LowerBound(before, Ref(1)), 0);
  // An insert at the bound goes where the model's lower bound is, before everything and at the
  // end among the places, and splits leaves and inner nodes on the way.
  for (std::uintptr_t i = 0; i < 6000; ++i) {
    TrwdRecord* value = Ref(i % 10 == 0 ? 0 : i % 10 == 1 ? 1700 + i : (i * 7919) % 1700);
    const auto at = std::lower_bound(model.begin(), model.end(), value) - model.begin();
    ASSERT_EQ(list.InsertAtBound(before, value, false, 0, value, value), at) << i;
    model.insert(model.begin() + at, value);
  }
  ExpectSame(list, model);
}

// A list built in order, ascending or descending, by position or at the key's bound, has full
// nodes: 64 x 64 references fit in two levels (half-full nodes would need a third).
TEST(MemTableReferences, AListBuiltInOrderHasFullNodes) {
  constexpr int n = TrwdReferenceList::LeafMax * TrwdReferenceList::InnerMax;
  const auto before = [](const void* c, const TrwdRecord* r) { return r < static_cast<const TrwdRecord*>(c); };
  for (const bool descending : {false, true}) {
    for (const bool atBound : {false, true}) {
      SCOPED_TRACE(std::string(descending ? "descending" : "ascending") + (atBound ? ", at the bound" : ""));
      TrwdReferenceList list;
      list.SetKeyFunction(&KeyOf, nullptr);
      std::vector<TrwdRecord*> model;
      for (int i = 0; i < n; ++i) {
        TrwdRecord* value = Ref(static_cast<std::uintptr_t>(descending ? n - i : i));
        const int at = descending ? 0 : i;
        if (atBound)
          ASSERT_EQ(list.InsertAtBound(before, value, true, KeyOf(nullptr, value), value, value), at) << i;
        else
          list.Insert(at, value);
        model.insert(model.begin() + at, value);
      }
      ExpectSame(list, model);
      EXPECT_EQ(list.CheckInvariants(), 2);
      list.Insert(descending ? 0 : n, Ref(descending ? 0 : n + 1));  // one more needs a third level
      EXPECT_EQ(list.CheckInvariants(), 3);
    }
  }
}
