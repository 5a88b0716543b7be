// The sorters of the index builds: they collect sort items (hash code, record number, key),
// order them by key and hand them back in order through a cursor.
//
// TQdSorterAbstract holds what every sorter shares: one block of Capacity items of
// KeyLength + 8 bytes each (item n at n * (KeyLength + 8); items never move once stored), an
// array of Capacity item numbers beside it, the item comparison (caller's key comparison,
// then the record number), the reduction of a hash code to a bucket and the cursor protocol:
//   Create, Add ... (at most Capacity items), Sort, FirstSortItem / GetCurrentSortItem /
//   NextSortItem, then Clear for the next batch or destruction.
// Keys are opaque byte strings of KeyLength bytes; the sorters know nothing of index files.
//
// The tree sorters (binary, red-black, AVL) spread items over hash buckets, keep one search
// tree per non-empty bucket and a second tree of the non-empty buckets, all as links in
// 32-bit arrays indexed by item and bucket number: no allocation per item. The quick sorter
// sorts the item-number array at Sort; the trie sorter keeps no items at all, only one trie
// of key bytes per bucket in pooled nodes. The merge sorters hold one run in an inner sorter
// and spill runs to a temporary stream, so their memory is bounded by their settings.
//
// Ownership: every block (items, sort array, links) comes from the tracked-allocation
// manager with the sorter as owner and goes back when the sorter is destroyed. A stream given
// to the constructor stays the caller's. Addresses handed out (GetCurrentSortItem,
// GetPSortItem) point into the sorter's block and live until the next Clear or destruction.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "dbf/base/QdDBFMemMgr.h"
#include "platform/rtl/AnsiString.h"
#include "platform/rtl/Bytes.h"
#include "platform/rtl/Object.h"

class TProxyStream;
class TQdSorterAbstract;

// A sorter class is named by its class name ("TQdAVLTreeSorter"); QdFindSorterClass makes it.
using TQdSorterClass = AnsiString;

// ---- sort item layout -----------------------------------------------------------------------
// u32 hash code, u32 record number (both little-endian), then KeyLength key bytes, no gaps.
inline constexpr std::size_t kQdSortItemHeaderSize = 8;
inline constexpr std::size_t kQdSortItemKeyArea = 1024;   // key area of TQdSortItemRec
inline constexpr std::uint16_t kQdMaxSortKeyLength = 65527;  // item size fits 16 bits
// Keys shorter than KeyLength are filled up with blanks, as an xBase key string is.
inline constexpr std::uint8_t kQdSortKeyPad = 0x20;

inline std::uint32_t QdSortItemHashCode(qd::Bytes Item) { return qd::LoadU32LE(Item, 0); }
inline std::uint32_t QdSortItemRecNo(qd::Bytes Item) { return qd::LoadU32LE(Item, 4); }

// A copy of one item taken out of a sorter; Key[KeyLength..] is zero.
struct TQdSortItemRec {
  std::uint32_t HashCode = 0;
  std::uint32_t RecNo = 0;
  std::array<std::uint8_t, kQdSortItemKeyArea> Key{};
};

// ---- events (Sender is always the sorter) ---------------------------------------------------
// Result < 0, 0, > 0 as Item1's key sorts before, with or after Item2's. Items are whole sort
// items (header included) of KeyLength + 8 bytes.
using TQdSortCompareEvent =
    std::function<void(TObject* Sender, const std::uint8_t* Item1, const std::uint8_t* Item2,
                       std::uint16_t KeyLength, std::int32_t& Result)>;
using TQdSortCompareCharsEvent = std::function<void(TObject* Sender, std::uint8_t Char1,
                                                    std::uint8_t Char2, std::int32_t& Result)>;
// The order of two records whose keys compare equal.
using TQdSortCompareRecNoEvent = std::function<void(
    TObject* Sender, std::uint32_t RecNo1, std::uint32_t RecNo2, std::int32_t& Result)>;
using TQdSortHashEvent =
    std::function<void(TObject* Sender, const std::uint8_t* Item, std::int32_t& HashCode)>;

// ---- the framework --------------------------------------------------------------------------

class TQdSorterAbstract : public TObject {
 public:
  // Arguments in the order every sorter takes them. OnCompare is required; an empty
  // OnCompareRecNo orders equal keys by ascending record number; an empty OnHash selects the
  // default hash (first key byte, 256 buckets) and then HashBits and MaxBitsInHashCode are
  // ignored. Raises for a KeyLength of 0 or above 65527, for MaxBitsInHashCode below
  // HashBits, for a negative BufferSize and for sizes that do not fit 32 bits.
  TQdSorterAbstract(std::uint32_t Capacity, std::uint16_t KeyLength,
                    TQdSortCompareEvent OnCompare, TQdSortCompareCharsEvent OnCompareChars,
                    TQdSortCompareRecNoEvent OnCompareRecNo, bool Unique,
                    std::uint8_t HashBits, TQdSortHashEvent OnHash,
                    std::uint8_t MaxBitsInHashCode, bool KeepBucketTree, TProxyStream* Stream,
                    const TQdSorterClass& InnerSorterClass, std::int32_t BufferSize,
                    std::int32_t SortItemPerInnerSorter);
  ~TQdSorterAbstract() override;
  TQdSorterAbstract(const TQdSorterAbstract&) = delete;
  TQdSorterAbstract& operator=(const TQdSorterAbstract&) = delete;

