// The trie sorter and its node pool: one character trie per bucket, nodes of 9 bytes in large
// zeroed blocks, keys rebuilt from the path of the walk.
#include <algorithm>
#include <cstring>

#include "dbf/sorters/QdDBFSorters.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/Exceptions.h"

namespace {

// Node fields: next sibling (u32), first child (u32; a leaf's record number), key byte.
constexpr std::size_t kNext = 0, kChild = 4, kByte = 8;
// Node number 0 means "no node". The pool numbers its nodes from 1, and zeroed memory therefore
// reads as a node without sibling or child.
constexpr std::uint32_t kNone = 0;
// The path holds levels 0 .. KeyLength in room for 1024 entries.
constexpr std::uint16_t kMaxTrieKey = 1023;

// Links are node numbers, not pointers, stored as little-endian 32-bit values because the fields
// of a 9-byte node are not aligned.
std::uint32_t Next(const std::uint8_t* N) { return qd::LoadU32LE({N, 9}, kNext); }
std::uint32_t Child(const std::uint8_t* N) { return qd::LoadU32LE({N, 9}, kChild); }
void SetNext(std::uint8_t* N, std::uint32_t V) { qd::StoreLE<std::uint32_t>({N, 9}, kNext, V); }
void SetChild(std::uint8_t* N, std::uint32_t V) { qd::StoreLE<std::uint32_t>({N, 9}, kChild, V); }

}  // namespace

// ---- pool -----------------------------------------------------------------------------------

TQdMemSourceItem::TQdMemSourceItem(std::int32_t Size)
    : block_(this, Size >= static_cast<std::int32_t>(kNodeSize)
                       ? Size
                       : throw Exception("TQdMemSourceItem.Create: No room!")),
      data_(static_cast<std::uint8_t*>(block_.Data())),
      capacity_(static_cast<std::uint32_t>(Size) / kNodeSize) {
  // NewNode in the sorter sets only the key byte, so both links of a fresh node must already be
  // zero.
  std::memset(data_, 0, static_cast<std::size_t>(Size));
}

TQdMemSourceList::TQdMemSourceList(std::int32_t FirstBlockSize, std::int32_t MinBlockSize)
    : first_size_(std::max(FirstBlockSize, MinBlockSize)), min_size_(MinBlockSize) {
  AddBlock(first_size_);
}

// Opens a new last block and makes it the current one. Its first node number goes into first_,
// which stays in ascending order because numbers only grow until Clear.
void TQdMemSourceList::AddBlock(std::int32_t Size) {
  auto block = std::make_unique<TQdMemSourceItem>(Size);
  // Numbers run on over the blocks; they must stay within 32 bits.
  if (std::uint64_t{next_number_} + block->Capacity() > 0xFFFFFFFFu) qd::ThrowRangeError();
  first_.push_back(next_number_);
  first_of_current_ = next_number_;
  current_capacity_ = block->Capacity();
  current_data_ = block->NodeAt(0);
  blocks_.push_back(std::move(block));
  block_size_ = Size;
}

std::uint32_t TQdMemSourceList::NewNode() {
  std::uint32_t n = 0;
  if (!blocks_.back()->NewNode(n)) {
    // Later blocks shrink by half down to the minimum: after a first block of 20000 bytes come
    // 10000, 5000 and then 4096. The constructor of a block refuses sizes below one node, so the
    // second request cannot fail.
    AddBlock(std::max(block_size_ / 2, min_size_));
    blocks_.back()->NewNode(n);
  }
  // Nodes are taken from the last block only, so a block is full before the next one starts and
  // the numbers have no gaps.
  const std::uint32_t number = first_.back() + n;
  next_number_ = number + 1;
  return number;
}

// Finds the block of a number by binary search. If blocks start at 1 and 456, number 500 lies in
// the second one at offset 44. Numbers that were never handed out raise a range error.
std::uint8_t* TQdMemSourceList::NodeSlow(std::uint32_t Number) {
  const auto it = std::upper_bound(first_.begin(), first_.end(), Number);
  if (Number == kNone || it == first_.begin()) qd::ThrowRangeError();
  const std::size_t b = static_cast<std::size_t>(it - first_.begin()) - 1;
  const TQdMemSourceItem& block = *blocks_[b];
  if (Number - first_[b] >= block.Used()) qd::ThrowRangeError();
  // These three fields describe one block and must change together, or a number would be looked up
  // in the memory of another block.
  first_of_current_ = first_[b];
  current_capacity_ = block.Used();
  current_data_ = block.NodeAt(0);
  return block.NodeAt(Number - first_[b]);
}

