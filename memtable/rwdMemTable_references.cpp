// The counted B+ tree behind an index's references.
#include "memtable/rwdMemTable_references.h"

#include <algorithm>
#include <memory>

#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/Exceptions.h"

// The arrays are left uninitialised: only the first Count entries are ever read.
struct TrwdReferenceList::Leaf {
  int Count = 0;                // read with the first prefixes
  std::uint64_t Keys[LeafMax];  // the key prefixes, beside the references
  TrwdRecord* Items[LeafMax];
};

struct TrwdReferenceList::Inner {
  int Count = 0;                      // children; read with the first prefixes
  std::uint64_t FirstKeys[InnerMax];  // the first key prefix of each child
  TrwdRecord* Firsts[InnerMax];       // and its reference
  int Ends[InnerMax];                 // Ends[i]: entries in children 0..i
  void* Children[InnerMax];

  int Start(int Child) const { return Child == 0 ? 0 : Ends[Child - 1]; }
  int Total() const { return Count == 0 ? 0 : Ends[Count - 1]; }
  // The child holding Position (0 <= Position < Total()).
  int ChildAt(int Position) const {
    return static_cast<int>(std::upper_bound(Ends, Ends + Count, Position) - Ends);
  }
};

namespace {

constexpr int kLeafFill = TrwdReferenceList::LeafMax * 3 / 4;
constexpr int kInnerFill = TrwdReferenceList::InnerMax * 3 / 4;

// Starts the reads of the cache lines from Begin up to End.
void Prefetch(const void* Begin, const void* End) {
  constexpr std::uintptr_t line = 64;
  const auto end = reinterpret_cast<std::uintptr_t>(End);
  for (auto at = reinterpret_cast<std::uintptr_t>(Begin) & ~(line - 1); at < end; at += line)
    __builtin_prefetch(reinterpret_cast<const void*>(at));
}

// A node's entry count and first entry, whatever its height.
struct NodeFacts {
  int total;
  std::uint64_t firstKey;
  TrwdRecord* first;
};

}  // namespace

TrwdReferenceList::TrwdReferenceList() = default;

TrwdReferenceList::~TrwdReferenceList() { Free(root_, height_); }

void TrwdReferenceList::Free(void* Node, int Height) {
  if (Node == nullptr) return;
  if (Height == 0) {
    delete static_cast<Leaf*>(Node);
    return;
  }
  Inner* in = static_cast<Inner*>(Node);
  for (int i = 0; i < in->Count; ++i) Free(in->Children[i], Height - 1);
  delete in;
}

namespace {

// The node types are the class's own, handed in by its members.
template <typename LeafT, typename InnerT>
NodeFacts FactsOf(const void* Node, int Height) {
  if (Height == 0) {
    const auto* leaf = static_cast<const LeafT*>(Node);
    return {leaf->Count, leaf->Keys[0], leaf->Items[0]};
  }
  const auto* in = static_cast<const InnerT*>(Node);
  return {in->Total(), in->FirstKeys[0], in->Firsts[0]};
}

}  // namespace

TrwdRecord* TrwdReferenceList::Descend(int Position) const {
  qd::CheckIndex(Position, static_cast<std::size_t>(count_));
  void* n = root_;
  int start = 0;
  for (int h = height_; h > 0; --h) {
    const Inner* in = static_cast<Inner*>(n);
    const int child = in->ChildAt(Position - start);
    start += in->Start(child);
    n = in->Children[child];
  }
  const Leaf* leaf = static_cast<Leaf*>(n);
  finger_items_ = leaf->Items;
  finger_count_ = static_cast<unsigned>(leaf->Count);
  finger_start_ = start;
  return leaf->Items[Position - start];
}