  // Entry I of the sort array (I < Capacity, else ERangeError); SetSortArray also refuses an
  // item number V >= Capacity, so the array never names a slot outside the block.
  virtual std::uint32_t GetSortArray(std::uint32_t I);
  virtual void SetSortArray(std::uint32_t I, std::uint32_t V);
  // A copy of item I (ERangeError when I >= Capacity or KeyLength exceeds the key area).
  virtual TQdSortItemRec GetSortItem(std::uint32_t I);
  // Overwrites item I with Item (header and key; the key padded or cut to KeyLength).
  virtual void SetSortItem(std::uint32_t I, qd::Bytes Item);
  // Address of item I (I < Capacity, else ERangeError).
  virtual const std::uint8_t* GetPSortItem(std::uint32_t I);
  // Stores a copy of Item in the next free slot: header as given, key padded with blanks or
  // cut to KeyLength. A full sorter refuses with ERangeError and stores nothing.
  virtual bool AddNewItem(qd::Bytes Item);
  // The default hash event: the item's first key byte.
  void DefaultHash(TObject* Sender, const std::uint8_t* Item, std::int32_t& HashCode);
  // The bucket (below HashTableSize) of an item; raises for a hash code out of range.
  std::uint32_t Hash(const std::uint8_t* Item);

  // Address of the item under the cursor; nil when the cursor stands on none.
  virtual const std::uint8_t* GetCurrentSortItem() = 0;
  virtual bool Add(qd::Bytes Item);
  virtual void Sort() = 0;
  virtual void Clear();
  // Cursor to the first item in order; True when there is none.
  virtual bool FirstSortItem() = 0;
  // Cursor to the next item; True when there was none.
  virtual bool NextSortItem() = 0;

  // The comparison of two whole items: OnCompare, and for equal keys of different records
  // OnCompareRecNo or ascending record number. Inline: it runs once per comparison.
  std::int32_t CompareItems(const std::uint8_t* Item1, const std::uint8_t* Item2) {
    return CompareItemsBy(
        [this](const std::uint8_t* A, const std::uint8_t* B) {
          std::int32_t result = 0;
          if (key_order_ != nullptr)
            result = key_order_(key_order_context_, A + kQdSortItemHeaderSize,
                                B + kQdSortItemHeaderSize);
          else
            OnCompare(this, A, B, key_length_, result);
          return result;
        },
        Item1, Item2);
  }
  // The same with the key comparison given: KeyOrder(Item1, Item2) over whole items, then
  // the record numbers as above.
  template <typename KeyOrder>
  std::int32_t CompareItemsBy(const KeyOrder& Order, const std::uint8_t* Item1,
                              const std::uint8_t* Item2) {
    std::int32_t result = Order(Item1, Item2);
    if (result != 0) return result;
    const std::uint32_t r1 = QdSortItemRecNo({Item1, kQdSortItemHeaderSize});
    const std::uint32_t r2 = QdSortItemRecNo({Item2, kQdSortItemHeaderSize});
    if (r1 == r2) return 0;
    if (OnCompareRecNo) {
      OnCompareRecNo(this, r1, r2, result);
      return result;
    }
    return r1 < r2 ? -1 : 1;
  }

  // A plain function over the two keys (KeyLength bytes each) that orders them as OnCompare
  // would; while set, it is called instead of OnCompare. For the hot loop of an index build,
  // where an event per comparison costs as much as the comparison.
  using TKeyOrder = std::int32_t (*)(const void* Context, const std::uint8_t* Key1,
                                     const std::uint8_t* Key2);
  void SetKeyOrder(TKeyOrder Order, const void* Context) {
    key_order_ = Order;
    key_order_context_ = Context;
  }

  std::uint32_t Count() const { return count_; }
  std::uint32_t Capacity() const { return capacity_; }
  std::uint16_t KeyLength() const { return key_length_; }
  std::uint32_t ItemSize() const { return item_size_; }
  bool Unique() const { return unique_; }
  std::uint8_t HashBits() const { return hash_bits_; }
  std::uint32_t HashTableSize() const { return hash_table_size_; }
  std::uint8_t MaxBitsInHashCode() const { return max_bits_in_hash_code_; }
  bool DefaultHashUsed() const { return default_hash_; }
  bool KeepBucketTree() const { return keep_bucket_tree_; }
  TProxyStream* Stream() const { return stream_; }
  const TQdSorterClass& InnerSorterClass() const { return inner_sorter_class_; }
  std::int32_t BufferSize() const { return buffer_size_; }
  std::int32_t SortItemPerInnerSorter() const { return sort_item_per_inner_sorter_; }

