// The merge sorters over a temporary stream: run sizes and passes, the walk with every page
// back on the free list, equal keys across runs, Unique, empty last pages, memory bounded by
// the settings, the refusals and a stream that cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "dbf/base/QdDBFPrx.h"
#include "dbf/base/QdDBFUtil.h"
#include "dbf/sorters/QdDBFSorters.h"
#include "dbf/sorters/QdDBFSorters_testing.h"
#include "platform/os/SysFile.h"
#include "platform/rtl/Exceptions.h"

using namespace sorter_test;
using Items = std::vector<std::pair<std::string, std::uint32_t>>;

namespace {

// The sorter keeps a bare pointer to the proxy, so the tests declare this before the sorter and it
// is destroyed after it.
struct TMemoryStream {
  TProxyStream proxy;
  TMemoryStream() {
    proxy.SetProxyStreamType(pstInnerStream);
    proxy.CreateProxyStream();
  }
};

// PerRun follows the sorter's own convention: positive for items, 0 for one page, negative for a
// number of pages.
TOptions MergeOptions(TProxyStream* Stream, std::uint32_t Capacity, std::uint16_t KeyLength,
                      std::int32_t BufferSize, std::int32_t PerRun,
                      const char* Inner = "TQdAVLTreeSorter") {
  TOptions o;
  o.Capacity = Capacity;
  o.KeyLength = KeyLength;
  o.BufferSize = BufferSize;
  o.Stream = Stream;
  o.InnerSorterClass = Inner;
  o.SortItemPerInnerSorter = PerRun;
  return o;
}

// Any number other than 2 or 4 yields the 8-way sorter.
std::unique_ptr<TQdMergeSorter> MakeMerge(std::uint32_t Ways, const TOptions& o) {
  switch (Ways) {
    case 2: return Make<TQdMergeSorter>(o);
    case 4: return Make<TQd4PathMergeSorter>(o);
    default: return Make<TQd8PathMergeSorter>(o);
  }
}

// 1000 items of 20-byte keys in 4096-byte pages, two pages per run: 170 items a page, runs of
// 340, 340 and 320; the 2-way sorter merges the first two and keeps the third, the others
// walk the three.
TEST(QdDBFSortersMerge, RunsAndPassesFollowTheSettings) {
  const struct {
    std::uint32_t ways;
    std::vector<std::uint32_t> afterSort;
  } rows[] = {{2, {680, 320}}, {4, {340, 340, 320}}, {8, {340, 340, 320}}};
  for (const auto& row : rows) {
    TMemoryStream stream;
    auto s = MakeMerge(row.ways, MergeOptions(&stream.proxy, 1000, 20, 4096, -2));
    EXPECT_EQ(s->ItemsPerPage(), 170u);
    EXPECT_EQ(s->ItemsPerRun(), 340u);
    EXPECT_EQ(s->Ways(), row.ways);
    Items expected;
    for (std::uint32_t i = 0; i < 1000; ++i) {
      // 7919 shares no factor with 1000, so the keys are a permutation of 0 to 999: each occurs
      // once, in scattered order.
      const std::string key = NumKey((i * 7919u) % 1000).append(12, ' ');
      ASSERT_TRUE(s->Add(Item(i + 1, key)));
      expected.emplace_back(key, i + 1);
    }
    // Only full runs have been written so far; the last 320 items wait in the inner sorter until
    // Sort flushes them.
    EXPECT_EQ(s->RunSizes(), (std::vector<std::uint32_t>{340, 340})) << row.ways;
    s->Sort();
    EXPECT_EQ(s->RunSizes(), row.afterSort) << row.ways;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Walk(*s), expected) << row.ways;
    // The walk frees each page as it loads it, so after a complete walk every page ever allocated
    // must be on the free list. A lost page or one freed twice would break the equality.
    EXPECT_EQ(s->FreePages(), s->PageCount()) << row.ways;
    EXPECT_TRUE(s->FirstSortItem()) << row.ways;  // the walk consumed the runs
  }
}

// Items are added in the order of in, and out is the whole expected walk, so a wrong order among
// equal keys fails as well.
struct TCase {
  const char* name;
  std::int32_t perRun;
  bool unique;
  Items in;
  Items out;
  bool recordsTie = false;  // an OnCompareRecNo that calls every pair equal
};

