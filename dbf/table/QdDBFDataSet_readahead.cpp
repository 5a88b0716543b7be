// The read-ahead: consecutive records (in file order, or in key order while an index is
// active), a position inside the block, and refills when the position runs off either end,
// one piece of code for both directions.
//
// Invariant (besides the block's own, QdDBFDataSet_readahead.h): each record number in the
// list is one of 1 .. the record count at the time of the fill. A refill that finds no record
// leaves the block exactly as it was.
#include <algorithm>
#include <cstring>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/table/QdDBFDataSet_buffers.h"
#include "dbf/table/QdDBFDataSet_readahead.h"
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

namespace qd::dbf {

void TReadAheadBlock::Open(TObject* Owner, std::int32_t BufferSize, std::uint32_t RecordLength,
                           int Capacity) {
  Close();
  records_ = std::make_unique<TQdDBFMemBlock>(Owner, qd::CheckedAdd<std::int32_t>(BufferSize, 10));
  rec_nos_ = std::make_unique<TQdDBFMemBlock>(Owner, qd::CheckedMul<std::int32_t>(Capacity, 4));
  scratch_ = std::make_unique<TQdDBFMemBlock>(Owner, BufferSize);
  slots_ = static_cast<std::uint8_t*>(records_->Data());
  numbers_ = static_cast<std::uint32_t*>(rec_nos_->Data());
  record_length_ = RecordLength;
  capacity_ = Capacity;
  Empty();
}

void TReadAheadBlock::Close() {
  Empty();
  // In the reverse order of the taking, as the table freed them by hand before.
  slots_ = nullptr;
  numbers_ = nullptr;
  records_.reset();
  rec_nos_.reset();
  scratch_.reset();
  record_length_ = 0;
  capacity_ = 0;
}

int TReadAheadBlock::SlotOf(std::uint32_t RecNo) const {
  for (int i = Low(); i < Limit(); ++i)
    if (RecNos()[i] == RecNo) return i;
  return -1;
}

void TReadAheadBlock::Placed(TDirection D, int Count) {
  count = Count;
  backward = D == TDirection::Backward;
  position = First(D);
}

void TReadAheadBlock::Empty() {
  fill_deferred = false;
  fill_index = nullptr;
  position = -1;
  count = 0;
  backward = false;
  bof = eof = true;
}

}  // namespace qd::dbf

std::uint8_t* TQdSmartDBF::Slot(int Index) const { return ra_.Slot(Index); }

std::uint32_t* TQdSmartDBF::RecNoList() const { return ra_.RecNos(); }

