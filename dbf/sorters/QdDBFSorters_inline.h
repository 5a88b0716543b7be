// The insert of the tree sorters as a template over the item comparison, so that a caller
// that knows its key order (the index build) has it inlined into the descent instead of one
// call through a pointer per step. Every insert of the unit goes through it: InsertItem
// instantiates it with CompareItems.
#pragma once

#include <algorithm>
#include <cstring>

#include "dbf/sorters/QdDBFSorters.h"
#include "dbf/sorters/QdDBFSorters_links.h"

template <typename ItemOrder>
bool TQdBinaryTreeSorter::InsertItemBy(std::uint32_t I, const ItemOrder& Order) {
  if (InTree(I)) RaiseInTree(I);
  InvalidateSortedWalk();
  const std::uint8_t* item = ItemAt(I);
  const std::uint32_t bucket = Hash(item);
  const std::uint32_t head = nil_ + 1 + bucket;
  // The arrays and the sentinel held locally: the comparison cannot change them.
  std::uint32_t* const left = left_;
  std::uint32_t* const right = right_;
  const std::uint32_t nil = nil_;
  const bool unique = Unique();
  const bool wasEmpty = right[head] == nil;
  left[I] = nil;
  right[I] = nil;
  // The side is computed, not branched to (it is the comparison's coin toss) nor looked up:
  // the left array's address plus the distance to the right one, masked.
  const std::uintptr_t leftAt = reinterpret_cast<std::uintptr_t>(left);
  const std::uintptr_t toRight = reinterpret_cast<std::uintptr_t>(right) - leftAt;
  std::uint32_t node = head;
  std::uint32_t* link = &right[head];
  for (;;) {
    const std::uint32_t next = *link;
    if (next == nil) break;
    node = next;
    const std::int32_t c = Order(item, ItemAt(node));
    if (c == 0 && unique) return false;
    const std::uintptr_t mask = std::uintptr_t{0} - static_cast<std::uintptr_t>(c >= 0);
    link = reinterpret_cast<std::uint32_t*>(leftAt + (toRight & mask)) + node;
  }
  *link = I;
  parent_[I] = node;
  if (KeepBucketTree() && wasEmpty) InsertBucket(bucket, true);
  return true;
}

template <typename KeyOrder>
bool TQdRedBlackTreeSorter::AddByKeyOrder(qd::Bytes Item, const KeyOrder& Order) {
  AddNewItem(Item);
  return InsertByKeyOrder(Stored() - 1, Order);
}

template <typename KeyOrder>
bool TQdRedBlackTreeSorter::AddByKeyOrder(std::uint32_t HashCode, std::uint32_t RecNo,
                                          qd::Bytes Key, const KeyOrder& Order) {
  std::uint8_t* slot = TakeSlot();
  const std::size_t n = std::min<std::size_t>(Key.size(), KeyLength());
  qd::StoreLE<std::uint32_t>({slot, kQdSortItemHeaderSize}, 0, HashCode);
  qd::StoreLE<std::uint32_t>({slot, kQdSortItemHeaderSize}, 4, RecNo);
  std::uint8_t* key = slot + kQdSortItemHeaderSize;
  qd::CopyBytes(key, Key.data(), n);
  if (n < KeyLength()) std::memset(key + n, kQdSortKeyPad, KeyLength() - n);
  return InsertByKeyOrder(Stored() - 1, Order);
}

template <typename KeyOrder>
bool TQdRedBlackTreeSorter::InsertByKeyOrder(std::uint32_t I, const KeyOrder& Order) {
  const std::uint32_t i = I;
  const auto items = [this, &Order](const std::uint8_t* A, const std::uint8_t* B) {
    return CompareItemsBy(
        [&Order](const std::uint8_t* X, const std::uint8_t* Y) {
          return Order(X + kQdSortItemHeaderSize, Y + kQdSortItemHeaderSize);
        },
        A, B);
  };
  if (!InsertItemBy(i, items)) return false;
  qd::sorter_links::TLinks<std::uint8_t>{left_, right_, parent_, color_, nil_}.InsertFixup(i);
  return true;
}
