// TDataSet: construction, opening and closing, the buffer window and the field objects.
#include <algorithm>

#include "platform/db/DBConsts.h"
#include "platform/db/DataSet.h"
#include "platform/db/DataSource.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/SysUtils.h"

using namespace dbconsts;

TDataSet::TDataSet(TComponent* AOwner)
    : TComponent(AOwner),
      fields_(std::make_unique<TFields>(this)),
      field_defs_(std::make_unique<TFieldDefs>(this)) {}

TDataSet::~TDataSet() {
  // The engine has closed itself by now (its destructor cannot be reached from here); what is
  // left are the links to other objects.
  Destroying();
  while (!data_sources_.empty()) data_sources_.back()->SetDataSet(nullptr);
  if (nested_parent_ != nullptr) nested_parent_->RemoveNested(this);
  data_set_field_ = nullptr;
  for (TDataSet* nested : nested_) {
    nested->data_set_field_ = nullptr;
    nested->nested_parent_ = nullptr;
  }
  nested_.clear();
  // Default fields are owned components and go with DestroyComponents; persistent fields
  // belong to others and only lose their dataset.
  fields_->DetachAll();
  DestroyComponents();
}

void TDataSet::CheckActive() {
  if (state_ == dsInactive) DatabaseError(SDataSetClosed);
}

void TDataSet::CheckInactive() {
  if (Active()) DatabaseError(SDataSetOpen);
}

// Opening and closing are what users of such a framework expect: opening an open dataset or
// closing a closed one does nothing; while the component is read from form storage only the
// wish is remembered and Loaded applies it.
void TDataSet::SetActive(bool Value) {
  if (ComponentState().Contains(csReading)) {
    streamed_active_ = Value;
    return;
  }
  if (Active() == Value) return;
  if (Value) {
    DoBeforeOpen();
    bool complete_run = false;
    try {
      OpenCursor(false);
      complete_run = true;
      OpenCursorComplete();
    } catch (...) {
      if (!complete_run) {
        // Roll back exactly once: inactive, InternalClose, then the error goes on.
        state_ = dsInactive;
        try {
          CloseCursor();
        } catch (...) {
        }
      }
      throw;
    }
  } else {
    if (!ComponentState().Contains(csDestroying)) DoBeforeClose();
    SetState(dsInactive);
    CloseCursor();
    if (!ComponentState().Contains(csDestroying)) DoAfterClose();
  }
}

void TDataSet::Loaded() {
  TComponent::Loaded();
  if (streamed_active_) {
    streamed_active_ = false;
    SetActive(true);
  }
}

void TDataSet::OpenCursor(bool InfoQuery) {
  if (InfoQuery)
    InternalInitFieldDefs();
  else
    DoInternalOpen();
}

void TDataSet::DoInternalOpen() {
  default_fields_ = fields_->Count() == 0;
  InternalOpen();
  internal_open_complete_ = true;
  UpdateBufferCount();
  bof_ = true;
}

void TDataSet::OpenCursorComplete() {
  SetState(dsBrowse);
  DoAfterOpen();
}

void TDataSet::CloseCursor() {
  block_read_size_ = 0;
  internal_open_complete_ = false;
  ClearBuffers();
  SetBufListSize(0);
  buffer_count_ = 0;
  InternalClose();
  // Fields made from the definitions live only while open.
  if (default_fields_) DestroyFields();
  default_fields_ = false;
}

void TDataSet::InitFieldDefs() {
  if (IsCursorOpen()) {
    InternalInitFieldDefs();
    return;
  }
  struct CloseGuard {
    TDataSet* ds;
    ~CloseGuard() {
      try {
        ds->CloseCursor();
      } catch (...) {
      }
    }
  } guard{this};
  // A definition query: the engine describes its fields without opening the cursor fully.
  TDataSetState saved = state_;
  state_ = dsOpening;
  struct StateGuard {
    TDataSet* ds;
    TDataSetState s;
    ~StateGuard() { ds->state_ = s; }
  } state_guard{this, saved};
  OpenCursor(true);
}