void TrwdReferenceList::Insert(int Position, TrwdRecord* Record, const TrwdRecord* KeyValues) {
  qd::CheckIndex(Position, static_cast<std::size_t>(count_) + 1);
  const std::uint64_t key = key_of_ != nullptr ? key_of_(key_context_, KeyValues) : 0;
  // Everything that can fail comes first, so that a failed insert changes nothing: the room
  // for the descent and the nodes that the splits will need.
  if (path_.capacity() < static_cast<std::size_t>(height_) + 2) path_.reserve(static_cast<std::size_t>(height_) + 8);
  if (root_ == nullptr) {
    Leaf* leaf = new Leaf;
    leaf->Keys[0] = key;
    leaf->Items[0] = Record;
    leaf->Count = 1;
    root_ = leaf;
    height_ = 0;
    count_ = 1;
    Forget();
    return;
  }
  path_.clear();
  void* n = root_;
  int at = Position;
  for (int h = height_; h > 0; --h) {
    Inner* in = static_cast<Inner*>(n);
    // A position at a boundary goes to the end of the child before it.
    const int child = at == 0 ? 0 : in->ChildAt(at - 1);
    at -= in->Start(child);
    path_.push_back({in, child});
    n = in->Children[child];
  }
  InsertInto(static_cast<Leaf*>(n), at, Position == count_ ? kAtEnd : Position == 0 ? kAtFront : kInside, key, Record);
}

void TrwdReferenceList::InsertInto(Leaf* leaf, int at, Place where, std::uint64_t key, TrwdRecord* Record) {
  std::unique_ptr<Leaf> newLeaf;
  std::vector<std::unique_ptr<Inner>> newInners;
  if (leaf->Count == LeafMax) {
    newLeaf = std::make_unique<Leaf>();
    std::size_t level = path_.size();
    while (level > 0 && path_[level - 1].node->Count == InnerMax) {
      --level;
      newInners.push_back(std::make_unique<Inner>());
    }
    if (level == 0) newInners.push_back(std::make_unique<Inner>());  // the root splits
  }
  Forget();
  ++count_;

  // The leaf takes the reference, or splits in two around it.
  Leaf* right = nullptr;
  if (newLeaf == nullptr) {
    std::move_backward(leaf->Keys + at, leaf->Keys + leaf->Count, leaf->Keys + leaf->Count + 1);
    std::move_backward(leaf->Items + at, leaf->Items + leaf->Count, leaf->Items + leaf->Count + 1);
    leaf->Keys[at] = key;
    leaf->Items[at] = Record;
    ++leaf->Count;
  } else {
    right = newLeaf.release();
    const int keep = where == kAtEnd ? LeafMax : where == kAtFront ? 1 : (LeafMax + 1) / 2;
    if (at < keep) {
      std::copy(leaf->Keys + keep - 1, leaf->Keys + LeafMax, right->Keys);
      std::copy(leaf->Items + keep - 1, leaf->Items + LeafMax, right->Items);
      std::move_backward(leaf->Keys + at, leaf->Keys + keep - 1, leaf->Keys + keep);
      std::move_backward(leaf->Items + at, leaf->Items + keep - 1, leaf->Items + keep);
      leaf->Keys[at] = key;
      leaf->Items[at] = Record;
    } else {
      const int into = at - keep;
      std::copy(leaf->Keys + keep, leaf->Keys + at, right->Keys);
      std::copy(leaf->Items + keep, leaf->Items + at, right->Items);
      right->Keys[into] = key;
      right->Items[into] = Record;
      std::copy(leaf->Keys + at, leaf->Keys + LeafMax, right->Keys + into + 1);
      std::copy(leaf->Items + at, leaf->Items + LeafMax, right->Items + into + 1);
    }
    leaf->Count = keep;
    right->Count = LeafMax + 1 - keep;
  }

  // Up the path: the totals grow by one; a split child's new sibling goes in beside it.
  void* carry = right;
  NodeFacts carried = right != nullptr ? NodeFacts{right->Count, right->Keys[0], right->Items[0]} : NodeFacts{};
  int leftTotal = leaf->Count;  // the entries of the child on the path, after the change
  bool firstChanged = at == 0;  // the child's first entry is now the new one
  std::size_t spare = 0;
  for (std::size_t level = path_.size(); level-- > 0;) {
    Inner* p = path_[level].node;
    const int c = path_[level].child;
    if (firstChanged) {
      p->FirstKeys[c] = key;
      p->Firsts[c] = Record;
    }
    firstChanged = firstChanged && c == 0;
    if (carry == nullptr) {
      for (int j = c; j < p->Count; ++j) ++p->Ends[j];
      continue;
    }
    if (p->Count < InnerMax) {
      for (int j = p->Count - 1; j > c; --j) {
        p->FirstKeys[j + 1] = p->FirstKeys[j];
        p->Firsts[j + 1] = p->Firsts[j];
        p->Ends[j + 1] = p->Ends[j] + 1;
        p->Children[j + 1] = p->Children[j];
      }
      p->Ends[c] = p->Start(c) + leftTotal;
      p->Ends[c + 1] = p->Ends[c] + carried.total;
      p->FirstKeys[c + 1] = carried.firstKey;
      p->Firsts[c + 1] = carried.first;
      p->Children[c + 1] = carry;
      ++p->Count;
      carry = nullptr;
      continue;
    }
    // A full node: its children and the new one, in order, shared out between it and a sibling.
    constexpr int all = InnerMax + 1;
    std::uint64_t keys[all];
    TrwdRecord* firsts[all];
    int counts[all];
    void* children[all];
    for (int j = 0, k = 0; j < p->Count; ++j, ++k) {
      keys[k] = p->FirstKeys[j];
      firsts[k] = p->Firsts[j];
      counts[k] = j == c ? leftTotal : p->Ends[j] - p->Start(j);
      children[k] = p->Children[j];
      if (j == c) {
        ++k;
        keys[k] = carried.firstKey;
        firsts[k] = carried.first;
        counts[k] = carried.total;
        children[k] = carry;
      }
    }
    Inner* sibling = newInners[spare++].release();
    const int keep = where == kAtEnd ? InnerMax : where == kAtFront ? 1 : all / 2;
    const auto fill = [&](Inner* node, int from, int to) {
      int sum = 0;
      for (int k = from; k < to; ++k) {
        node->FirstKeys[k - from] = keys[k];
        node->Firsts[k - from] = firsts[k];
        node->Ends[k - from] = sum += counts[k];
        node->Children[k - from] = children[k];
      }
      node->Count = to - from;
    };
    fill(p, 0, keep);
    fill(sibling, keep, all);
    carry = sibling;
    carried = {sibling->Total(), sibling->FirstKeys[0], sibling->Firsts[0]};
    leftTotal = p->Total();
  }
  if (carry != nullptr) {
    Inner* root = newInners[spare++].release();
    const NodeFacts old = FactsOf<Leaf, Inner>(root_, height_);
    root->Count = 2;
    root->FirstKeys[0] = old.firstKey;
    root->Firsts[0] = old.first;
    root->Ends[0] = old.total;
    root->Children[0] = root_;
    root->FirstKeys[1] = carried.firstKey;
    root->Firsts[1] = carried.first;
    root->Ends[1] = old.total + carried.total;
    root->Children[1] = carry;
    root_ = root;
    ++height_;
  }
}

