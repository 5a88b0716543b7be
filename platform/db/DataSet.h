// TDataSet: the cursor over records that every engine presents.
//
// The framework keeps a small window of record buffers (BufferCount of them plus one spare,
// made by the engine's AllocRecordBuffer) over the engine's cursor; buffer ActiveRecord holds
// the current record. The engine implements the virtual operations below; the framework
// calls them in fixed orders:
//   Open    BeforeOpen; InternalOpen (or InternalInitFieldDefs for a definition query);
//           buffers filled by GetRecord(gmNext); browse; AfterOpen; AfterScroll unless empty.
//           A failing InternalOpen: inactive, InternalClose once, the error passes on.
//   Close   BeforeClose; inactive; FreeRecordBuffer per buffer; InternalClose; AfterClose.
//   First   BeforeScroll; buffers cleared; InternalFirst; GetRecord(gmNext) per buffer;
//           DataEvent; AfterScroll. Last alike with InternalLast and gmPrior.
//   Next    GetRecord(gmNext) into the following buffer (Prior: gmPrior). The scroll event
//           (deDataSetScroll) carries how many records the buffer window moved on (negative:
//           back); each data link turns that into the distance its own window moved.
//   Edit    GetCanModify; BeforeEdit; InternalEdit; edit state; AfterEdit.
//   Append  GetCanModify; BeforeInsert; BeforeScroll; buffers cleared; InternalInitRecord;
//           SetBookmarkFlag(bfEOF); InternalInsert; insert state; OnNewRecord (so that it
//           can write fields); AfterInsert; AfterScroll. Insert alike, the new buffer before
//           the current one and carrying its bookmark.
//   Post    BeforePost; InternalPost (add or rewrite by state); browse; Resync; AfterPost.
//   Cancel  BeforeCancel; InternalCancel; browse; Resync; AfterCancel.
//   Delete  BeforeDelete; BeforeScroll; InternalDelete; browse; Resync; AfterDelete;
//           AfterScroll.
//   Values  GetFieldData, then DataConvert for the non-native form; writing in reverse.
// Edit, Post (of an edit), Cancel and Delete first put the engine's cursor on the active
// record (UpdateCursorPos), which calls nothing when it is there already.
// Field access: the engine chooses the record by State(): browse the active buffer (none when
// empty), edit and insert the active buffer, dsCalcFields CalcBuffer(), and its own buffers
// for the other states.
// Before the cursor is used for a buffer's record the framework returns to it: the buffer's
// GetBookmarkFlag chooses InternalSetToRecord (current, inserted), InternalFirst (BOF) or
// InternalLast (EOF).
//
// Each engine closes itself (Close) in its own destructor: by the time the TDataSet destructor
// runs, the engine's operations can no longer be reached. Record buffers, bookmarks and the
// cursor belong to the engine; the framework owns the buffer list, the fields list, the field
// definitions and its default fields.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/db/Classes.h"
#include "platform/db/DBTypes.h"
#include "platform/db/FieldDefs.h"
#include "platform/db/Fields.h"
#include "platform/rtl/Bytes.h"
#include "platform/rtl/Variant.h"

class TDataSource;
class TStream;