// ---- the buffer window -----------------------------------------------------------------------

void TDataSet::SetBufListSize(int Value) {
  const int old = static_cast<int>(buffers_.size());
  if (Value < old) {
    for (int i = old - 1; i >= Value; --i) {
      if (buffers_[i] != nullptr) FreeRecordBuffer(buffers_[i]);
      buffers_.pop_back();
    }
  } else {
    buffers_.reserve(Value);
    for (int i = old; i < Value; ++i) buffers_.push_back(AllocRecordBuffer());
  }
}

void TDataSet::SetBufferCount(int Value) {
  if (Value == buffer_count_) return;
  if (Value < 1) Value = 1;
  if (record_count_ > Value) {
    // Keep the active record inside the smaller window.
    const int drop_front = std::max(0, active_record_ - (Value - 1));
    for (int i = 0; i < drop_front; ++i) MoveBuffer(0, record_count_ - 1);
    active_record_ -= drop_front;
    record_count_ = Value;
    if (current_record_ >= 0) CursorPosChanged();
  }
  SetBufListSize(Value + 1);
  buffer_count_ = Value;
  GetNextRecords();
}

void TDataSet::UpdateBufferCount() {
  // A dataset being destroyed has no engine left to ask.
  if (ComponentState().Contains(csDestroying) || !IsCursorOpen()) return;
  int wanted = 1;
  for (TDataSource* source : data_sources_)
    for (int i = 0; i < source->LinkCount(); ++i)
      wanted = std::max(wanted, source->Links(i)->BufferCount());
  SetBufferCount(wanted);
}

TRecordBuffer TDataSet::Buffers(int Index) const {
  if (Index < 0 || Index >= static_cast<int>(buffers_.size())) qd::ThrowRangeError();
  return buffers_[Index];
}

void TDataSet::ClearBuffers() {
  record_count_ = 0;
  active_record_ = 0;
  current_record_ = -1;
  bof_ = true;
  eof_ = true;
}

void TDataSet::ActivateBuffers() {
  record_count_ = 1;
  active_record_ = 0;
  current_record_ = 0;
  bof_ = false;
  eof_ = false;
}

void TDataSet::MoveBuffer(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  TRecordBuffer buffer = buffers_[CurIndex];
  if (CurIndex < NewIndex)
    std::move(buffers_.begin() + CurIndex + 1, buffers_.begin() + NewIndex + 1,
              buffers_.begin() + CurIndex);
  else
    std::move_backward(buffers_.begin() + NewIndex, buffers_.begin() + CurIndex,
                       buffers_.begin() + CurIndex + 1);
  buffers_[NewIndex] = buffer;
}

void TDataSet::SetCurrentRecord(int Index) {
  if (current_record_ == Index) return;
  TRecordBuffer buffer = buffers_[Index];
  switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted:
      InternalSetToRecord(buffer);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
  }
  current_record_ = Index;
}

void TDataSet::UpdateCursorPos() {
  if (record_count_ > 0) SetCurrentRecord(active_record_);
}

