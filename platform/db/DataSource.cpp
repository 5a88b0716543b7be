/*
 * Passes a dataset's state changes and data events on to the links attached to a data source, and
 * through a master link to a detail dataset. The source keeps its own copy of the state, brings
 * its links up to date first and then calls its event handlers. Each link derives from that state
 * whether it is active and editing, and keeps a window over the dataset's record buffers.
 * Attaching is two-sided: the old partner is told before the pointer changes, the new one after,
 * and a state update ends the switch.
 */
#include "platform/db/DataSource.h"

#include <algorithm>

#include "platform/db/DBConsts.h"
#include "platform/db/DataSet.h"

using namespace dbconsts;

// ---- TDataSource -------------------------------------------------------------------------------

TDataSource::TDataSource(TComponent* AOwner) : TComponent(AOwner) {}

// Each link that is detached removes itself from links_, which is what ends the loop. The dataset
// is let go last, when no links remain to be told.
TDataSource::~TDataSource() {
  Destroying();
  while (!links_.empty()) links_.back()->SetDataSource(nullptr);
  SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* Value) {
  if (Value == data_set_) return;
  // Checked before anything changes, so a refused dataset leaves the old connection whole.
  if (IsLinkedTo(Value)) DatabaseError(SCircularDataLink);
  if (data_set_ != nullptr) data_set_->RemoveDataSource(this);
  data_set_ = Value;
  if (Value != nullptr) Value->AddDataSource(this);
  NotifyState();
}

// A disabled source reports dsInactive, so its links go inactive while the dataset itself stays
// open.
void TDataSource::SetEnabled(bool Value) {
  if (enabled_ == Value) return;
  enabled_ = Value;
  NotifyState();
}

void TDataSource::Edit() {
  if (auto_edit_ && data_set_ != nullptr && data_set_->State() == dsBrowse) data_set_->Edit();
}

// True when ADataSet's chain of masters leads back to this source, so that giving it to
// this source would make a dataset its own master.
bool TDataSource::IsLinkedTo(TDataSet* ADataSet) const {
  TDataSet* ds = ADataSet;
  // The step limit ends the walk if the masters form a loop that does not pass through this
  // source.
  for (int guard = 0; ds != nullptr && guard < 1000; ++guard) {
    TDataSource* master = ds->GetDataSource();
    if (master == nullptr) return false;
    if (master == this) return true;
    ds = master->DataSet();
  }
  return false;
}

void TDataSource::NotifyState() {
  const TDataSetState now =
      (enabled_ && data_set_ != nullptr) ? data_set_->State() : dsInactive;
  if (now == state_) {
    // The state is the same, but links may have joined or left an open dataset.
    for (TDataLink* link : std::vector<TDataLink*>(links_)) link->UpdateState();
    return;
  }
  // Stored before the links are told, because UpdateState in each link asks the source for its
  // state. The loop runs over a copy, as a link's reaction may change links_.
  state_ = now;
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->UpdateState();
  if (OnStateChange) OnStateChange(this);
}

void TDataSource::NotifyLinks(TDataEvent Event, intptr_t Info) {
  // The copy keeps the loop valid when a handler attaches or detaches links. The lookup skips a
  // link that an earlier one has removed, which may already be destroyed.
  for (TDataLink* link : std::vector<TDataLink*>(links_))
    if (std::find(links_.begin(), links_.end(), link) != links_.end()) link->DataEvent(Event, Info);
}

void TDataSource::DataEvent(TDataEvent Event, intptr_t Info) {
  // Handled ahead of the inactive check, since this event is what brings the source out of
  // dsInactive.
  if (Event == deUpdateState) {
    NotifyState();
    return;
  }
  if (state_ == dsInactive) return;
  NotifyLinks(Event, Info);
  switch (Event) {
    case deFieldChange:
    case deRecordChange:
      if (OnDataChange) OnDataChange(this, reinterpret_cast<TField*>(Info));
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      // Info is no field pointer for these events; for a scroll it is the distance moved.
      if (OnDataChange) OnDataChange(this, nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(this);
      break;
    default:
      break;
  }
}

void TDataSource::AddDataLink(TDataLink* Link) {
  links_.push_back(Link);
  if (data_set_ != nullptr) data_set_->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink* Link) {
  links_.erase(std::remove(links_.begin(), links_.end(), Link), links_.end());
  if (data_set_ != nullptr && data_set_->Active()) data_set_->UpdateBufferCount();
}

void TDataSource::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  // The dataset is being destroyed, so the pointer to it must be dropped.
  if (Operation == opRemove && AComponent == data_set_) SetDataSet(nullptr);
}

// ---- TDataLink ---------------------------------------------------------------------------------

TDataLink::~TDataLink() { SetDataSource(nullptr); }

void TDataLink::SetDataSource(TDataSource* Value) {
  if (Value == data_source_) return;
  if (data_source_ != nullptr) data_source_->RemoveDataLink(this);
  data_source_ = Value;
  if (Value != nullptr) Value->AddDataLink(this);
  UpdateState();
}

TDataSet* TDataLink::DataSet() const { return data_source_ != nullptr ? data_source_->DataSet() : nullptr; }