void TrwdReferenceList::Erase(int Position) {
  qd::CheckIndex(Position, static_cast<std::size_t>(count_));
  Forget();
  if (count_ == 1) {
    Clear();
    return;
  }
  path_.clear();  // holds height_ + 1 steps without growing
  void* n = root_;
  int at = Position;
  for (int h = height_; h > 0; --h) {
    Inner* in = static_cast<Inner*>(n);
    const int child = in->ChildAt(at);
    at -= in->Start(child);
    path_.push_back({in, child});
    n = in->Children[child];
  }
  Leaf* leaf = static_cast<Leaf*>(n);
  std::move(leaf->Keys + at + 1, leaf->Keys + leaf->Count, leaf->Keys + at);
  std::move(leaf->Items + at + 1, leaf->Items + leaf->Count, leaf->Items + at);
  --leaf->Count;
  --count_;

  // Up the path: the totals shrink by one; an emptied child leaves its parent, an underfull one
  // joins a neighbour when both fit in one.
  int childSize = leaf->Count;
  bool childIsLeaf = true;
  bool firstChanged = at == 0 && leaf->Count > 0;
  NodeFacts first = firstChanged ? NodeFacts{0, leaf->Keys[0], leaf->Items[0]} : NodeFacts{};
  for (std::size_t level = path_.size(); level-- > 0;) {
    Inner* p = path_[level].node;
    const int c = path_[level].child;
    if (childSize == 0) {
      Free(p->Children[c], static_cast<int>(path_.size() - 1 - level));
      for (int j = c; j + 1 < p->Count; ++j) {
        p->FirstKeys[j] = p->FirstKeys[j + 1];
        p->Firsts[j] = p->Firsts[j + 1];
        p->Ends[j] = p->Ends[j + 1] - 1;
        p->Children[j] = p->Children[j + 1];
      }
      --p->Count;
      firstChanged = c == 0 && p->Count > 0;
      if (firstChanged) first = {0, p->FirstKeys[0], p->Firsts[0]};
    } else {
      for (int j = c; j < p->Count; ++j) --p->Ends[j];
      if (firstChanged) {
        p->FirstKeys[c] = first.firstKey;
        p->Firsts[c] = first.first;
      }
      firstChanged = firstChanged && c == 0;
      const int limit = childIsLeaf ? LeafMax : InnerMax;
      if (childSize < limit / 4 && p->Count > 1) {
        const int left = c + 1 < p->Count ? c : c - 1;
        void* a = p->Children[left];
        void* b = p->Children[left + 1];
        bool joined = false;
        if (childIsLeaf) {
          Leaf* la = static_cast<Leaf*>(a);
          Leaf* lb = static_cast<Leaf*>(b);
          if (la->Count + lb->Count <= LeafMax) {
            std::copy(lb->Keys, lb->Keys + lb->Count, la->Keys + la->Count);
            std::copy(lb->Items, lb->Items + lb->Count, la->Items + la->Count);
            la->Count += lb->Count;
            delete lb;
            joined = true;
          }
        } else {
          Inner* ia = static_cast<Inner*>(a);
          Inner* ib = static_cast<Inner*>(b);
          if (ia->Count + ib->Count <= InnerMax) {
            const int base = ia->Total();
            for (int j = 0; j < ib->Count; ++j) {
              ia->FirstKeys[ia->Count + j] = ib->FirstKeys[j];
              ia->Firsts[ia->Count + j] = ib->Firsts[j];
              ia->Ends[ia->Count + j] = base + ib->Ends[j];
              ia->Children[ia->Count + j] = ib->Children[j];
            }
            ia->Count += ib->Count;
            delete ib;
            joined = true;
          }
        }
        if (joined) {
          p->Ends[left] = p->Ends[left + 1];
          for (int j = left + 1; j + 1 < p->Count; ++j) {
            p->FirstKeys[j] = p->FirstKeys[j + 1];
            p->Firsts[j] = p->Firsts[j + 1];
            p->Ends[j] = p->Ends[j + 1];
            p->Children[j] = p->Children[j + 1];
          }
          --p->Count;
        }
      }
    }
    childSize = p->Count;
    childIsLeaf = false;
  }
  while (height_ > 0 && static_cast<Inner*>(root_)->Count == 1) {
    Inner* old = static_cast<Inner*>(root_);
    root_ = old->Children[0];
    delete old;
    --height_;
  }
}

