// Damaged and truncated NTX files: each raises one clear error naming the file, and nothing
// crashes or reads outside a page.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "dbf/index/QdDBFNTX_testing.h"

using namespace ntx_test;

namespace {

// A sound two-level tree: key size 190 (four items a page), nine keys.
std::vector<std::uint8_t> SoundImage() {
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "sound.ntx", 190);
  Update(ix, [&] {
    // Nine keys at four a page can't stay in one page, so the root has at least the two children
    // that the tests below reach through its entries 0 and 1.
    for (std::uint32_t k = 1; k <= 9; ++k) ix->AddKey("K" + std::to_string(k), k);
  });
  return FileBytes(ix);
}

// The header keeps the root's file offset at byte 4.
std::uint32_t RootOf(const std::vector<std::uint8_t>& b) { return qd::LoadU32LE(b, 4); }
// A page starts with its 2-byte item count, then the offset table. Entry i is therefore at page +
// 2 + 2 * i, and its value counts from the page's start, not the file's.
std::uint16_t SlotOf(const std::vector<std::uint8_t>& b, std::uint32_t page, int i) {
  return qd::LoadU16LE(b, page + 2 + 2 * i);
}

}  // namespace

TEST(NTXDamaged, EveryDamageRaisesAnErrorNamingTheFile) {
  using Mutate = std::function<void(std::vector<std::uint8_t>&)>;
  auto u16 = [](std::size_t at, std::uint16_t v) -> Mutate {
    return [=](std::vector<std::uint8_t>& b) { qd::StoreLE<std::uint16_t>(b, at, v); };
  };
  auto u32 = [](std::size_t at, std::uint32_t v) -> Mutate {
    return [=](std::vector<std::uint8_t>& b) { qd::StoreLE<std::uint32_t>(b, at, v); };
  };
  // The new child is worked out from the image itself, since some rows need its root or its size.
  // The child offset is the first four bytes of an item, and the item is found through entry 0 of
  // the table.
  auto rootChild = [](std::function<std::uint32_t(const std::vector<std::uint8_t>&)> v) -> Mutate {
    return [=](std::vector<std::uint8_t>& b) {
      const std::uint32_t root = RootOf(b);
      qd::StoreLE<std::uint32_t>(b, root + SlotOf(b, root, 0), v(b));
    };
  };
  struct Row {
    const char* what;
    Mutate mutate;
    const char* message;
  };
  // For 190-byte keys GeometryForKeySize gives item size 198, maximum (1020 - 198) / 200 = 4 and
  // half 2. The item size, maximum and half rows each break one of these numbers.
  const Row rows[] = {
      {"signature 5", u16(0, 5), "is not NTX file"},
      {"ten bytes", [](auto& b) { b.resize(10); }, "damaged"},
      {"item size", u16(12, 100), "damaged"},
      {"key size 0",
       [](auto& b) {
         // The item size is set to 0 + 8 along with it, so the two fields still agree and the key
         // size alone is at fault.
         qd::StoreLE<std::uint16_t>(b, 14, 0);
         qd::StoreLE<std::uint16_t>(b, 12, 8);
       },
       "damaged"},
      {"key size too large",
       [](auto& b) {
         // Again the pair agrees (2000 + 8), but one such item is larger than a 1024-byte page.
         qd::StoreLE<std::uint16_t>(b, 14, 2000);
         qd::StoreLE<std::uint16_t>(b, 12, 2008);
       },
       "damaged"},
      {"maximum does not fit", u16(18, 60), "damaged"},
      {"half 0", u16(20, 0), "damaged"},
      {"half above the maximum", u16(20, 3), "damaged"},
      {"root not on a page", u32(4, 1000), "damaged"},
      {"root beyond the file", u32(4, 1024 * 50), "damaged"},
      {"root on the header", u32(4, 0), "damaged"},
      {"free list not on a page", u32(8, 1500), "damaged"},
      {"root count above the maximum",
       [](auto& b) { qd::StoreLE<std::uint16_t>(b, RootOf(b), 200); }, "damaged"},
      {"offset table outside the page",
       [](auto& b) { qd::StoreLE<std::uint16_t>(b, RootOf(b) + 2, 1020); }, "damaged"},
      {"offset table over itself", [](auto& b) { qd::StoreLE<std::uint16_t>(b, RootOf(b) + 4, 2); },
       "damaged"},
      {"child not on a page", rootChild([](auto&) { return 1500u; }), "damaged"},
      {"child beyond the file",
       rootChild([](auto& b) { return static_cast<std::uint32_t>(b.size()) + 1024; }), "damaged"},
      {"child is the root (a cycle)", rootChild([](auto& b) { return RootOf(b); }), "damaged"},
      {"leaf count above the maximum",
       [](auto& b) {
         const std::uint32_t root = RootOf(b);
         // A page's count is its first two bytes. The root stays intact, so the 9 against a
         // maximum of 4 shows only when this leaf is read.
         qd::StoreLE<std::uint16_t>(b, qd::LoadU32LE(b, root + SlotOf(b, root, 1)), 9);
       },
       "damaged"},
      {"truncated before the last page", [](auto& b) { b.resize(b.size() - 1024); }, "damaged"},
      {"truncated inside the last page", [](auto& b) { b.resize(b.size() - 100); }, "damaged"},
  };
  const auto sound = SoundImage();
  // The untouched image must pass in both modes first, or the errors expected below would prove
  // nothing about the damage.
  ASSERT_FALSE(ExerciseImage(sound, dksClipper));
  ASSERT_FALSE(ExerciseImage(sound, dksClipper, 16));
  for (const std::uint32_t access : {2u | 64u, 16u}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(access);
      // Each row damages a fresh copy, so damages never add up.
      auto image = sound;
      r.mutate(image);
      TFakeHost host(pstInnerStream, access);
      try {
        // Opening is inside the try because header damage may raise here already, while page
        // damage may show only when a walk reaches the page.
        TQdNTXIndex* ix = OpenImage(host, image, "bad.ntx");
        for (auto g = ix->First(); g == grOK; g = ix->Next()) {
        }
        for (auto g = ix->Last(); g == grOK; g = ix->Prior()) {
        }
        // Reached only if the opening and both walks raised nothing. It records the failure and
        // the remaining rows still run.
        ADD_FAILURE() << r.what << ": no error";
      } catch (const Exception& e) {
        const std::string m = e.Message();
        EXPECT_NE(m.find("bad.ntx"), std::string::npos) << r.what << ": " << m;
        EXPECT_NE(m.find(r.message), std::string::npos) << r.what << ": " << m;
      }
    }
  }
}

