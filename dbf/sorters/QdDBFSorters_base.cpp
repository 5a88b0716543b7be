// The sorter framework: construction and settings, item storage, the hash and the class
// references.
#include <algorithm>
#include <cstring>
#include <limits>

#include "dbf/sorters/QdDBFSorters.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"

namespace {

// A block size for the allocation manager, whose sizes are 32-bit signed.
std::int32_t BlockSize(std::uint64_t Count, std::uint64_t Width) {
  // Dividing the limit instead of multiplying keeps the check itself from wrapping. Width 4 allows
  // 536870911 elements; one more raises the overflow error.
  const std::uint64_t limit = std::numeric_limits<std::int32_t>::max();
  if (Width != 0 && Count > limit / Width) qd::ThrowIntOverflow();
  return static_cast<std::int32_t>(Count * Width);
}

}  // namespace

TQdSorterAbstract::TQdSorterAbstract(
    std::uint32_t Capacity, std::uint16_t KeyLength, TQdSortCompareEvent OnCompare,
    TQdSortCompareCharsEvent OnCompareChars, TQdSortCompareRecNoEvent OnCompareRecNo,
    bool Unique, std::uint8_t HashBits, TQdSortHashEvent OnHash, std::uint8_t MaxBitsInHashCode,
    bool KeepBucketTree, TProxyStream* Stream, const TQdSorterClass& InnerSorterClass,
    std::int32_t BufferSize, std::int32_t SortItemPerInnerSorter)
    : OnCompare(std::move(OnCompare)),
      OnCompareChars(std::move(OnCompareChars)),
      OnCompareRecNo(std::move(OnCompareRecNo)),
      OnHash(std::move(OnHash)),
      capacity_(Capacity),
      key_length_(KeyLength),
      item_size_(std::uint32_t{KeyLength} + kQdSortItemHeaderSize),
      unique_(Unique),
      hash_bits_(HashBits),
      max_bits_in_hash_code_(MaxBitsInHashCode),
      keep_bucket_tree_(KeepBucketTree),
      stream_(Stream),
      inner_sorter_class_(InnerSorterClass),
      buffer_size_(BufferSize),
      sort_item_per_inner_sorter_(SortItemPerInnerSorter) {
  // With the longest key, 65527 bytes, an item takes 65535 bytes, the most that 16 bits can hold.
  if (KeyLength == 0 || KeyLength > kQdMaxSortKeyLength)
    throw ERangeError("TQdSorterAbstract.Create: KeyLength must lie between 1 and " +
                      IntToStr(kQdMaxSortKeyLength) + "!");
  // The parameter of the same name was moved from in the initializer list, so the member has to be
  // tested through this->. The same goes for OnHash below.
  if (!this->OnCompare) throw Exception("TQdSorterAbstract.Create: OnCompare is not assigned!");
  if (BufferSize < 0) qd::ThrowRangeError();

  // Without a hash handler the first key byte is the bucket number. HashBits and MaxBitsInHashCode
  // are checked in the other branch only, so even 40 and 50 are accepted here.
  if (!this->OnHash) {
    default_hash_ = true;
    // Filled so that a direct call of OnHash gives the same code as Hash. The closure holds this
    // and must not outlive the sorter.
    this->OnHash = [this](TObject* Sender, const std::uint8_t* Item, std::int32_t& HashCode) {
      DefaultHash(Sender, Item, HashCode);
    };
    hash_bits_ = 8;
    hash_table_size_ = 256;
  } else {
    if (MaxBitsInHashCode < HashBits)
      throw Exception(
          "TQdSorterAbstract.Create: MaxBitsInHashCode must be greater then number of bits "
          "used for HashTableSize!");
    // 2^32 buckets cannot be numbered in 32 bits, nor codes of more than 32 bits held.
    if (HashBits > 31 || MaxBitsInHashCode > 32)
      throw ERangeError(
          "TQdSorterAbstract.Create: HashBits must be below 32 and MaxBitsInHashCode at most "
          "32!");
    hash_table_size_ = std::uint32_t{1} << HashBits;
    hash_shift_ = std::uint32_t{MaxBitsInHashCode} - HashBits;
    // With HashBits 4 and MaxBitsInHashCode 8 there are 16 buckets, the shift is 4, the mask 255
    // and the negative bound 127. The mask is computed in 64 bits because MaxBitsInHashCode may be
    // 32, and shifting a 32-bit value that far is undefined.
    hash_mask_ = static_cast<std::uint32_t>((std::uint64_t{1} << MaxBitsInHashCode) - 1);
    // With no bits in the code only 0 is a valid code (bucket 0 of the one bucket).
    hash_negative_bound_ =
        MaxBitsInHashCode == 0
            ? 0
            : static_cast<std::uint32_t>((std::uint64_t{1} << (MaxBitsInHashCode - 1)) - 1);
  }
}

// Also runs when a derived constructor throws after this base is built, so blocks already taken go
// back to the manager.
TQdSorterAbstract::~TQdSorterAbstract() { FreeSortItems(); }

