/*
 * Checks the block manager through its public calls: numbering, address order, lookup, refusals
 * and release. Most tests build their own manager, so counts and numbers start fresh; the
 * scoped-block test also uses the process-wide one. Blocks are looked up by address, since their
 * place in the list depends on where the memory landed and not on the order of the requests.
 */
#include "dbf/base/QdDBFMemMgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/rtl/Exceptions.h"

namespace {

class TSampleOwner : public TObject {};

// The invariant every operation keeps: records ascending by address.
void ExpectSorted(const TQdDBFMemMgr& mgr) {
  // Equal neighbours are allowed because zero-size records share the nil address. A failed ASSERT
  // leaves only this helper, and the calling test goes on.
  for (int i = 1; i < mgr.Count(); ++i)
    ASSERT_LE(reinterpret_cast<std::uintptr_t>(mgr.Items(i - 1).Address()),
              reinterpret_cast<std::uintptr_t>(mgr.Items(i).Address()))
        << "at " << i;
}

TEST(QdDBFMemMgr, NumbersBlocksFromTenAndNamesTheRequester) {
  TQdDBFMemMgr mgr;
  TSampleOwner owner;
  void* a = mgr.GetMem(&owner, 16);
  void* b = mgr.GetMemCaption("TProxyStream.LoadFromFile", 32);
  ASSERT_EQ(mgr.Count(), 2);
  int ia = -1, ib = -1;
  ASSERT_TRUE(mgr.FindBlock(a, ia));
  ASSERT_TRUE(mgr.FindBlock(b, ib));
  EXPECT_EQ(mgr.Items(ia).AllocNo(), 10);
  EXPECT_EQ(mgr.Items(ib).AllocNo(), 11);
  // The counter holds the next number: 10 and 11 are given out, so 12 remains.
  EXPECT_EQ(mgr.AllocCounter(), 12);
  EXPECT_EQ(mgr.Items(ia).Caption(), "TSampleOwner");
  EXPECT_EQ(mgr.Items(ia).Owner(), &owner);
  EXPECT_EQ(mgr.Items(ia).Size(), 16);
  EXPECT_EQ(mgr.Items(ib).Caption(), "TProxyStream.LoadFromFile");
  EXPECT_EQ(mgr.Items(ib).Owner(), nullptr);
  EXPECT_EQ(mgr.Items(ib).Size(), 32);
}

TEST(QdDBFMemMgr, KeepsAddressOrderWhateverTheFreeOrder) {
  TQdDBFMemMgr mgr;
  std::vector<void*> blocks;
  for (int i = 0; i < 64; ++i) {
    // Sizes run from 8 to 1520 bytes, all different.
    blocks.push_back(mgr.GetMemCaption("block", 8 + i * 24));
    ExpectSorted(mgr);
  }
  // The fixed seed repeats the same free order on each run with a given standard library.
  std::mt19937 rng(7);
  std::shuffle(blocks.begin(), blocks.end(), rng);
  for (void* p : blocks) {
    mgr.FreeMem(p);
    int index = -1;
    // Nothing is allocated in this loop, so a freed address cannot reappear in the list.
    EXPECT_FALSE(mgr.FindBlock(p, index));
    ExpectSorted(mgr);
  }
  EXPECT_EQ(mgr.Count(), 0);
}

TEST(QdDBFMemMgr, LargeBlocksAreListedAndWholeLikeSmallOnes) {
  // Blocks from 2 MiB on come from the system directly; to the caller they are the same.
  TQdDBFMemMgr mgr;
  TSampleOwner owner;
  std::vector<std::pair<std::uint8_t*, std::int32_t>> blocks;
  // One byte below the 2 MiB limit, exactly on it, a large size that is no whole number of pages,
  // and a small one requested after the large ones.
  for (std::int32_t size : {(2 << 20) - 1, 2 << 20, (5 << 20) + 3, 100}) {
    auto* p = static_cast<std::uint8_t*>(mgr.GetMem(&owner, size));
    ASSERT_NE(p, nullptr);
    // New blocks are not cleared. Writing every byte touches the whole range, and the last byte is
    // read back once all four blocks exist.
    std::fill_n(p, size, std::uint8_t{0x5A});
    blocks.push_back({p, size});
    ExpectSorted(mgr);
  }
  ASSERT_EQ(mgr.Count(), 4);
  for (const auto& [p, size] : blocks) {
    int index = -1;
    ASSERT_TRUE(mgr.FindBlock(p, index));
    EXPECT_EQ(mgr.Items(index).Size(), size);
    EXPECT_EQ(p[size - 1], 0x5A);
  }
  for (const auto& b : blocks) mgr.FreeMem(b.first);
  EXPECT_EQ(mgr.Count(), 0);
}

TEST(QdDBFMemMgr, FindBlockGivesTheInsertionPlace) {
  TQdDBFMemMgr mgr;
  int index = -1;
  // On an empty list the search ends at once, so the insertion place is 0.
  EXPECT_FALSE(mgr.FindBlock(nullptr, index));
  EXPECT_EQ(index, 0);

  for (int i = 0; i < 5; ++i) mgr.GetMemCaption("block", 64);
  for (int i = 0; i < mgr.Count(); ++i) {
    auto* address = static_cast<std::uint8_t*>(mgr.Items(i).Address());
    EXPECT_TRUE(mgr.FindBlock(address, index));
    EXPECT_EQ(index, i);
    // One byte further is inside this block: not listed, and it goes after it.
    EXPECT_FALSE(mgr.FindBlock(address + 1, index));
    EXPECT_EQ(index, i + 1);
  }
  // Nil is below every address listed here, so it would go first.
  EXPECT_FALSE(mgr.FindBlock(nullptr, index));
  EXPECT_EQ(index, 0);
}

TEST(QdDBFMemMgr, FreeMemIgnoresNilUnknownAndSecondFrees) {
  TQdDBFMemMgr mgr;
  void* kept = mgr.GetMemCaption("kept", 10);
  void* freed = mgr.GetMemCaption("freed", 10);
  int onStack = 0;
  mgr.FreeMem(freed);
  ASSERT_EQ(mgr.Count(), 1);
  // Three addresses that are not listed: nil, one already handed back, and one the manager did not
  // give out. The count must stay at 1 for each.
  for (void* p : {static_cast<void*>(nullptr), freed, static_cast<void*>(&onStack)}) {
    mgr.FreeMem(p);
    EXPECT_EQ(mgr.Count(), 1);
  }
  // The remaining record must be the kept block, which the count alone does not show.
  int index = -1;
  EXPECT_TRUE(mgr.FindBlock(kept, index));
}

TEST(QdDBFMemMgr, RefusesZeroAndNegativeSizesWithoutListing) {
  TQdDBFMemMgr mgr;
  TSampleOwner owner;
  try {
    mgr.GetMem(&owner, 0);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "TQdDBFOneAlloc: Can not allocate 0 bytes memory!");
  }
  // A negative size passes the zero check and is refused by the checked conversion, before any
  // memory is taken.
  EXPECT_THROW(mgr.GetMem(&owner, -1), ERangeError);
  EXPECT_THROW(mgr.GetMemCaption("negative", -5), ERangeError);
  EXPECT_EQ(mgr.Count(), 0);
  // The record fails to build before Insert runs, so a refused request uses up no number.
  EXPECT_EQ(mgr.AllocCounter(), 10);
}