TEST(NTXDamaged, DamagedFreeListIsAbandonedAndTheFileGrows) {
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "f.ntx", 190);
  Update(ix, [&] {
    for (std::uint32_t k = 1; k <= 9; ++k) ix->AddKey("K" + std::to_string(k), k);
  });
  Update(ix, [&] {
    for (std::uint32_t k = 1; k <= 9; ++k) ix->DeleteKey("K" + std::to_string(k), k);
  });
  auto image = FileBytes(ix);
  const std::uint32_t free = qd::LoadU32LE(image, 8);
  // Zero would mean an empty free list, and the store below would then overwrite the signature at
  // byte 0.
  ASSERT_NE(free, 0u);
  // MakeFree leaves a free page with a count of 0, so a count of 3 contradicts its place in the
  // list.
  qd::StoreLE<std::uint16_t>(image, free, 3);  // a "free" page that holds items
  TFakeHost other;
  TQdNTXIndex* reopened = OpenImage(other, image, "f2.ntx");
  Update(reopened, [&] {
    for (std::uint32_t k = 1; k <= 9; ++k) reopened->AddKey("N" + std::to_string(k), k);
  });
  const auto after = FileBytes(reopened);
  // With the list given up, the pages for the nine new keys have to come from the end of the file.
  EXPECT_GT(after.size(), image.size());
  EXPECT_EQ(qd::LoadU16LE(after, free), 3);  // the suspect page was left alone
  EXPECT_EQ(WalkForward(reopened).size(), 9u);
}

// Random damage of a sound image, run under the sanitizers: it raises or it works.
TEST(NTXDamaged, RandomMutationsNeverCrash) {
  // The fixed seed below makes a failing run repeatable.
  const auto sound = SoundImage();
  std::mt19937 rng(99);
  int raised = 0;
  for (int run = 0; run < 400; ++run) {
    auto image = sound;
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) image[rng() % image.size()] = static_cast<std::uint8_t>(rng());
    // About one image in ten is also cut, to anything from no bytes to one byte short.
    if (rng() % 10 == 0) image.resize(rng() % image.size());
    // Shared, and exclusive (pages held in the cache once checked).
    const std::uint32_t access = run % 4 < 2 ? 2 | 64 : 16;
    // The style changes with every run and the access with every second one, so each of the four
    // pairings gets 100 of the 400 runs.
    raised += ExerciseImage(image, run % 2 == 0 ? dksClipper : dksApolloHalcyon, access) ? 1 : 0;
  }
  // If no run raised, the edits would not have reached anything that is checked.
  EXPECT_GT(raised, 0);
}

