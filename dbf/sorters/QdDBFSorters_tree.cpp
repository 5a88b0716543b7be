// The unbalanced binary tree sorter: item trees per bucket, the bucket tree, Sort and the
// cursor walk. The balancing sorters reuse all of it.
#include "dbf/sorters/QdDBFSorters_inline.h"
#include "dbf/sorters/QdDBFSorters_links.h"
#include "dbf/sorters/QdDBFSorters.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"

using qd::sorter_links::TLinks;

namespace {
// Indexes into link_blocks_, one block for each link array the constructor takes.
enum TLinkBlock { kLeft, kRight, kParent, kBLeft, kBRight, kBParent, kBColor };
}

namespace {
// The bound is the number of items stored so far, not Capacity: a slot that was never filled has
// no bytes to compare.
void CheckStored(const TQdSorterAbstract& S, const char* Operation, std::uint32_t I,
                 std::uint32_t Stored) {
  if (I >= Stored)
    throw ERangeError(S.ClassName() + "." + Operation + ": Item " + UIntToStr(I) +
                      " is not stored!");
}
}  // namespace

// Links an item whose bytes are already stored, for example one taken out earlier by
// DeleteItemByIndex; nothing is stored a second time.
bool TQdBinaryTreeSorterAbstract::AddItemByIndex(std::uint32_t I) {
  CheckStored(*this, "AddItemByIndex", I, Stored());
  return AddItemInTree(I);
}

void TQdBinaryTreeSorterAbstract::DeleteItemByIndex(std::uint32_t I) {
  CheckStored(*this, "DeleteItemByIndex", I, Stored());
  DeleteItemFromTree(I);
}

// Capacity serves as the nil index of the item links and HashTableSize() as that of the bucket
// links, so real indexes are always below their nil. The cursor starts on both nils, which means
// no current item.
TQdBinaryTreeSorter::TQdBinaryTreeSorter(
    std::uint32_t Capacity, std::uint16_t KeyLength, TQdSortCompareEvent OnCompare,
    TQdSortCompareCharsEvent OnCompareChars, TQdSortCompareRecNoEvent OnCompareRecNo,
    bool Unique, std::uint8_t HashBits, TQdSortHashEvent OnHash, std::uint8_t MaxBitsInHashCode,
    bool KeepBucketTree, TProxyStream* Stream, const TQdSorterClass& InnerSorterClass,
    std::int32_t BufferSize, std::int32_t SortItemPerInnerSorter)
    : TQdBinaryTreeSorterAbstract(Capacity, KeyLength, std::move(OnCompare),
                                  std::move(OnCompareChars), std::move(OnCompareRecNo), Unique,
                                  HashBits, std::move(OnHash), MaxBitsInHashCode,
                                  KeepBucketTree, Stream, InnerSorterClass, BufferSize,
                                  SortItemPerInnerSorter),
      nil_(Capacity),
      bnil_(HashTableSize()),
      bhead_(HashTableSize() + 1),
      cursor_bucket_(HashTableSize()),
      cursor_item_(Capacity) {
  AllocSortItems();
  const std::uint64_t items = std::uint64_t{Capacity} + 1;
  const std::uint64_t buckets = HashTableSize();
  left_ = TakeArray<std::uint32_t>(link_blocks_[kLeft], items);
  // The extra entries are the bucket heads: right_[nil_ + 1 + b] holds the root of bucket b. With
  // Capacity 16 and 8 buckets, nil_ is 16, the heads are 17 to 24 and right_ has 25 entries.
  right_ = TakeArray<std::uint32_t>(link_blocks_[kRight], items + buckets);
  parent_ = TakeArray<std::uint32_t>(link_blocks_[kParent], items);
  bleft_ = TakeArray<std::uint32_t>(link_blocks_[kBLeft], buckets + 1);
  // One entry more than the other bucket arrays, for bhead_, whose right link is the root of the
  // bucket tree. With 8 buckets, bnil_ is 8 and bhead_ is 9.
  bright_ = TakeArray<std::uint32_t>(link_blocks_[kBRight], buckets + 2);
  bparent_ = TakeArray<std::uint32_t>(link_blocks_[kBParent], buckets + 1);
  bcolor_ = TakeArray<std::uint32_t>(link_blocks_[kBColor], buckets + 1);
  TQdBinaryTreeSorter::InitTree();
}

