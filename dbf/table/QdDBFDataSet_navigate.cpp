// Record fetch for the dataset framework, the acceptance test (filter, deletion flag, active
// range), jumps to a record number and the searches of FindFirst and its kin.
#include <algorithm>
#include <cstring>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/table/QdDBFDataSet_buffers.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"

using namespace qd::dbf;

// Fills the buffer for a fetch that found nothing, so the caller does not see the record that was
// there before. Record number 0 belongs to no record, as numbers start at 1.
void TQdSmartDBF::DeliverBlank(TRecordBuffer Buffer, TBookmarkFlag Flag) {
  InternalInitRecord(Buffer);
  auto t = Trailer(Buffer, RecordLength());
  qd::StoreLE<std::uint32_t>(t, kRecNoAt, 0);
  t[kStatusAt] = 0;
  t[kFlagAt] = static_cast<std::uint8_t>(Flag);
}

// Moves the buffered cursor as Mode asks, then copies the record it stands on. The end flags are
// tested after the move, and a missing record counts as the end; gmCurrent does not move and
// reports grError instead.
TGetResult TQdSmartDBF::GetBufferedRecord(TRecordBuffer Buffer, TGetMode Mode) {
  switch (Mode) {
    case gmCurrent:
      if (ra_.bof || ra_.eof || CurrentBufferedRecord() == nullptr) {
        DeliverBlank(Buffer, bfEOF);
        return grError;
      }
      break;
    case gmNext:
      BufferNext();
      if (ra_.eof || CurrentBufferedRecord() == nullptr) {
        DeliverBlank(Buffer, bfEOF);
        return grEOF;
      }
      break;
    case gmPrior:
      BufferPrior();
      if (ra_.bof || CurrentBufferedRecord() == nullptr) {
        DeliverBlank(Buffer, bfBOF);
        return grBOF;
      }
      break;
  }
  const std::uint32_t rl = RecordLength();
  std::memcpy(Buffer, CurrentBufferedRecord(), rl);
  auto t = Trailer(Buffer, rl);
  qd::StoreLE<std::uint32_t>(t, kRecNoAt, CurrentBufferedRecNo());
  t[kStatusAt] = 0;
  t[kFlagAt] = bfCurrent;
  if (CalcFieldsSize() > 0) {
    // Calculated fields lie behind the record and its trailer. They are blanked first, because a
    // value that the calculation leaves unset would otherwise come from the record last held in
    // this buffer.
    std::memset(Buffer + rl + kTrailerSize, ' ', static_cast<std::size_t>(CalcFieldsSize()));
    GetCalcFields(Buffer);
  }
  return grOK;
}

TGetResult TQdSmartDBF::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool) {
  if (!Filtered() && !set_deleted_) return GetBufferedRecord(Buffer, GetMode);
  if (!Filtered()) {
    // Hiding deleted records needs no filter state: the flag is byte 0 of the fetched record.
    for (;;) {
      const TGetResult r = GetBufferedRecord(Buffer, GetMode);
      if (r != grOK || Buffer[0] != kDeletedFlag) return r;
      // gmCurrent does not move the cursor, so another round would fetch the same deleted record
      // for ever.
      if (GetMode == gmCurrent) {
        DeliverBlank(Buffer, bfEOF);
        return grError;
      }
    }
  }
  for (;;) {
    // Candidates are read into filter_buffer_ and reach the caller's buffer once accepted. When
    // the records run out, the copy below hands over the blank record with its end flag.
    const TGetResult r = GetBufferedRecord(filter_buffer_, GetMode);
    if (r != grOK) {
      std::memcpy(Buffer, filter_buffer_, static_cast<std::size_t>(GetRecordBufferSize()));
      return r;
    }
    bool accepted = false;
    {
      // The dsFilter state covers the acceptance test alone; the inner block ends it before the
      // record is copied or the next one fetched.
      TTempStateGuard state{this, SetTempState(dsFilter)};
      accepted = AcceptRecord();
    }
    if (accepted) {
      std::memcpy(Buffer, filter_buffer_, static_cast<std::size_t>(GetRecordBufferSize()));
      return grOK;
    }
    if (GetMode == gmCurrent) {
      DeliverBlank(Buffer, bfEOF);
      return grError;
    }
  }
}

bool TQdSmartDBF::IsRecordDeleted() {
  const std::uint8_t* rec = GetActiveRecBuf();
  return rec != nullptr && rec[0] == kDeletedFlag;
}

void TQdSmartDBF::ParseFilter() {
  if (!filter_parser_) filter_parser_ = std::make_unique<TQdDBFExprParser>(this);
  // Cleared before parsing: if the parser throws, the remembered text no longer equals the filter,
  // so FilterRecord parses again instead of using an expression left from another text.
  parsed_filter_.clear();
  filter_parser_->ParseFilterText(Filter(), FilterOptions(), ExtendedSyntax);
  parsed_filter_ = Filter();
}

// The event handler, the filter expression and the deletion flag must all agree; one refusal is
// enough. The expression is evaluated even when the handler has already refused.
bool TQdSmartDBF::FilterRecord() {
  bool accept = true;
  if (OnFilterRecord()) OnFilterRecord()(this, accept);
  if (!Filter().empty()) {
    if (!filter_parser_ || parsed_filter_ != Filter()) ParseFilter();
    // A text of blanks or a comment alone compiles to no expression: no condition at all.
    if (filter_parser_->Root() != nullptr) {
      const Variant v = filter_parser_->Evaluate();
      // A null result rejects the record, just as false does.
      accept = accept && !v.IsNull() && v.AsBoolean();
    }
  }
  if (set_deleted_) accept = accept && !IsRecordDeleted();
  return accept;
}

