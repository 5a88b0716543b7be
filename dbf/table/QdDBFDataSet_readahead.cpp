// The read-ahead block: consecutive records (in file order, or in key order while an index is
// active), a position inside it, and block refills when the position runs off either end.
//
// Invariant: the filled slots are 0 .. count-1 after a forward fill and capacity-count ..
// capacity-1 after a backward fill; entry i of the record-number list is the number of the
// record in slot i, always one of 1 .. the record count at the time of the fill. A refill that
// finds no record leaves the block exactly as it was.
#include <algorithm>
#include <cstring>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/table/QdDBFDataSet_buffers.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"

using namespace qd::dbf;

namespace {

// Turns a switch on for a scope.
class TSwitchOn {
 public:
  explicit TSwitchOn(bool& flag) : flag_(flag) { flag_ = true; }
  ~TSwitchOn() { flag_ = false; }
  TSwitchOn(const TSwitchOn&) = delete;
  TSwitchOn& operator=(const TSwitchOn&) = delete;

 private:
  bool& flag_;
};

// The index's file lock around a multi-record read.
class TIndexReadLock {
 public:
  explicit TIndexReadLock(TIndex* index) : index_(index) {
    if (!index_->FLock())
      throw Exception("TDBFDataSet: Can not read from index file (FLock is false).");
  }
  ~TIndexReadLock() {
    try {
      index_->FUnLock();
    } catch (...) {
    }
  }
  TIndexReadLock(const TIndexReadLock&) = delete;
  TIndexReadLock& operator=(const TIndexReadLock&) = delete;

 private:
  TIndex* index_;
};

}  // namespace

std::uint8_t* TQdSmartDBF::Slot(int Index) const {
  return static_cast<std::uint8_t*>(read_ahead_) + static_cast<std::size_t>(Index) * RecordLength();
}

std::uint32_t* TQdSmartDBF::RecNoList() const { return static_cast<std::uint32_t*>(rec_no_list_); }

std::uint32_t TQdSmartDBF::ReadAheadRecNo(int Slot) {
  CompleteReadAhead();
  // Only the filled slots are the block: the others hold whatever earlier fills left there.
  const int low = ra_backward_ ? capacity_ - ra_count_ : 0;
  qd::CheckIndex(Slot - low, static_cast<std::size_t>(std::max(ra_count_, 0)));
  return RecNoList()[Slot];
}

TIndex* TQdSmartDBF::ActiveIndex() const { return indexes_ ? indexes_->ActiveObject() : nullptr; }

int TQdSmartDBF::ReadRecords(std::uint32_t RecNo, int Count, std::uint8_t* Dest) {
  const std::uint32_t rl = RecordLength();
  if (RecNo == 0 || Count <= 0 || rl == 0) return 0;
  const std::int64_t at =
      static_cast<std::int64_t>(HeaderLength()) + static_cast<std::int64_t>(RecNo - 1) * rl;
  if (stream_->Seek(at, 0) != at) return 0;
  const std::int32_t want = qd::CheckedMul<std::int32_t>(Count, static_cast<std::int32_t>(rl));
  const std::int32_t got = stream_->Read(Dest, want);
  // A partial record or the end-of-file byte is no record.
  const int n = got > 0 ? got / static_cast<std::int32_t>(rl) : 0;
  if (crypt_->Active())
    for (int i = 0; i < n; ++i)
      crypt_->DecryptBuffer(RecNo + static_cast<std::uint32_t>(i),
                            Dest + static_cast<std::size_t>(i) * rl, static_cast<std::int32_t>(rl));
  return n;
}

void TQdSmartDBF::CheckPlaced(int First, int Placed) {
  const std::uint32_t count = RecordCountFromFile();
  for (int i = First; i < First + Placed; ++i) {
    const std::uint32_t n = RecNoList()[i];
    if (n == 0 || n > count) {
      ReadAheadEmpty();
      throw EDatabaseError("TQdSmartDBF: the index hands over record " + IntToStr(n) +
                           ", which is not in the file");
    }
  }
}

void TQdSmartDBF::ReadAheadEmpty() {
  ra_fill_deferred_ = false;
  ra_position_ = -1;
  ra_count_ = 0;
  ra_backward_ = false;
  ra_bof_ = ra_eof_ = true;
}

void TQdSmartDBF::ReadAheadAfterFirst(TIndex* Index) {
  int placed = 0;
  if (capacity_ > 1) {
    TIndexReadLock lock(Index);
    placed = Index->ReadNextRecords(stream_.get(), Slot(1), capacity_ - 1, RecordLength(),
                                    RecNoList() + 1, HeaderLength());
  }
  placed = std::clamp(placed, 0, capacity_ - 1);
  CheckPlaced(1, placed);
  ra_count_ = 1 + placed;
}

