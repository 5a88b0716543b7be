// Test helpers for the sorters: item builders, a plain key comparison, a construction helper
// and TQdTreeSorterInspector, which reads the tree sorters' link arrays and checks every
// invariant (search order, parent links, red-black colours, AVL balances, the bucket tree).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dbf/sorters/QdDBFSorters.h"
#include "platform/rtl/Bytes.h"
#include "platform/testing/TestSupport.h"

namespace sorter_test {

// A sort item: hash code, record number, key bytes as given (not padded).
inline std::vector<std::uint8_t> Item(std::uint32_t RecNo, std::string_view Key,
                                      std::uint32_t HashCode = 0) {
  std::vector<std::uint8_t> v(kQdSortItemHeaderSize + Key.size());
  qd::StoreLE<std::uint32_t>(v, 0, HashCode);
  qd::StoreLE<std::uint32_t>(v, 4, RecNo);
  std::memcpy(v.data() + kQdSortItemHeaderSize, Key.data(), Key.size());
  return v;
}

// An 8-byte key whose byte order is the numeric order of Value: Lead, then 7 bytes big-endian.
inline std::string NumKey(std::uint64_t Value, char Lead = 'K') {
  std::string k(8, '\0');
  k[0] = Lead;
  for (int i = 7; i >= 1; --i, Value >>= 8) k[i] = static_cast<char>(Value & 0xFF);
  return k;
}

inline std::string KeyOf(const std::uint8_t* Item, std::uint16_t KeyLength) {
  return std::string(reinterpret_cast<const char*>(Item) + kQdSortItemHeaderSize, KeyLength);
}
inline std::uint32_t RecNoOf(const std::uint8_t* Item) {
  return QdSortItemRecNo({Item, kQdSortItemHeaderSize});
}

// Unsigned bytes over the key size.
inline void ByteCompare(TObject*, const std::uint8_t* A, const std::uint8_t* B,
                        std::uint16_t KeyLength, std::int32_t& Result) {
  Result = std::memcmp(A + kQdSortItemHeaderSize, B + kQdSortItemHeaderSize, KeyLength);
}

// Unsigned bytes.
inline void CharCompare(TObject*, std::uint8_t A, std::uint8_t B, std::int32_t& Result) {
  Result = std::int32_t{A} - std::int32_t{B};
}

using qd::test::MessageOf;

struct TOptions {
  std::uint32_t Capacity = 16;
  std::uint16_t KeyLength = 8;
  bool Unique = false;
  std::uint8_t HashBits = 8;
  TQdSortHashEvent OnHash;  // empty: default hash
  std::uint8_t MaxBitsInHashCode = 32;
  bool KeepBucketTree = false;
  TQdSortCompareRecNoEvent OnCompareRecNo;
  std::int32_t BufferSize = 4096;
  // The merge sorters' settings.
  TProxyStream* Stream = nullptr;
  TQdSorterClass InnerSorterClass;
  std::int32_t SortItemPerInnerSorter = 0;
};

template <typename T>
std::unique_ptr<T> Make(const TOptions& o) {
  return std::make_unique<T>(o.Capacity, o.KeyLength, &ByteCompare, &CharCompare,
                             o.OnCompareRecNo, o.Unique, o.HashBits, o.OnHash,
                             o.MaxBitsInHashCode, o.KeepBucketTree, o.Stream,
                             o.InnerSorterClass, o.BufferSize, o.SortItemPerInnerSorter);
}

// The items in cursor order as (key, record number).
inline std::vector<std::pair<std::string, std::uint32_t>> Walk(TQdSorterAbstract& S) {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  if (S.FirstSortItem()) return out;
  do {
    const std::uint8_t* p = S.GetCurrentSortItem();
    out.emplace_back(KeyOf(p, S.KeyLength()), RecNoOf(p));
  } while (!S.NextSortItem());
  return out;
}

}  // namespace sorter_test