std::uint32_t TQdSmartDBF::ReadAheadRecNo(int Slot) {
  CompleteReadAhead();
  // Only the filled slots are the block: the others hold whatever earlier fills left there.
  qd::CheckIndex(Slot - ra_.Low(), static_cast<std::size_t>(std::max(ra_.count, 0)));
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

int TQdSmartDBF::ReadRun(TDirection D, std::uint32_t From, int Count) {
  const int capacity = ra_.Capacity();
  const bool forward = D == TDirection::Forward;
  const int got = ReadRecords(From, Count, Slot(forward ? 0 : capacity - Count));
  // A backward run ends at the last slot, also when the file had fewer records than counted.
  if (!forward && got > 0 && got < Count)
    std::memmove(Slot(capacity - got), Slot(capacity - Count),
                 static_cast<std::size_t>(got) * RecordLength());
  const int first = forward ? 0 : capacity - got;
  for (int i = 0; i < got; ++i) RecNoList()[first + i] = From + static_cast<std::uint32_t>(i);
  return got;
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

int TQdSmartDBF::CheckedPlacement(TDirection D, int Placed) {
  const int capacity = ra_.Capacity();
  const int n = std::clamp(Placed, 0, capacity);
  CheckPlaced(D == TDirection::Forward ? 0 : capacity - n, n);
  return n;
}

void TQdSmartDBF::ReadAheadEmpty() { ra_.Empty(); }

void TQdSmartDBF::ReadAheadAfterFirst(TIndex* Index) {
  const int capacity = ra_.Capacity();
  int placed = 0;
  if (capacity > 1) {
    TIndexReadLock lock(Index);
    placed = Index->ReadNextRecords(stream_.get(), Slot(1), capacity - 1, RecordLength(),
                                    RecNoList() + 1, HeaderLength());
  }
  placed = std::clamp(placed, 0, capacity - 1);
  CheckPlaced(1, placed);
  ra_.count = 1 + placed;
}

// Whatever could look past slot 0, change the file or change the indexes comes here first.
// The index still stands where the jump left it: reading the following records does not move
// it, and a seek in between walks a path of its own. The records come through the index
// under its read lock, with its header's version checked, like those of a refill.
void TQdSmartDBF::FillDeferredReadAhead() {
  ra_.fill_deferred = false;
  // The fill goes through the index of the jump, also when another one was made active on
  // the index objects themselves since; that one must still be ours and open.
  TIndex* index = nullptr;
  for (int i = 0; indexes_ && i < indexes_->Count(); ++i)
    if (indexes_->Items(i) == ra_.fill_index) index = ra_.fill_index;
  ra_.fill_index = nullptr;
  if (index == nullptr || !index->IsOpen() || ra_.count != 1 || ra_.position != 0) return;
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
  ra_.fill_deferred = false;
  ra_.walked = 0;
  if (TIndex* index = ActiveIndex()) {
    std::uint32_t n = std::max<std::uint32_t>(RecNo, 1);
    const bool take = take_work_record_ && empty_buffer_ != nullptr &&
                      BufferRecNo(empty_buffer_, RecordLength()) == n &&
                      work_stamp_ == stream_->ChangeStamp();
    take_work_record_ = false;
    if (take) {
      std::memcpy(Slot(0), empty_buffer_, RecordLength());
    } else if (ReadRecords(n, 1, Slot(0)) != 1) {
      ReadAheadEmpty();
      return;
    }
    RecNoList()[0] = n;
    ra_.Placed(TDirection::Forward, 1);
    bool found = false;
    {
      TSwitchOn on(read_ahead_switch_);
      found = index->SetToRecNo(n);
    }
    if (!found) {
      ReadAheadEmpty();
      return;
    }
    ra_.bof = ra_.eof = false;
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
    } else if (ra_.Capacity() > 1) {
      // A seek is mostly followed by a read of this record and the next seek. The rest is
      // read later through the index as it is then, as any refill is: under shared access
      // it shows what the files hold when it is read.
      ra_.fill_deferred = true;
      ra_.fill_index = index;
      return;
    }
    ReadAheadAfterFirst(index);
    return;
  }

  const auto half = static_cast<std::uint32_t>(ra_.Capacity() / 2);
  const std::uint32_t start = RecNo > half ? RecNo - half : 1;
  ra_.backward = false;
  ra_.count = ReadRun(TDirection::Forward, start, ra_.Capacity());
  if (ra_.count == 0) {
    ReadAheadEmpty();
    return;
  }
  ra_.bof = ra_.eof = false;
  // A number that is not in the block never stands on a record it did not ask for: 0 stands
  // before the first record, a number beyond the last record after the last.
  if (RecNo == 0) {
    ra_.position = -1;
    ra_.bof = true;
    return;
  }
  const int slot = ra_.SlotOf(RecNo);
  ra_.position = slot >= 0 ? slot : ra_.count;
  if (slot < 0) ra_.eof = true;
}

int TQdSmartDBF::Refill(TDirection D) {
  CompleteReadAhead();
  if (ra_.count <= 0) return 0;
  const bool forward = D == TDirection::Forward;
  const int capacity = ra_.Capacity();
  if (TIndex* index = ActiveIndex()) {
    const int saved_position = ra_.position;
    const AnsiString saved_key = index->GetCurrentKey();
    const std::uint32_t saved_rec = index->GetCurrentRec();
    // The index stands on the last record of the block in the direction of the refill.
    ra_.position = ra_.Last(D);
    {
      TSwitchOn on(read_ahead_switch_);
      index->SetToRecNo(CurrentBufferedRecNo());
    }
    int placed = 0;
    {
      TIndexReadLock lock(index);
      placed = forward ? index->ReadNextRecords(stream_.get(), Slot(0), capacity, RecordLength(),
                                                RecNoList(), HeaderLength())
                       : index->ReadPriorRecords(stream_.get(), Slot(0), capacity,
                                                 RecordLength(), RecNoList(), HeaderLength());
    }
    if (placed > 0) {
      ra_.Placed(D, CheckedPlacement(D, placed));
      if (ra_.walk != D) ra_.walked = 0;
      ra_.walk = D;
      ra_.walked += static_cast<std::size_t>(placed);
      index->CheckWalk(ra_.walked);
      if (!forward) index->SetToRecord();
      return ra_.count;
    }
    ra_.position = saved_position;
    index->SetToKey(saved_key, saved_rec);
    return 0;
  }

  // Read only whole records that exist, so that a refill at the end of the file (which would
  // read the end-of-file byte alone) leaves the block as it was; a refill back from record 1
  // has nothing to read either.
  const std::uint32_t edge = RecNoList()[ra_.Last(D)];
  std::uint32_t from = 0;
  int want = 0;
  if (forward) {
    const std::uint32_t count = RecordCountFromFile();
    if (edge >= count) return 0;
    from = edge + 1;
    want = static_cast<int>(
        std::min<std::uint32_t>(count - edge, static_cast<std::uint32_t>(capacity)));
  } else {
    const auto cap = static_cast<std::uint32_t>(capacity);
    from = edge > cap ? edge - cap : 1;
    if (edge <= from) return 0;
    want = static_cast<int>(edge - from);
  }
  const int n = ReadRun(D, from, want);
  if (n == 0 || (!forward && n != want)) {
    // The file shrank under us: what the block held is gone too.
    ReadAheadEmpty();
    return 0;
  }
  ra_.Placed(D, n);
  return n;
}

int TQdSmartDBF::ReadBufferForward() { return Refill(TDirection::Forward); }

int TQdSmartDBF::ReadBufferBackward() { return Refill(TDirection::Backward); }

void TQdSmartDBF::BufferMove(TDirection D) {
  CompleteReadAhead();
  const bool forward = D == TDirection::Forward;
  // A move clears the mark of the other end; it sets its own only when no refill places
  // anything beyond the block.
  (forward ? ra_.bof : ra_.eof) = false;
  const int beyond = forward ? ra_.Limit() : ra_.Low() - 1;
  if (forward ? ra_.position < beyond : ra_.position > beyond) ra_.position += forward ? 1 : -1;
  if ((forward ? ra_.position >= beyond : ra_.position <= beyond) && Refill(D) == 0) {
    ra_.position = forward ? ra_.Limit() : ra_.Low() - 1;
    (forward ? ra_.eof : ra_.bof) = true;
  }
}

void TQdSmartDBF::BufferNext() { BufferMove(TDirection::Forward); }

void TQdSmartDBF::BufferPrior() { BufferMove(TDirection::Backward); }

std::uint8_t* TQdSmartDBF::CurrentBufferedRecord() { return ra_.Current(); }

std::uint32_t TQdSmartDBF::CurrentBufferedRecNo() const { return ra_.CurrentRecNo(); }

int TQdSmartDBF::BufferSlotOf(std::uint32_t RecNo) {
  CompleteReadAhead();
  return ra_.SlotOf(RecNo);
}

void TQdSmartDBF::FindBufferedRecord(std::uint32_t RecNo) {
  CompleteReadAhead();
  const int slot = BufferSlotOf(RecNo);
  if (slot < 0) return;
  ra_.position = slot;
  ra_.bof = ra_.eof = false;
}

void TQdSmartDBF::FillFromEnd(TDirection D) {
  const bool forward = D == TDirection::Forward;
  const int capacity = ra_.Capacity();
  ra_.fill_deferred = false;  // the whole block is read again
  ra_.walked = 0;
  ra_.bof = forward;
  ra_.eof = !forward;
  ra_.backward = !forward;
  ra_.position = forward ? -1 : capacity;
  if (TIndex* index = ActiveIndex()) {
    int placed = 0;
    {
      TIndexReadLock lock(index);
      placed = forward ? index->ReadFirstRecords(stream_.get(), Slot(0), capacity, RecordLength(),
                                                 RecNoList(), HeaderLength())
                       : index->ReadLastRecords(stream_.get(), Slot(0), capacity,
                                                RecordLength(), RecNoList(), HeaderLength());
    }
    ra_.count = CheckedPlacement(D, placed);
  } else if (forward) {
    ra_.count = ReadRun(D, 1, capacity);
  } else {
    const std::uint32_t last = RecordCountFromFile();
    const auto cap = static_cast<std::uint32_t>(capacity);
    const std::uint32_t start = last > cap ? last - cap + 1 : 1;
    ra_.count = last == 0 ? 0 : ReadRun(D, start, static_cast<int>(last - start + 1));
  }
  if (ra_.count == 0) ReadAheadEmpty();
}

void TQdSmartDBF::InternalFirst() { FillFromEnd(TDirection::Forward); }

void TQdSmartDBF::InternalLast() { FillFromEnd(TDirection::Backward); }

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
    while (!ra_.eof && found == 0) {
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
      while (!ra_.bof && found == 0) {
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