TEST(QdDBFSortersMerge, SmallCasesThroughEveryWay) {
  // Keys of 4 bytes in pages of 8 + 2 * 8 bytes: two items a page.
  const TCase cases[] = {
      {"empty", 2, false, {}, {}},
      {"one", 2, false, {{"AAAA", 1}}, {{"AAAA", 1}}},
      {"fewer than a run", 10, false, {{"BBBB", 1}, {"AAAA", 2}}, {{"AAAA", 2}, {"BBBB", 1}}},
      {"runs of whole pages end with an empty page", 2, false,
       {{"DDDD", 1}, {"CCCC", 2}, {"BBBB", 3}, {"AAAA", 4}},
       {{"AAAA", 4}, {"BBBB", 3}, {"CCCC", 2}, {"DDDD", 1}}},
      {"equal keys by record number", 1, false,
       {{"AAAA", 9}, {"AAAA", 3}, {"AAAA", 5}, {"AAAA", 1}, {"AAAA", 7}},
       {{"AAAA", 1}, {"AAAA", 3}, {"AAAA", 5}, {"AAAA", 7}, {"AAAA", 9}}},
      {"tied items across runs, earlier run first", 1, false,
       {{"AAAA", 9}, {"AAAA", 3}, {"AAAA", 5}, {"AAAA", 1}, {"AAAA", 7}},
       {{"AAAA", 9}, {"AAAA", 3}, {"AAAA", 5}, {"AAAA", 1}, {"AAAA", 7}}, true},
      {"unique drops the later run's equal item", 1, true,
       {{"AAAA", 4}, {"BBBB", 2}, {"AAAA", 4}, {"AAAA", 6}},
       {{"AAAA", 4}, {"AAAA", 6}, {"BBBB", 2}}},
  };
  // The same cases take different routes. Five runs of one item shrink to 3 and then 2 with two
  // ways, to 2 in one pass with four, and go straight to the walk with eight.
  for (std::uint32_t ways : {2u, 4u, 8u}) {
    for (const TCase& c : cases) {
      TMemoryStream stream;
      TOptions o = MergeOptions(&stream.proxy, 16, 4, 8 + 2 * 8, c.perRun);
      o.Unique = c.unique;
      if (c.recordsTie)
        o.OnCompareRecNo = [](TObject*, std::uint32_t, std::uint32_t, std::int32_t& R) { R = 0; };
      auto s = MakeMerge(ways, o);
      for (const auto& [key, rec] : c.in) s->Add(Item(rec, key));
      s->Sort();
      EXPECT_EQ(Walk(*s), c.out) << c.name << " " << ways;
      // Holds for the empty case too: no run is written, so both numbers are 0.
      EXPECT_EQ(s->FreePages(), s->PageCount()) << c.name << " " << ways;
    }
  }
}

TEST(QdDBFSortersMerge, ManyRunsThroughEveryInnerSorter) {
  // The fixed seed gives the same keys in each run of the test.
  std::mt19937 rng(3);
  for (const char* inner : {"TQdAVLTreeSorter", "TQdRedBlackTreeSorter", "TQdBinaryTreeSorter",
                            "TQdQuickSorter", "TQdTrieTreeSorter"}) {
    for (std::uint32_t ways : {2u, 4u, 8u}) {
      TMemoryStream stream;
      // Items take 12 bytes, so a page holds seven and a run of 37 fills five pages and puts 2
      // items in a sixth. 3000 items make 82 runs, the last with 3 items, which takes several
      // passes: 82, 11, 2 with eight ways.
      auto s = MakeMerge(ways, MergeOptions(&stream.proxy, 3000, 8, 8 + 12 * 7, 37, inner));
      Items expected;
      for (std::uint32_t i = 0; i < 3000; ++i) {
        // With 500 possible keys for 3000 items, many keys repeat across runs. Their order is then
        // decided by record number, which is how the sorted pairs in expected order them too.
        const std::string key = NumKey(rng() % 500);
        s->Add(Item(i + 1, key));
        expected.emplace_back(key, i + 1);
      }
      s->Sort();
      EXPECT_LE(s->RunCount(), ways);
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(Walk(*s), expected) << inner << " " << ways;
      EXPECT_EQ(s->FreePages(), s->PageCount()) << inner << " " << ways;
      // Pages are reused: the stream holds little more than one copy of the items.
      EXPECT_LE(s->PageCount(), 3000u / 7 + 3000u / 37 + 2 * 82u) << inner << " " << ways;
    }
  }
}

// Adds up the sizes of the blocks listed by the memory manager; callers take the difference of two
// readings.
std::int64_t TrackedBytes() {
  std::int64_t n = 0;
  for (int i = 0; i < QdDBFMemMgr().Count(); ++i) n += QdDBFMemMgr().Items(i).Size();
  return n;
}

TEST(QdDBFSortersMerge, MemoryIsBoundedByTheSettingsNotTheCapacity) {
  for (std::uint32_t ways : {2u, 4u, 8u}) {
    std::int64_t taken[2] = {};
    const std::uint32_t capacities[2] = {1000, 50000000};
    for (int i = 0; i < 2; ++i) {
      TMemoryStream stream;
      // Read after the stream is created, so that only the sorter's own blocks are counted.
      const std::int64_t before = TrackedBytes();
      auto s = MakeMerge(ways, MergeOptions(&stream.proxy, capacities[i], 20, 4096, -2));
      taken[i] = TrackedBytes() - before;
      // The inner sorter gets the smaller of Capacity and one run, which is 340 for both
      // capacities.
      EXPECT_EQ(s->InnerSorter().Capacity(), 340u);
    }
    EXPECT_EQ(taken[0], taken[1]) << ways;
    // The page buffers, and an inner sorter of one run.
    EXPECT_LE(taken[1], std::int64_t{ways + 1} * 4096 + 340 * 64 + 16384) << ways;
  }
}