// Whatever could look past slot 0, change the file or change the indexes comes here first.
// The index still stands where the jump left it: reading the following records does not move
// it, and a seek in between walks a path of its own.
void TQdSmartDBF::FillDeferredReadAhead() {
  ra_fill_deferred_ = false;
  // The fill goes through the index of the jump, also when another one was made active on
  // the index objects themselves since; that one must still be ours and open.
  TIndex* index = nullptr;
  for (int i = 0; indexes_ && i < indexes_->Count(); ++i)
    if (indexes_->Items(i) == ra_fill_index_) index = ra_fill_index_;
  ra_fill_index_ = nullptr;
  if (index == nullptr || !index->IsOpen() || ra_count_ != 1 || ra_position_ != 0) return;
  const std::uint32_t n = RecNoList()[0];
  if (index->GetCurrentRec() != n) {
    // Not expected; stand the index on the record again, as a refill does, and put it back.
    const AnsiString saved_key = index->GetCurrentKey();
    const std::uint32_t saved_rec = index->GetCurrentRec();
    bool found = false;
    {
      TSwitchOn on(read_ahead_switch_);
      found = index->SetToRecNo(n);
    }
    if (found && index->GetCurrentRec() == n) ReadAheadAfterFirst(index);
    index->SetToKey(saved_key, saved_rec);
    return;
  }
  ReadAheadAfterFirst(index);
}

void TQdSmartDBF::ReadBufferAt(std::uint32_t RecNo) {
  // A new jump replaces the whole block: a fill still deferred is not needed any more.
  ra_fill_deferred_ = false;
  if (TIndex* index = ActiveIndex()) {
    std::uint32_t n = std::max<std::uint32_t>(RecNo, 1);
    if (ReadRecords(n, 1, Slot(0)) != 1) {
      ReadAheadEmpty();
      return;
    }
    RecNoList()[0] = n;
    ra_count_ = 1;
    ra_position_ = 0;
    ra_backward_ = false;
    bool found = false;
    {
      TSwitchOn on(read_ahead_switch_);
      found = index->SetToRecNo(n);
    }
    if (!found) {
      ReadAheadEmpty();
      return;
    }
    ra_bof_ = ra_eof_ = false;
    const std::uint32_t current = index->GetCurrentRec();
    if (current != n) {
      // The index stands on another record: it must be one of the file's.
      if (current == 0 || current > RecordCountFromFile() ||
          ReadRecords(current, 1, Slot(0)) != 1) {
        ReadAheadEmpty();
        return;
      }
      n = current;
      RecNoList()[0] = n;
    } else if (defer_fill_ok_ && capacity_ > 1) {
      // A seek is mostly followed by a read of this record and the next seek.
      ra_fill_deferred_ = true;
      ra_fill_index_ = index;
      return;
    }
    ReadAheadAfterFirst(index);
    return;
  }

  const auto half = static_cast<std::uint32_t>(capacity_ / 2);
  const std::uint32_t start = RecNo > half ? RecNo - half : 1;
  ra_backward_ = false;
  ra_count_ = ReadRecords(start, capacity_, Slot(0));
  if (ra_count_ == 0) {
    ReadAheadEmpty();
    return;
  }
  ra_bof_ = ra_eof_ = false;
  // A number that is not in the block never stands on a record it did not ask for: 0 stands
  // before the first record, a number beyond the last record after the last.
  if (RecNo == 0) {
    for (int i = 0; i < ra_count_; ++i) RecNoList()[i] = start + static_cast<std::uint32_t>(i);
    ra_position_ = -1;
    ra_bof_ = true;
    return;
  }
  ra_position_ = ra_count_;
  for (int i = 0; i < ra_count_; ++i) {
    RecNoList()[i] = start + static_cast<std::uint32_t>(i);
    if (RecNoList()[i] == RecNo) ra_position_ = i;
  }
  if (ra_position_ == ra_count_) ra_eof_ = true;
}