TEST(QdDBFMemMgr, ZeroBytesByCaptionStaysListedWithoutMemory) {
  TQdDBFMemMgr mgr;
  EXPECT_EQ(mgr.GetMemCaption("empty", 0), nullptr);
  // FreeMem returns on nil before searching, although a record with a nil address is listed.
  mgr.FreeMem(nullptr);
  ASSERT_EQ(mgr.Count(), 1);
  EXPECT_EQ(mgr.Items(0).Size(), 0);
  EXPECT_EQ(mgr.Items(0).AllocNo(), 10);
}

TEST(QdDBFMemMgr, DestroyingTheManagerFreesWhatIsStillListed) {
  // Leak checking of the sanitizer build tells whether these blocks were freed.
  auto mgr = std::make_unique<TQdDBFMemMgr>();
  TSampleOwner owner;
  mgr->GetMem(&owner, 1000);
  mgr->GetMemCaption("never freed", 2000);
  // Destroying the manager destroys its list, and each record frees its own memory. The test has
  // no expectation of its own.
  mgr.reset();
}

TEST(QdDBFMemMgr, ItemsOutsideTheListRaise) {
  TQdDBFMemMgr mgr;
  EXPECT_THROW(mgr.Items(0), ERangeError);
  mgr.GetMemCaption("one", 1);
  EXPECT_THROW(mgr.Items(-1), ERangeError);
  // With one block listed, index 0 is the only valid one, so both neighbours must raise.
  EXPECT_THROW(mgr.Items(1), ERangeError);
}

TEST(QdDBFMemBlock, HandsTheBlockBackAtTheEndOfItsScope) {
  TQdDBFMemMgr& global = QdDBFMemMgr();
  EXPECT_EQ(&global, &QdDBFMemMgr());
  // The process-wide manager may already list blocks of other code, so the test compares with this
  // count and not with zero.
  const int before = global.Count();
  {
    TQdDBFMemBlock block("scoped", 128);
    ASSERT_NE(block.Data(), nullptr);
    EXPECT_EQ(block.Bytes().size(), 128u);
    EXPECT_EQ(global.Count(), before + 1);
    int index = -1;
    EXPECT_TRUE(global.FindBlock(block.Data(), index));
  }
  EXPECT_EQ(global.Count(), before);

  // Declared outside the try so that it outlives the block, whose destructor calls back into it.
  TQdDBFMemMgr local;
  try {
    TQdDBFMemBlock block("scoped", 64, local);
    EXPECT_EQ(local.Count(), 1);
    // Unwinding destroys the block before the handler is entered, so the list is empty again
    // afterwards.
    throw Exception("unwinding");
  } catch (const Exception&) {
  }
  EXPECT_EQ(local.Count(), 0);
}

}  // namespace