void TrwdReferenceList::Clear() {
  Forget();
  Free(root_, height_);
  root_ = nullptr;
  height_ = 0;
  count_ = 0;
}

void TrwdReferenceList::Assign(const std::vector<TrwdRecord*>& Records) {
  Forget();
  if (Records.empty()) {
    Clear();
    return;
  }
  // Built beside the present tree, which stays until the new one is whole.
  std::vector<void*> level;
  int height = 0;
  struct Builder {
    std::vector<void*>& nodes;
    int& height;
    bool done = false;
    ~Builder() {
      if (!done)
        for (void* node : nodes) TrwdReferenceList::Free(node, height);
    }
  } builder{level, height};
  level.reserve(Records.size() / kLeafFill + 1);
  for (std::size_t at = 0; at < Records.size(); at += kLeafFill) {
    auto leaf = std::make_unique<Leaf>();
    const std::size_t end = std::min(Records.size(), at + kLeafFill);
    leaf->Count = static_cast<int>(end - at);
    for (std::size_t i = at; i < end; ++i) {
      leaf->Items[i - at] = Records[i];
      leaf->Keys[i - at] = key_of_ != nullptr ? key_of_(key_context_, Records[i]) : 0;
    }
    level.push_back(leaf.release());
  }
  while (level.size() > 1) {
    std::vector<void*> up;
    up.reserve(level.size() / kInnerFill + 1);
    for (std::size_t at = 0; at < level.size(); at += kInnerFill) {
      auto inner = std::make_unique<Inner>();
      const std::size_t end = std::min(level.size(), at + kInnerFill);
      int sum = 0;
      for (std::size_t i = at; i < end; ++i) {
        const NodeFacts facts = FactsOf<Leaf, Inner>(level[i], height);
        const auto k = static_cast<int>(i - at);
        inner->FirstKeys[k] = facts.firstKey;
        inner->Firsts[k] = facts.first;
        inner->Ends[k] = sum += facts.total;
        inner->Children[k] = level[i];
      }
      inner->Count = static_cast<int>(end - at);
      up.push_back(inner.release());
      // The children now belong to the node above; the builder frees only that level.
      for (std::size_t i = at; i < end; ++i) level[i] = nullptr;
    }
    level.swap(up);
    ++height;
  }
  if (path_.capacity() < static_cast<std::size_t>(height) + 2) path_.reserve(static_cast<std::size_t>(height) + 8);
  builder.done = true;
  Free(root_, height_);
  root_ = level.front();
  height_ = height;
  count_ = static_cast<int>(Records.size());
}

