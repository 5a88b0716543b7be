// TDataSource connects one dataset to any number of data links; a TDataLink is the
// receiving end of the dataset's events (a control, or a detail dataset's master link).
//
// Neither owns the other: a data source and its dataset, and a link and its data source,
// unregister from each other when either goes away. Events reach a link only while it is
// active, that is while its source is enabled and its dataset is open.
#pragma once

#include <functional>
#include <vector>

#include "platform/db/Classes.h"
#include "platform/db/DBTypes.h"

class TDataLink;
class TDataSet;
class TField;

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* AOwner);
  ~TDataSource() override;

  TDataSet* DataSet() const { return data_set_; }
  void SetDataSet(TDataSet* Value);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool Value);
  bool AutoEdit() const { return auto_edit_; }
  void SetAutoEdit(bool Value) { auto_edit_ = Value; }
  // The dataset's state, dsInactive without one or while disabled.
  TDataSetState State() const { return state_; }
  // Puts the dataset into edit state when AutoEdit is on and it is browsing.
  void Edit();
  bool IsLinkedTo(TDataSet* ADataSet) const;

  std::function<void(TDataSource*, TField*)> OnDataChange;
  std::function<void(TDataSource*)> OnStateChange;
  std::function<void(TDataSource*)> OnUpdateData;

  // Called by the dataset.
  void DataEvent(TDataEvent Event, intptr_t Info);
  int LinkCount() const { return static_cast<int>(links_.size()); }
  TDataLink* Links(int Index) const { return links_.at(Index); }

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend class TDataLink;
  void AddDataLink(TDataLink* Link);
  void RemoveDataLink(TDataLink* Link);
  void NotifyLinks(TDataEvent Event, intptr_t Info);
  void NotifyState();

  TDataSet* data_set_ = nullptr;
  bool enabled_ = true;
  bool auto_edit_ = true;
  TDataSetState state_ = dsInactive;
  std::vector<TDataLink*> links_;
};

class TDataLink : public TPersistent {
 public:
  TDataLink() = default;
  ~TDataLink() override;
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return data_source_; }
  void SetDataSource(TDataSource* Value);
  TDataSet* DataSet() const;
  bool Active() const { return active_; }
  bool Editing() const { return editing_; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool Value);
  // How many records the link wants to see (the dataset keeps at least as many buffers).
  // The link's window is that many of the dataset's buffers, kept around the active record.
  int BufferCount() const { return buffer_count_; }
  void SetBufferCount(int Value);
  // Puts the dataset into edit state through the data source; answers Editing.
  bool Edit();
  // Sends the link's pending value to the dataset (UpdateData) once.
  void UpdateRecord();

  // The dataset's events; the defaults dispatch to the notifications below.
  virtual void DataEvent(TDataEvent Event, intptr_t Info);

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  // Distance: how many records the link's window moved (negative: back); for a link of one
  // record, how far the dataset's current record moved.
  virtual void DataSetScrolled(int Distance) {
    (void)Distance;
    DataSetChanged();
  }
  virtual void EditingChanged() {}
  virtual void FocusControl(TField* Field) { (void)Field; }
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* Field) { (void)Field; }
  virtual void UpdateData() {}

 private:
  friend class TDataSource;
  void UpdateState();
  int MoveWindow(int Shift);
  void SetActive(bool Value);
  void SetEditing(bool Value);

  TDataSource* data_source_ = nullptr;
  bool active_ = false;
  bool editing_ = false;
  bool read_only_ = false;
  bool updating_ = false;
  int buffer_count_ = 1;
  int first_record_ = 0;  // the dataset buffer where the link's window starts
};

// The link of a detail dataset to its master: FieldNames (";"-separated) name master fields;
// while the master is open, Fields holds them and OnMasterChange runs whenever the master's
// current record (or one of those fields) changes; OnMasterDisable when the master closes.
class TMasterDataLink : public TDataLink {
 public:
  explicit TMasterDataLink(TDataSet* DataSet) : detail_(DataSet) {}

  const AnsiString& FieldNames() const { return field_names_; }
  void SetFieldNames(const AnsiString& Value);
  const std::vector<TField*>& Fields() const { return fields_; }
  TDataSet* Detail() const { return detail_; }

  std::function<void(TMasterDataLink*)> OnMasterChange;
  std::function<void(TMasterDataLink*)> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* Field) override;

 private:
  TDataSet* detail_;
  AnsiString field_names_;
  std::vector<TField*> fields_;
};