  TQdSortCompareEvent OnCompare;
  TQdSortCompareCharsEvent OnCompareChars;
  TQdSortCompareRecNoEvent OnCompareRecNo;
  TQdSortHashEvent OnHash;

 protected:
  // The item block and the sort array, when Capacity > 0. A base constructor cannot reach a
  // derived override, so a class that keeps items calls this from its own constructor; the
  // blocks go back in the base destructor (FreeSortItems).
  void AllocSortItems();
  void FreeSortItems();
  // A tracked array of Count entries of T, owned by Holder.
  template <typename T>
  T* TakeArray(std::unique_ptr<TQdDBFMemBlock>& Holder, std::uint64_t Count);

  std::uint8_t* ItemAt(std::uint32_t I) const { return items_ + std::size_t{I} * item_size_; }
  // The next free slot, counted in as AddNewItem counts the item it stores (a full sorter
  // refuses as AddNewItem does, counting nothing); the caller fills it at once.
  std::uint8_t* TakeSlot() {
    if (stored_ >= capacity_) RaiseFull();
    std::uint8_t* slot = ItemAt(stored_);
    sort_array_[stored_] = stored_;
    ++stored_;
    ++count_;
    return slot;
  }
  [[noreturn]] void RaiseFull() const;
  // Slots in use since the last Clear (Count may drop below it when the tree sorters count
  // only the items in their trees).
  std::uint32_t Stored() const { return stored_; }
  void SetCount(std::uint32_t Value) { count_ = Value; }
  std::uint32_t* SortArray() const { return sort_array_; }

  // "<ClassName>.<Operation>: Not implemented!" for operations a class does not support.
  [[noreturn]] static void RaiseNotImplemented(const AnsiString& ClassName,
                                               const char* Operation);

 private:
  void StoreItem(std::uint32_t I, qd::Bytes Item);

  std::uint32_t capacity_;
  std::uint16_t key_length_;
  std::uint32_t item_size_;
  std::uint32_t count_ = 0;
  std::uint32_t stored_ = 0;
  bool unique_;
  std::uint8_t hash_bits_;
  std::uint32_t hash_table_size_ = 0;
  std::uint8_t max_bits_in_hash_code_;
  std::uint32_t hash_mask_ = 0;
  std::uint32_t hash_shift_ = 0;
  std::uint32_t hash_negative_bound_ = 0;
  bool default_hash_ = false;
  bool keep_bucket_tree_;
  TProxyStream* stream_;
  TQdSorterClass inner_sorter_class_;
  std::int32_t buffer_size_;
  std::int32_t sort_item_per_inner_sorter_;

  TKeyOrder key_order_ = nullptr;
  const void* key_order_context_ = nullptr;
  std::unique_ptr<TQdDBFMemBlock> item_block_;
  std::unique_ptr<TQdDBFMemBlock> sort_block_;
  std::uint8_t* items_ = nullptr;
  std::uint32_t* sort_array_ = nullptr;
};

// Marks the sorters that hold every item in memory.
class TQdInnerSorter : public TQdSorterAbstract {
 public:
  using TQdSorterAbstract::TQdSorterAbstract;
};

// Marks the sorters that spill runs to a temporary stream (they are given one).
class TQdOuterSorter : public TQdSorterAbstract {
 public:
  using TQdSorterAbstract::TQdSorterAbstract;
};

// ---- class references -----------------------------------------------------------------------

using TQdSorterFactory = std::unique_ptr<TQdSorterAbstract> (*)(
    std::uint32_t Capacity, std::uint16_t KeyLength, TQdSortCompareEvent OnCompare,
    TQdSortCompareCharsEvent OnCompareChars, TQdSortCompareRecNoEvent OnCompareRecNo,
    bool Unique, std::uint8_t HashBits, TQdSortHashEvent OnHash,
    std::uint8_t MaxBitsInHashCode, bool KeepBucketTree, TProxyStream* Stream,
    const TQdSorterClass& InnerSorterClass, std::int32_t BufferSize,
    std::int32_t SortItemPerInnerSorter);

struct TQdSorterClassRef {
  const char* Name;
  bool Outer;  // descends from TQdOuterSorter
  TQdSorterFactory Create;
};

// The class of that name, or nil when the unit has none.
const TQdSorterClassRef* QdFindSorterClass(const TQdSorterClass& Name);

// ---- tree sorters ---------------------------------------------------------------------------
//
// Numbering: items are nodes 0 .. Capacity-1 and Capacity is the item sentinel (NIL); buckets
// are 0 .. B-1 (B = HashTableSize) and B is the bucket sentinel (BNIL). Bucket b's tree hangs
// as the right child of its head pseudo-node Capacity+1+b, the bucket tree as the right child
// of the pseudo-bucket B+1; so a root's parent is a number above the sentinel.
// Invariants: in a bucket's tree left descendants compare below a node and right ones above
// it (CompareItems); in the bucket tree likewise by the buckets' root items. An item in no
// tree (never inserted, refused, or deleted) has Parent = NIL. Walks are iterative.

