// TDataSet: states, editing, events and notifications.
#include <algorithm>

#include "platform/db/DBConsts.h"
#include "platform/db/DataSet.h"
#include "platform/db/DataSource.h"
#include "platform/rtl/SysUtils.h"

using namespace dbconsts;

namespace {

bool IsEditing(TDataSetState s) { return s == dsEdit || s == dsInsert || s == dsSetKey; }

}  // namespace

void TDataSet::SetState(TDataSetState Value) {
  if (state_ == Value) return;
  state_ = Value;
  modified_ = false;
  DataEvent(deUpdateState, 0);
}

TDataSetState TDataSet::SetTempState(TDataSetState Value) {
  const TDataSetState old = state_;
  state_ = Value;
  return old;
}

void TDataSet::RestoreState(TDataSetState Value) { state_ = Value; }

void TDataSet::CheckCanModify() {
  if (!GetCanModify()) DatabaseError(SDataSetReadOnly);
}

void TDataSet::UpdateRecord() {
  if (!IsEditing(state_)) DatabaseError(SNotEditing);
  DataEvent(deUpdateRecord, 0);
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, 0);
  switch (state_) {
    case dsEdit:
    case dsInsert:
      UpdateRecord();
      if (modified_)
        Post();
      else
        Cancel();
      break;
    case dsSetKey:
      SetState(dsBrowse);
      break;
    default:
      break;
  }
}

// Edit in edit or insert state does nothing; on an empty dataset it starts an insert.
void TDataSet::Edit() {
  if (state_ == dsEdit || state_ == dsInsert) return;
  if (record_count_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeEdit();
  UpdateCursorPos();
  InternalEdit();
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  DoAfterEdit();
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeInsert();
  DoBeforeScroll();
  // Browsing now, so the active buffer (if any) holds a real record.
  insert_return_.clear();
  if (bookmark_size_ > 0 && record_count_ > 0) {
    insert_return_.resize(static_cast<std::size_t>(bookmark_size_));
    GetBookmarkData(ActiveBuffer(), insert_return_);
  }
}

void TDataSet::InitRecord(TRecordBuffer Buffer) {
  InternalInitRecord(Buffer);
  ClearCalcFields(Buffer);
  SetBookmarkFlag(Buffer, bfInserted);
}

// The insert state is set before OnNewRecord so that the handler can write fields. A failing
// handler returns the dataset to browse on the record it was on.
void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    try {
      SetState(dsBrowse);
      if (!insert_return_.empty() && BookmarkValid(insert_return_)) {
        InternalGotoBookmark(insert_return_);
        CursorPosChanged();
      } else {
        UpdateCursorPos();
      }
      Resync({});
    } catch (...) {
    }
    insert_return_.clear();
    throw;
  }
  insert_return_.clear();
  modified_ = false;
  DataEvent(deDataSetChange, 0);
  DoAfterInsert();
  DoAfterScroll();
}

// Insert puts the new record before the current one (its buffer carries the current
// record's bookmark); on an empty dataset it is the only record.
void TDataSet::Insert() {
  BeginInsertAppend();
  TBookmark old_current = GetBookmark();
  MoveBuffer(record_count_, active_record_);
  TRecordBuffer buffer = ActiveBuffer();
  InitRecord(buffer);
  if (record_count_ == 0 || old_current.empty())
    SetBookmarkFlag(buffer, bfBOF);
  else
    SetBookmarkData(buffer, old_current);
  if (record_count_ < buffer_count_) ++record_count_;
  // The cursor stays where it was, which is no longer a buffer of the window.
  CursorPosChanged();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer buffer = buffers_[0];
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, bfEOF);
  record_count_ = 1;
  bof_ = false;
  GetPriorRecords();
  InternalInsert();
  EndInsertAppend();
}

// Post outside edit and insert raises the not-editing error; a pending set-key ends.
void TDataSet::Post() {
  if (state_ == dsSetKey) {
    SetState(dsBrowse);
    return;
  }
  UpdateRecord();
  DataEvent(deCheckBrowseMode, 0);
  DoBeforePost();
  if (state_ == dsEdit) UpdateCursorPos();
  InternalPost();
  SetState(dsBrowse);
  Resync({});
  DoAfterPost();
}

// Cancel outside edit and insert does nothing.
void TDataSet::Cancel() {
  switch (state_) {
    case dsEdit:
    case dsInsert: {
      DataEvent(deCheckBrowseMode, 0);
      DoBeforeCancel();
      const bool scroll_events = state_ == dsInsert;
      if (scroll_events) DoBeforeScroll();
      UpdateCursorPos();
      InternalCancel();
      SetState(dsBrowse);
      Resync({});
      DoAfterCancel();
      if (scroll_events) DoAfterScroll();
      break;
    }
    case dsSetKey:
      SetState(dsBrowse);
      break;
    default:
      break;
  }
}

// Delete of a record being inserted cancels the insert; an empty dataset refuses; a record
// being edited is deleted without its pending changes.
void TDataSet::Delete() {
  CheckActive();
  if (state_ == dsInsert || state_ == dsSetKey) {
    Cancel();
    return;
  }
  if (record_count_ == 0) DatabaseError(SDataSetEmpty);
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeDelete();
  DoBeforeScroll();
  UpdateCursorPos();
  InternalDelete();
  SetState(dsBrowse);
  Resync({});
  DoAfterDelete();
  DoAfterScroll();
}

// ---- filters and block reading ---------------------------------------------------------------

// The framework only keeps the filter settings, after settling a pending edit; applying them
// (compiling a text, re-reading the records) is the engine's part of these setters.
void TDataSet::SetFiltered(bool Value) {
  if (filtered_ == Value) return;
  if (Active()) {
    CheckBrowseMode();
    UpdateCursorPos();
  }
  filtered_ = Value;
}

