// The memory table: a dataset whose records live in memory, in a record store (TrwdCommon),
// presented in the order of its current index (TrwdIndex) and searched by key.
//
// A table is defined from FieldDefs and IndexDefs (CreateTable), opened, navigated and edited
// through the dataset framework, and searched with FindKey, Locate and Lookup. The table
// creates and owns its store and its indexes; closing the table discards every record.
//
// Bookmarks are 12 bytes: RecordID, UniqueRecordID and the store's table-instance id
// (little-endian). A bookmark is valid only while that very record is held by the store; an
// invalid bookmark is never dereferenced.
//
// Cursor: CurRecNo is a position in the current index's references, -1 before the first.
// Edit, post and delete act on the record behind the active buffer, found by its identity.
// A post whose change the indexes cannot all take stores nothing, and every index then reloads
// from the store. Everything that reads or changes records holds the store's lock.
#pragma once

#include <array>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "memtable/rwdMemTable_blob.h"
#include "memtable/rwdMemTable_compare.h"
#include "memtable/rwdMemTable_formats.h"
#include "memtable/rwdMemTable_index.h"
#include "memtable/rwdMemTable_scope.h"
#include "memtable/rwdMemTable_store.h"
#include "memtable/rwdMemTable_types.h"
#include "platform/db/DataSet.h"
#include "platform/db/DataSource.h"
#include "platform/db/ExprParser.h"

class TrwdCustomMemTable;

using TrwdProgressEvent = std::function<void(TrwdCustomMemTable*, int Percentage, TrwdProgressCode Code)>;
using TrwdSetupFieldEvent = std::function<void(TrwdCustomMemTable*, TField*, std::uint8_t& Flags)>;
// In: the value bytes; Out: the (de)compressed bytes.
using TrwdCompressFieldEvent =
    std::function<void(TrwdCustomMemTable*, TField*, qd::Bytes In, std::vector<std::uint8_t>& Out)>;
using TrwdCompareFieldsEvent =
    std::function<void(TrwdCustomMemTable*, TField*, qd::Bytes Key, qd::Bytes Value, TFieldType,
                       TrwdifoOptions, bool& FullCompare, int& Result)>;
enum TrwdMemTableStorageType { mtstDataSet, mtstStream, mtstBinaryStream, mtstFile, mtstBinaryFile };
using TrwdOnLoad = std::function<void(TDataSet*, TrwdMemTableStorageType, TStream*)>;
using TrwdOnSave = std::function<void(TDataSet*, TrwdMemTableStorageType, TStream*)>;
using TrwdOnLoadRecord = std::function<void(TDataSet*, bool& Accept)>;
using TrwdOnSaveRecord = std::function<void(TDataSet*, bool& Accept)>;
using TrwdOnLoadField = std::function<void(TDataSet*, int FieldNo, TField*)>;
using TrwdOnSaveField = std::function<void(TDataSet*, int FieldNo, TField*)>;
using TrwdOnSetupFieldProperties = std::function<void(TDataSet*, TField*)>;
// Copy options of LoadFromDataSet and SaveToDataSet (a 16-bit set of these bits).
inline constexpr std::uint16_t mtcpoStructure = 1, mtcpoOnlyIfFields = 2, mtcpoProperties = 4,
                               mtcpoLookup = 8, mtcpoCalculated = 16, mtcpoAppend = 32, mtcpoFieldIndex = 64,
                               mtcpoDontDisableIndexes = 128, mtcpoIgnoreErrors = 256, mtcpoStringAsWideString = 512,
                               mtcpoWideStringUTF8 = 1024;
// Update flags of UpdateToDataSet: edit the matching record, append when none matches.
inline constexpr std::uint8_t mtufEdit = 1, mtufAppend = 2;
using TrwdFilterIndexEvent = std::function<void(TrwdCustomMemTable*, TrwdIndex*, bool& Accept)>;
// Blob values through the table's own packing: (table, plain, packed) and (table, packed, plain).
using TrwdOnCompress = std::function<void(TrwdCustomMemTable*, TStream& Uncompressed, TStream& Compressed)>;
using TrwdOnDeCompress = std::function<void(TrwdCustomMemTable*, TStream& Compressed, TStream& Decompressed)>;

