// The merge sorters: runs of an inner sorter written to the temporary stream as page chains,
// merged K at a time; the walk merges the last runs on the fly.
#include <algorithm>
#include <cstring>

#include "dbf/base/QdDBFPrx.h"
#include "dbf/sorters/QdDBFSorters.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Ends both a run's page chain and the free list, so it can never be handed out as a page number;
// AllocPage raises before page_count_ would yield it.
constexpr std::uint32_t kNoPage = 0xFFFFFFFFu;
constexpr std::size_t kPageHeader = 8;  // u32 next page, u32 item count

// Reads one run, freeing each page as soon as it is in the buffer.
class TQdMergeIterator : public TQdMergeIteratorAbstract {
 public:
  // Nothing is read here. FirstItem has to come before CurrentItem, and the borrowed buffer must
  // serve this iterator alone for as long as it is in use, because the current page lives there
  // and no longer in the stream.
  TQdMergeIterator(TQdMergeSorter& Sorter, std::uint32_t FirstPage, std::uint8_t* Buffer,
                   std::uint32_t ItemSize)
      : sorter_(Sorter), page_(FirstPage), buffer_(Buffer), item_size_(ItemSize) {}

  bool Eof() override { return eof_; }
  // The result points into the page buffer and holds only until the next page is loaded. With
  // 4-byte keys an item takes 8 bytes, so item 0 is reported at buffer + 4 and item 1 at buffer +
  // 12; the 4 bytes in front belong to the page header or to the previous item.
  const std::uint8_t* CurrentItem() override {
    // A sort item begins 4 bytes before the record number: its hash field is not meaningful.
    return eof_ ? nullptr : buffer_ + kPageHeader + std::size_t{pos_} * item_size_ - 4;
  }
  // Call it once per run: Load frees the page it reads, so a second call with page_ unchanged
  // would read and free the same page again.
  bool FirstItem() override {
    Load();
    return eof_;
  }
  bool NextItem() override {
    if (eof_) return true;
    if (++pos_ >= count_) {
      // The link comes from the buffered copy of the header. In the stream FreePage has already
      // overwritten it with a free-list link.
      const std::uint32_t next = qd::LoadU32LE({buffer_, kPageHeader}, 0);
      page_ = next;
      Load();
    }
    return eof_;
  }

 private:
  void Load() {
    pos_ = 0;
    if (page_ == kNoPage) {
      eof_ = true;
      return;
    }
    // The read must come before the free, since FreePage overwrites the header of the page in the
    // stream. Freeing at once lets a merge write its output into pages it has just consumed.
    sorter_.ReadPage(page_, buffer_);
    sorter_.FreePage(page_);
    const qd::Bytes header{buffer_, kPageHeader};
    count_ = qd::LoadU32LE(header, 4);
    // The count comes from the stream and bounds pos_, so a larger one would lead CurrentItem past
    // the end of the buffer.
    if (count_ > sorter_.ItemsPerPage())
      throw EReadError("TQdMergeSorter: Run page " + UIntToStr(page_) + " is damaged!");
    // A page of no items ends its run (the empty last page of a run of whole pages).
    eof_ = count_ == 0;
    // Forgetting the freed page makes a later Load report the end instead of freeing it twice.
    if (eof_) page_ = kNoPage;
  }

  TQdMergeSorter& sorter_;
  std::uint32_t page_;
  std::uint8_t* buffer_;
  std::uint32_t item_size_;
  std::uint32_t pos_ = 0;
  std::uint32_t count_ = 0;
  bool eof_ = false;
};

// Merges two iterators; ties go to A (the earlier runs), and with Unique an item of B equal to
// A's is dropped.
class TQdMerge2PathIterator : public TQdMergeIteratorAbstract {
 public:
  TQdMerge2PathIterator(TQdSorterAbstract& Sorter, std::unique_ptr<TQdMergeIteratorAbstract> A,
                        std::unique_ptr<TQdMergeIteratorAbstract> B)
      : sorter_(Sorter), a_(std::move(A)), b_(std::move(B)) {}