std::vector<TrwdRecord*> TrwdReferenceList::ToVector() const {
  std::vector<TrwdRecord*> out;
  out.reserve(static_cast<std::size_t>(count_));
  struct Walk {
    static void Into(const void* node, int height, std::vector<TrwdRecord*>& out) {
      if (height == 0) {
        const auto* leaf = static_cast<const Leaf*>(node);
        out.insert(out.end(), leaf->Items, leaf->Items + leaf->Count);
        return;
      }
      const auto* in = static_cast<const Inner*>(node);
      for (int i = 0; i < in->Count; ++i) Into(in->Children[i], height - 1, out);
    }
  };
  if (root_ != nullptr) Walk::Into(root_, height_, out);
  return out;
}

int TrwdReferenceList::LowerBound(Predicate Before, const void* Context) const {
  return LowerBound(Before, Context, false, 0);
}

int TrwdReferenceList::LowerBound(Predicate Before, const void* Context, bool UseKey, std::uint64_t Key) const {
  if (root_ == nullptr) return 0;
  Leaf* leaf = nullptr;
  int at = 0;
  return Bound(Before, Context, UseKey, Key, leaf, at);
}

int TrwdReferenceList::Bound(Predicate Before, const void* Context, bool UseKey, std::uint64_t Key, Leaf*& Into,
                             int& At) const {
  // A reference whose key prefix is below Key comes before, one above it does not; only equal
  // prefixes need Before (and so the record itself, read only then).
  const auto before = [&](const std::uint64_t* keys, TrwdRecord* const* refs, int at) {
    if (UseKey && keys[at] != Key) return keys[at] < Key;
    return Before(Context, refs[at]);
  };
  path_.clear();
  void* n = root_;
  int start = 0;
  int size = height_ == 0 ? static_cast<const Leaf*>(n)->Count : 0;
  bool first = false;  // the bound is the first place of the node reached
  // The prefixes that bound the leaf reached, for the descents ahead (see Prefetcher).
  std::uint64_t low = 0, high = ~std::uint64_t{0};
  bool leftmost = true;  // the leaf reached is the list's first
  for (int h = height_; h > 0; --h) {
    auto* in = static_cast<Inner*>(n);
    // The last child whose first reference comes before; the bound lies in it or at its end.
    int lo = 0;
    if (!first) {
      int hi = in->Count;
      while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (before(in->FirstKeys, in->Firsts, mid))
          lo = mid + 1;
        else
          hi = mid;
      }
      first = lo == 0;
    }
    const int child = first ? 0 : lo - 1;
    const int childStart = in->Start(child);
    start += childStart;
    size = in->Ends[child] - childStart;
    low = in->FirstKeys[child];
    leftmost = leftmost && child == 0;
    if (child + 1 < in->Count) high = in->FirstKeys[child + 1];
    path_.push_back({in, child});
    n = in->Children[child];
    // The binary search's reads of a leaf's prefixes go out together instead of one after
    // another: a large index's leaves are beyond the caches.
    if (h == 1 && !first) {
      const auto* next = static_cast<const Leaf*>(n);
      Prefetch(next, next->Keys + size);  // the count and the prefixes
    }
  }
  auto* leaf = static_cast<Leaf*>(n);
  int lo = 0;
  if (!first) {
    int hi = size;
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      if (before(leaf->Keys, leaf->Items, mid))
        lo = mid + 1;
      else
        hi = mid;
    }
  }
  recent_low_ = low;
  recent_first_ = leftmost;
  recent_high_ = high;
  Into = leaf;
  At = lo;
  return start + lo;
}