// The link arrays go before the item block (members before the base).
TQdBinaryTreeSorter::~TQdBinaryTreeSorter() = default;

// Unlinks everything without touching the stored items. A parent of nil_ marks an item as being in
// no tree, while a bucket's root has its head, an index above nil_, as parent.
void TQdBinaryTreeSorter::InitTree() {
  const std::uint32_t buckets = HashTableSize();
  for (std::uint32_t b = 0; b < buckets; ++b) right_[nil_ + 1 + b] = nil_;
  for (std::uint32_t i = 0; i <= nil_; ++i) {
    parent_[i] = nil_;
    left_[i] = nil_;
    right_[i] = nil_;
  }
  bright_[bhead_] = bnil_;
  for (std::uint32_t b = 0; b <= bnil_; ++b) {
    bparent_[b] = bnil_;
    bleft_[b] = bnil_;
    bright_[b] = bnil_;
    // Without a kept bucket tree this array is only the queue of BuildBucketTree, which writes
    // each pair before reading it, so it needs no clearing.
    if (KeepBucketTree()) bcolor_[b] = 0;
  }
  cursor_bucket_ = bnil_;
  cursor_item_ = nil_;
  InvalidateSortedWalk();
}

// A changed entry means the array may no longer match the links, so a walk must stop reading from
// it.
void TQdBinaryTreeSorter::SetSortArray(std::uint32_t I, std::uint32_t V) {
  TQdBinaryTreeSorterAbstract::SetSortArray(I, V);
  InvalidateSortedWalk();
}

void TQdBinaryTreeSorter::Clear() {
  TQdBinaryTreeSorterAbstract::Clear();
  InitTree();
}

// AddNewItem appends, so the new item is in slot Stored() - 1. A false result from the tree does
// not take that slot back.
bool TQdBinaryTreeSorter::Add(qd::Bytes Item) {
  AddNewItem(Item);
  return AddItemInTree(Stored() - 1);
}

const std::uint8_t* TQdBinaryTreeSorter::RootItemOfBucket(std::uint32_t Bucket) const {
  return ItemAt(right_[nil_ + 1 + Bucket]);
}

void TQdBinaryTreeSorter::RaiseInTree(std::uint32_t I) const {
  throw EInvalidOperation(ClassName() + ".AddItemInTree: Item " + UIntToStr(I) +
                          " is already in a tree!");
}

bool TQdBinaryTreeSorter::InsertItem(std::uint32_t I) {
  return InsertItemBy(
      I, [this](const std::uint8_t* A, const std::uint8_t* B) { return CompareItems(A, B); });
}

bool TQdBinaryTreeSorter::AddItemInTree(std::uint32_t I) { return InsertItem(I); }

// Places the bucket by comparing root items, not bucket numbers; the bucket must therefore already
// have a root. Balanced is for the kept tree only, as the repair needs real colours in bcolor_.
void TQdBinaryTreeSorter::InsertBucket(std::uint32_t Bucket, bool Balanced) {
  const std::uint8_t* root = RootItemOfBucket(Bucket);
  bleft_[Bucket] = bnil_;
  bright_[Bucket] = bnil_;
  std::uint32_t node = bhead_;
  // The descent starts at bhead_ and goes right, because the tree's root hangs there. An empty
  // tree thus needs no special case: the first bucket is written straight into bright_[bhead_].
  bool goRight = true;
  for (;;) {
    std::uint32_t& link = goRight ? bright_[node] : bleft_[node];
    if (link == bnil_) {
      link = Bucket;
      bparent_[Bucket] = node;
      break;
    }
    node = link;
    goRight = CompareItems(root, RootItemOfBucket(node)) > 0;
  }
  if (Balanced) TLinks<std::uint32_t>{bleft_, bright_, bparent_, bcolor_, bnil_}.InsertFixup(Bucket);
}