  // Items remain while either side has some; Choose then serves the side that is left.
  bool Eof() override { return a_->Eof() && b_->Eof(); }
  const std::uint8_t* CurrentItem() override {
    return chosen_ == nullptr || chosen_->Eof() ? nullptr : chosen_->CurrentItem();
  }
  // Both sides must stand on their first item before Choose can compare them. In a tree of mergers
  // this call runs down to the leaves and loads the first page of every run.
  bool FirstItem() override {
    a_->FirstItem();
    b_->FirstItem();
    Choose();
    return Eof();
  }
  // Only the side whose item was handed out moves on; the other side's item has not been delivered
  // yet and stays for the next comparison.
  bool NextItem() override {
    if (chosen_ != nullptr && !chosen_->Eof()) chosen_->NextItem();
    Choose();
    return Eof();
  }

 private:
  // Leaves chosen_ on the side with the smaller current item. When both sides are at their end it
  // picks B, and CurrentItem then returns null because B is at its end.
  void Choose() {
    for (;;) {
      if (a_->Eof()) {
        chosen_ = b_.get();
        return;
      }
      if (b_->Eof()) {
        chosen_ = a_.get();
        return;
      }
      const std::int32_t c = sorter_.CompareItems(a_->CurrentItem(), b_->CurrentItem());
      if (c == 0 && sorter_.Unique()) {
        // B moves on before A's item is handed out, and the loop compares again because B's next
        // item may be equal too or B may have ended.
        b_->NextItem();
        continue;
      }
      // Taking A on a tie keeps equal items in the order of their runs, provided A always covers
      // the earlier runs, as MergeOf arranges.
      chosen_ = c <= 0 ? a_.get() : b_.get();
      return;
    }
  }

  TQdSorterAbstract& sorter_;
  std::unique_ptr<TQdMergeIteratorAbstract> a_, b_;
  // Points at a_ or b_ without owning it; null until FirstItem has run.
  TQdMergeIteratorAbstract* chosen_ = nullptr;
};

// An item is stored as its 4-byte record number and the key. For 4096-byte pages and 20-byte keys
// that gives (4096 - 8) / 24 = 170 items, with the remaining 8 bytes unused.
std::uint32_t ItemsPerPageOf(std::int32_t BufferSize, std::uint16_t KeyLength) {
  const std::uint32_t itemSize = std::uint32_t{KeyLength} + 4;
  // The comparison is signed, so a negative size is refused here instead of turning into a huge
  // unsigned one in the division below.
  if (BufferSize < static_cast<std::int32_t>(kPageHeader + itemSize))
    throw ERangeError("TQdMergeSorter.Create: BufferSize " + IntToStr(BufferSize) +
                      " leaves no room for one item!");
  return (static_cast<std::uint32_t>(BufferSize) - kPageHeader) / itemSize;
}

// A positive S is a number of items, 0 means one page and a negative S counts pages: -2 with 170
// items a page gives 340. Negating and multiplying in 64 bits keeps even the lowest S from
// overflowing before the checked narrowing.
std::uint32_t ItemsPerRunOf(std::uint32_t ItemsPerPage, std::int32_t S) {
  if (S > 0) return static_cast<std::uint32_t>(S);
  if (S == 0) return ItemsPerPage;
  const std::uint64_t n = std::uint64_t{ItemsPerPage} * (0 - std::int64_t{S});
  return qd::CheckedCast<std::uint32_t>(n);
}

}  // namespace