TEST(QdDBFSortersMerge, RefusalsAndMessages) {
  TMemoryStream stream;
  auto s = Make<TQdMergeSorter>(MergeOptions(&stream.proxy, 10, 4, 4096, 0));
  // Each name selects the one call to make and also builds the expected message, so a method that
  // reports another's name fails.
  for (const char* op : {"GetSortArray", "SetSortArray", "GetSortItem", "SetSortItem",
                         "GetPSortItem"}) {
    const std::string msg = MessageOf<Exception>([&] {
      const std::string name = op;
      if (name == "GetSortArray") s->GetSortArray(0);
      if (name == "SetSortArray") s->SetSortArray(0, 0);
      if (name == "GetSortItem") s->GetSortItem(0);
      if (name == "SetSortItem") s->SetSortItem(0, Item(1, "AAAA"));
      if (name == "GetPSortItem") s->GetPSortItem(0);
    });
    EXPECT_EQ(msg, std::string("TQdMergeSorter.") + op + ": Not implemented!");
  }
  // No room for an item after the page header, an unknown or outer inner class, no stream.
  EXPECT_THROW(Make<TQdMergeSorter>(MergeOptions(&stream.proxy, 10, 4, 8 + 7, 0)), ERangeError);
  EXPECT_EQ(MessageOf<Exception>(
                [&] { Make<TQdMergeSorter>(MergeOptions(&stream.proxy, 10, 4, 4096, 0, "TNone")); }),
            "TQdMergeSorter.Create: Inner sorter class \"TNone\" is not an in-memory sorter!");
  // A merge sorter is a known class but an outer one, so it is refused as an inner sorter just
  // like an unknown name.
  EXPECT_THROW(Make<TQd4PathMergeSorter>(
                   MergeOptions(&stream.proxy, 10, 4, 4096, 0, "TQdMergeSorter")),
               Exception);
  EXPECT_THROW(Make<TQdMergeSorter>(MergeOptions(nullptr, 10, 4, 4096, 0)), Exception);
  // At most Capacity items in all.
  auto two = Make<TQdMergeSorter>(MergeOptions(&stream.proxy, 2, 4, 4096, 0));
  two->Add(Item(1, "AAAA"));
  // The inner sorter's capacity is 2 here, so this Add already writes a run and empties it. The
  // next Add is refused by the total count, not by a full inner sorter.
  two->Add(Item(2, "BBBB"));
  EXPECT_THROW(two->Add(Item(3, "CCCC")), ERangeError);
}

// A run stream opened for reading only: the first run written raises instead of losing items.
TEST(QdDBFSortersMerge, ARunThatCannotBeWrittenRaises) {
  const AnsiString name = GetTmpFileName("SYSTEM_TMP_PATH");
  ASSERT_FALSE(name.empty());
  {
    // The block ends the life of the sorter and then of the proxy before the file is deleted
    // below.
    TProxyStream proxy;
    proxy.SetFileName(name);
    proxy.AccessMode()->SetAccessMode(fmOpenRead | fmShareDenyNone);
    proxy.Open();
    ASSERT_TRUE(proxy.IsOpen());
    // One item per run makes the very first Add flush, so the failed write shows up there and not
    // only in Sort.
    auto s = Make<TQdMergeSorter>(MergeOptions(&proxy, 10, 4, 4096, 1));
    EXPECT_THROW(s->Add(Item(1, "AAAA")), EWriteError);
  }
  EXPECT_TRUE(DeleteFile(name));
}

}  // namespace

namespace {

TEST(QdDBFSortersMerge, TheNewClassesAreKnownByNameAndKind) {
  const struct {
    const char* name;
    bool outer;
  } rows[] = {{"TQdQuickSorter", false},
              {"TQdTrieTreeSorter", false},
              {"TQdMergeSorter", true},
              {"TQd4PathMergeSorter", true},
              {"TQd8PathMergeSorter", true}};
  for (const auto& row : rows) {
    const TQdSorterClassRef* ref = QdFindSorterClass(row.name);
    ASSERT_NE(ref, nullptr) << row.name;
    EXPECT_EQ(ref->Outer, row.outer) << row.name;
    TMemoryStream stream;
    // The in-memory classes are given the stream and inner class as well, as all classes are
    // created through the same argument list. The final 0 asks for runs of one page.
    auto s = ref->Create(5, 4, &ByteCompare, &CharCompare, nullptr, false, 8, nullptr, 32, false,
                         &stream.proxy, "TQdAVLTreeSorter", 4096, 0);
    EXPECT_EQ(s->ClassName(), row.name);
    // The Outer flag must agree with the real base class, because the merge constructor relies on
    // the flag alone to refuse an inner sorter.
    EXPECT_EQ(dynamic_cast<TQdOuterSorter*>(s.get()) != nullptr, row.outer) << row.name;
    // Added in descending order, so a sorter that merely kept the order of arrival would fail.
    s->Add(Item(2, "BBBB"));
    s->Add(Item(1, "AAAA"));
    s->Sort();
    EXPECT_EQ(Walk(*s), (Items{{"AAAA", 1}, {"BBBB", 2}})) << row.name;
  }
}

}  // namespace