class TrwdCustomMemTable : public TDataSet {
 public:
  explicit TrwdCustomMemTable(TComponent* AOwner);
  ~TrwdCustomMemTable() override;

  static constexpr int BookmarkBytes = 12;

  // ---- structure ----
  void CreateTable();
  TIndexDefs* IndexDefs() const { return index_defs_.get(); }
  void AddIndex(const AnsiString& Name, const AnsiString& Fields, TIndexOptions Options,
                std::uint8_t StatusSet = 7);
  void DeleteIndex(const AnsiString& Name);
  void ClearIndexes();
  void CreateIndexes();
  void UpdateIndexes();
  TrwdIndexes* GetIndexes() const { return indexes_.get(); }
  TrwdIndex* CurIndex() const { return cur_index_; }
  int CurRecNo() const { return cur_rec_no_; }
  TrwdCommon* Common() const { return store_; }

  // ---- index selection and key search ----
  const AnsiString& IndexName() const { return index_name_; }
  void SetIndexName(const AnsiString& Value);
  const AnsiString& IndexFieldNames() const { return index_field_names_; }
  void SetIndexFieldNames(const AnsiString& Value);
  void SwitchToIndex(TrwdIndex* Index);
  bool FindKey(std::initializer_list<Variant> KeyValues);
  bool FindKey(const std::vector<Variant>& KeyValues);
  bool GotoKey();
  void SetKeyBuffer(int Number, bool Clear);
  bool Locate(const AnsiString& KeyFields, const Variant& KeyValues, TLocateOptions Options) override;
  Variant Lookup(const AnsiString& KeyFields, const Variant& KeyValues,
                 const AnsiString& ResultFields) override;
  int LocateRecord(const AnsiString& KeyFields, const Variant& KeyValues, TLocateOptions Options);
  void PopulateKeyRecord(TrwdRecord* KeyRecord, const AnsiString& KeyFields, const Variant& KeyValues);
  void PopulateField(TrwdRecord* Record, TField* Field, const Variant& Value);

  // ---- field lists ----
  static void BuildFieldList(TrwdCustomMemTable* Table, TDataSet* DataSet, TrwdFieldList& List,
                             const AnsiString& FieldNames);
  static void SetFieldListOption(TrwdCustomMemTable* Table, TrwdFieldList& List, TrwdifoOption Option,
                                 const AnsiString& FieldNames);
  static bool FindIndexForFields(const TrwdFieldList& IndexList, const TrwdFieldList& Wanted);
  const TrwdFieldList& IndexFieldList() const { return index_field_list_; }

  // ---- records for the engine's own parts ----
  // The record that field access reads in the present state, or none.
  TrwdRecord* GetActiveRecordBuffer();
  // The record filter: status, range, master and detail, OnFilterRecord, the Filter text.
  virtual bool FilterRecord(TrwdRecord* Record, bool ForceFilter);
  // Compiles Text (without its surrounding blanks) into Parser, or leaves none for a blank
  // text; the parser's database error for a text that does not compile, Parser unchanged.
  void BuildFilter(std::unique_ptr<TExprParser>& Parser, const AnsiString& Text, TFilterOptions Options);
  // A range over the current index: only records whose index fields lie, field by field,
  // between the start and end values are shown (fewer values leave the later fields null,
  // which RangeIgnoreNullKeyValues skips). "There must be at least one field" without an index.
  void SetRange(const std::vector<Variant>& StartValues, const std::vector<Variant>& EndValues);
  void CancelRange();
  bool RangeActive() const { return range_active_; }
  // The compiled expression's value for Record, as a Boolean.
  bool EvaluateFilter(TrwdRecord* Record, const TExprParser& Parser);
  static bool IsBlankValue(const Variant& Value) { return Value.IsNull() || Value.IsEmpty(); }
  const TExprParser* FilterParser() const { return filter_parser_.get(); }
  virtual void UpdateIsFiltered();
  bool IsFilterInForce() const { return filter_in_force_; }
  bool CursorOpen() const { return cursor_open_; }
  virtual void Progress(int Percentage, TrwdProgressCode Code);
  virtual void Lock();
  virtual void Unlock();
  // The index maintenance fan-out of the store calls these.
  void ReflectChanges(TrwdChangeKind Kind, int Position, TrwdRecord* NewRecord, TrwdRecord* OldRecord);
  // The store is being emptied: drop buffers, index references and the cursor.
  void ResetOnEmpty();
  void SetCurRecNoClamped(int Value) { cur_rec_no_ = Value < -1 ? -1 : Value; }
  void SetRememberedPosition(int Value) { remembered_position_ = Value; }
  int RememberedPosition() const { return remembered_position_; }
  // The record under the index filter test, read by field access while OnFilterIndex runs.
  TrwdRecord* IndexFilterRecord() const { return index_filter_record_; }
  void SetIndexFilterRecord(TrwdRecord* Value) { index_filter_record_ = Value; }
  void ClearRecordBuffers() { ClearBuffers(); }
  // The collection tells the table that an index leaves it; the current one falls back to
  // the row-order index.
  void IndexRemoved(TrwdIndex* Index);
  // Recomputes the calculated fields of a stored record before a comparison.
  void RecalcRecord(TrwdRecord* Record);