// Appends items to a run, one page behind: a page is written once the next page's number,
// which it carries, is known.
class TQdMergeSorter::TRunWriter {
 public:
  // The page is assembled in the sorter's single output block, so only one writer may be at work
  // at a time. The first page is taken at once, which means that even a run without items gets a
  // page.
  explicit TRunWriter(TQdMergeSorter& S) : s_(S), page_(S.output_->Bytes()) {
    first_ = current_ = s_.AllocPage();
    Reset();
  }
  // Skips the 4-byte hash in front of the item and stores the record number and key; the hash is
  // not kept in runs.
  void Append(const std::uint8_t* Item) {
    std::memcpy(page_.data() + kPageHeader + std::size_t{count_} * s_.item_size_, Item + 4,
                s_.item_size_);
    if (++count_ == s_.items_per_page_) {
      // The next page is taken as soon as this one is full, before it is known whether more items
      // follow. With two items a page, a run of two items therefore becomes a page of 2 and a page
      // of 0.
      const std::uint32_t next = s_.AllocPage();
      Close(next);
      current_ = next;
      Reset();
    }
  }
  // Writes the last page, full of items or empty, with the end mark as its link. Without this call
  // the last page's items never reach the stream.
  std::uint32_t Finish() {
    Close(kNoPage);
    return first_;
  }

 private:
  void Reset() { count_ = 0; }
  void Close(std::uint32_t Next) {
    qd::StoreLE<std::uint32_t>(page_, 0, Next);
    qd::StoreLE<std::uint32_t>(page_, 4, count_);
    s_.WritePage(current_, page_.data());
  }
  TQdMergeSorter& s_;
  std::span<std::uint8_t> page_;
  std::uint32_t first_, current_;
  std::uint32_t count_ = 0;
};

TQdMergeSorter::TQdMergeSorter(
    std::uint32_t Capacity, std::uint16_t KeyLength, TQdSortCompareEvent OnCompare,
    TQdSortCompareCharsEvent OnCompareChars, TQdSortCompareRecNoEvent OnCompareRecNo,
    bool Unique, std::uint8_t HashBits, TQdSortHashEvent OnHash, std::uint8_t MaxBitsInHashCode,
    bool KeepBucketTree, TProxyStream* Stream, const TQdSorterClass& InnerSorterClass,
    std::int32_t BufferSize, std::int32_t SortItemPerInnerSorter)
    : TQdMergeSorter(2, Capacity, KeyLength, std::move(OnCompare), std::move(OnCompareChars),
                     std::move(OnCompareRecNo), Unique, HashBits, std::move(OnHash),
                     MaxBitsInHashCode, KeepBucketTree, Stream, InnerSorterClass, BufferSize,
                     SortItemPerInnerSorter) {}

TQdMergeSorter::TQdMergeSorter(
    std::uint32_t Ways, std::uint32_t Capacity, std::uint16_t KeyLength,
    TQdSortCompareEvent OnCompare, TQdSortCompareCharsEvent OnCompareChars,
    TQdSortCompareRecNoEvent OnCompareRecNo, bool Unique, std::uint8_t HashBits,
    TQdSortHashEvent OnHash, std::uint8_t MaxBitsInHashCode, bool KeepBucketTree,
    TProxyStream* Stream, const TQdSorterClass& InnerSorterClass, std::int32_t BufferSize,
    std::int32_t SortItemPerInnerSorter)
    : TQdMergeSorterBase(Capacity, KeyLength, OnCompare, OnCompareChars, OnCompareRecNo, Unique,
                         HashBits, OnHash, MaxBitsInHashCode, KeepBucketTree, Stream,
                         InnerSorterClass, BufferSize, SortItemPerInnerSorter),
      ways_(Ways),
      item_size_(std::uint32_t{KeyLength} + 4) {
  // The base has been given copies of the callbacks, because the originals are moved into the
  // inner sorter further down.
  if (Stream == nullptr) throw Exception(ClassName() + ".Create: No stream for the runs!");
  items_per_page_ = ItemsPerPageOf(BufferSize, KeyLength);
  items_per_run_ = ItemsPerRunOf(items_per_page_, SortItemPerInnerSorter);
  const TQdSorterClassRef* inner = QdFindSorterClass(InnerSorterClass);
  // An outer class needs a stream of its own, but the inner sorter is created with none, so only
  // in-memory classes are accepted.
  if (inner == nullptr || inner->Outer)
    throw Exception(ClassName() + ".Create: Inner sorter class \"" + InnerSorterClass +
                    "\" is not an in-memory sorter!");
  // The inner sorter never holds more than a run between flushes.
  inner_ = inner->Create(std::min(Capacity, items_per_run_), KeyLength, std::move(OnCompare),
                         std::move(OnCompareChars), std::move(OnCompareRecNo), Unique, HashBits,
                         std::move(OnHash), MaxBitsInHashCode, KeepBucketTree, nullptr, {},
                         4096, 0);
  output_ = std::make_unique<TQdDBFMemBlock>(this, BufferSize);
  // One input block per way: MergeOf gives each run its own. With the output block that makes Ways
  // + 1 blocks of BufferSize, whatever the Capacity.
  for (std::uint32_t i = 0; i < Ways; ++i)
    inputs_.push_back(std::make_unique<TQdDBFMemBlock>(this, BufferSize));
}