template <typename T>
T* TQdSorterAbstract::TakeArray(std::unique_ptr<TQdDBFMemBlock>& Holder, std::uint64_t Count) {
  // Holder owns the block and the returned pointer only borrows it, so the pointer is dead once
  // Holder is reset or given another block.
  Holder = std::make_unique<TQdDBFMemBlock>(this, BlockSize(Count, sizeof(T)));
  // The manager's blocks come from operator new[], aligned for any scalar.
  return static_cast<T*>(Holder->Data());
}

// The template body is in this source file, so other units can use TakeArray only for the element
// types instantiated here.
template std::uint32_t* TQdSorterAbstract::TakeArray<std::uint32_t>(
    std::unique_ptr<TQdDBFMemBlock>&, std::uint64_t);
template std::uint8_t* TQdSorterAbstract::TakeArray<std::uint8_t>(
    std::unique_ptr<TQdDBFMemBlock>&, std::uint64_t);
template std::int8_t* TQdSorterAbstract::TakeArray<std::int8_t>(
    std::unique_ptr<TQdDBFMemBlock>&, std::uint64_t);

void TQdSorterAbstract::AllocSortItems() {
  // Capacity 0 takes no blocks; the capacity checks in the accessors then refuse every index.
  if (capacity_ == 0) return;
  // An item is at least 9 bytes and a sort array entry 4, so if the item block fits, the sort
  // array does too.
  BlockSize(std::uint64_t{capacity_} * item_size_, 1);  // both sizes fit before either is taken
  sort_array_ = TakeArray<std::uint32_t>(sort_block_, capacity_);
  items_ = TakeArray<std::uint8_t>(item_block_, std::uint64_t{capacity_} * item_size_);
}

void TQdSorterAbstract::FreeSortItems() {
  item_block_.reset();
  sort_block_.reset();
  items_ = nullptr;
  sort_array_ = nullptr;
}

void TQdSorterAbstract::RaiseNotImplemented(const AnsiString& ClassName,
                                            const char* Operation) {
  throw Exception(ClassName + "." + Operation + ": Not implemented!");
}

namespace {
[[noreturn]] void RaiseItemIndex(const AnsiString& ClassName, const char* Operation,
                                 std::uint32_t I) {
  throw ERangeError(ClassName + "." + Operation + ": Item index " + UIntToStr(I) +
                    " out of range!");
}
}  // namespace

std::uint32_t TQdSorterAbstract::GetSortArray(std::uint32_t I) {
  if (I >= capacity_ || sort_array_ == nullptr) RaiseItemIndex(ClassName(), "GetSortArray", I);
  return sort_array_[I];
}

void TQdSorterAbstract::SetSortArray(std::uint32_t I, std::uint32_t V) {
  if (I >= capacity_ || sort_array_ == nullptr) RaiseItemIndex(ClassName(), "SetSortArray", I);
  // An entry is an item number, so it has to name a slot of the block as well; otherwise a look-up
  // through the array would reach past its end.
  if (V >= capacity_) RaiseItemIndex(ClassName(), "SetSortArray", V);
  sort_array_[I] = V;
}

TQdSortItemRec TQdSorterAbstract::GetSortItem(std::uint32_t I) {
  if (I >= capacity_ || items_ == nullptr) RaiseItemIndex(ClassName(), "GetSortItem", I);
  if (key_length_ > kQdSortItemKeyArea)
    throw ERangeError(ClassName() + ".GetSortItem: KeyLength " + IntToStr(key_length_) +
                      " does not fit the item record!");
  const qd::Bytes item{ItemAt(I), item_size_};
  TQdSortItemRec rec;
  rec.HashCode = QdSortItemHashCode(item);
  rec.RecNo = QdSortItemRecNo(item);
  std::copy_n(item.begin() + kQdSortItemHeaderSize, key_length_, rec.Key.begin());
  return rec;
}

void TQdSorterAbstract::SetSortItem(std::uint32_t I, qd::Bytes Item) {
  if (I >= capacity_ || items_ == nullptr) RaiseItemIndex(ClassName(), "SetSortItem", I);
  StoreItem(I, Item);
}

// The pointer leads into the item block itself: it shows later changes to the slot and ends with
// FreeSortItems.
const std::uint8_t* TQdSorterAbstract::GetPSortItem(std::uint32_t I) {
  if (I >= capacity_ || items_ == nullptr) RaiseItemIndex(ClassName(), "GetPSortItem", I);
  return ItemAt(I);
}

void TQdSorterAbstract::StoreItem(std::uint32_t I, qd::Bytes Item) {
  if (Item.size() < kQdSortItemHeaderSize)
    throw ERangeError(ClassName() + ".AddNewItem: A sort item needs its 8-byte header!");
  std::uint8_t* slot = ItemAt(I);
  // A longer key is cut and a shorter one filled up with the pad byte, so comparisons can read
  // key_length_ bytes from any stored slot. With key length 4, a 10-byte item copies 10 bytes and
  // pads 2.
  const std::size_t keyBytes = std::min<std::size_t>(Item.size() - kQdSortItemHeaderSize,
                                                     key_length_);
  std::memcpy(slot, Item.data(), kQdSortItemHeaderSize + keyBytes);
  std::memset(slot + kQdSortItemHeaderSize + keyBytes, kQdSortKeyPad, key_length_ - keyBytes);
}