  // ---- settings ----
  bool EnableIndexes() const { return enable_indexes_; }
  void SetEnableIndexes(bool Value) { enable_indexes_ = Value; }
  bool AutoAddIndexes() const { return auto_add_indexes_; }
  void SetAutoAddIndexes(bool Value) { auto_add_indexes_ = Value; }
  bool AutoReposition() const { return auto_reposition_; }
  void SetAutoReposition(bool Value) { auto_reposition_ = Value; }
  bool RecalcOnIndex() const { return recalc_on_index_; }
  void SetRecalcOnIndex(bool Value) { recalc_on_index_ = Value; }
  bool RecalcOnFetch() const { return recalc_on_fetch_; }
  void SetRecalcOnFetch(bool Value) { recalc_on_fetch_ = Value; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool Value) { read_only_ = Value; }
  bool AttachedAutoRefresh() const { return attached_auto_refresh_; }
  void SetAttachedAutoRefresh(bool Value) { attached_auto_refresh_ = Value; }
  bool DesignActivation() const { return design_activation_; }
  void SetDesignActivation(bool Value) { design_activation_ = Value; }
  TrwdPerformance Performance() const { return store_->Performance(); }
  void SetPerformance(TrwdPerformance Value) { store_->SetPerformance(Value); }
  int AttachMaxCount() const { return store_->AttachMaxCount(); }
  void SetAttachMaxCount(int Value) { store_->SetAttachMaxCount(Value); }
  std::int64_t AutoIncMinValue() const { return store_->AutoIncMin(); }
  void SetAutoIncMinValue(std::int64_t Value) { store_->SetAutoIncMin(Value); }
  bool EnableVersioning() const { return store_->EnableVersioning(); }
  void SetEnableVersioning(bool Value) { store_->SetEnableVersioning(Value); }
  bool GetEnableVersioning() const { return EnableVersioning(); }
  TrwdVersioningMode VersioningMode() const { return store_->VersioningMode(); }
  void SetVersioningMode(TrwdVersioningMode Value) { store_->SetVersioningMode(Value); }
  int GetTransactionLevel() const { return store_->TransactionLevel(); }
  void SetIsDataModified(bool Value) { store_->SetIsDataModified(Value); }
  std::uint32_t LocaleID() const { return store_->LocaleID(); }
  void SetLocaleID(std::uint32_t Value) { store_->SetLocaleID(Value); }
  int LanguageID() const { return store_->LanguageID(); }
  void SetLanguageID(int Value) { store_->SetLanguageID(Value); }
  int SubLanguageID() const { return store_->SubLanguageID(); }
  void SetSubLanguageID(int Value) { store_->SetSubLanguageID(Value); }
  int SortID() const { return store_->SortID(); }
  void SetSortID(int Value) { store_->SetSortID(Value); }
  TrwdProgressCodes ProgressFlags() const { return progress_flags_; }
  void SetProgressFlags(TrwdProgressCodes Value) { progress_flags_ = Value; }
  // Update statuses (bits of the ordinals) that the record filter lets through; 0: all.
  std::uint8_t StatusFilter() const { return status_filter_; }
  void SetStatusFilter(std::uint8_t Value);
  bool RangeIgnoreNullKeyValues() const { return range_ignore_null_; }
  void SetRangeIgnoreNullKeyValues(bool Value) { range_ignore_null_ = Value; }
  int TableID() const { return table_id_; }
  void SetTableID(int Value) { table_id_ = Value; }
  AnsiString Version() const { return "5.51"; }