TQdMergeSorter::~TQdMergeSorter() = default;

TQd4PathMergeSorter::TQd4PathMergeSorter(
    std::uint32_t Capacity, std::uint16_t KeyLength, TQdSortCompareEvent OnCompare,
    TQdSortCompareCharsEvent OnCompareChars, TQdSortCompareRecNoEvent OnCompareRecNo,
    bool Unique, std::uint8_t HashBits, TQdSortHashEvent OnHash, std::uint8_t MaxBitsInHashCode,
    bool KeepBucketTree, TProxyStream* Stream, const TQdSorterClass& InnerSorterClass,
    std::int32_t BufferSize, std::int32_t SortItemPerInnerSorter)
    : TQd4PathMergeSorter(4, Capacity, KeyLength, std::move(OnCompare),
                          std::move(OnCompareChars), std::move(OnCompareRecNo), Unique,
                          HashBits, std::move(OnHash), MaxBitsInHashCode, KeepBucketTree,
                          Stream, InnerSorterClass, BufferSize, SortItemPerInnerSorter) {}

// Takes the number of ways as an argument so that the 8-way class can pass 8 through it; the
// algorithm is the same for all of them.
TQd4PathMergeSorter::TQd4PathMergeSorter(
    std::uint32_t Ways, std::uint32_t Capacity, std::uint16_t KeyLength,
    TQdSortCompareEvent OnCompare, TQdSortCompareCharsEvent OnCompareChars,
    TQdSortCompareRecNoEvent OnCompareRecNo, bool Unique, std::uint8_t HashBits,
    TQdSortHashEvent OnHash, std::uint8_t MaxBitsInHashCode, bool KeepBucketTree,
    TProxyStream* Stream, const TQdSorterClass& InnerSorterClass, std::int32_t BufferSize,
    std::int32_t SortItemPerInnerSorter)
    : TQdMergeSorter(Ways, Capacity, KeyLength, std::move(OnCompare), std::move(OnCompareChars),
                     std::move(OnCompareRecNo), Unique, HashBits, std::move(OnHash),
                     MaxBitsInHashCode, KeepBucketTree, Stream, InnerSorterClass, BufferSize,
                     SortItemPerInnerSorter) {}

TQd8PathMergeSorter::TQd8PathMergeSorter(
    std::uint32_t Capacity, std::uint16_t KeyLength, TQdSortCompareEvent OnCompare,
    TQdSortCompareCharsEvent OnCompareChars, TQdSortCompareRecNoEvent OnCompareRecNo,
    bool Unique, std::uint8_t HashBits, TQdSortHashEvent OnHash, std::uint8_t MaxBitsInHashCode,
    bool KeepBucketTree, TProxyStream* Stream, const TQdSorterClass& InnerSorterClass,
    std::int32_t BufferSize, std::int32_t SortItemPerInnerSorter)
    : TQd4PathMergeSorter(8, Capacity, KeyLength, std::move(OnCompare),
                          std::move(OnCompareChars), std::move(OnCompareRecNo), Unique,
                          HashBits, std::move(OnHash), MaxBitsInHashCode, KeepBucketTree,
                          Stream, InnerSorterClass, BufferSize, SortItemPerInnerSorter) {}