class TQdBinaryTreeSorterAbstract : public TQdInnerSorter {
 public:
  using TQdInnerSorter::TQdInnerSorter;

  // The link arrays are taken by each class's constructor and returned by its destructor
  // (the AllocTree / FreeTree of the class), since a constructor cannot reach an override.
  virtual void InitTree() = 0;
  virtual void InitNode(std::uint32_t I) = 0;
  virtual bool AddItemInTree(std::uint32_t I) = 0;
  virtual void DeleteItemFromTree(std::uint32_t I) = 0;
  // I := the last item in order; True, leaving I alone, when the sorter is empty.
  virtual bool GetLastSortItem(std::uint32_t& I) = 0;
  // Item I must be a stored item (ERangeError otherwise).
  bool AddItemByIndex(std::uint32_t I);
  void DeleteItemByIndex(std::uint32_t I);
};

class TQdBinaryTreeSorter : public TQdBinaryTreeSorterAbstract {
 public:
  TQdBinaryTreeSorter(std::uint32_t Capacity, std::uint16_t KeyLength,
                      TQdSortCompareEvent OnCompare, TQdSortCompareCharsEvent OnCompareChars,
                      TQdSortCompareRecNoEvent OnCompareRecNo, bool Unique,
                      std::uint8_t HashBits, TQdSortHashEvent OnHash,
                      std::uint8_t MaxBitsInHashCode, bool KeepBucketTree,
                      TProxyStream* Stream, const TQdSorterClass& InnerSorterClass,
                      std::int32_t BufferSize, std::int32_t SortItemPerInnerSorter);
  ~TQdBinaryTreeSorter() override;

  const std::uint8_t* GetCurrentSortItem() override;
  // As the base's; a sort array changed by hand is walked no more (the walk follows links).
  void SetSortArray(std::uint32_t I, std::uint32_t V) override;
  // Stores the item, then inserts it; an item refused by the tree (Unique) stays stored but
  // is never delivered. A hash code out of range raises after the item was stored.
  bool Add(qd::Bytes Item) override;
  // Builds the bucket tree (unless it is kept while adding), writes the item numbers in
  // order into the sort array; Count := the number of items in the trees.
  void Sort() override;
  void Clear() override;
  bool FirstSortItem() override;
  bool NextSortItem() override;

  void InitTree() override;
  void InitNode(std::uint32_t) override {}
  bool AddItemInTree(std::uint32_t I) override;
  void DeleteItemFromTree(std::uint32_t I) override;
  bool GetLastSortItem(std::uint32_t& I) override;

 protected:
  // Where a deletion left the tree (for the balancing sorters).
  struct TSplice {
    std::uint32_t X;          // the node that moved into the vacated place (maybe NIL)
    std::uint32_t Y;          // the predecessor that replaced Z, or NIL
    std::uint32_t Start;      // the node whose subtree lost a level
    bool StartLeft;           // ... on its left side
  };
  // The unbalanced insert (and, with KeepBucketTree, the bucket's entry into the bucket tree).
  bool InsertItem(std::uint32_t I);
  // InsertItem with the item comparison given (CompareItems or an equal order inline); the
  // one insert of every tree sorter (QdDBFSorters_inline.h).
  template <typename ItemOrder>
  bool InsertItemBy(std::uint32_t I, const ItemOrder& Order);
  [[noreturn]] void RaiseInTree(std::uint32_t I) const;
  // Takes Z (which is in a tree) out: leaves the bucket tree first when Z is its bucket's
  // last item (KeepBucketTree), then the unbalanced splice; Parent(Z) := NIL.
  TSplice DetachItem(std::uint32_t Z);
  bool InTree(std::uint32_t I) const { return parent_[I] != nil_; }

  std::uint32_t nil_;     // item sentinel = Capacity
  std::uint32_t bnil_;    // bucket sentinel = B
  std::uint32_t bhead_;   // pseudo-bucket B+1
  std::uint32_t* left_ = nullptr;
  std::uint32_t* right_ = nullptr;
  std::uint32_t* parent_ = nullptr;
  std::uint32_t* bleft_ = nullptr;
  std::uint32_t* bright_ = nullptr;
  std::uint32_t* bparent_ = nullptr;
  std::uint32_t* bcolor_ = nullptr;  // bucket colours (KeepBucketTree) or the Sort queue

 private:
  friend struct TQdTreeSorterInspector;
  void InsertBucket(std::uint32_t Bucket, bool Balanced);
  void BuildBucketTree();
  const std::uint8_t* RootItemOfBucket(std::uint32_t Bucket) const;
  [[noreturn]] static void RaiseEmptyBucket(const char* Operation);