  // ---- versions, transactions, attached tables, master and detail (rwdMemTable_links.cpp) ----
  virtual void StartTransaction();
  virtual void Commit();
  virtual void Rollback();
  TrwdCustomMemTable* AttachedTo() const { return attached_to_; }
  void SetAttachedTo(TrwdCustomMemTable* Value);
  bool Standalone() const { return store_->Standalone(); }
  bool GetStandalone() const { return Standalone(); }
  void SetStandalone(bool Value);
  TDataSource* MasterSource() const { return master_link_->DataSource(); }
  void SetMasterSource(TDataSource* Value);
  const AnsiString& MasterFields() const { return master_link_->FieldNames(); }
  const AnsiString& GetMasterFields() const { return MasterFields(); }
  void SetMasterFields(const AnsiString& Value);
  const AnsiString& DetailFields() const { return detail_fields_; }
  void SetDetailFields(const AnsiString& Value);
  virtual void MasterChanged();
  virtual void MasterDisabled();
  // Makes current the record that is current in Other, a table on the same store; "Record not
  // found" when this table does not show it.
  void GotoCurrent(TrwdCustomMemTable* Other);
  // After a commit or rollback changed the store under it: indexes rebuilt, buffers re-read.
  void StoreChanged();

  // ---- copying between datasets (rwdMemTable_copy.cpp) ----
  // Builds the structure from Source's definitions (copy options 2, 4, 8, 16, 64 and 512 act
  // here).
  void CreateTableAs(TDataSet* Source, std::uint16_t CopyOptions);
  static void CopyFieldDef(const TFieldDef* Source, TFieldDefs& Target);
  // A field of Source's type, size, kind, name and lookup settings (and BCD precision), made
  // in this table and owned by it (none for a field of no type); the table must be closed.
  TField* CreateFieldAs(TField* Source);
  virtual int CopyRecords(TDataSet* Source, TDataSet* Destination, int Count, bool IgnoreErrors,
                          bool WideStringAsUTF8);
  virtual void LoadFromDataSet(TDataSet* Source, std::uint16_t CopyOptions);
  virtual void SaveToDataSet(TDataSet* Destination, std::uint16_t CopyOptions);
  virtual void UpdateToDataSet(TDataSet* Destination, const AnsiString& KeyFields, std::uint8_t Flags);
  virtual void UpdateToDataSet(TDataSet* Destination, const AnsiString& KeyFields) {
    UpdateToDataSet(Destination, KeyFields, mtufEdit | mtufAppend);
  }
  int UpdateRecords(TDataSet* Source, TDataSet* Destination, const AnsiString& KeyFields, int Count,
                    std::uint8_t Flags);
  void CopyFieldProperties(TField* SourceField, TField* DestinationField);
  void CopyFieldsProperties(TDataSet* Source, TDataSet* Destination);
  void EmptyTable();
  int LoadLimit() const { return load_limit_; }
  void SetLoadLimit(int Value) { load_limit_ = Value; }
  int SaveLimit() const { return save_limit_; }
  void SetSaveLimit(int Value) { save_limit_ = Value; }
  bool LoadedCompletely() const { return loaded_completely_; }
  void SetLoadedCompletely(bool Value) { loaded_completely_ = Value; }
  bool SavedCompletely() const { return saved_completely_; }
  void SetSavedCompletely(bool Value) { saved_completely_ = Value; }