// Access by index is refused here and in the four methods below. The items lie in runs in the
// stream and can be reached only in order, through FirstSortItem and NextSortItem.
std::uint32_t TQdMergeSorter::GetSortArray(std::uint32_t) {
  RaiseNotImplemented("TQdMergeSorter", "GetSortArray");
}
void TQdMergeSorter::SetSortArray(std::uint32_t, std::uint32_t) {
  RaiseNotImplemented("TQdMergeSorter", "SetSortArray");
}
TQdSortItemRec TQdMergeSorter::GetSortItem(std::uint32_t) {
  RaiseNotImplemented("TQdMergeSorter", "GetSortItem");
}
void TQdMergeSorter::SetSortItem(std::uint32_t, qd::Bytes) {
  RaiseNotImplemented("TQdMergeSorter", "SetSortItem");
}
const std::uint8_t* TQdMergeSorter::GetPSortItem(std::uint32_t) {
  RaiseNotImplemented("TQdMergeSorter", "GetPSortItem");
}

// ---- pages ----------------------------------------------------------------------------------

std::int64_t TQdMergeSorter::PageOffset(std::uint32_t Page) const {
  // Multiplied in 64 bits, as 32 would wrap for streams past 4 GB; page 3 of 4096-byte pages
  // starts at 12288.
  return static_cast<std::int64_t>(std::uint64_t{Page} * static_cast<std::uint32_t>(BufferSize()));
}

// Count bytes from the start of page Page, or raises.
void TQdMergeSorter::ReadAt(std::uint32_t Page, std::uint8_t* Buffer, std::int32_t Count) {
  const std::int64_t at = PageOffset(Page);
  // The page number is checked first because it may come from a link read from the stream; the end
  // mark fails this test as well. A short read counts as an error.
  if (Page >= page_count_ || Stream()->Seek(at, 0) != at || Stream()->Read(Buffer, Count) != Count)
    throw EReadError(ClassName() + ": Can not read run page " + UIntToStr(Page) + "!");
}

void TQdMergeSorter::WriteAt(std::uint32_t Page, const std::uint8_t* Buffer, std::int32_t Count) {
  const std::int64_t at = PageOffset(Page);
  if (Stream()->Seek(at, 0) != at || Stream()->Write(Buffer, Count) != Count)
    throw EWriteError(ClassName() + ": Can not write run page " + UIntToStr(Page) + "!");
}

void TQdMergeSorter::ReadPage(std::uint32_t Page, std::uint8_t* Buffer) {
  ReadAt(Page, Buffer, BufferSize());
}

void TQdMergeSorter::WritePage(std::uint32_t Page, const std::uint8_t* Buffer) {
  WriteAt(Page, Buffer, BufferSize());
}

// The free list is threaded through the freed pages themselves and takes no memory per page. With
// page 2 at the head, freeing page 5 writes a link to 2 into page 5 and makes 5 the head. The head
// moves only after the write has succeeded.
void TQdMergeSorter::FreePage(std::uint32_t Page) {
  std::array<std::uint8_t, kPageHeader> header{};
  qd::StoreLE<std::uint32_t>(header, 0, free_head_);
  qd::StoreLE<std::uint32_t>(header, 4, 0);
  WriteAt(Page, header.data(), static_cast<std::int32_t>(header.size()));
  free_head_ = Page;
}