TQdBinaryTreeSorter::TSplice TQdBinaryTreeSorter::DetachItem(std::uint32_t Z) {
  InvalidateSortedWalk();
  const std::uint32_t zp = parent_[Z];
  // A parent above nil_ and no children mean that Z is the bucket's last item, so a kept bucket
  // tree must drop the bucket. With nil_ 16, parent 19 gives bucket 2. This is worked out before
  // Splice changes the links.
  if (KeepBucketTree() && zp > nil_ && left_[Z] == nil_ && right_[Z] == nil_) {
    const std::uint32_t bucket = zp - nil_ - 1;
    TLinks<std::uint32_t>{bleft_, bright_, bparent_, bcolor_, bnil_}.Erase(bucket);
  }
  auto s = TLinks<std::uint8_t>{left_, right_, parent_, nullptr, nil_}.Splice(Z);
  return {s.X, s.Y, s.Start, s.StartLeft};
}

// Deleting an item that is in no tree does nothing. The item's bytes stay in their slot, so it can
// be linked again by index.
void TQdBinaryTreeSorter::DeleteItemFromTree(std::uint32_t I) {
  qd::CheckIndex(I, nil_);
  if (!InTree(I)) return;
  DetachItem(I);
}

// The bucket tree, balanced for bucket-number order: middles first, breadth first. The queue
// of (lo, hi) pairs lives in the colour array, which no kept tree uses here; it holds
// (B + 1) div 2 pairs, and a breadth-first split of B = 2^k buckets never has more pending.
void TQdBinaryTreeSorter::BuildBucketTree() {
  // Resetting the root is enough to discard the previous tree, since InsertBucket clears the child
  // links of each bucket as it goes in.
  bright_[bhead_] = bnil_;
  const std::uint32_t buckets = HashTableSize();
  const std::uint32_t slots = (buckets + 1) / 2;
  std::uint32_t read = 0, pending = 0;
  auto push = [&](std::uint32_t lo, std::uint32_t hi) {
    if (pending == slots) throw EInvalidOperation(ClassName() + ".Sort: Bucket queue overflow!");
    const std::uint32_t at = (read + pending) % slots;
    bcolor_[2 * at] = lo;
    bcolor_[2 * at + 1] = hi;
    ++pending;
  };
  auto nonEmpty = [&](std::uint32_t b) { return right_[nil_ + 1 + b] != nil_; };
  // With 8 buckets the queue has 4 slots. (0,7) inserts 3 and queues (0,2) and (4,7); (0,2)
  // inserts 0, 1, 2; (4,7) inserts 5 and queues (4,4) and (6,7). The order is 3, 0, 1, 2, 5, 4, 6,
  // 7, less the empty buckets.
  push(0, buckets - 1);
  while (pending != 0) {
    const std::uint32_t lo = bcolor_[2 * read], hi = bcolor_[2 * read + 1];
    read = (read + 1) % slots;
    --pending;
    if (hi - lo <= 2) {
      for (std::uint32_t b = lo; b <= hi; ++b)
        if (nonEmpty(b)) InsertBucket(b, false);
      continue;
    }
    // Here hi - lo is at least 3, so mid is at least lo + 1 and below hi: both halves are
    // non-empty and mid - 1 cannot wrap below 0.
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (nonEmpty(mid)) InsertBucket(mid, false);
    push(lo, mid - 1);
    push(mid + 1, hi);
  }
}

// Writes item indexes bucket by bucket, each bucket's tree in order, so the result is only
// ascending overall if the bucket order agrees with the item order.
void TQdBinaryTreeSorter::Sort() {
  InvalidateSortedWalk();  // until the whole order is written
  if (!KeepBucketTree()) BuildBucketTree();
  TLinks<std::uint32_t> buckets{bleft_, bright_, bparent_, nullptr, bnil_};
  TLinks<std::uint8_t> items{left_, right_, parent_, nullptr, nil_};
  std::uint32_t n = 0;
  std::uint32_t* sorted = SortArray();
  if (bright_[bhead_] != bnil_) {
    for (std::uint32_t b = buckets.Leftmost(bright_[bhead_]); b != bnil_; b = buckets.Successor(b)) {
      const std::uint32_t root = right_[nil_ + 1 + b];
      if (root == nil_) continue;
      for (std::uint32_t i = items.Leftmost(root); i != nil_; i = items.Successor(i)) {
        qd::CheckIndex(n, Capacity());
        sorted[n++] = i;
      }
    }
  }
  // Count becomes the number of items found in the trees; stored items that are in no tree are
  // left out.
  SetCount(n);
  sorted_ = true;
  // A walk begun before this Sort has no valid cursor_at_, so it goes on through the links until
  // FirstSortItem starts a new one.
  walk_in_array_ = false;
  sorted_count_ = n;
}