  std::uint32_t cursor_bucket_;
  std::uint32_t cursor_item_;
  // The cursor walk reads the order Sort wrote while no tree changed since (sorted_): within
  // a bucket the next item is the next entry of the sort array (cursor_at_ holds the
  // cursor's), and at the bucket's last item (bucket_last_) the walk goes on by the links.
  // Every change of a tree or of the sort array ends it (Invalidate); FirstSortItem starts it.
  void InvalidateSortedWalk() { sorted_ = false; }
  bool sorted_ = false;
  bool walk_in_array_ = false;
  std::uint32_t sorted_count_ = 0;
  std::uint32_t cursor_at_ = 0;
  std::uint32_t bucket_last_ = 0;
  std::array<std::unique_ptr<TQdDBFMemBlock>, 7> link_blocks_;
};

class TQdRedBlackTreeSorter : public TQdBinaryTreeSorter {
 public:
  TQdRedBlackTreeSorter(std::uint32_t Capacity, std::uint16_t KeyLength,
                        TQdSortCompareEvent OnCompare, TQdSortCompareCharsEvent OnCompareChars,
                        TQdSortCompareRecNoEvent OnCompareRecNo, bool Unique,
                        std::uint8_t HashBits, TQdSortHashEvent OnHash,
                        std::uint8_t MaxBitsInHashCode, bool KeepBucketTree,
                        TProxyStream* Stream, const TQdSorterClass& InnerSorterClass,
                        std::int32_t BufferSize, std::int32_t SortItemPerInnerSorter);
  ~TQdRedBlackTreeSorter() override;

  void InitTree() override;
  void InitNode(std::uint32_t I) override;
  bool AddItemInTree(std::uint32_t I) override;
  void DeleteItemFromTree(std::uint32_t I) override;

  // Add with the key comparison inline, for the hot loop of an index build: KeyOrder(Key1,
  // Key2) over two keys of KeyLength bytes must order them as the sorter's own comparison
  // (the key order set, or OnCompare) does, which it then stands for; everything else is
  // Add's (storage, hash, record-number order, Unique, the bucket tree). Defined in
  // QdDBFSorters_inline.h.
  template <typename KeyOrder>
  bool AddByKeyOrder(qd::Bytes Item, const KeyOrder& Order);
  // The same for the item of HashCode, RecNo and Key, stored without an item built first:
  // as AddNewItem stores it (the key padded with blanks or cut to KeyLength).
  template <typename KeyOrder>
  bool AddByKeyOrder(std::uint32_t HashCode, std::uint32_t RecNo, qd::Bytes Key,
                     const KeyOrder& Order);

 private:
  friend struct TQdTreeSorterInspector;
  // Stored item I into its bucket's tree, compared by Order, then the red-black repair.
  template <typename KeyOrder>
  bool InsertByKeyOrder(std::uint32_t I, const KeyOrder& Order);
  std::uint8_t* color_ = nullptr;  // 1 red, 0 black; the sentinel stays black
  std::unique_ptr<TQdDBFMemBlock> color_block_;
};

class TQdAVLTreeSorter : public TQdBinaryTreeSorter {
 public:
  TQdAVLTreeSorter(std::uint32_t Capacity, std::uint16_t KeyLength,
                   TQdSortCompareEvent OnCompare, TQdSortCompareCharsEvent OnCompareChars,
                   TQdSortCompareRecNoEvent OnCompareRecNo, bool Unique, std::uint8_t HashBits,
                   TQdSortHashEvent OnHash, std::uint8_t MaxBitsInHashCode,
                   bool KeepBucketTree, TProxyStream* Stream,
                   const TQdSorterClass& InnerSorterClass, std::int32_t BufferSize,
                   std::int32_t SortItemPerInnerSorter);
  ~TQdAVLTreeSorter() override;

  void InitTree() override;
  void InitNode(std::uint32_t I) override;
  bool AddItemInTree(std::uint32_t I) override;
  void DeleteItemFromTree(std::uint32_t I) override;

 private:
  friend struct TQdTreeSorterInspector;
  // Rebalances the subtree at P whose balance reached -2 or +2; returns the subtree's new
  // root and sets HeightKept when the subtree kept its height (only after a deletion).
  std::uint32_t Rebalance(std::uint32_t P, bool& HeightKept, const char* Operation);

  std::int8_t* balance_ = nullptr;  // right height minus left height, -1..+1 at rest
  std::unique_ptr<TQdDBFMemBlock> balance_block_;
};