void TQdMemSourceList::Clear() {
  // The cached pointer goes first, since it points into a block that is about to be freed.
  current_data_ = nullptr;
  current_capacity_ = 0;
  blocks_.clear();
  first_.clear();
  // Numbering restarts at 1 so that 0 stays free for "no node". Node numbers held from before are
  // void, which is why the sorter resets its roots as well.
  next_number_ = 1;
  AddBlock(first_size_);
}

TQdSortItem::TQdSortItem(std::int32_t Size) : block_(this, Size) { Zero(); }
void TQdSortItem::Zero() { std::memset(block_.Data(), 0, static_cast<std::size_t>(block_.Size())); }
// Copies the full size of the block, so Source must hold at least that many bytes.
void TQdSortItem::Fill(const std::uint8_t* Source) {
  std::memcpy(block_.Data(), Source, static_cast<std::size_t>(block_.Size()));
}

// ---- the sorter -----------------------------------------------------------------------------

namespace {
std::int32_t FirstPoolBlock(std::uint32_t Capacity, std::uint16_t KeyLength) {
  // Only a first estimate, computed in 64 bits so that the product cannot overflow. For KeyLength
  // 8 and Capacity 1000 it gives 6000 bytes, cut to 5994, which is 666 whole nodes.
  std::uint64_t bytes = (std::uint64_t{KeyLength} + 4) * Capacity / 2;
  bytes -= bytes % TQdMemSourceItem::kNodeSize;
  // The allocation manager's sizes are 32-bit signed; a larger pool grows by further blocks.
  const std::uint64_t limit = 0x7FFFFFFFu - 0x7FFFFFFFu % TQdMemSourceItem::kNodeSize;
  return static_cast<std::int32_t>(std::min(bytes, limit));
}
}  // namespace

TQdTrieTreeSorter::TQdTrieTreeSorter(
    std::uint32_t Capacity, std::uint16_t KeyLength, TQdSortCompareEvent OnCompare,
    TQdSortCompareCharsEvent OnCompareChars, TQdSortCompareRecNoEvent OnCompareRecNo,
    bool Unique, std::uint8_t HashBits, TQdSortHashEvent OnHash, std::uint8_t MaxBitsInHashCode,
    bool KeepBucketTree, TProxyStream* Stream, const TQdSorterClass& InnerSorterClass,
    std::int32_t BufferSize, std::int32_t SortItemPerInnerSorter)
    : TQdInnerSorter(Capacity, KeyLength, std::move(OnCompare), std::move(OnCompareChars),
                     std::move(OnCompareRecNo), Unique, HashBits, std::move(OnHash),
                     MaxBitsInHashCode, KeepBucketTree, Stream, InnerSorterClass, BufferSize,
                     SortItemPerInnerSorter),
      buckets_(HashTableSize()) {
  if (KeyLength > kMaxTrieKey) qd::ThrowRangeError();
  if (!this->OnCompareChars)
    throw Exception("TQdTrieTreeSorter.Create: OnCompareChars is not assigned!");
  pool_ = std::make_unique<TQdMemSourceList>(FirstPoolBlock(Capacity, KeyLength), 4096);
  roots_ = TakeArray<std::uint32_t>(roots_block_, buckets_);
  order_ = TakeArray<std::uint32_t>(order_block_, buckets_);
  representatives_.resize(buckets_);
  // One entry more than the key has bytes: levels 0 to KeyLength - 1 hold key nodes, and the last
  // level holds the leaf with the record number.
  path_.assign(std::size_t{KeyLength} + 1, kNone);
  current_.assign(ItemSize(), 0);
  std::fill_n(roots_, buckets_, kNone);
}

TQdTrieTreeSorter::~TQdTrieTreeSorter() = default;

// Items have no slots here; each exists only as a path of nodes. Access by index therefore raises
// an error in these four methods, while GetPSortItem returns null.
std::uint32_t TQdTrieTreeSorter::GetSortArray(std::uint32_t) {
  RaiseNotImplemented("TQdTrieTreeSorter", "GetSortArray");
}
void TQdTrieTreeSorter::SetSortArray(std::uint32_t, std::uint32_t) {
  RaiseNotImplemented("TQdTrieTreeSorter", "SetSortArray");
}
TQdSortItemRec TQdTrieTreeSorter::GetSortItem(std::uint32_t) {
  RaiseNotImplemented("TQdTrieTreeSorter", "GetSortItem");
}
void TQdTrieTreeSorter::SetSortItem(std::uint32_t, qd::Bytes) {
  RaiseNotImplemented("TQdTrieTreeSorter", "SetSortItem");
}
const std::uint8_t* TQdTrieTreeSorter::GetPSortItem(std::uint32_t) { return nullptr; }

std::uint32_t TQdTrieTreeSorter::NewNode(std::uint8_t Byte) {
  const std::uint32_t n = pool_->NewNode();
  pool_->Node(n)[kByte] = Byte;
  return n;
}