struct TQdTreeSorterInspector {
  struct TBucketShape {
    std::uint32_t Bucket, Items, Height;
  };
  struct TReport {
    std::uint32_t Items = 0;          // items in all item trees
    std::uint32_t BucketTreeNodes = 0;
    std::vector<TBucketShape> Buckets;  // the non-empty buckets
  };

  // "" when every invariant holds, else what is wrong. With AllowEqual, neighbours may
  // compare equal (a caller's tie-break that returns 0). CheckBucketTree: the bucket tree must
  // hold exactly the non-empty buckets (kept trees, or right after Sort).
  static std::string Check(TQdBinaryTreeSorter& S, TReport* Report = nullptr,
                           bool AllowEqual = false, bool CheckBucketTree = true) {
    TReport r;
    const std::uint32_t nil = S.nil_, buckets = S.HashTableSize();
    std::vector<int> height(std::size_t{nil} + 1, 0), black(std::size_t{nil} + 1, 1);
    std::vector<char> seen(std::size_t{nil} + 1, 0);
    auto* rb = dynamic_cast<TQdRedBlackTreeSorter*>(&S);
    auto* avl = dynamic_cast<TQdAVLTreeSorter*>(&S);
    std::vector<std::uint32_t> order, stack;
    for (std::uint32_t b = 0; b < buckets; ++b) {
      const std::uint32_t head = nil + 1 + b, root = S.right_[head];
      if (root == nil) continue;
      if (root > nil) return "bucket " + std::to_string(b) + ": root out of range";
      if (S.parent_[root] != head) return "bucket " + std::to_string(b) + ": root's parent";
      if (rb && rb->color_[root] != 0) return "red root in bucket " + std::to_string(b);
      order.clear();
      stack.assign(1, root);
      while (!stack.empty()) {  // pre-order, parents before their descendants
        const std::uint32_t n = stack.back();
        stack.pop_back();
        if (n >= nil || seen[n]) return "cycle or bad node " + std::to_string(n);
        seen[n] = 1;
        order.push_back(n);
        if (S.Hash(S.ItemAt(n)) != b) return "item " + std::to_string(n) + " in wrong bucket";
        for (std::uint32_t c : {S.left_[n], S.right_[n]}) {
          if (c == nil) continue;
          if (S.parent_[c] != n) return "parent link of " + std::to_string(c);
          stack.push_back(c);
        }
      }
      std::uint32_t maxHeight = 0;
      for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const std::uint32_t n = *it, l = S.left_[n], rt = S.right_[n];
        height[n] = 1 + std::max(height[l], height[rt]);
        maxHeight = std::max<std::uint32_t>(maxHeight, height[n]);
        if (rb) {
          if (black[l] != black[rt]) return "black heights differ below " + std::to_string(n);
          if (rb->color_[n] == 1 && (rb->color_[l] == 1 || rb->color_[rt] == 1))
            return "red node with red child: " + std::to_string(n);
          black[n] = black[l] + (rb->color_[n] == 0 ? 1 : 0);
        }
        if (avl) {
          const int bal = height[rt] - height[l];
          if (bal < -1 || bal > 1 || avl->balance_[n] != bal)
            return "balance of " + std::to_string(n) + " is " +
                   std::to_string(avl->balance_[n]) + ", heights say " + std::to_string(bal);
        }
      }
      // Search order: the in-order walk through the links ascends.
      std::uint32_t prev = nil, items = 0;
      stack.clear();
      for (std::uint32_t n = root; n != nil || !stack.empty(); n = S.right_[n], ++items) {
        for (; n != nil; n = S.left_[n]) stack.push_back(n);
        n = stack.back();
        stack.pop_back();
        if (prev != nil) {
          const std::int32_t c = S.CompareItems(S.ItemAt(prev), S.ItemAt(n));
          if (c > 0 || (c == 0 && !AllowEqual))
            return "order broken at " + std::to_string(n) + " in bucket " + std::to_string(b);
        }
        prev = n;
      }
      if (items != order.size()) return "in-order walk misses items";
      r.Items += items;
      r.Buckets.push_back({b, items, maxHeight});
    }
    for (std::uint32_t i = 0; i < nil; ++i)
      if (!seen[i] && S.parent_[i] != nil) return "item " + std::to_string(i) + " not linked";
    if (CheckBucketTree) {
      std::string e = CheckBuckets(S, r);
      if (!e.empty()) return e;
    }
    if (Report) *Report = r;
    return "";
  }

  // Every link array, the colours and balances, the bucket arrays and the counts, for
  // comparing two sorters node by node.
  static std::vector<std::uint64_t> Shape(TQdBinaryTreeSorter& S) {
    std::vector<std::uint64_t> v;
    const std::uint32_t nil = S.nil_, buckets = S.HashTableSize();
    for (std::uint32_t i = 0; i <= nil; ++i) {
      v.push_back(S.left_[i]);
      v.push_back(S.parent_[i]);
    }
    for (std::uint32_t i = 0; i <= nil + buckets; ++i) v.push_back(S.right_[i]);
    for (std::uint32_t b = 0; b <= S.bnil_; ++b) {
      v.push_back(S.bleft_[b]);
      v.push_back(S.bparent_[b]);
      // Without a kept bucket tree the colour array is Sort's scratch queue.
      if (S.KeepBucketTree()) v.push_back(S.bcolor_[b]);
    }
    for (std::uint32_t b = 0; b <= S.bhead_; ++b) v.push_back(S.bright_[b]);
    if (auto* rb = dynamic_cast<TQdRedBlackTreeSorter*>(&S))
      for (std::uint32_t i = 0; i <= nil; ++i) v.push_back(rb->color_[i]);
    v.push_back(S.Count());
    v.push_back(S.Stored());
    return v;
  }

 private:
  static std::string CheckBuckets(TQdBinaryTreeSorter& S, TReport& r) {
    const std::uint32_t bnil = S.bnil_, head = S.bhead_;
    std::vector<char> inTree(std::size_t{bnil} + 1, 0);
    std::vector<std::uint32_t> stack, order;
    if (S.bright_[head] != bnil) {
      if (S.bparent_[S.bright_[head]] != head) return "bucket tree root's parent";
      stack.push_back(S.bright_[head]);
    }
    while (!stack.empty()) {
      const std::uint32_t b = stack.back();
      stack.pop_back();
      if (b >= bnil || inTree[b]) return "bucket tree cycle";
      inTree[b] = 1;
      order.push_back(b);
      for (std::uint32_t c : {S.bleft_[b], S.bright_[b]}) {
        if (c == bnil) continue;
        if (S.bparent_[c] != b) return "bucket parent link of " + std::to_string(c);
        stack.push_back(c);
      }
    }
    r.BucketTreeNodes = static_cast<std::uint32_t>(order.size());
    std::size_t nonEmpty = 0;
    for (const auto& shape : r.Buckets) {
      ++nonEmpty;
      if (!inTree[shape.Bucket]) return "bucket " + std::to_string(shape.Bucket) + " missing";
    }
    if (nonEmpty != order.size()) return "bucket tree holds empty buckets";
    if (S.KeepBucketTree()) {  // red-black over the bucket arrays
      std::vector<int> black(std::size_t{bnil} + 1, 1);
      if (!order.empty() && S.bcolor_[order.front()] != 0) return "red bucket root";
      for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const std::uint32_t b = *it, l = S.bleft_[b], rt = S.bright_[b];
        if (black[l] != black[rt]) return "bucket black heights differ";
        if (S.bcolor_[b] == 1 && (S.bcolor_[l] == 1 || S.bcolor_[rt] == 1))
          return "red bucket with red child";
        black[b] = black[l] + (S.bcolor_[b] == 0 ? 1 : 0);
      }
    }
    return "";
  }
};