using TDataSetNotifyEvent = std::function<void(TDataSet*)>;
using TFilterRecordEvent = std::function<void(TDataSet*, bool& Accept)>;
// Makes a nested dataset for a dataset field (owner: the field).
using TNestedDataSetClass = std::function<TDataSet*(TComponent* Owner)>;

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* AOwner);
  ~TDataSet() override;

  // ---- opening and state ----
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool Active() const { return state_ != dsInactive && state_ != dsOpening; }
  TDataSetState State() const { return state_; }
  // Posts or cancels a pending edit (posted when modified), leaves set-key state. A closed
  // dataset raises "Cannot perform this operation on a closed dataset": every move, every
  // edit and Refresh begin here.
  void CheckBrowseMode();
  // Sends the pending control edits into the record (deUpdateRecord).
  void UpdateRecord();

  // ---- navigation ----
  void First();
  void Last();
  // Next at Eof and Prior at Bof do nothing but the scroll events.
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves by Distance records; answers how far it moved (stops at either end).
  int MoveBy(int Distance);
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const { return Active() ? (bof_ && eof_) : true; }
  int RecNo() { return GetRecNo(); }
  int RecordCount() { return GetRecordCount(); }
  // Re-reads the buffers around the cursor; rmExact insists that the current record exists.
  void Resync(TResyncMode Mode);
  void Refresh();
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool Found() const { return found_; }

  // ---- editing ----
  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  bool CanModify() { return GetCanModify(); }
  bool Modified() const { return modified_; }

  // ---- bookmarks ----
  // Empty when there is no current record.
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& Bookmark);
  void FreeBookmark(TBookmark& Bookmark) { Bookmark.clear(); }
  int BookmarkSize() const { return bookmark_size_; }

  // ---- fields ----
  TFields* Fields() const { return fields_.get(); }
  int FieldCount() const { return fields_->Count(); }
  TField* FieldByName(const AnsiString& FieldName) const;
  TField* FindField(const AnsiString& FieldName) const;
  TField* FieldByNumber(int FieldNo) const { return fields_->FieldByNumber(FieldNo); }
  // The value of one field, or an array of values for names separated by ";".
  Variant FieldValues(const AnsiString& FieldName) const;
  void SetFieldValues(const AnsiString& FieldName, const Variant& Value);
  // The fields named in FieldNames (";"-separated); "Field '%s' not found" for a missing one.
  void GetFieldList(std::vector<TField*>& List, const AnsiString& FieldNames) const;
  TFieldDefs* FieldDefs() const { return field_defs_.get(); }
  // Fills FieldDefs: from the open cursor, or through a definition query of a closed one.
  void InitFieldDefs();
  // True when the fields were made from the definitions at open (no persistent fields).
  bool DefaultFields() const { return default_fields_; }

  // ---- filters ----
  const AnsiString& Filter() const { return filter_text_; }
  void SetFilter(const AnsiString& Value) { SetFilterText(Value); }
  bool Filtered() const { return filtered_; }
  TFilterOptions FilterOptions() const { return filter_options_; }
  virtual void SetFilterOptions(TFilterOptions Value);
  const TFilterRecordEvent& OnFilterRecord() const { return on_filter_record_; }

  // ---- controls and links ----
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disable_count_ != 0; }
  TDataSource* DataSource() { return GetDataSource(); }
  bool IsLinkedTo(TDataSource* ADataSource);
  bool AutoCalcFields() const { return auto_calc_fields_; }
  void SetAutoCalcFields(bool Value) { auto_calc_fields_ = Value; }
  int BlockReadSize() const { return block_read_size_; }
  bool ObjectView() const { return object_view_; }
  void SetObjectView(bool Value) { object_view_ = Value; }
  TDataSetField* DataSetField() const { return data_set_field_; }
  virtual void SetDataSetField(TDataSetField* Value);
  const TNestedDataSetClass& NestedDataSetClass() const { return nested_class_; }
  // The datasets of this dataset's dataset fields that exist now.
  const std::vector<TDataSet*>& NestedDataSets() const { return nested_; }
  void SetNestedDataSetClass(TNestedDataSetClass Value) { nested_class_ = std::move(Value); }

  // ---- events ----
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent OnNewRecord, OnCalcFields;

  // ---- virtual operations, in slot order ----
  // DefineProperties is TPersistent's, Loaded and Notification are TComponent's (Loaded is
  // overridden below), Create is the constructor; the rest follow, with their access.
  virtual void CheckActive();
  virtual void CheckInactive();
  virtual void CloseBlob(TField* Field);
  // Converts between the native and the non-native form of a value (Fields.h): dates, times
  // and date-times to and from TDateTime, BCD to and from Currency; other types are copied.
  virtual void DataConvert(TField* Field, qd::Bytes Source, qd::MutableBytes Dest, bool ToNative);
  virtual void DataEvent(TDataEvent Event, intptr_t Info);

 protected:
  virtual void DoAfterDelete();
  // Fires AfterOpen, then AfterScroll unless the dataset is empty.
  virtual void DoAfterOpen();
  virtual void DoAfterPost();
  virtual void DoBeforeClose();
  virtual void DoBeforeOpen();
  virtual void DoBeforePost();
  virtual void DoOnNewRecord();

  virtual bool FindRecord(bool Restart, bool GoForward);
  virtual bool GetCanModify();
  virtual TDataSource* GetDataSource();
  // Old, new and current values: the field read in that state; other states give Null.
  virtual Variant GetStateFieldValue(TDataSetState AState, TField* Field);

 public:
  virtual bool GetIsIndexField(TField* Field);
  virtual int GetRecordCount();
  virtual int GetRecNo();

 protected:
  virtual void InternalCancel();
  virtual void InternalEdit();
  virtual void InternalInsert();
  virtual void InternalRefresh();

 public:
  virtual void SetActive(bool Value);
  virtual void SetBlockReadSize(int Value);
  virtual void SetFiltered(bool Value);

 protected:
  virtual void SetFilterText(const AnsiString& Value);

 public:
  virtual void SetOnFilterRecord(const TFilterRecordEvent& Value);
  virtual void SetRecNo(int Value);

 protected:
  virtual TRecordBuffer AllocRecordBuffer();
  virtual void FreeRecordBuffer(TRecordBuffer& Buffer);
  // Writes BookmarkSize bytes of Buffer's bookmark into Data.
  virtual void GetBookmarkData(TRecordBuffer Buffer, qd::MutableBytes Data);
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer);
  virtual int GetRecordSize();

  virtual void InternalAddRecord(TRecordBuffer Buffer, bool Append);
  virtual void InternalDelete();
  virtual void InternalFirst();
  virtual void InternalGotoBookmark(qd::Bytes Bookmark);
  virtual void InternalInitRecord(TRecordBuffer Buffer);
  virtual void InternalLast();
  // Default: refuses a record whose required data fields are null ("Field '%s' must have a
  // value"); engines call it before writing.
  virtual void InternalPost();
  virtual void InternalSetToRecord(TRecordBuffer Buffer);
  virtual void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value);
  virtual void SetBookmarkData(TRecordBuffer Buffer, qd::Bytes Data);

 public:
  // Writes Field (native form); an empty Buffer writes null.
  virtual void SetFieldData(TField* Field, qd::Bytes Buffer);
  void SetFieldData(TField* Field, qd::Bytes Buffer, bool NativeFormat);

 protected:
  virtual TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) = 0;
  virtual void InternalClose() = 0;
  virtual void InternalHandleException() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalOpen() = 0;
  virtual bool IsCursorOpen() = 0;

 public:
  virtual bool BookmarkValid(const TBookmark& Bookmark);
  virtual int CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2);
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode);
  // Reads Field of the record that the state selects into Buffer (DataSize bytes, native
  // form); an empty Buffer only asks whether there is a value. False: null or no record.
  virtual bool GetFieldData(TField* Field, qd::MutableBytes Buffer);
  // Reads in the native or the non-native form (through DataConvert).
  bool GetFieldData(TField* Field, qd::MutableBytes Buffer, bool NativeFormat) {
    if (NativeFormat || Buffer.empty()) return GetFieldData(Field, Buffer);
    return GetConvertedFieldData(Field, Buffer);
  }
  virtual bool IsSequenced();
  virtual bool Locate(const AnsiString& KeyFields, const Variant& KeyValues, TLocateOptions Options);
  virtual Variant Lookup(const AnsiString& KeyFields, const Variant& KeyValues,
                         const AnsiString& ResultFields);
  // Text between the ANSI and OEM forms (zero-ended, Dest has room for Src); the default
  // copies. Answers the length of Dest.
  virtual int Translate(const char* Src, char* Dest, bool ToOem);
  // False when Translate leaves every text as it is, so string fields may skip the call (a
  // read per text field of every record). A dataset that overrides Translate to change
  // bytes answers true, which the default does.
  virtual bool TranslatesText() const { return true; }
  virtual TUpdateStatus UpdateStatus();

 protected:
  // ---- further hooks of the framework ----
  // A stored Active is applied here, after the other stored settings.
  void Loaded() override;
  // The events without an operation of their own above.
  virtual void DoAfterCancel();
  virtual void DoAfterClose();
  virtual void DoAfterEdit();
  virtual void DoAfterInsert();
  virtual void DoAfterScroll();
  virtual void DoBeforeCancel();
  virtual void DoBeforeDelete();
  virtual void DoBeforeEdit();
  virtual void DoBeforeInsert();
  virtual void DoBeforeScroll();
  virtual void DoOnCalcFields();
  // Framework hooks for calculated fields; the defaults clear nothing and fire OnCalcFields.
  virtual void ClearCalcFields(TRecordBuffer Buffer);
  virtual void CalculateFields(TRecordBuffer Buffer);

  // ---- services for engines ----
  TRecordBuffer ActiveBuffer() const {
    return buffers_.empty() ? nullptr : buffers_[static_cast<std::size_t>(active_record_)];
  }
  TRecordBuffer CalcBuffer() const { return calc_buffer_; }
  TRecordBuffer Buffers(int Index) const;
  int BufferCount() const { return buffer_count_; }
  // Buffers holding records (0 .. BufferCount).
  int BufferRecordCount() const { return record_count_; }
  int ActiveRecord() const { return active_record_; }
  int CurrentRecord() const { return current_record_; }
  void SetBookmarkSize(int Value) { bookmark_size_ = Value; }
  int CalcFieldsSize() const { return calc_fields_size_; }
  bool InternalCalcFields() const { return internal_calc_fields_; }
  void ClearBuffers();
  void CursorPosChanged() { current_record_ = -1; }
  // Puts the engine's cursor on the active buffer's record.
  void UpdateCursorPos();
  // Computes the calculated fields of Buffer (in dsCalcFields state) when there are any.
  void GetCalcFields(TRecordBuffer Buffer);
  void SetState(TDataSetState Value);
  // A state for a moment (field access to a special buffer); RestoreState puts it back.
  TDataSetState SetTempState(TDataSetState Value);
  void RestoreState(TDataSetState Value);
  void SetFound(bool Value) { found_ = Value; }
  void SetModified(bool Value) { modified_ = Value; }
  void SetBof(bool Value) { bof_ = Value; }
  void SetEof(bool Value) { eof_ = Value; }
  void CreateFields();
  void DestroyFields();
  // Binding: field numbers from the definitions, calculated-field offsets; unbinding clears.
  void BindFields(bool Binding);
  void CheckCanModify();

  friend class TDataSource;
  friend class TDataLink;

 private:
  // GetFieldData in the non-native form: native into a scratch buffer, then DataConvert.
  bool GetConvertedFieldData(TField* Field, qd::MutableBytes Buffer);
  void OpenCursor(bool InfoQuery);
  void DoInternalOpen();
  void OpenCursorComplete();
  void CloseCursor();
  void SetBufListSize(int Value);
  void SetBufferCount(int Value);
  void UpdateBufferCount();
  bool GetNextRecord();
  bool GetPriorRecord();
  int GetNextRecords();
  int GetPriorRecords();
  void MoveBuffer(int CurIndex, int NewIndex);
  void ActivateBuffers();
  void SetCurrentRecord(int Index);
  void InitRecord(TRecordBuffer Buffer);
  void BeginInsertAppend();
  void EndInsertAppend();
  void AddDataSource(TDataSource* Source);
  void RemoveDataSource(TDataSource* Source);
  void AddNested(TDataSet* Nested);
  void RemoveNested(TDataSet* Nested);

  TDataSetState state_ = dsInactive;
  TDataSetState saved_temp_state_ = dsInactive;
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  bool found_ = false;
  bool filtered_ = false;
  bool default_fields_ = false;
  bool internal_open_complete_ = false;
  bool auto_calc_fields_ = true;
  bool internal_calc_fields_ = false;
  bool object_view_ = false;
  bool streamed_active_ = false;
  int disable_count_ = 0;
  TDataEvent enable_event_ = deDataSetChange;
  bool enable_event_pending_ = false;
  int block_read_size_ = 0;
  int bookmark_size_ = 0;
  int calc_fields_size_ = 0;

  std::vector<TRecordBuffer> buffers_;  // buffer_count_ + 1 once open
  int buffer_count_ = 0;
  int record_count_ = 0;
  int active_record_ = 0;
  int current_record_ = -1;
  TRecordBuffer calc_buffer_ = nullptr;
  TBookmark insert_return_;  // where a failed OnNewRecord returns to

  AnsiString filter_text_;
  TFilterOptions filter_options_;
  TFilterRecordEvent on_filter_record_;

  std::unique_ptr<TFields> fields_;
  std::unique_ptr<TFieldDefs> field_defs_;
  std::vector<TDataSource*> data_sources_;
  std::vector<TDataSet*> nested_;
  TDataSetField* data_set_field_ = nullptr;
  TDataSet* nested_parent_ = nullptr;  // the dataset whose nested_ lists this one
  TNestedDataSetClass nested_class_;
};
