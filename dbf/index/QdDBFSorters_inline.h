// The insert of the tree sorters as a template over the item comparison, so that a caller
// that knows its key order (the index build) has it inlined into the descent instead of one
// call through a pointer per step. Every insert of the unit goes through it: InsertItem
// instantiates it with CompareItems.
#pragma once

#include <algorithm>
#include <cstring>

#include "dbf/index/QdDBFSorters.h"
#include "dbf/index/QdDBFSorters_links.h"

template <typename ItemOrder>
bool TQdBinaryTreeSorter::InsertItemBy(std::uint32_t I, const ItemOrder& Order) {
  if (InTree(I)) RaiseInTree(I);
  const std::uint8_t* item = ItemAt(I);
  const std::uint32_t bucket = Hash(item);
  const std::uint32_t head = nil_ + 1 + bucket;
  const bool wasEmpty = right_[head] == nil_;
  left_[I] = nil_;
  right_[I] = nil_;
  std::uint32_t node = head;
  bool goRight = true;
  for (;;) {
    std::uint32_t& link = goRight ? right_[node] : left_[node];
    if (link == nil_) {
      link = I;
      parent_[I] = node;
      break;
    }
    node = link;
    const std::int32_t c = Order(item, ItemAt(node));
    if (c == 0 && Unique()) return false;
    goRight = c >= 0;
  }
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
  if (n != 0) std::memcpy(slot + kQdSortItemHeaderSize, Key.data(), n);
  std::memset(slot + kQdSortItemHeaderSize + n, kQdSortKeyPad, KeyLength() - n);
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