// ---- quick sorter ---------------------------------------------------------------------------
//
// Items are stored as they come; Sort quicksorts the array of item numbers (CompareItems),
// recursing into the smaller part and looping over the larger, so the stack stays within
// log2(Count) frames. Unique is refused by the constructor.
class TQdQuickSorter : public TQdInnerSorter {
 public:
  TQdQuickSorter(std::uint32_t Capacity, std::uint16_t KeyLength, TQdSortCompareEvent OnCompare,
                 TQdSortCompareCharsEvent OnCompareChars,
                 TQdSortCompareRecNoEvent OnCompareRecNo, bool Unique, std::uint8_t HashBits,
                 TQdSortHashEvent OnHash, std::uint8_t MaxBitsInHashCode, bool KeepBucketTree,
                 TProxyStream* Stream, const TQdSorterClass& InnerSorterClass,
                 std::int32_t BufferSize, std::int32_t SortItemPerInnerSorter);

  const std::uint8_t* GetCurrentSortItem() override;
  void Sort() override;
  bool FirstSortItem() override;
  bool NextSortItem() override;

 private:
  void QuickSort(std::uint32_t L, std::uint32_t R);
  std::uint32_t cursor_ = 0;
};

// ---- trie sorter and its node pool ----------------------------------------------------------

// One zeroed block of 9-byte trie nodes from the allocation manager.
class TQdMemSourceItem : public TObject {
 public:
  static constexpr std::uint32_t kNodeSize = 9;
  // "TQdMemSourceItem.Create: No room!" when Size holds no node.
  explicit TQdMemSourceItem(std::int32_t Size);
  std::uint32_t Capacity() const { return capacity_; }
  std::uint32_t Used() const { return used_; }
  // The number (within the block) of a fresh node, or false when the block is full.
  bool NewNode(std::uint32_t& Number) {
    if (used_ >= capacity_) return false;
    Number = used_++;
    return true;
  }
  std::uint8_t* NodeAt(std::uint32_t Number) const {
    return data_ + std::size_t{Number} * kNodeSize;
  }

 private:
  TQdDBFMemBlock block_;
  std::uint8_t* data_;
  std::uint32_t capacity_;
  std::uint32_t used_ = 0;
};

// The node pool: a list of blocks, each new one half the size of the last but not below the
// minimum. Nodes are named by numbers from 1 (0 is "none") counted over all blocks in the
// order they were taken; they are never freed one by one, only all at once by Clear.
class TQdMemSourceList : public TObject {
 public:
  TQdMemSourceList(std::int32_t FirstBlockSize, std::int32_t MinBlockSize);
  // A new zeroed node's number.
  std::uint32_t NewNode();
  std::uint8_t* Node(std::uint32_t Number) {
    if (Number - first_of_current_ < current_capacity_)
      return current_data_ + std::size_t{Number - first_of_current_} * TQdMemSourceItem::kNodeSize;
    return NodeSlow(Number);
  }
  // Frees every block, then starts again with a first block as the constructor does.
  void Clear();
  int Count() const { return static_cast<int>(blocks_.size()); }
  const TQdMemSourceItem& Items(int Index) const {
    return *blocks_.at(static_cast<std::size_t>(Index));
  }

 private:
  void AddBlock(std::int32_t Size);
  std::uint8_t* NodeSlow(std::uint32_t Number);
  std::vector<std::unique_ptr<TQdMemSourceItem>> blocks_;
  std::vector<std::uint32_t> first_;  // the number of each block's first node
  std::int32_t first_size_;
  std::int32_t min_size_;
  std::int32_t block_size_ = 0;
  std::uint32_t next_number_ = 1;
  // The block of the last lookup: most nodes lie in the first, largest block.
  std::uint32_t first_of_current_ = 1;
  std::uint32_t current_capacity_ = 0;
  std::uint8_t* current_data_ = nullptr;
};

// A zeroed buffer of a given size from the allocation manager (a bucket's representative).
class TQdSortItem : public TObject {
 public:
  explicit TQdSortItem(std::int32_t Size);
  void Zero();
  // Copies Size bytes of Source in.
  void Fill(const std::uint8_t* Source);
  const std::uint8_t* Data() const { return static_cast<const std::uint8_t*>(block_.Data()); }

 private:
  TQdDBFMemBlock block_;
};

// One character trie per hash bucket: a level per key byte, siblings in the order of
// OnCompareChars, and under the last byte one leaf per record (its first-child field holds the
// record number) in the order of Add. Keys are rebuilt from the path of the walk, so no item
// is stored; buckets are ordered by their representatives (the first item each received).
// Keys of at most 1023 bytes. The index-array and item-copy operations are not supported.
class TQdTrieTreeSorter : public TQdInnerSorter {
 public:
  TQdTrieTreeSorter(std::uint32_t Capacity, std::uint16_t KeyLength,
                    TQdSortCompareEvent OnCompare, TQdSortCompareCharsEvent OnCompareChars,
                    TQdSortCompareRecNoEvent OnCompareRecNo, bool Unique,
                    std::uint8_t HashBits, TQdSortHashEvent OnHash,
                    std::uint8_t MaxBitsInHashCode, bool KeepBucketTree, TProxyStream* Stream,
                    const TQdSorterClass& InnerSorterClass, std::int32_t BufferSize,
                    std::int32_t SortItemPerInnerSorter);
  ~TQdTrieTreeSorter() override;

