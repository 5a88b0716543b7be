// The AVL tree sorter: the binary tree sorter with AVL balancing of each bucket's tree, so
// that its height stays within 1.44 log2(n + 2).
#include <cstring>

#include "dbf/sorters/QdDBFSorters_links.h"
#include "dbf/sorters/QdDBFSorters.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/Exceptions.h"

using qd::sorter_links::TLinks;

namespace {
// Keeps each node's balance factor, the height of its right subtree minus that of its left, in an
// array parallel to the tree links. Insertion and deletion let the base class change the links,
// then climb through the parents adjusting factors until a subtree's height is unchanged or the
// root is passed. A factor reaching -2 or +2 goes to Rebalance, which rotates and returns the new
// subtree root. Indices below nil_ are real nodes, so a parent at or above it ends a climb.
[[noreturn]] void RaiseBalance(const char* Operation) {
  throw Exception(AnsiString("TQdAVLTreeSorter.") + Operation +
                  ": Illegal range of balance factor!");
}
}  // namespace

TQdAVLTreeSorter::TQdAVLTreeSorter(
    std::uint32_t Capacity, std::uint16_t KeyLength, TQdSortCompareEvent OnCompare,
    TQdSortCompareCharsEvent OnCompareChars, TQdSortCompareRecNoEvent OnCompareRecNo,
    bool Unique, std::uint8_t HashBits, TQdSortHashEvent OnHash, std::uint8_t MaxBitsInHashCode,
    bool KeepBucketTree, TProxyStream* Stream, const TQdSorterClass& InnerSorterClass,
    std::int32_t BufferSize, std::int32_t SortItemPerInnerSorter)
    : TQdBinaryTreeSorter(Capacity, KeyLength, std::move(OnCompare), std::move(OnCompareChars),
                          std::move(OnCompareRecNo), Unique, HashBits, std::move(OnHash),
                          MaxBitsInHashCode, KeepBucketTree, Stream, InnerSorterClass,
                          BufferSize, SortItemPerInnerSorter) {
  balance_ = TakeArray<std::int8_t>(balance_block_, std::uint64_t{Capacity} + 1);
  std::memset(balance_, 0, std::size_t{nil_} + 1);
}

TQdAVLTreeSorter::~TQdAVLTreeSorter() = default;

void TQdAVLTreeSorter::InitTree() {
  TQdBinaryTreeSorter::InitTree();
  std::memset(balance_, 0, std::size_t{nil_} + 1);
}

void TQdAVLTreeSorter::InitNode(std::uint32_t I) { balance_[I] = 0; }

// Requires P's factor to be -2 or +2; any value but -2 is handled as right-heavy. HeightKept tells
// the caller whether the subtree is as tall as before the rotation.
std::uint32_t TQdAVLTreeSorter::Rebalance(std::uint32_t P, bool& HeightKept,
                                          const char* Operation) {
  TLinks<std::uint8_t> t{left_, right_, parent_, nullptr, nil_};
  std::int8_t* b = balance_;
  HeightKept = false;
  if (b[P] == -2) {
    const std::uint32_t l = left_[P];
    switch (b[l]) {
      case -1:
        t.RotateRight(P);
        b[P] = 0;
        b[l] = 0;
        return l;
      // With l's children both h+1 high and P's right subtree h, P ends with h+1 against h (-1)
      // and l with h+1 against h+2 (+1). The total stays h+3, hence HeightKept.
      case 0:
        t.RotateRight(P);
        b[P] = -1;
        b[l] = +1;
        HeightKept = true;
        return l;
      case +1: {
        const std::uint32_t r = right_[l];
        t.RotateLeft(l);
        t.RotateRight(P);
        switch (b[r]) {
          // r's left subtree, height h, goes to l and its right, height h-1, goes to P, whose
          // other side is h: l becomes 0, P +1.
          case -1: b[P] = +1; b[l] = 0; break;
          case 0: b[P] = 0; b[l] = 0; break;
          case +1: b[P] = 0; b[l] = -1; break;
          default: RaiseBalance(Operation);
        }
        b[r] = 0;
        return r;
      }
      default:
        RaiseBalance(Operation);
    }
  }
  const std::uint32_t r = right_[P];
  switch (b[r]) {
    case +1:
      t.RotateLeft(P);
      b[P] = 0;
      b[r] = 0;
      return r;
    case 0:
      t.RotateLeft(P);
      b[P] = +1;
      b[r] = -1;
      HeightKept = true;
      return r;
    case -1: {
      const std::uint32_t l = left_[r];
      t.RotateRight(r);
      t.RotateLeft(P);
      switch (b[l]) {
        case -1: b[P] = 0; b[r] = +1; break;
        case 0: b[P] = 0; b[r] = 0; break;
        case +1: b[P] = -1; b[r] = 0; break;
        default: RaiseBalance(Operation);
      }
      b[l] = 0;
      return l;
    }
    default:
      RaiseBalance(Operation);
  }
}

bool TQdAVLTreeSorter::AddItemInTree(std::uint32_t I) {
  if (!InsertItem(I)) return false;
  balance_[I] = 0;
  std::uint32_t x = I;
  for (std::uint32_t p = parent_[x]; p < nil_; x = p, p = parent_[p]) {
    const int v = balance_[p] + (right_[p] == x ? +1 : -1);
    balance_[p] = static_cast<std::int8_t>(v);
    // p's shorter side caught up, so its height is unchanged and no ancestor is affected.
    if (v == 0) break;
    if (v == -1 || v == +1) continue;
    if (v != -2 && v != +2) RaiseBalance("AddItemInTree");
    bool kept = false;
    // After an insertion the rotation restores the subtree's former height, so the climb stops
    // without consulting kept.
    Rebalance(p, kept, "AddItemInTree");
    break;
  }
  return true;
}

void TQdAVLTreeSorter::DeleteItemFromTree(std::uint32_t I) {
  qd::CheckIndex(I, nil_);
  if (!InTree(I)) return;
  const std::int8_t zBalance = balance_[I];
  const TSplice s = DetachItem(I);
  // The node taking I's place inherits its factor before the climb, which may start at that very
  // node.
  if (s.Y != nil_) balance_[s.Y] = zBalance;
  InitNode(I);
  std::uint32_t n = s.Start;
  bool lostLeft = s.StartLeft;
  while (n < nil_) {
    const int v = balance_[n] + (lostLeft ? +1 : -1);
    if (v < -2 || v > 2) RaiseBalance("DeleteItemFromTree");
    balance_[n] = static_cast<std::int8_t>(v);
    if (v == -1 || v == +1) return;  // the subtree kept its height
    if (v != 0) {
      bool kept = false;
      n = Rebalance(n, kept, "DeleteItemFromTree");
      if (kept) return;
    }
    // The subtree rooted at n got shorter: go on at its parent.
    const std::uint32_t p = parent_[n];
    if (p >= nil_) return;
    // n may be a new root after a rotation, so the side is read from the parent's current link.
    lostLeft = left_[p] == n;
    n = p;
  }
}