int TQdSmartDBF::ReadBufferForward() {
  CompleteReadAhead();
  if (ra_count_ <= 0) return 0;
  if (TIndex* index = ActiveIndex()) {
    const int saved_position = ra_position_;
    const AnsiString saved_key = index->GetCurrentKey();
    const std::uint32_t saved_rec = index->GetCurrentRec();
    ra_position_ = ra_backward_ ? capacity_ - 1 : ra_count_ - 1;
    {
      TSwitchOn on(read_ahead_switch_);
      index->SetToRecNo(CurrentBufferedRecNo());
    }
    int placed = 0;
    {
      TIndexReadLock lock(index);
      placed = index->ReadNextRecords(stream_.get(), Slot(0), capacity_, RecordLength(),
                                      RecNoList(), HeaderLength());
    }
    if (placed > 0) {
      ra_count_ = std::min(placed, capacity_);
      CheckPlaced(0, ra_count_);
      ra_backward_ = false;
      ra_position_ = 0;
      return ra_count_;
    }
    ra_position_ = saved_position;
    index->SetToKey(saved_key, saved_rec);
    return 0;
  }

  const std::uint32_t last = RecNoList()[ra_backward_ ? capacity_ - 1 : ra_count_ - 1];
  // Read only whole records that exist, so that a refill at the end of the file (which would
  // read the end-of-file byte alone) leaves the block as it was.
  const std::uint32_t count = RecordCountFromFile();
  if (last >= count) return 0;
  const int want = static_cast<int>(
      std::min<std::uint32_t>(count - last, static_cast<std::uint32_t>(capacity_)));
  const int n = ReadRecords(last + 1, want, Slot(0));
  if (n == 0) {
    // The file shrank under us: what the block held is gone too.
    ReadAheadEmpty();
    return 0;
  }
  ra_count_ = n;
  ra_backward_ = false;
  ra_position_ = 0;
  for (int i = 0; i < n; ++i) RecNoList()[i] = last + 1 + static_cast<std::uint32_t>(i);
  return n;
}

int TQdSmartDBF::ReadBufferBackward() {
  CompleteReadAhead();
  if (ra_count_ <= 0) return 0;
  if (TIndex* index = ActiveIndex()) {
    const int saved_position = ra_position_;
    const AnsiString saved_key = index->GetCurrentKey();
    const std::uint32_t saved_rec = index->GetCurrentRec();
    ra_position_ = ra_backward_ ? capacity_ - ra_count_ : 0;
    {
      TSwitchOn on(read_ahead_switch_);
      index->SetToRecNo(CurrentBufferedRecNo());
    }
    int placed = 0;
    {
      TIndexReadLock lock(index);
      placed = index->ReadPriorRecords(stream_.get(), Slot(0), capacity_, RecordLength(),
                                       RecNoList(), HeaderLength());
    }
    if (placed > 0) {
      ra_count_ = std::min(placed, capacity_);
      CheckPlaced(capacity_ - ra_count_, ra_count_);
      ra_backward_ = true;
      ra_position_ = capacity_ - 1;
      index->SetToRecord();
      return ra_count_;
    }
    ra_position_ = saved_position;
    index->SetToKey(saved_key, saved_rec);
    return 0;
  }

  const std::uint32_t first = RecNoList()[ra_backward_ ? capacity_ - ra_count_ : 0];
  const auto cap = static_cast<std::uint32_t>(capacity_);
  const std::uint32_t start = first > cap ? first - cap : 1;
  if (first <= start) return 0;  // the block already begins at record 1
  const int n = static_cast<int>(first - start);
  if (ReadRecords(start, n, Slot(capacity_ - n)) != n) {
    ReadAheadEmpty();
    return 0;
  }
  ra_count_ = n;
  ra_backward_ = true;
  ra_position_ = capacity_ - 1;
  for (int i = 0; i < n; ++i)
    RecNoList()[capacity_ - 1 - i] = first - 1 - static_cast<std::uint32_t>(i);
  return n;
}

void TQdSmartDBF::BufferNext() {
  CompleteReadAhead();
  ra_bof_ = false;
  const int limit = ra_backward_ ? capacity_ : ra_count_;
  if (ra_position_ < limit) ++ra_position_;
  if (ra_position_ >= limit && ReadBufferForward() == 0) {
    ra_position_ = ra_backward_ ? capacity_ : ra_count_;
    ra_eof_ = true;
  }
}

void TQdSmartDBF::BufferPrior() {
  CompleteReadAhead();
  ra_eof_ = false;
  const int low = ra_backward_ ? capacity_ - ra_count_ : 0;
  if (ra_position_ >= low) --ra_position_;
  if (ra_position_ < low && ReadBufferBackward() == 0) {
    ra_position_ = (ra_backward_ ? capacity_ - ra_count_ : 0) - 1;
    ra_bof_ = true;
  }
}

std::uint8_t* TQdSmartDBF::CurrentBufferedRecord() {
  const int low = ra_backward_ ? capacity_ - ra_count_ : 0;
  const int limit = ra_backward_ ? capacity_ : ra_count_;
  if (read_ahead_ == nullptr || ra_position_ < low || ra_position_ >= limit) return nullptr;
  return Slot(ra_position_);
}

std::uint32_t TQdSmartDBF::CurrentBufferedRecNo() const {
  const int low = ra_backward_ ? capacity_ - ra_count_ : 0;
  const int limit = ra_backward_ ? capacity_ : ra_count_;
  if (ra_position_ < low || ra_position_ >= limit) return 0;
  return RecNoList()[ra_position_];
}