void TQdSorterAbstract::RaiseFull() const {
  throw ERangeError(ClassName() + ".AddNewItem: Sorter is full (capacity " +
                    UIntToStr(capacity_) + ")!");
}

bool TQdSorterAbstract::AddNewItem(qd::Bytes Item) {
  if (stored_ >= capacity_) RaiseFull();
  // StoreItem throws on an item shorter than its header, so the counters move only after it and a
  // refused item is not counted.
  StoreItem(stored_, Item);
  sort_array_[stored_] = stored_;
  ++stored_;
  ++count_;
  return true;
}

bool TQdSorterAbstract::Add(qd::Bytes Item) { return AddNewItem(Item); }

// Only the counters go back: the blocks stay, and the next adds overwrite the old items from slot
// 0.
void TQdSorterAbstract::Clear() {
  count_ = 0;
  stored_ = 0;
}

void TQdSorterAbstract::DefaultHash(TObject*, const std::uint8_t* Item, std::int32_t& HashCode) {
  HashCode = Item[kQdSortItemHeaderSize];
}

std::uint32_t TQdSorterAbstract::Hash(const std::uint8_t* Item) {
  // The same answer as DefaultHash without the call through OnHash: a key starting with 'A' goes
  // to bucket 65.
  if (default_hash_) return Item[kQdSortItemHeaderSize];
  std::int32_t v = 0;
  OnHash(this, Item, v);
  auto outOfRange = [](std::uint32_t Value, std::uint32_t Bound) {
    throw Exception("TQdSorterAbstract.Hash: Hash value (" + UIntToStr(Value) +
                    ") must be less than " + UIntToStr(Bound));
  };
  if (v >= 0) {
    if (static_cast<std::uint32_t>(v) > hash_mask_) outOfRange(static_cast<std::uint32_t>(v), hash_mask_);
  } else {
    const std::int32_t magnitude = qd::CheckedSub<std::int32_t>(0, v);  // -2^31 overflows
    if (static_cast<std::uint32_t>(magnitude) > hash_negative_bound_)
      outOfRange(static_cast<std::uint32_t>(magnitude), hash_negative_bound_);
  }
  // The mask keeps the low bits of a negative code in two's complement: -127 with 8 bits becomes
  // 0x81, and a shift of 4 gives bucket 8. The shift is done in 64 bits because hash_shift_ can be
  // 32.
  return static_cast<std::uint32_t>(
      (std::uint64_t{static_cast<std::uint32_t>(v) & hash_mask_}) >> hash_shift_);
}

// ---- class references -----------------------------------------------------------------------

namespace {

template <typename T>
std::unique_ptr<TQdSorterAbstract> Make(
    std::uint32_t Capacity, std::uint16_t KeyLength, TQdSortCompareEvent OnCompare,
    TQdSortCompareCharsEvent OnCompareChars, TQdSortCompareRecNoEvent OnCompareRecNo,
    bool Unique, std::uint8_t HashBits, TQdSortHashEvent OnHash, std::uint8_t MaxBitsInHashCode,
    bool KeepBucketTree, TProxyStream* Stream, const TQdSorterClass& InnerSorterClass,
    std::int32_t BufferSize, std::int32_t SortItemPerInnerSorter) {
  return std::make_unique<T>(Capacity, KeyLength, std::move(OnCompare),
                             std::move(OnCompareChars), std::move(OnCompareRecNo), Unique,
                             HashBits, std::move(OnHash), MaxBitsInHashCode, KeepBucketTree,
                             Stream, InnerSorterClass, BufferSize, SortItemPerInnerSorter);
}

const TQdSorterClassRef kSorterClasses[] = {
    {"TQdBinaryTreeSorter", false, &Make<TQdBinaryTreeSorter>},
    {"TQdRedBlackTreeSorter", false, &Make<TQdRedBlackTreeSorter>},
    {"TQdAVLTreeSorter", false, &Make<TQdAVLTreeSorter>},
    {"TQdQuickSorter", false, &Make<TQdQuickSorter>},
    {"TQdTrieTreeSorter", false, &Make<TQdTrieTreeSorter>},
    {"TQdMergeSorter", true, &Make<TQdMergeSorter>},
    {"TQd4PathMergeSorter", true, &Make<TQd4PathMergeSorter>},
    {"TQd8PathMergeSorter", true, &Make<TQd8PathMergeSorter>},
};

}  // namespace

// The match is exact, and an unknown name gives nullptr, which the caller has to test. The result
// points into the constant table and is not to be freed.
const TQdSorterClassRef* QdFindSorterClass(const TQdSorterClass& Name) {
  for (const TQdSorterClassRef& ref : kSorterClasses)
    if (Name == ref.Name) return &ref;
  return nullptr;
}