  // ---- saving and loading through a stream format (rwdMemTable_persist.cpp) ----
  // "No format specified." without a format. A failed load leaves the records as they were.
  virtual void SaveToStreamViaFormat(TStream& Stream, TrwdCustomStreamFormat* Format);
  virtual void LoadFromStreamViaFormat(TStream& Stream, TrwdCustomStreamFormat* Format);
  void SaveToFileViaFormat(const AnsiString& FileName, TrwdCustomStreamFormat* Format);
  void LoadFromFileViaFormat(const AnsiString& FileName, TrwdCustomStreamFormat* Format);
  void LoadFromStreamWithEvent(TStream& Stream, TrwdCustomStreamFormat* Format);
  // The persistent file: written to a temporary file renamed over the old one, once per open.
  void SavePersistent();
  void LoadPersistent();
  // Loads the "Data" kept from the form, once, and lets it go.
  void LoadFormData();
  bool Persistent() const { return persistent_; }
  void SetPersistent(bool Value) { persistent_ = Value; }
  const AnsiString& PersistentFile() const { return persistent_file_; }
  void SetPersistentFile(const AnsiString& Value) { persistent_file_ = Value; }
  bool PersistentBackup() const { return persistent_backup_; }
  void SetPersistentBackup(bool Value) { persistent_backup_ = Value; }
  const AnsiString& PersistentBackupExt() const { return persistent_backup_ext_; }
  void SetPersistentBackupExt(const AnsiString& Value) { persistent_backup_ext_ = Value; }
  bool StoreDataOnForm() const { return store_data_on_form_; }
  void SetStoreDataOnForm(bool Value) { store_data_on_form_ = Value; }
  TrwdCustomStreamFormat* PersistentFormat() const { return formats_[2]; }
  void SetPersistentFormat(TrwdCustomStreamFormat* Value) { SetFormat(2, Value); }
  TrwdCustomStreamFormat* DefaultFormat() const { return formats_[0]; }
  void SetDefaultFormat(TrwdCustomStreamFormat* Value) { SetFormat(0, Value); }
  TrwdCustomStreamFormat* CommaTextFormat() const { return formats_[1]; }
  void SetCommaTextFormat(TrwdCustomStreamFormat* Value) { SetFormat(1, Value); }
  TrwdCustomStreamFormat* AllDataFormat() const { return formats_[3]; }
  void SetAllDataFormat(TrwdCustomStreamFormat* Value) { SetFormat(3, Value); }
  TrwdCustomStreamFormat* FormFormat() const { return formats_[4]; }
  void SetFormFormat(TrwdCustomStreamFormat* Value) { SetFormat(4, Value); }
  TrwdCustomDeltaHandler* DeltaHandler() const { return delta_handler_; }
  void SetDeltaHandler(TrwdCustomDeltaHandler* Value);
  // Kept for sort operations; no operation of the engine reads them.
  const AnsiString& SortFields() const { return sort_fields_; }
  void SetSortFields(const AnsiString& Value) { sort_fields_ = Value; }
  TrwdMemTableCompareOptions SortOptions() const { return sort_options_; }
  void SetSortOptions(TrwdMemTableCompareOptions Value) { sort_options_ = Value; }

  // ---- events ----
  TrwdOnLoad OnLoad;
  TrwdOnSave OnSave;
  TrwdOnLoadRecord OnLoadRecord;
  TrwdOnSaveRecord OnSaveRecord;
  TrwdOnLoadField OnLoadField;
  TrwdOnSaveField OnSaveField;
  TrwdOnSetupFieldProperties OnSetupFieldProperties;
  TrwdProgressEvent OnProgress;
  TrwdSetupFieldEvent OnSetupField;
  TrwdCompressFieldEvent OnCompressField;
  TrwdCompressFieldEvent OnDecompressField;
  TrwdCompareFieldsEvent OnCompareFields;
  TrwdFilterIndexEvent OnFilterIndex;
  TrwdOnCompress OnCompressBlobStream;
  TrwdOnDeCompress OnDecompressBlobStream;