int TQdSmartDBF::BufferSlotOf(std::uint32_t RecNo) {
  CompleteReadAhead();
  const int low = ra_backward_ ? capacity_ - ra_count_ : 0;
  const int limit = ra_backward_ ? capacity_ : ra_count_;
  for (int i = low; i < limit; ++i)
    if (RecNoList()[i] == RecNo) return i;
  return -1;
}

void TQdSmartDBF::FindBufferedRecord(std::uint32_t RecNo) {
  CompleteReadAhead();
  const int slot = BufferSlotOf(RecNo);
  if (slot < 0) return;
  ra_position_ = slot;
  ra_bof_ = ra_eof_ = false;
}

void TQdSmartDBF::InternalFirst() {
  ra_fill_deferred_ = false;  // the whole block is read again
  ra_bof_ = true;
  ra_eof_ = false;
  ra_backward_ = false;
  ra_position_ = -1;
  if (TIndex* index = ActiveIndex()) {
    int placed = 0;
    {
      TIndexReadLock lock(index);
      placed = index->ReadFirstRecords(stream_.get(), Slot(0), capacity_, RecordLength(),
                                       RecNoList(), HeaderLength());
    }
    ra_count_ = std::clamp(placed, 0, capacity_);
    CheckPlaced(0, ra_count_);
  } else {
    ra_count_ = ReadRecords(1, capacity_, Slot(0));
    for (int i = 0; i < ra_count_; ++i) RecNoList()[i] = 1 + static_cast<std::uint32_t>(i);
  }
  if (ra_count_ == 0) ReadAheadEmpty();
}

void TQdSmartDBF::InternalLast() {
  ra_fill_deferred_ = false;  // the whole block is read again
  ra_bof_ = false;
  ra_eof_ = true;
  ra_backward_ = true;
  ra_position_ = capacity_;
  if (TIndex* index = ActiveIndex()) {
    int placed = 0;
    {
      TIndexReadLock lock(index);
      placed = index->ReadLastRecords(stream_.get(), Slot(0), capacity_, RecordLength(),
                                      RecNoList(), HeaderLength());
    }
    ra_count_ = std::clamp(placed, 0, capacity_);
    CheckPlaced(capacity_ - ra_count_, ra_count_);
    if (ra_count_ == 0) ReadAheadEmpty();
    return;
  }
  const std::uint32_t last = RecordCountFromFile();
  if (last == 0) {
    ReadAheadEmpty();
    return;
  }
  const auto cap = static_cast<std::uint32_t>(capacity_);
  const std::uint32_t start = last > cap ? last - cap + 1 : 1;
  const int n = static_cast<int>(last - start + 1);
  const int got = ReadRecords(start, n, Slot(capacity_ - n));
  if (got == 0) {
    ReadAheadEmpty();
    return;
  }
  if (got < n)  // the file shrank between the count and the read: keep the last slots filled
    std::memmove(Slot(capacity_ - got), Slot(capacity_ - n),
                 static_cast<std::size_t>(got) * RecordLength());
  ra_count_ = got;
  for (int i = 0; i < got; ++i)
    RecNoList()[capacity_ - got + i] = start + static_cast<std::uint32_t>(i);
}

void TQdSmartDBF::InternalGotoBookmark(qd::Bytes Bookmark) {
  ReadBufferAt(qd::LoadU32LE(Bookmark));
}

void TQdSmartDBF::InternalSetToRecord(TRecordBuffer Buffer) {
  ReadBufferAt(BufferRecNo(Buffer, RecordLength()));
}

void TQdSmartDBF::InternalRefresh() {
  std::uint8_t* rec = GetActiveRecBuf();
  if (rec != nullptr && rec != external_record_ && !read_ahead_switch_)
    ReadBufferAt(BufferRecNo(rec, RecordLength()));
}

void TQdSmartDBF::MoveToAcceptedRecord(std::uint32_t RecNo) {
  CompleteReadAhead();
  FindBufferedRecord(RecNo);
  std::uint32_t found = 0;
  {
    struct TExternalOff {
      const std::uint8_t*& p;
      ~TExternalOff() { p = nullptr; }
    } off{external_record_};
    while (!ra_eof_ && found == 0) {
      external_record_ = CurrentBufferedRecord();
      if (external_record_ == nullptr) break;
      const std::uint32_t n = CurrentBufferedRecNo();
      if (AcceptRecord())
        found = n;
      else
        BufferNext();
    }
    if (found == 0) {
      ReadBufferAt(RecNo);
      while (!ra_bof_ && found == 0) {
        external_record_ = CurrentBufferedRecord();
        if (external_record_ == nullptr) {
          BufferPrior();
          continue;
        }
        const std::uint32_t n = CurrentBufferedRecNo();
        if (AcceptRecord())
          found = n;
        else
          BufferPrior();
      }
    }
  }
  if (found != 0)
    ReadBufferAt(found);
  else
    ReadAheadEmpty();
}