void TDataSet::SetFilterText(const AnsiString& Value) {
  if (filter_text_ == Value) return;
  if (Active() && filtered_) {
    CheckBrowseMode();
    UpdateCursorPos();
  }
  filter_text_ = Value;
}

void TDataSet::SetFilterOptions(TFilterOptions Value) {
  if (filter_options_ == Value) return;
  if (Active() && filtered_) {
    CheckBrowseMode();
    UpdateCursorPos();
  }
  filter_options_ = Value;
}

void TDataSet::SetOnFilterRecord(const TFilterRecordEvent& Value) {
  if (Active() && filtered_) {
    CheckBrowseMode();
    UpdateCursorPos();
  }
  on_filter_record_ = Value;
}

void TDataSet::SetBlockReadSize(int Value) {
  if (Value > 0) {
    CheckActive();
    if (state_ == dsBrowse || state_ == dsBlockRead) SetState(dsBlockRead);
  } else if (state_ == dsBlockRead) {
    SetState(dsBrowse);
  }
  block_read_size_ = Value;
}

// ---- events -----------------------------------------------------------------------------------

void TDataSet::DataEvent(TDataEvent Event, intptr_t Info) {
  switch (Event) {
    case deFieldChange: {
      auto* field = reinterpret_cast<TField*>(Info);
      if (field != nullptr &&
          (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc))
        modified_ = true;
      if (state_ != dsSetKey && auto_calc_fields_ && calc_fields_size_ > 0 && ActiveBuffer())
        GetCalcFields(ActiveBuffer());
      if (field != nullptr) field->Change();
      break;
    }
    case dePropertyChange:
      field_defs_->SetUpdated(false);
      break;
    case deDataSetChange:
    case deDataSetScroll:
      // The copies guard against lists changed by a handler; empty lists (every scroll of a
      // plain table) need none.
      if (!nested_.empty())
        for (TDataSet* nested : std::vector<TDataSet*>(nested_))
          if (nested->Active()) nested->DataEvent(deParentScroll, 0);
      break;
    default:
      break;
  }
  if (ControlsDisabled() || state_ == dsBlockRead) {
    // Held back; EnableControls announces one change (a layout change when there was one).
    if (Event == deLayoutChange)
      enable_event_ = deLayoutChange;
    else if (!enable_event_pending_)
      enable_event_ = deDataSetChange;
    enable_event_pending_ = true;
    return;
  }
  if (data_sources_.empty()) return;
  for (TDataSource* source : std::vector<TDataSource*>(data_sources_))
    if (std::find(data_sources_.begin(), data_sources_.end(), source) != data_sources_.end())
      source->DataEvent(Event, Info);
}

void TDataSet::DisableControls() {
  if (disable_count_ == 0) enable_event_pending_ = false;
  ++disable_count_;
}

void TDataSet::EnableControls() {
  if (disable_count_ == 0) return;
  if (--disable_count_ == 0 && enable_event_pending_) {
    enable_event_pending_ = false;
    DataEvent(deUpdateState, 0);
    DataEvent(enable_event_, 0);
  }
}

void TDataSet::DoAfterDelete() { if (AfterDelete) AfterDelete(this); }
// Opening ends on the first record: its after-scroll belongs to the open.
void TDataSet::DoAfterOpen() {
  if (AfterOpen) AfterOpen(this);
  if (!IsEmpty()) DoAfterScroll();
}
void TDataSet::DoAfterPost() { if (AfterPost) AfterPost(this); }
void TDataSet::DoBeforeClose() { if (BeforeClose) BeforeClose(this); }
void TDataSet::DoBeforeOpen() { if (BeforeOpen) BeforeOpen(this); }
void TDataSet::DoBeforePost() { if (BeforePost) BeforePost(this); }
void TDataSet::DoOnNewRecord() { if (OnNewRecord) OnNewRecord(this); }
void TDataSet::DoAfterCancel() { if (AfterCancel) AfterCancel(this); }
void TDataSet::DoAfterClose() { if (AfterClose) AfterClose(this); }
void TDataSet::DoAfterEdit() { if (AfterEdit) AfterEdit(this); }
void TDataSet::DoAfterInsert() { if (AfterInsert) AfterInsert(this); }
void TDataSet::DoAfterScroll() { if (AfterScroll) AfterScroll(this); }
void TDataSet::DoBeforeCancel() { if (BeforeCancel) BeforeCancel(this); }
void TDataSet::DoBeforeDelete() { if (BeforeDelete) BeforeDelete(this); }
void TDataSet::DoBeforeEdit() { if (BeforeEdit) BeforeEdit(this); }
void TDataSet::DoBeforeInsert() { if (BeforeInsert) BeforeInsert(this); }
void TDataSet::DoBeforeScroll() { if (BeforeScroll) BeforeScroll(this); }
void TDataSet::DoOnCalcFields() { if (OnCalcFields) OnCalcFields(this); }

// ---- calculated fields -----------------------------------------------------------------------

void TDataSet::GetCalcFields(TRecordBuffer Buffer) {
  if (calc_fields_size_ <= 0 && !internal_calc_fields_) return;
  const TDataSetState saved = state_;
  state_ = dsCalcFields;
  struct Restore {
    TDataSet* ds;
    TDataSetState s;
    ~Restore() { ds->state_ = s; }
  } restore{this, saved};
  CalculateFields(Buffer);
}

void TDataSet::CalculateFields(TRecordBuffer Buffer) {
  calc_buffer_ = Buffer;
  if (state_ != dsInternalCalc) ClearCalcFields(Buffer);
  DoOnCalcFields();
}

void TDataSet::ClearCalcFields(TRecordBuffer) {}