void TQdBinaryTreeSorter::RaiseEmptyBucket(const char* Operation) {
  throw Exception(AnsiString("TQdBinaryTreeSorter.") + Operation +
                  ": There is a root in hash table, but there aren't items in binary tree!");
}

const std::uint8_t* TQdBinaryTreeSorter::GetCurrentSortItem() {
  return cursor_item_ < nil_ ? ItemAt(cursor_item_) : nullptr;
}

// Returns true when there is nothing to walk. Without a kept bucket tree, the buckets seen are
// those linked by the last Sort.
bool TQdBinaryTreeSorter::FirstSortItem() {
  cursor_bucket_ = bnil_;
  cursor_item_ = nil_;
  if (bright_[bhead_] == bnil_) return true;
  TLinks<std::uint32_t> buckets{bleft_, bright_, bparent_, nullptr, bnil_};
  const std::uint32_t b = buckets.Leftmost(bright_[bhead_]);
  const std::uint32_t root = right_[nil_ + 1 + b];
  if (root == nil_) RaiseEmptyBucket("FirstSortItem");
  cursor_bucket_ = b;
  const TLinks<std::uint8_t> items{left_, right_, parent_, nullptr, nil_};
  cursor_item_ = items.Leftmost(root);
  walk_in_array_ = sorted_;
  if (walk_in_array_) {
    cursor_at_ = 0;
    // The array does not show where a bucket ends, so the last item is remembered; NextSortItem
    // needs it to know when cursor_bucket_ has to move on.
    bucket_last_ = items.Rightmost(root);
  }
  return false;
}

// The successor comes from the links rather than from comparing items on the climb: a
// caller's tie-break may call two items equal, and a climb by comparison would then stall.
bool TQdBinaryTreeSorter::NextSortItem() {
  if (cursor_item_ >= nil_ || cursor_bucket_ >= bnil_) return true;
  // sorted_ is tested again at each step: if the order was invalidated during the walk, the
  // remaining steps follow the links from cursor_item_.
  const bool inArray = walk_in_array_ && sorted_;
  if (inArray && cursor_item_ != bucket_last_) {
    // Not the bucket's last item: its successor is the next item Sort wrote.
    cursor_item_ = SortArray()[++cursor_at_];
    return false;
  }
  TLinks<std::uint8_t> items{left_, right_, parent_, nullptr, nil_};
  const std::uint32_t next = items.Successor(cursor_item_);
  if (next != nil_) {
    cursor_item_ = next;
    return false;
  }
  const std::uint32_t b =
      TLinks<std::uint32_t>{bleft_, bright_, bparent_, nullptr, bnil_}.Successor(cursor_bucket_);
  // The cursor is put at the end first, so both running out of buckets and the exception below
  // leave no current item.
  cursor_bucket_ = bnil_;
  cursor_item_ = nil_;
  if (b == bnil_) return true;
  const std::uint32_t root = right_[nil_ + 1 + b];
  if (root == nil_) RaiseEmptyBucket("NextSortItem");
  cursor_bucket_ = b;
  cursor_item_ = items.Leftmost(root);
  if (inArray) {
    // Sort wrote the buckets one after another, so the first item of this bucket is the next array
    // entry.
    ++cursor_at_;
    bucket_last_ = items.Rightmost(root);
  }
  return false;
}

bool TQdBinaryTreeSorter::GetLastSortItem(std::uint32_t& I) {
  if (bright_[bhead_] == bnil_) return true;
  const std::uint32_t b =
      TLinks<std::uint32_t>{bleft_, bright_, bparent_, nullptr, bnil_}.Rightmost(bright_[bhead_]);
  const std::uint32_t root = right_[nil_ + 1 + b];
  if (root == nil_) RaiseEmptyBucket("GetLastSortItem");
  I = TLinks<std::uint8_t>{left_, right_, parent_, nullptr, nil_}.Rightmost(root);
  return false;
}