int TrwdReferenceList::InsertAtBound(Predicate Before, const void* Context, bool UseKey, std::uint64_t Key,
                                     TrwdRecord* Record, const TrwdRecord* KeyValues) {
  if (root_ == nullptr) {
    Insert(0, Record, KeyValues);
    return 0;
  }
  const std::uint64_t key = key_of_ != nullptr ? key_of_(key_context_, KeyValues) : 0;
  if (path_.capacity() < static_cast<std::size_t>(height_) + 2) path_.reserve(static_cast<std::size_t>(height_) + 8);
  Leaf* leaf = nullptr;
  int at = 0;
  const int position = Bound(Before, Context, UseKey, Key, leaf, at);
  InsertInto(leaf, at, position == count_ ? kAtEnd : position == 0 ? kAtFront : kInside, key, Record);
  return position;
}

TrwdReferenceList::Prefetcher::Prefetcher(const TrwdReferenceList& List, std::uint64_t Key)
    : node_(List.root_), height_(List.root_ != nullptr ? List.height_ : -1), key_(Key) {
  // Keys in order go to the leaf the last one went to, whose lines are in the cache; below the
  // first leaf's first key, ascending or descending, to the first leaf.
  if ((List.recent_first_ || List.recent_low_ < Key) && Key < List.recent_high_) height_ = -1;
  if (height_ == 0) size_ = static_cast<const Leaf*>(node_)->Count;
}

bool TrwdReferenceList::Prefetcher::Step() {
  if (height_ < 0) return false;
  if (height_ == 0) {
    const auto* leaf = static_cast<const Leaf*>(node_);
    Prefetch(leaf, leaf->Keys + size_);  // the count and the prefixes
    Prefetch(leaf->Items, leaf->Items + std::min(size_ + 1, LeafMax));
    height_ = -1;
    return false;
  }
  const auto* in = static_cast<const Inner*>(node_);
  int lo = 0, hi = in->Count;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (in->FirstKeys[mid] == key_) {
      height_ = -1;
      return false;
    }
    if (in->FirstKeys[mid] < key_)
      lo = mid + 1;
    else
      hi = mid;
  }
  const int child = lo == 0 ? 0 : lo - 1;
  size_ = in->Ends[child] - in->Start(child);
  node_ = in->Children[child];
  if (--height_ == 0) return Step();
  // All that the next step reads there: the count, the prefixes, the totals and the children.
  const auto* next = static_cast<const Inner*>(node_);
  Prefetch(next, next->FirstKeys + InnerMax);
  Prefetch(next->Ends, next->Ends + InnerMax);
  Prefetch(next->Children, next->Children + InnerMax);
  return true;
}

int TrwdReferenceList::CheckInvariants() const {
  struct Checker {
    const TrwdReferenceList& list;
    // Answers the node's entries.
    int Check(const void* node, int height) const {
      if (height == 0) {
        const auto* leaf = static_cast<const Leaf*>(node);
        if (leaf->Count < 1) throw ERangeError("empty node");
        if (leaf->Count > LeafMax) throw ERangeError("node too large");
        if (list.key_of_ != nullptr)
          for (int i = 0; i < leaf->Count; ++i)
            if (leaf->Keys[i] != list.key_of_(list.key_context_, leaf->Items[i])) throw ERangeError("keys out of step");
        return leaf->Count;
      }
      const auto* in = static_cast<const Inner*>(node);
      if (in->Count < 1) throw ERangeError("empty node");
      if (in->Count > InnerMax) throw ERangeError("node too large");
      int sum = 0;
      for (int i = 0; i < in->Count; ++i) {
        sum += Check(in->Children[i], height - 1);
        if (in->Ends[i] != sum) throw ERangeError("totals do not add up");
        const NodeFacts facts = FactsOf<Leaf, Inner>(in->Children[i], height - 1);
        if (in->Firsts[i] != facts.first || in->FirstKeys[i] != facts.firstKey)
          throw ERangeError("first reference out of step");
      }
      return sum;
    }
  };
  if (root_ == nullptr) {
    if (count_ != 0 || height_ != 0) throw ERangeError("totals do not add up");
    return 1;
  }
  if (Checker{*this}.Check(root_, height_) != count_) throw ERangeError("totals do not add up");
  if (path_.capacity() < static_cast<std::size_t>(height_) + 1) throw ERangeError("no room for a descent");
  return height_ + 1;
}