// Reuses the page freed last and extends the stream only when the list is empty. The link to the
// next free page must be read now, since the caller will overwrite the page.
std::uint32_t TQdMergeSorter::AllocPage() {
  if (free_head_ == kNoPage) {
    if (page_count_ == kNoPage) qd::ThrowRangeError();
    return page_count_++;
  }
  const std::uint32_t page = free_head_;
  std::array<std::uint8_t, 4> next{};
  ReadAt(page, next.data(), 4);
  free_head_ = qd::LoadU32LE(next);
  return page;
}

std::uint32_t TQdMergeSorter::FreePages() {
  std::uint32_t n = 0;
  for (std::uint32_t p = free_head_; p != kNoPage; ++n) {
    // More steps than there are pages means the links form a loop, which would otherwise never
    // end.
    if (n > page_count_) throw EReadError(ClassName() + ": The free list is damaged!");
    std::array<std::uint8_t, 4> next{};
    ReadAt(p, next.data(), 4);
    p = qd::LoadU32LE(next);
  }
  return n;
}

// Sums the item counts in the page headers without reading items. Items still waiting in the inner
// sorter belong to no run and are not included.
std::vector<std::uint32_t> TQdMergeSorter::RunSizes() {
  std::vector<std::uint32_t> sizes;
  std::array<std::uint8_t, kPageHeader> header{};
  for (std::uint32_t first : runs_) {
    std::uint32_t n = 0, pages = 0;
    for (std::uint32_t p = first; p != kNoPage; ++pages) {
      if (pages > page_count_) throw EReadError(ClassName() + ": A run is damaged!");
      ReadAt(p, header.data(), static_cast<std::int32_t>(header.size()));
      n += qd::LoadU32LE(header, 4);
      p = qd::LoadU32LE(header, 0);
    }
    sizes.push_back(n);
  }
  return sizes;
}

// ---- runs -----------------------------------------------------------------------------------

bool TQdMergeSorter::Add(qd::Bytes Item) {
  // At most Capacity items in all: no run is written for items beyond what was asked for.
  if (Count() >= Capacity()) RaiseFull();
  // The inner sorter knows only the items of the current run. With Unique, an item equal to one in
  // an earlier run is accepted and counted here and dropped later by the merge, so Count may
  // exceed the number of items walked.
  if (!inner_->Add(Item)) return false;
  SetCount(Count() + 1);
  // The second test matters when Capacity is smaller than a run. Flushing at once leaves the inner
  // sorter empty for the next Add.
  if (inner_->Count() >= items_per_run_ || inner_->Count() >= inner_->Capacity()) FlushRun();
  return true;
}

std::uint32_t TQdMergeSorter::WriteRun(TQdMergeIteratorAbstract& Source) {
  // The sources' first pages are read (and freed) before the run takes its first page.
  const bool empty = Source.FirstItem();
  TRunWriter writer(*this);
  if (!empty) {
    do {
      if (const std::uint8_t* item = Source.CurrentItem()) writer.Append(item);
    } while (!Source.NextItem());
  }
  return writer.Finish();
}

void TQdMergeSorter::FlushRun() {
  inner_->Sort();
  // FirstSortItem returns true when there is nothing to walk. Sort may thus flush right after a
  // run was completed without adding an empty run.
  if (inner_->FirstSortItem()) {
    inner_->Clear();
    return;
  }
  TRunWriter writer(*this);
  do {
    if (const std::uint8_t* item = inner_->GetCurrentSortItem()) writer.Append(item);
  } while (!inner_->NextSortItem());
  // The run is listed only once its last page is written, so a write that raises leaves no
  // half-written chain in runs_.
  runs_.push_back(writer.Finish());
  inner_->Clear();
}

std::unique_ptr<TQdMergeIteratorAbstract> TQdMergeSorter::CreateMergeIterator(
    std::uint32_t N, std::uint32_t Start) {
  // The sum is formed in 64 bits so that a large Start cannot wrap round and pass the test.
  if (std::uint64_t{Start} + N > runs_.size()) return nullptr;
  return MergeOf(runs_.data() + Start, N);
}