  std::uint32_t GetSortArray(std::uint32_t I) override;
  void SetSortArray(std::uint32_t I, std::uint32_t V) override;
  TQdSortItemRec GetSortItem(std::uint32_t I) override;
  void SetSortItem(std::uint32_t I, qd::Bytes Item) override;
  const std::uint8_t* GetPSortItem(std::uint32_t I) override;
  // Puts the key into its bucket's trie; False when Unique refuses an equal key. Beyond
  // Capacity keys it refuses with ERangeError, storing nothing.
  bool AddNewItem(qd::Bytes Item) override;
  const std::uint8_t* GetCurrentSortItem() override;
  bool Add(qd::Bytes Item) override;
  void Sort() override;
  void Clear() override;
  bool FirstSortItem() override;
  bool NextSortItem() override;

  const TQdMemSourceList& Pool() const { return *pool_; }

 private:
  std::uint32_t NewNode(std::uint8_t Byte);
  void PlaceBucket(std::uint32_t Bucket);
  void BuildBucketOrder();
  // The path from level Depth down to the leaves along first children.
  void Descend(std::uint32_t Depth, std::uint32_t Node);
  bool EnterBucket(std::uint32_t Position);

  std::unique_ptr<TQdMemSourceList> pool_;
  std::uint32_t buckets_;
  std::uint32_t* roots_ = nullptr;
  std::unique_ptr<TQdDBFMemBlock> roots_block_;
  std::vector<std::unique_ptr<TQdSortItem>> representatives_;
  // The non-empty buckets in the order of their representatives (the bucket tree's in-order
  // walk), and how many there are.
  std::uint32_t* order_ = nullptr;
  std::unique_ptr<TQdDBFMemBlock> order_block_;
  std::uint32_t ordered_ = 0;
  bool order_valid_ = false;
  std::uint32_t cursor_bucket_ = 0;  // position in order_
  std::vector<std::uint32_t> path_;  // levels 0 .. KeyLength
  std::vector<std::uint8_t> current_;  // the current item: hash 0, record number, key
};

// ---- merge sorters --------------------------------------------------------------------------
//
// Items go into an inner sorter (InnerSorterClass) of min(Capacity, ItemsPerRun) items; each
// full run is written in key order to the temporary stream as a chain of BufferSize-byte
// pages (u32 next page or all ones, u32 count, then per item u32 record number and the key);
// Sort merges runs K at a time (K = 2, 4, 8) until at most K remain, and the walk merges
// those on the fly. Pages read are put on the free list at once and reused by the next
// writes. Page n lies at n * BufferSize (64-bit). Every write and read of the stream is
// checked. The walk can be made once after Sort.
class TQdMergeSorterBase : public TQdOuterSorter {
 public:
  using TQdOuterSorter::TQdOuterSorter;
  virtual void FreePage(std::uint32_t Page) = 0;
};

class TQdMergeIteratorAbstract : public TObject {
 public:
  virtual bool Eof() = 0;
  virtual const std::uint8_t* CurrentItem() = 0;
  virtual bool FirstItem() = 0;
  virtual bool NextItem() = 0;
};

class TQdMergeSorter : public TQdMergeSorterBase {
 public:
  // Raises for an unknown or outer InnerSorterClass and for a BufferSize that leaves no room
  // for one item after the page header.
  TQdMergeSorter(std::uint32_t Capacity, std::uint16_t KeyLength, TQdSortCompareEvent OnCompare,
                 TQdSortCompareCharsEvent OnCompareChars,
                 TQdSortCompareRecNoEvent OnCompareRecNo, bool Unique, std::uint8_t HashBits,
                 TQdSortHashEvent OnHash, std::uint8_t MaxBitsInHashCode, bool KeepBucketTree,
                 TProxyStream* Stream, const TQdSorterClass& InnerSorterClass,
                 std::int32_t BufferSize, std::int32_t SortItemPerInnerSorter);
  ~TQdMergeSorter() override;

  std::uint32_t GetSortArray(std::uint32_t I) override;
  void SetSortArray(std::uint32_t I, std::uint32_t V) override;
  TQdSortItemRec GetSortItem(std::uint32_t I) override;
  void SetSortItem(std::uint32_t I, qd::Bytes Item) override;
  const std::uint8_t* GetPSortItem(std::uint32_t I) override;
  const std::uint8_t* GetCurrentSortItem() override;
  bool Add(qd::Bytes Item) override;
  void Sort() override;
  void Clear() override;
  bool FirstSortItem() override;
  bool NextSortItem() override;
  void FreePage(std::uint32_t Page) override;