// The active index's range is tested last and applies even when neither the filter nor the hiding
// of deleted records is on.
bool TQdSmartDBF::AcceptRecord() {
  bool result = true;
  if (Filtered())
    result = FilterRecord();
  else if (set_deleted_)
    result = !IsRecordDeleted();
  if (result) {
    TIndex* index = ActiveIndex();
    if (index != nullptr && index->GetRanged()) result = index->InRange();
  }
  return result;
}

void TQdSmartDBF::LoadWorkRecord(std::uint32_t RecNo) {
  if (!ReadWorkRecord(RecNo))
    throw EDatabaseError("TQdSmartDBF.LoadWorkRecord: record " + IntToStr(RecNo) +
                         " cannot be read");
}

// Loads a single record into empty_buffer_, outside the buffered block. work_switch_ goes on only
// after the record and its trailer are in place; a short read returns before that. The caller must
// call ReleaseWorkRecord afterwards.
bool TQdSmartDBF::ReadWorkRecord(std::uint32_t RecNo) {
  if (ReadRecords(RecNo, 1, empty_buffer_) != 1) return false;
  auto t = Trailer(empty_buffer_, RecordLength());
  qd::StoreLE<std::uint32_t>(t, kRecNoAt, RecNo);
  t[kFlagAt] = bfCurrent;
  work_switch_ = true;
  work_stamp_ = stream_->ChangeStamp();
  return true;
}

void TQdSmartDBF::ReleaseWorkRecord() { work_switch_ = false; }

bool TQdSmartDBF::RecordAccepted(std::uint32_t RecNo) {
  if (!Filter().empty() && !Filtered() && parsed_filter_ != Filter()) ParseFilter();
  // Numbers from outside (SetRecNo, an index) are checked before anything is read: one
  // beyond the record count of the last look asks the file for its size; one within it is
  // read, and a record the file no longer holds reads short.
  if (RecNo < 1 || empty_buffer_ == nullptr) return false;
  // With 10 records at the last look, record 10 goes straight to the read, while 11 first has the
  // file's size checked.
  if (RecNo > header_.RecordCount() && RecNo > RecordCountFromFile()) return false;
  // Restores fast_post_ and switches the work record off on every way out from here, also when a
  // filter throws. The old value is taken before the line below the struct changes it.
  struct TRelease {
    TQdSmartDBF* t;
    bool fast;
    ~TRelease() {
      t->ReleaseWorkRecord();
      t->fast_post_ = fast;
    }
  } release{this, fast_post_};
  fast_post_ = true;
  // Cleared before the read, so a failed read or a throwing filter does not leave the acceptance
  // of an earlier record standing.
  work_accepted_ = false;
  if (!ReadWorkRecord(RecNo)) {
    RecordCountFromFile();  // the file shrank: the next number is checked against it
    return false;
  }
  work_accepted_ = AcceptRecord();
  return work_accepted_;
}

void TQdSmartDBF::GoToRecord(std::uint32_t RecNo) { GoToRecord(RecNo, false); }

void TQdSmartDBF::GoToRecord(std::uint32_t RecNo, bool TakeWorkRecord) {
  CursorPosChanged();
  DoBeforeScroll();
  {
    // Puts the flag back to false even when ReadBufferAt throws, so a later read does not take a
    // stale work record.
    struct TTakeOff {
      bool& take;
      ~TTakeOff() { take = false; }
    } off{take_work_record_};
    // Taken only by the jump itself, not by whatever the scroll events do.
    take_work_record_ = TakeWorkRecord;
    ReadBufferAt(RecNo);
  }
  Resync({});
  DoAfterScroll();
}

bool TQdSmartDBF::FindRecord(bool Restart, bool GoForward) {
  if (!Filter().empty() && !Filtered()) ParseFilter();
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  // Brings the cursor to the active record, so a search without Restart goes on from there and the
  // first record tested is its neighbour, not the record itself.
  UpdateCursorPos();
  CursorPosChanged();
  TGetMode mode = gmNext;
  if (GoForward) {
    if (Restart) InternalFirst();
  } else {
    mode = gmPrior;
    if (Restart) InternalLast();
  }
  bool found = false;
  while (GetBufferedRecord(filter_buffer_, mode) == grOK) {
    TTempStateGuard state{this, SetTempState(dsFilter)};
    if (AcceptRecord()) {
      found = true;
      break;
    }
  }
  if (!found) {
    // The loop has run the cursor to the end of the table, so it is set back to the record still
    // shown. Found stays false.
    InternalSetToRecord(ActiveBuffer());
    return false;
  }
  Resync({rmExact, rmCenter});
  SetFound(true);
  DoAfterScroll();
  return true;
}

void TQdSmartDBF::SetFiltered(bool Value) {
  if (!Active()) {
    TDataSet::SetFiltered(Value);
    return;
  }
  CompleteReadAhead();
  CheckBrowseMode();
  // Parsed before the property changes: if the parser throws, the table stays unfiltered and its
  // view untouched.
  if (!Filter().empty() && Value && !Filtered()) ParseFilter();
  // An unchanged value skips the refresh, but only after the read-ahead and any pending edit have
  // been settled.
  if (Value == Filtered()) return;
  TDataSet::SetFiltered(Value);
  Refresh();
}

void TQdSmartDBF::SetSetDeleted(bool Value) {
  if (!Active()) {
    set_deleted_ = Value;
    return;
  }
  CompleteReadAhead();
  CheckBrowseMode();
  // The flag changes only after CheckBrowseMode has settled a pending edit, and the refresh then
  // fetches the records again under the new rule.
  set_deleted_ = Value;
  Refresh();
}