std::unique_ptr<TQdMergeIteratorAbstract> TQdMergeSorter::MergeOf(const std::uint32_t* Runs,
                                                                   std::uint32_t N) {
  // Each run needs an input block of its own, and there are ways_ of them.
  if (N == 0 || N > ways_) return nullptr;
  std::vector<std::unique_ptr<TQdMergeIteratorAbstract>> level;
  for (std::uint32_t i = 0; i < N; ++i)
    level.push_back(std::make_unique<TQdMergeIterator>(
        *this, Runs[i], static_cast<std::uint8_t*>(inputs_[i]->Data()), item_size_));
  // Neighbours paired level by level, the earlier runs on the A side; an odd last one goes
  // up alone.
  while (level.size() > 1) {
    // Three runs become (0,1) and 2, then ((0,1),2); eight runs take three levels. Keeping the
    // order of the runs is what lets ties go to the earlier one.
    std::vector<std::unique_ptr<TQdMergeIteratorAbstract>> up;
    for (std::size_t i = 0; i + 1 < level.size(); i += 2)
      up.push_back(std::make_unique<TQdMerge2PathIterator>(*this, std::move(level[i]),
                                                           std::move(level[i + 1])));
    if (level.size() % 2 == 1) up.push_back(std::move(level.back()));
    level = std::move(up);
  }
  return std::move(level.front());
}

void TQdMergeSorter::Sort() {
  // An unfinished walk reads through the same input blocks that the merges below use, so it has to
  // go first.
  walk_.reset();
  FlushRun();
  // Each pass writes run j from runs j*K .. j*K+K-1, whose pages it frees as it reads them.
  while (runs_.size() > ways_) {
    // With at least two ways each pass shortens the list: nine runs and four ways give groups of
    // 4, 4 and 1, hence three runs, which the walk can merge by itself.
    std::vector<std::uint32_t> merged;
    for (std::size_t i = 0; i < runs_.size(); i += ways_) {
      const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(ways_, runs_.size() - i));
      if (n == 1) {
        // A run left alone in its group passes on by its first page number, without being copied.
        merged.push_back(runs_[i]);
        continue;
      }
      auto source = MergeOf(runs_.data() + i, n);
      merged.push_back(WriteRun(*source));
    }
    runs_ = std::move(merged);
  }
}

// Returns true when there is nothing to walk. Sort has to come first: it flushes the inner sorter
// and brings the runs down to the ways_ that MergeOf accepts. A second walk needs the items added
// and sorted again.
bool TQdMergeSorter::FirstSortItem() {
  walk_.reset();
  if (runs_.empty()) return true;
  // The iterators copy the first page numbers, so runs_ can be emptied while the walk goes on.
  walk_ = CreateMergeIterator(static_cast<std::uint32_t>(runs_.size()), 0);
  // The walk consumes the runs: their pages go to the free list as they are read.
  runs_.clear();
  return walk_->FirstItem();
}

bool TQdMergeSorter::NextSortItem() { return walk_ == nullptr || walk_->NextItem(); }

// The item lies in an input block and may be overwritten by the next NextSortItem; a caller who
// needs it longer must copy it.
const std::uint8_t* TQdMergeSorter::GetCurrentSortItem() {
  return walk_ == nullptr ? nullptr : walk_->CurrentItem();
}

void TQdMergeSorter::Clear() {
  TQdMergeSorterBase::Clear();
  walk_.reset();
  inner_->Clear();
  runs_.clear();
  // Numbering starts again at page 0, which is why the walk, the runs and the free list must all
  // be dropped: their old numbers would name pages that new runs overwrite.
  page_count_ = 0;
  free_head_ = kNoPage;
  // SetEndOfFile cuts at the current position, so the seek to 0 must come first. The whole content
  // goes, so the stream must hold nothing but runs.
  if (Stream()->Seek(0, 0) != 0 || !Stream()->SetEndOfFile())
    throw EWriteError(ClassName() + ": Can not empty the run stream!");
}
