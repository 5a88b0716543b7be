// The quick sorter: items stored as they come, the item-number array quicksorted at Sort.
#include "dbf/sorters/QdDBFSorters.h"
#include "platform/rtl/Exceptions.h"

TQdQuickSorter::TQdQuickSorter(
    std::uint32_t Capacity, std::uint16_t KeyLength, TQdSortCompareEvent OnCompare,
    TQdSortCompareCharsEvent OnCompareChars, TQdSortCompareRecNoEvent OnCompareRecNo,
    bool Unique, std::uint8_t HashBits, TQdSortHashEvent OnHash, std::uint8_t MaxBitsInHashCode,
    bool KeepBucketTree, TProxyStream* Stream, const TQdSorterClass& InnerSorterClass,
    std::int32_t BufferSize, std::int32_t SortItemPerInnerSorter)
    : TQdInnerSorter(Capacity, KeyLength, std::move(OnCompare), std::move(OnCompareChars),
                     std::move(OnCompareRecNo), Unique, HashBits, std::move(OnHash),
                     MaxBitsInHashCode, KeepBucketTree, Stream, InnerSorterClass, BufferSize,
                     SortItemPerInnerSorter) {
  // Refused before any storage is taken: nothing to give back.
  if (Unique) throw Exception("TQdQuickSorter.Create: TQdQuickSorter not support Unique feature!");
  AllocSortItems();
}

void TQdQuickSorter::Sort() {
  if (Count() > 1) QuickSort(0, Count() - 1);
}

// Hoare partition around the middle item; the smaller part is sorted by recursion and the
// larger one by the loop, so the depth stays within log2 of the count.
void TQdQuickSorter::QuickSort(std::uint32_t L, std::uint32_t R) {
  std::uint32_t* a = SortArray();
  while (L < R) {
    const std::uint8_t* pivot = ItemAt(a[L + (R - L) / 2]);
    std::int64_t i = L, j = R;
    do {
      while (CompareItems(ItemAt(a[i]), pivot) < 0) ++i;
      while (CompareItems(ItemAt(a[j]), pivot) > 0) --j;
      if (i <= j) {
        std::swap(a[i], a[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    // Parts L..j and i..R; j may be below L and i above R.
    const std::int64_t leftSize = j - std::int64_t{L}, rightSize = std::int64_t{R} - i;
    if (leftSize < rightSize) {
      if (j > std::int64_t{L}) QuickSort(L, static_cast<std::uint32_t>(j));
      L = static_cast<std::uint32_t>(i);
    } else {
      if (i < std::int64_t{R}) QuickSort(static_cast<std::uint32_t>(i), R);
      if (j < std::int64_t{L}) return;
      R = static_cast<std::uint32_t>(j);
    }
  }
}

bool TQdQuickSorter::FirstSortItem() {
  cursor_ = 0;
  return Count() == 0;
}

bool TQdQuickSorter::NextSortItem() {
  if (cursor_ < Count()) ++cursor_;
  return cursor_ >= Count();
}

const std::uint8_t* TQdQuickSorter::GetCurrentSortItem() {
  if (cursor_ >= Count()) return nullptr;
  return ItemAt(SortArray()[cursor_]);
}