bool TDataSet::GetNextRecord() {
  TGetMode mode = gmNext;
  if (record_count_ > 0) {
    SetCurrentRecord(record_count_ - 1);
    // A new record that is not yet in the table: the cursor is still on its neighbour.
    if (state_ == dsInsert && current_record_ == active_record_ &&
        GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
      mode = gmCurrent;
  }
  const bool ok = GetRecord(buffers_[record_count_], mode, true) == grOK;
  if (ok) {
    if (record_count_ == 0) {
      ActivateBuffers();
    } else if (record_count_ < buffer_count_) {
      ++record_count_;
    } else {
      MoveBuffer(0, record_count_);
    }
    current_record_ = record_count_ - 1;
  } else {
    CursorPosChanged();
  }
  return ok;
}

bool TDataSet::GetPriorRecord() {
  if (record_count_ > 0) SetCurrentRecord(0);
  const bool ok = GetRecord(buffers_[record_count_], gmPrior, true) == grOK;
  if (ok) {
    if (record_count_ == 0) {
      ActivateBuffers();
    } else {
      MoveBuffer(record_count_, 0);
      if (record_count_ < buffer_count_) {
        ++record_count_;
        ++active_record_;
      }
    }
    current_record_ = 0;
  } else {
    CursorPosChanged();
  }
  return ok;
}

int TDataSet::GetNextRecords() {
  int n = 0;
  while (record_count_ < buffer_count_ && GetNextRecord()) ++n;
  return n;
}

int TDataSet::GetPriorRecords() {
  int n = 0;
  while (record_count_ < buffer_count_ && GetPriorRecord()) ++n;
  return n;
}

// ---- field objects ----------------------------------------------------------------------------

void TDataSet::CreateFields() {
  for (int i = 0; i < field_defs_->Count(); ++i) {
    TFieldDef* def = field_defs_->Items(i);
    if (def->DataType() == ftUnknown) continue;
    if (def->Attributes().Contains(faHiddenCol)) continue;
    def->CreateField(this);
  }
}

void TDataSet::DestroyFields() { fields_->Clear(); }

void TDataSet::BindFields(bool Binding) {
  calc_fields_size_ = 0;
  internal_calc_fields_ = false;
  for (int i = 0; i < fields_->Count(); ++i) {
    TField* field = fields_->Fields(i);
    if (!Binding) {
      if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) field->SetFieldNo(0);
      field->SetOffset(0);
      continue;
    }
    if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) {
      const int at = field_defs_->IndexOf(field->FullName());
      if (at < 0) {
        if (field->FieldKind() == fkData) DatabaseError(Format(SFieldNotFound, field->DisplayName()));
      } else {
        field->SetFieldNo(field_defs_->Items(at)->FieldNo());
      }
      if (field->FieldKind() == fkInternalCalc) internal_calc_fields_ = true;
    } else {
      field->SetFieldNo(-1);
      field->SetOffset(calc_fields_size_);
      calc_fields_size_ += field->DataSize() + 1;
    }
  }
}

// The parent is remembered apart from the field: a field being destroyed may have lost its
// dataset already, and the parent's list must still forget this dataset.
void TDataSet::SetDataSetField(TDataSetField* Value) {
  if (Value == data_set_field_) return;
  if (nested_parent_ != nullptr) nested_parent_->RemoveNested(this);
  data_set_field_ = Value;
  nested_parent_ = Value != nullptr ? Value->DataSet() : nullptr;
  if (nested_parent_ != nullptr) nested_parent_->AddNested(this);
}

void TDataSet::AddNested(TDataSet* Nested) {
  if (std::find(nested_.begin(), nested_.end(), Nested) == nested_.end()) nested_.push_back(Nested);
}

void TDataSet::RemoveNested(TDataSet* Nested) {
  nested_.erase(std::remove(nested_.begin(), nested_.end(), Nested), nested_.end());
}

void TDataSet::AddDataSource(TDataSource* Source) {
  data_sources_.push_back(Source);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* Source) {
  data_sources_.erase(std::remove(data_sources_.begin(), data_sources_.end(), Source),
                      data_sources_.end());
  if (Active()) UpdateBufferCount();
}

bool TDataSet::IsLinkedTo(TDataSource* ADataSource) {
  // Follows the master chain; a dataset is linked to a source whose dataset is itself or
  // one of its masters.
  TDataSource* source = ADataSource;
  for (int guard = 0; source != nullptr && guard < 1000; ++guard) {
    TDataSet* ds = source->DataSet();
    if (ds == nullptr) return false;
    if (ds == this) return true;
    source = ds->GetDataSource();
  }
  return false;
}
