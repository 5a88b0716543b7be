// The red-black tree sorter: the binary tree sorter with red-black balancing of each bucket's
// tree, so that its height stays within 2 log2(n + 1).
#include <cstring>

#include "dbf/sorters/QdDBFSorters_links.h"
#include "dbf/sorters/QdDBFSorters.h"
#include "platform/rtl/CheckedInt.h"

using qd::sorter_links::kBlack;
using qd::sorter_links::TLinks;

// The base constructor runs its own InitTree before color_ exists, so the colours are first filled
// here rather than through this class's InitTree.
TQdRedBlackTreeSorter::TQdRedBlackTreeSorter(
    std::uint32_t Capacity, std::uint16_t KeyLength, TQdSortCompareEvent OnCompare,
    TQdSortCompareCharsEvent OnCompareChars, TQdSortCompareRecNoEvent OnCompareRecNo,
    bool Unique, std::uint8_t HashBits, TQdSortHashEvent OnHash, std::uint8_t MaxBitsInHashCode,
    bool KeepBucketTree, TProxyStream* Stream, const TQdSorterClass& InnerSorterClass,
    std::int32_t BufferSize, std::int32_t SortItemPerInnerSorter)
    : TQdBinaryTreeSorter(Capacity, KeyLength, std::move(OnCompare), std::move(OnCompareChars),
                          std::move(OnCompareRecNo), Unique, HashBits, std::move(OnHash),
                          MaxBitsInHashCode, KeepBucketTree, Stream, InnerSorterClass,
                          BufferSize, SortItemPerInnerSorter) {
  // One colour per item slot plus one for nil_, which stands in for a missing child and has to
  // read as black. The sum is taken in 64 bits so that a Capacity at the top of the range cannot
  // wrap to 0.
  color_ = TakeArray<std::uint8_t>(color_block_, std::uint64_t{Capacity} + 1);
  std::memset(color_, kBlack, std::size_t{nil_} + 1);
}

TQdRedBlackTreeSorter::~TQdRedBlackTreeSorter() = default;

void TQdRedBlackTreeSorter::InitTree() {
  TQdBinaryTreeSorter::InitTree();
  std::memset(color_, kBlack, std::size_t{nil_} + 1);
}

void TQdRedBlackTreeSorter::InitNode(std::uint32_t I) { color_[I] = kBlack; }

// The colour repair runs only for an item that was really linked; after a refused insert the tree
// is left as it was.
bool TQdRedBlackTreeSorter::AddItemInTree(std::uint32_t I) {
  if (!InsertItem(I)) return false;
  TLinks<std::uint8_t>{left_, right_, parent_, color_, nil_}.InsertFixup(I);
  return true;
}

void TQdRedBlackTreeSorter::DeleteItemFromTree(std::uint32_t I) {
  qd::CheckIndex(I, nil_);
  if (!InTree(I)) return;
  TLinks<std::uint8_t> links{left_, right_, parent_, color_, nil_};
  // Read before DetachItem and InitNode, since InitNode paints the slot black.
  const std::uint8_t removedColor = color_[I];
  const TSplice s = DetachItem(I);
  std::uint8_t left = removedColor;
  if (s.Y != nil_) {
    // With a red item (1) replaced by a black predecessor (0), left becomes 0 and the predecessor
    // turns red: a black node is gone from its old place, so EraseFixup must run from X.
    left = color_[s.Y];  // the predecessor's colour leaves its old place
    color_[s.Y] = removedColor;
  }
  InitNode(I);
  if (left == kBlack) links.EraseFixup(s.X);
  color_[nil_] = kBlack;
}