void TDataLink::SetReadOnly(bool Value) {
  if (read_only_ == Value) return;
  read_only_ = Value;
  UpdateState();
}

void TDataLink::SetBufferCount(int Value) {
  if (Value < 1) Value = 1;
  if (buffer_count_ == Value) return;
  buffer_count_ = Value;
  if (TDataSet* ds = DataSet(); ds != nullptr && ds->Active()) ds->UpdateBufferCount();
}

// The answer is the link's state after the attempt: editing_ turns true when the dataset's change
// of state comes back through UpdateState. A read-only link does not try.
bool TDataLink::Edit() {
  if (!read_only_ && data_source_ != nullptr) data_source_->Edit();
  return editing_;
}

void TDataLink::UpdateRecord() {
  if (updating_) return;
  updating_ = true;
  // Clears the flag even if UpdateData throws. While it is set, DataEvent holds back
  // RecordChanged, so the link's own writes do not come back to it.
  struct Reset {
    TDataLink* l;
    ~Reset() { l->updating_ = false; }
  } reset{this};
  UpdateData();
}

void TDataLink::UpdateState() {
  if (data_source_ == nullptr) {
    SetActive(false);
    SetEditing(false);
    return;
  }
  const TDataSetState s = data_source_->State();
  SetActive(s != dsInactive);
  SetEditing(!read_only_ && (s == dsEdit || s == dsInsert || s == dsSetKey));
}

void TDataLink::SetActive(bool Value) {
  if (active_ == Value) return;
  active_ = Value;
  // Reset before the hook runs, so that ActiveChanged starts with the window at the first buffer.
  first_record_ = 0;
  ActiveChanged();
}

// The dataset's window moved Shift records on (its buffers moved down by Shift); the link's
// window follows its buffers and is then moved just enough to hold the active record again.
// Answers how many records the link's window moved.
int TDataLink::MoveWindow(int Shift) {
  TDataSet* ds = DataSet();
  if (ds == nullptr) return Shift;
  const int before = first_record_;
  // With 3 buffers, first 2 and Shift 1, the window falls to 1..3. If the active record is 2 it
  // fits, and the result is 1 - 2 + 1 = 0: the same records are shown. If it is 4, first returns
  // to 2 and the result is 1.
  int first = before - Shift;
  const int active = ds->ActiveRecord();
  if (active < first)
    first = active;
  else if (active > first + buffer_count_ - 1)
    first = active - buffer_count_ + 1;
  first_record_ = std::max(first, 0);
  return first_record_ - before + Shift;
}

void TDataLink::SetEditing(bool Value) {
  if (editing_ == Value) return;
  editing_ = Value;
  EditingChanged();
}

void TDataLink::DataEvent(TDataEvent Event, intptr_t Info) {
  if (Event == deUpdateState) {
    UpdateState();
    return;
  }
  if (!active_) return;
  switch (Event) {
    case deFieldChange:
    case deRecordChange:
      if (!updating_) RecordChanged(reinterpret_cast<TField*>(Info));
      break;
    case deDataSetChange:
      MoveWindow(0);
      DataSetChanged();
      break;
    case deDataSetScroll:
      // Passes on how far this link's window moved, which can differ from the dataset's own shift
      // in Info.
      DataSetScrolled(MoveWindow(static_cast<int>(Info)));
      break;
    case deLayoutChange:
      LayoutChanged();
      break;
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case deFocusControl:
      FocusControl(reinterpret_cast<TField*>(Info));
      break;
    default:
      break;
  }
}

// ---- TMasterDataLink ---------------------------------------------------------------------------

void TMasterDataLink::SetFieldNames(const AnsiString& Value) {
  if (field_names_ == Value) return;
  field_names_ = Value;
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  fields_.clear();
  if (Active() && DataSet() != nullptr) {
    try {
      DataSet()->GetFieldList(fields_, field_names_);
    } catch (...) {
      // Drops a partly filled list, so that a failed lookup does not leave the detail tied to some
      // of the fields.
      fields_.clear();
      throw;
    }
  }
  // Only an open detail follows its master.
  if (detail_ == nullptr || !detail_->Active() || detail_->ComponentState().Contains(csDestroying))
    return;
  // The braces matter: without them the else would belong to the inner test, and a master that
  // closes or has no link fields would not reach OnMasterDisable.
  if (Active() && !fields_.empty()) {
    if (OnMasterChange) OnMasterChange(this);
  } else if (OnMasterDisable) {
    OnMasterDisable(this);
  }
}

void TMasterDataLink::CheckBrowseMode() {
  if (detail_ != nullptr && detail_->Active()) detail_->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* Field) {
  if (DataSource() == nullptr || DataSource()->State() == dsSetKey) return;
  if (fields_.empty() || DataSet() == nullptr || !DataSet()->Active()) return;
  // A null Field stands for the whole record. A change to a field outside the link leaves the
  // detail as it is.
  if (Field == nullptr || std::find(fields_.begin(), fields_.end(), Field) != fields_.end())
    if (OnMasterChange) OnMasterChange(this);
}