TEST(NTXDamaged, NewPagesOfAFileWithTrailingBytesStartOnAPage) {
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "t.ntx", 190);
  auto image = FileBytes(ix);
  // An empty index is a header and a root page, 2048 bytes, so the file now ends at 2100. The next
  // page has to start at 3072, because a child offset must be a multiple of 1024.
  image.resize(image.size() + 52, 0x1A);  // an end-of-file byte and some padding
  TFakeHost other;
  TQdNTXIndex* grown = OpenImage(other, image, "tail.ntx");
  Update(grown, [&] {
    // Five keys are one more than a page holds, which forces a split and so new pages.
    for (std::uint32_t k = 1; k <= 5; ++k) grown->AddKey("K" + std::to_string(k), k);
  });
  const auto after = FileBytes(grown);
  EXPECT_EQ(after.size() % 1024, 0u);
  const auto report = TTreeChecker(after, true).Run();
  EXPECT_EQ(report.Entries.size(), 5u);
  EXPECT_NE(report.Problem, "page outside");
}

// Damage that keeps every page well formed but breaks the tree: the walk that the table's
// read-ahead makes in key order, both ways, raises the damaged-file message instead of handing
// over rows unsorted, twice or for ever; an index without a key expression does not open.
TEST(NTXDamaged, BrokenTreesEndTheTablesWalkWithTheDamagedMessage) {
  using Mutate = std::function<void(std::vector<std::uint8_t>&)>;
  const auto leaf = [](const std::vector<std::uint8_t>& b, int child) {
    const std::uint32_t root = RootOf(b);
    return qd::LoadU32LE(b, root + SlotOf(b, root, child));
  };
  const struct {
    const char* what;
    Mutate mutate;
  } rows[] = {
      {"no key expression",
       [](auto& b) { std::fill_n(b.begin() + qd::ntx::hKeyExpr, qd::ntx::kExprField, 0); }},
      {"entries swapped inside a leaf",
       [&](auto& b) {
         const std::uint32_t page = leaf(b, 1);
         const std::uint16_t first = SlotOf(b, page, 0);
         // Only the two table entries trade places. The table is still a permutation of the slots,
         // so the page passes its own check and just the key order is wrong.
         qd::StoreLE<std::uint16_t>(b, page + 2, SlotOf(b, page, 1));
         qd::StoreLE<std::uint16_t>(b, page + 4, first);
       }},
      {"two parents sharing a page",
       [&](auto& b) {
         const std::uint32_t root = RootOf(b);
         // The offset is a valid page inside the file, so only a walk that arrives there a second
         // time can tell.
         qd::StoreLE<std::uint32_t>(b, root + SlotOf(b, root, 1), leaf(b, 0));
       }},
      {"an entry twice in a leaf",
       [&](auto& b) {
         const std::uint32_t page = leaf(b, 1);
         // The whole item is copied, 8 bytes of child and record number plus the key, and the
         // offset table stays as it was.
         std::copy_n(b.begin() + page + SlotOf(b, page, 0), 8 + 190,
                     b.begin() + page + SlotOf(b, page, 1));
       }},
  };
  const auto sound = SoundImage();
  for (const std::uint32_t access : {2u | 64u, 16u}) {
    for (const auto& r : rows) {
      SCOPED_TRACE(std::string(r.what) + " " + std::to_string(access));
      auto image = sound;
      r.mutate(image);
      TFakeHost host(pstInnerStream, access);
      host.MakeRecords(9);
      try {
        TQdNTXIndex* ix = OpenImage(host, image, "bad.ntx");
        std::uint8_t buf[8 * 4];
        std::uint32_t recs[4];
        int rows_seen = ix->ReadFirstRecords(&host.records, buf, 4, 8, recs, 0);
        // The index has nine entries, so the limit of 100 rows stops a walk that goes round for
        // ever and lets the test fail instead of hang.
        for (int n = rows_seen; n > 0 && rows_seen < 100; rows_seen += n)
          n = ix->ReadNextRecords(&host.records, buf, 4, 8, recs, 0);
        // The backward walk runs only if the forward one raised nothing, and its count starts
        // afresh.
        rows_seen = ix->ReadLastRecords(&host.records, buf, 4, 8, recs, 0);
        for (int n = rows_seen; n > 0 && rows_seen < 100; rows_seen += n)
          n = ix->ReadPriorRecords(&host.records, buf, 4, 8, recs, 0);
        ADD_FAILURE() << "no error";
      } catch (const Exception& e) {
        const std::string m = e.Message();
        EXPECT_NE(m.find("bad.ntx"), std::string::npos) << m;
        EXPECT_NE(m.find("damaged"), std::string::npos) << m;
      }
    }
  }
}