// Adds one key to the trie of its bucket and returns false only when Unique meets a known key. It
// does not change Count; Add does that after success.
bool TQdTrieTreeSorter::AddNewItem(qd::Bytes Item) {
  if (Item.size() < kQdSortItemHeaderSize)
    throw ERangeError("TQdTrieTreeSorter.AddNewItem: A sort item needs its 8-byte header!");
  if (Count() >= Capacity()) RaiseFull();
  // The key as the item block would hold it: padded with blanks or cut to KeyLength.
  std::uint8_t* key = current_.data() + kQdSortItemHeaderSize;
  const std::size_t given = std::min<std::size_t>(Item.size() - kQdSortItemHeaderSize, KeyLength());
  // The item is assembled in current_, the buffer that the cursor also uses, so adding an item
  // replaces what GetCurrentSortItem shows.
  std::memcpy(current_.data(), Item.data(), kQdSortItemHeaderSize + given);
  std::memset(key + given, kQdSortKeyPad, KeyLength() - given);
  const std::uint32_t bucket = Hash(current_.data());
  const std::uint32_t recNo = QdSortItemRecNo(current_);
  // A bucket's root and its representative are set by the first key and cleared together by Clear.
  // One without the other means that the state is broken.
  const bool firstKey = roots_[bucket] == kNone;
  if (firstKey && representatives_[bucket])
    throw Exception("TQdTrieTreeSorter.AddNewItem: Illegal use HashSortItem array!");

  // Level by level: the child list of the node reached (the bucket's root list at level 0).
  std::uint32_t parent = kNone;  // none: the bucket's root list
  // Each level is a sibling list in ascending order of OnCompareChars. For the keys "AC" and then
  // "AB", the node A is shared at level 0, and B is put in front of C at level 1.
  for (std::uint16_t level = 0; level < KeyLength(); ++level) {
    const std::uint8_t k = key[level];
    std::uint32_t first = parent == kNone ? roots_[bucket] : Child(pool_->Node(parent));
    std::uint32_t reached = kNone;
    // The head of a list is stored in the roots at level 0 and in the parent's child field below
    // that. This is the only place where the insertion has to tell them apart.
    auto setFirst = [&](std::uint32_t N) {
      if (parent == kNone)
        roots_[bucket] = N;
      else
        SetChild(pool_->Node(parent), N);
    };
    if (first == kNone) {
      reached = NewNode(k);
      setFirst(reached);
    } else {
      std::int32_t c = 0;
      OnCompareChars(this, k, pool_->Node(first)[kByte], c);
      // Smaller than the head: the new node becomes the head. Its next link is set before the head
      // changes, so the rest of the list is not lost.
      if (c < 0) {
        reached = NewNode(k);
        SetNext(pool_->Node(reached), first);
        setFirst(reached);
      } else if (c == 0) {
        reached = first;
      } else {
        // Walks until the byte is found, a larger one follows, or the list ends. prev is always a
        // node with a smaller byte, so the new node belongs right after it.
        std::uint32_t prev = first;
        for (;;) {
          const std::uint32_t next = Next(pool_->Node(prev));
          if (next != kNone) {
            OnCompareChars(this, k, pool_->Node(next)[kByte], c);
            if (c == 0) {
              reached = next;
              break;
            }
          }
          if (next == kNone || c < 0) {
            reached = NewNode(k);
            SetNext(pool_->Node(reached), next);
            SetNext(pool_->Node(prev), reached);
            break;
          }
          prev = next;
        }
      }
    }
    parent = reached;
  }
  // The leaves of equal keys, in the order of Add.
  std::uint8_t* last = pool_->Node(parent);
  // A last key node without a child was created just now, so the key is new. Leaves are recognised
  // by their level and not by their content, so their child field is free to hold the record
  // number.
  if (Child(last) == kNone) {
    const std::uint32_t leaf = NewNode(0);
    SetChild(pool_->Node(leaf), recNo);
    SetChild(pool_->Node(parent), leaf);
  } else {
    // A refused key had its whole path in the trie already, so no node was created and the trie is
    // unchanged.
    if (Unique()) return false;
    // Appending at the tail keeps equal keys in the order of Add, at the cost of a walk over all
    // leaves of that key.
    std::uint32_t tail = Child(last);
    while (Next(pool_->Node(tail)) != kNone) tail = Next(pool_->Node(tail));
    const std::uint32_t leaf = NewNode(0);
    SetChild(pool_->Node(leaf), recNo);
    SetNext(pool_->Node(tail), leaf);
  }
  if (firstKey) {
    // The first key of a bucket stands for the whole bucket when buckets are put in order. Later
    // keys do not replace it, even if they are smaller.
    representatives_[bucket] = std::make_unique<TQdSortItem>(static_cast<std::int32_t>(ItemSize()));
    representatives_[bucket]->Fill(current_.data());
    if (KeepBucketTree()) PlaceBucket(bucket);
  }
  return true;
}