  // ---- dataset operations ----
  bool BookmarkValid(const TBookmark& Bookmark) override;
  int CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) override;
  bool GetFieldData(TField* Field, qd::MutableBytes Buffer) override;
  using TDataSet::GetFieldData;
  void SetFieldData(TField* Field, qd::Bytes Buffer) override;
  using TDataSet::SetFieldData;
  bool IsSequenced() override;
  // A wide string's native form is its stored form (byte count, then the units); the others
  // convert as the platform's do.
  void DataConvert(TField* Field, qd::Bytes Source, qd::MutableBytes Dest, bool ToNative) override;
  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;
  void CloseBlob(TField* Field) override;
  TUpdateStatus UpdateStatus() override;
  bool GetIsIndexField(TField* Field) override;
  void SetActive(bool Value) override;
  int GetRecordCount() override;
  int GetRecNo() override;
  void SetRecNo(int Value) override;
  void DataEvent(TDataEvent Event, intptr_t Info) override;
  void SetFiltered(bool Value) override;
  void SetOnFilterRecord(const TFilterRecordEvent& Value) override;
  void SetFilterOptions(TFilterOptions Value) override;
  void SetBlockReadSize(int Value) override;
  // The "Data" property stored with the form: written through FormFormat when StoreDataOnForm
  // is on; read back, it is kept until the table opens.
  void DefineProperties(TFiler* Filer) override;

  virtual bool InternalFirstRecord();
  virtual bool InternalLastRecord();
  virtual bool InternalNextRecord(bool ForceFilter);
  virtual bool InternalPriorRecord(bool ForceFilter);
  virtual void DoOnFilterRecord(bool& Accept);

 protected:
  // With DesignActivation off, an Active stored with the form is not applied.
  void Loaded() override;
  void DoAfterDelete() override;
  void DoAfterOpen() override;
  void DoAfterPost() override;
  void DoBeforeClose() override;
  void DoBeforeOpen() override;
  void DoBeforePost() override;
  void DoOnNewRecord() override;
  void DoBeforeInsert() override;
  bool FindRecord(bool Restart, bool GoForward) override;
  bool GetCanModify() override;
  TDataSource* GetDataSource() override;
  void InternalCancel() override;
  void InternalEdit() override;
  void InternalInsert() override;
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& Buffer) override;
  void GetBookmarkData(TRecordBuffer Buffer, qd::MutableBytes Data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override;
  int GetRecordSize() override;
  void InternalAddRecord(TRecordBuffer Buffer, bool Append) override;
  void InternalDelete() override;
  void InternalFirst() override;
  void InternalGotoBookmark(qd::Bytes Bookmark) override;
  void InternalInitRecord(TRecordBuffer Buffer) override;
  void InternalLast() override;
  void InternalPost() override;
  void InternalSetToRecord(TRecordBuffer Buffer) override;
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override;
  void SetBookmarkData(TRecordBuffer Buffer, qd::Bytes Data) override;
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override;
  void InternalClose() override;
  void InternalHandleException() override;
  void InternalInitFieldDefs() override;
  void InternalOpen() override;
  bool IsCursorOpen() override;
  void SetFilterText(const AnsiString& Value) override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

  void ResetAutoInc();
  void FindAutoIncField();
  void AssignAutoIncValue();
  void UpdateAutoIncMax();

 private:
  friend class TrwdCommon;
  friend class TrwdBlobStream;
  friend class TrwdCustomStreamFormat;
  friend class TrwdCustomDeltaHandler;
  // The dataset in a state for a moment (field access to a key, filter or calculation
  // record); the previous state comes back on every way out.
  class TempState {
   public:
    TempState(TrwdCustomMemTable& Table, TDataSetState State)
        : table_(Table), saved_(Table.SetTempState(State)) {}
    ~TempState() { table_.RestoreState(saved_); }
    TempState(const TempState&) = delete;
    TempState& operator=(const TempState&) = delete;

   private:
    TrwdCustomMemTable& table_;
    TDataSetState saved_;
  };
  struct Bookmark {
    std::int32_t RecordID = -1;
    std::int32_t UniqueRecordID = -1;
    std::uint32_t TableInstance = 0;
  };
  static bool DecodeBookmark(qd::Bytes Data, Bookmark& Out);
  TrwdRecord* BookmarkRecord(qd::Bytes Data) const;
  // Bookmark slot of this table in a record: RecordID (int32 LE) and the flag byte.
  std::size_t SlotOffset() const;
  void FieldDefsFromFields();
  void FreeKeyBuffers();
  void SyncCursor();
  void PrepareCurIndex();
  // The stored record behind the active buffer; "Invalid record " when the store no longer
  // holds it.
  TrwdRecord* ActiveStoredRecord() const;
  // The indexes of every table take a record just stored; if they cannot, it leaves the store.
  void ReflectNewRecord(TrwdRecord* Stored, int Position);
  void WriteFieldValue(TrwdRecord* Record, TField* Field, qd::Bytes Value, std::uint8_t NullFlag);
  bool FindKeyValues(const Variant* Values, std::size_t Count);
  void SelectIndexByText(const AnsiString& Text, bool ByFieldNames);
  // The master and detail field lists from their texts, as far as they can be built now.
  void BuildLinkLists();
  bool MasterDetailInForce() const;
  // The filter data's node at Offset (from the node area), evaluated over the record under test.
  Variant EvaluateNode(qd::Bytes Data, std::size_t Offset, int Depth);
  Variant EvaluateFunction(qd::Bytes Data, const AnsiString& Name, std::uint16_t Argument, int Depth);
  // One map entry per field of Destination: the position of Source's field of the same name,
  // -1 for none (or a field that is not copied), -2 for a lookup field.
  std::vector<int> BuildFieldMap(TDataSet* Source, TDataSet* Destination, bool SkipAutoInc);
  // Counts the source's record for the progress and asks OnSaveRecord about it; a refused one
  // is passed (the source moved on) and answers false.
  bool NextSourceRecord(TDataSet* Source, int Total, int& Seen, TrwdProgressCode Code);
  // The table shows its first record again after the filter changed.
  void FilterChanged();

  std::unique_ptr<TrwdCommon> own_store_;  // none while attached to another table's store
  TrwdCommon* store_ = nullptr;            // the store in use: the own one or the other's
  TrwdCustomMemTable* attached_to_ = nullptr;
  AnsiString detail_fields_;
  std::unique_ptr<TrwdIndexes> indexes_;
  std::unique_ptr<TIndexDefs> index_defs_;
  TrwdIndex* cur_index_ = nullptr;
  int cur_rec_no_ = -1;
  int remembered_position_ = -1;
  int insert_rec_no_ = -1;
  int table_id_ = 0;
  bool cursor_open_ = false;
  bool before_close_done_ = false;
  bool in_after_open_ = false;
  bool loading_blocked_ = false;
  std::array<TrwdRecord*, 4> key_buffers_{};
  int key_buffer_ = 0;
  TrwdFieldList index_field_list_;
  TrwdFieldList master_field_list_;
  TrwdFieldList detail_field_list_;
  std::unique_ptr<TMasterDataLink> master_link_;
  bool master_detail_on_ = true;
  bool range_active_ = false;
  TField* auto_inc_field_ = nullptr;
  TrwdRecord* index_filter_record_ = nullptr;
  TrwdRecord* filter_record_ = nullptr;
  bool filter_in_force_ = false;
  std::unique_ptr<TExprParser> filter_parser_;  // while open and the Filter text is not blank
  std::uint8_t status_filter_ = 0;
  bool range_ignore_null_ = true;
  AnsiString index_name_;
  AnsiString index_field_names_;
  bool enable_indexes_ = true;
  bool auto_add_indexes_ = false;
  bool auto_reposition_ = false;
  bool recalc_on_index_ = false;
  bool recalc_on_fetch_ = true;
  bool read_only_ = false;
  bool attached_auto_refresh_ = true;
  bool design_activation_ = true;
  bool loading_bypass_ = false;  // a load from another dataset or a stream writes read-only fields
  bool no_auto_inc_ = false;     // stream loads keep their own auto-increment values
  TrwdProgressCodes progress_flags_{mtpcLoad, mtpcSave, mtpcCopy};
  void SetFormat(int Slot, TrwdCustomStreamFormat* Value);
  std::array<TrwdCustomStreamFormat*, 5> formats_{};
  std::unique_ptr<TMemoryStream> form_data_;
  TrwdCustomDeltaHandler* delta_handler_ = nullptr;
  bool persistent_ = false;
  bool persistent_backup_ = false;
  bool store_data_on_form_ = false;
  bool saved_since_open_ = false;
  AnsiString persistent_file_;
  AnsiString persistent_backup_ext_;
  AnsiString sort_fields_;
  TrwdMemTableCompareOptions sort_options_;
  int load_limit_ = -1;
  int save_limit_ = -1;
  bool loaded_completely_ = false;
  bool saved_completely_ = false;
};

// The published form of the memory table; adds nothing.
class TrwdMemTable : public TrwdCustomMemTable {
 public:
  using TrwdCustomMemTable::TrwdCustomMemTable;
};