  std::uint32_t ItemsPerPage() const { return items_per_page_; }
  std::uint32_t ItemsPerRun() const { return items_per_run_; }
  std::uint32_t RunCount() const { return static_cast<std::uint32_t>(runs_.size()); }
  // The item count of each run in the table (read from the stream).
  std::vector<std::uint32_t> RunSizes();
  std::uint32_t PageCount() const { return page_count_; }
  // The pages on the free list (walked on the stream).
  std::uint32_t FreePages();
  const TQdSorterAbstract& InnerSorter() const { return *inner_; }
  // Runs merged at a time: 2, 4 or 8.
  std::uint32_t Ways() const { return ways_; }

  // Stream access for the iterators.
  void ReadPage(std::uint32_t Page, std::uint8_t* Buffer);

 protected:
  TQdMergeSorter(std::uint32_t Ways, std::uint32_t Capacity, std::uint16_t KeyLength,
                 TQdSortCompareEvent OnCompare, TQdSortCompareCharsEvent OnCompareChars,
                 TQdSortCompareRecNoEvent OnCompareRecNo, bool Unique, std::uint8_t HashBits,
                 TQdSortHashEvent OnHash, std::uint8_t MaxBitsInHashCode, bool KeepBucketTree,
                 TProxyStream* Stream, const TQdSorterClass& InnerSorterClass,
                 std::int32_t BufferSize, std::int32_t SortItemPerInnerSorter);
  // The merge of N runs from Start on: neighbours paired level by level, earlier runs on the
  // A side; nil for N outside 1 .. Ways.
  std::unique_ptr<TQdMergeIteratorAbstract> CreateMergeIterator(std::uint32_t N,
                                                                std::uint32_t Start);

 private:
  class TRunWriter;
  void FlushRun();
  std::uint32_t AllocPage();
  void WritePage(std::uint32_t Page, const std::uint8_t* Buffer);
  void ReadAt(std::uint32_t Page, std::uint8_t* Buffer, std::int32_t Count);
  void WriteAt(std::uint32_t Page, const std::uint8_t* Buffer, std::int32_t Count);
  std::int64_t PageOffset(std::uint32_t Page) const;
  // Writes the items of Source as a new run; its first page.
  std::uint32_t WriteRun(TQdMergeIteratorAbstract& Source);
  std::unique_ptr<TQdMergeIteratorAbstract> MergeOf(const std::uint32_t* Runs, std::uint32_t N);

  std::uint32_t ways_;
  std::uint32_t item_size_;  // KeyLength + 4
  std::uint32_t items_per_page_ = 0;
  std::uint32_t items_per_run_ = 0;
  std::unique_ptr<TQdSorterAbstract> inner_;
  std::vector<std::uint32_t> runs_;  // first page of each run
  std::uint32_t page_count_ = 0;
  std::uint32_t free_head_ = 0xFFFFFFFFu;
  std::unique_ptr<TQdDBFMemBlock> output_;
  std::vector<std::unique_ptr<TQdDBFMemBlock>> inputs_;
  std::unique_ptr<TQdMergeIteratorAbstract> walk_;
};

class TQd4PathMergeSorter : public TQdMergeSorter {
 public:
  TQd4PathMergeSorter(std::uint32_t Capacity, std::uint16_t KeyLength,
                      TQdSortCompareEvent OnCompare, TQdSortCompareCharsEvent OnCompareChars,
                      TQdSortCompareRecNoEvent OnCompareRecNo, bool Unique,
                      std::uint8_t HashBits, TQdSortHashEvent OnHash,
                      std::uint8_t MaxBitsInHashCode, bool KeepBucketTree,
                      TProxyStream* Stream, const TQdSorterClass& InnerSorterClass,
                      std::int32_t BufferSize, std::int32_t SortItemPerInnerSorter);

 protected:
  TQd4PathMergeSorter(std::uint32_t Ways, std::uint32_t Capacity, std::uint16_t KeyLength,
                      TQdSortCompareEvent OnCompare, TQdSortCompareCharsEvent OnCompareChars,
                      TQdSortCompareRecNoEvent OnCompareRecNo, bool Unique,
                      std::uint8_t HashBits, TQdSortHashEvent OnHash,
                      std::uint8_t MaxBitsInHashCode, bool KeepBucketTree,
                      TProxyStream* Stream, const TQdSorterClass& InnerSorterClass,
                      std::int32_t BufferSize, std::int32_t SortItemPerInnerSorter);
};

class TQd8PathMergeSorter : public TQd4PathMergeSorter {
 public:
  TQd8PathMergeSorter(std::uint32_t Capacity, std::uint16_t KeyLength,
                      TQdSortCompareEvent OnCompare, TQdSortCompareCharsEvent OnCompareChars,
                      TQdSortCompareRecNoEvent OnCompareRecNo, bool Unique,
                      std::uint8_t HashBits, TQdSortHashEvent OnHash,
                      std::uint8_t MaxBitsInHashCode, bool KeepBucketTree,
                      TProxyStream* Stream, const TQdSorterClass& InnerSorterClass,
                      std::int32_t BufferSize, std::int32_t SortItemPerInnerSorter);
};