bool TQdTrieTreeSorter::Add(qd::Bytes Item) {
  if (!AddNewItem(Item)) return false;
  SetCount(Count() + 1);
  return true;
}

// Buckets stand in the order of their representatives, as the in-order walk of a search tree
// of them would give it.
void TQdTrieTreeSorter::PlaceBucket(std::uint32_t Bucket) {
  const std::uint8_t* rep = representatives_[Bucket]->Data();
  std::uint32_t at = ordered_;
  while (at > 0 && CompareItems(rep, representatives_[order_[at - 1]]->Data()) <= 0) --at;
  // Shifts the later buckets up by one, from the back because source and target overlap. order_
  // has room for all buckets, and each is placed only once, with its first key.
  std::copy_backward(order_ + at, order_ + ordered_, order_ + ordered_ + 1);
  order_[at] = Bucket;
  ++ordered_;
  order_valid_ = true;
}

// Collects the used buckets and sorts them by representative. The cursor finishes one bucket
// before it enters the next, so the walk as a whole is in key order only if the key ranges of the
// buckets do not overlap.
void TQdTrieTreeSorter::BuildBucketOrder() {
  ordered_ = 0;
  for (std::uint32_t b = 0; b < buckets_; ++b)
    if (roots_[b] != kNone) order_[ordered_++] = b;
  std::stable_sort(order_, order_ + ordered_, [this](std::uint32_t A, std::uint32_t B) {
    return CompareItems(representatives_[A]->Data(), representatives_[B]->Data()) < 0;
  });
  order_valid_ = true;
}

void TQdTrieTreeSorter::Sort() {
  // The keys inside a bucket are in order from the moment they are added, so only the order of the
  // buckets is left to do. With KeepBucketTree, PlaceBucket has already done that.
  if (!KeepBucketTree()) BuildBucketOrder();
}

void TQdTrieTreeSorter::Clear() {
  TQdInnerSorter::Clear();
  pool_->Clear();
  std::fill_n(roots_, buckets_, kNone);
  for (auto& rep : representatives_) rep.reset();
  ordered_ = 0;
  order_valid_ = false;
}

// Follows first children from Node down to a leaf, which gives the smallest key below it. Only key
// bytes from Depth on are rewritten; the earlier ones must still be in current_ from the step
// before.
void TQdTrieTreeSorter::Descend(std::uint32_t Depth, std::uint32_t Node) {
  std::uint8_t* key = current_.data() + kQdSortItemHeaderSize;
  for (std::uint32_t level = Depth;; ++level) {
    path_[level] = Node;
    const std::uint8_t* n = pool_->Node(Node);
    if (level == KeyLength()) {
      // At the leaf level the child field is the record number, which goes into the second half of
      // the 8-byte header.
      qd::StoreLE<std::uint32_t>(current_, 4, Child(n));
      return;
    }
    key[level] = n[kByte];
    Node = Child(n);
    if (Node == kNone) qd::ThrowRangeError();  // a key path always ends in a leaf
  }
}

// Puts the cursor on the first item of the bucket at this position in the order. False means that
// there are no more buckets, and the cursor then stays where it was.
bool TQdTrieTreeSorter::EnterBucket(std::uint32_t Position) {
  if (Position >= ordered_) return false;
  cursor_bucket_ = Position;
  Descend(0, roots_[order_[Position]]);
  return true;
}

bool TQdTrieTreeSorter::FirstSortItem() {
  // Without a Sort since the last change, the order is made now (KeepBucketTree keeps it).
  if (!order_valid_) return true;
  std::fill(current_.begin(), current_.end(), std::uint8_t{0});
  if (Count() == 0 || !EnterBucket(0)) return true;
  return false;
}

bool TQdTrieTreeSorter::NextSortItem() {
  // Goes back up from the leaf to the first level that has a next sibling. After "AB" with one
  // leaf, level 2 has none, but level 1 leads from B to C, and "AC" follows with its A kept. The
  // loop tests before it decrements, so the unsigned level ends cleanly after 0.
  for (std::uint32_t level = KeyLength() + 1; level-- > 0;) {
    const std::uint32_t sibling = Next(pool_->Node(path_[level]));
    if (sibling != kNone) {
      Descend(level, sibling);
      return false;
    }
  }
  return !EnterBucket(cursor_bucket_ + 1);
}

// Returns the same buffer on each call. The next cursor step overwrites it, so a caller that needs
// the item longer must copy it.
const std::uint8_t* TQdTrieTreeSorter::GetCurrentSortItem() { return current_.data(); }
