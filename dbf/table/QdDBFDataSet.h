// TQdSmartDBF: the DBF table component, a dataset over one DBF file from dBASE III to Visual
// FoxPro; and TQdDBFNTX, the same table with NTX indexes attached.
//
// Opening takes the version and the field definitions from the file's header, whatever
// DbfVersion was set to, and presents every field with the platform data type and size that
// the file's descriptor binds. A DBF file is outside input: the open validates the header and
// every descriptor against the file's real size before it trusts them, and a damaged file
// raises an exception naming the file instead of being read out of bounds. CreateTable writes
// a new file from DBFFieldDefs and DbfVersion after checking every definition, so a refused
// creation leaves an existing file untouched and a file reported as created opens again.
//
// Ownership: the table owns its storage stream, access mode, Crypt, field definitions, table
// flag, its memo storage and pack storage, and (TQdDBFNTX) its index collection and
// index-file list, through which indexes reach back to it only via TQdDBFIndexHost. While
// open it owns the header copy, the read-ahead and scratch blocks (from the
// tracked-allocation manager) and the record buffers. A nested table borrows its parent's
// memo storage.
//
// Memo values (QdDBFDataSet_lob.cpp) reach the platform as TQdDBTStream objects; a changed
// value is written into the memo file when its stream is committed or released, and its new
// reference goes into the record being edited. The blocks of a dBASE IV value it replaces are
// released only once that record is posted, so a cancelled edit leaves the record's value
// whole.
//
// Reading goes through one read-ahead block of BufferSize bytes (consecutive records in file
// order, or in key order while an index is active) with a position inside it; every write goes
// straight to the file under the lock protocol, is checked, and keeps the open indexes' keys
// in step. Record numbers from outside (SetRecNo, bookmarks, an index) are checked against
// the file before they are used.
//
// Record layout (for the field codecs and the write path): record n starts at
// HeaderLength() + (n - 1) * RecordLength(); byte 0 is the deletion flag; a field's bytes are
// [Offset(), Offset() + Width()) of its TQdDBFFieldDef. A data field's Tag() is its
// TQdDBFFieldDef, linked by position, so two fields of the same name each read their own bytes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

#include "dbf/table/QdDBFDataSet_crypt.h"
#include "dbf/table/QdDBFDataSet_fielddefs.h"
#include "dbf/table/QdDBFDataSet_format.h"
#include "dbf/table/QdDBFDataSet_locks.h"
#include "dbf/table/QdDBFDataSet_readahead.h"
#include "dbf/table/QdDBFDataSet_values.h"
#include "dbf/expr/QdDBFParser.h"
#include "dbf/memo/QdDBFLob.h"
#include "dbf/base/QdDBFPrx.h"
#include "dbf/index/QdDBFIndex.h"
#include "platform/db/DataSet.h"
#include "platform/db/DataSource.h"
#include "platform/os/Streams.h"

class TQdSmartDBF;

// One memo value of a table's field, held in memory (QdDBFDataSet_lob.cpp). A write or a size
// change marks it modified; Commit writes a modified value into the memo file and raises when
// that cannot happen. The destructor commits what is left as best it can and never throws: a
// failure there is kept by the table and raised by the next post of the record, so a lost
// value is never taken for a written one.
class TQdDBTStream : public TMemoryStream {
 public:
  TQdDBTStream(TQdSmartDBF* Table, TField* Field) : table_(Table), field_(Field) {}
  ~TQdDBTStream() override;
  TQdDBTStream(const TQdDBTStream&) = delete;
  TQdDBTStream& operator=(const TQdDBTStream&) = delete;

  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  void SetSize(std::int64_t Size) override;
  bool Modified() const { return modified_; }
  void SetModified(bool Value) { modified_ = Value; }
  TField* Field() const { return field_; }
  void Commit();

 private:
  TQdSmartDBF* table_;
  TField* field_;
  bool modified_ = false;
};

// The link of a detail table to its master's data source: it re-applies the detail's range on
// the master's key at every move of the master, or without MasterFields moves the detail in
// step with it. The detail owns it.
class TQdDataLink : public TDataLink {
 public:
  explicit TQdDataLink(TQdSmartDBF* Detail) : detail_(Detail) {}
  TQdSmartDBF* Detail() const { return detail_; }
  void DataEvent(TDataEvent Event, intptr_t Info) override;

 protected:
  void DataSetScrolled(int Distance) override;
  // The master's field objects go when it closes or changes its fields: drop the list.
  void ActiveChanged() override;
  void LayoutChanged() override;

 private:
  void FollowMasterRange();
  TQdSmartDBF* detail_;
};

class TQdSmartDBF : public TDataSet, public TQdDBFIndexHost, public TQdDBFExprHost {
 public:
  explicit TQdSmartDBF(TComponent* AOwner);
  ~TQdSmartDBF() override;

  // ---- settings (defaults as after construction) ----
  bool OEM() const { return oem_; }
  void SetOEM(bool Value) { oem_ = Value; }
  // Hide deleted records (False). On an open table the records are read again.
  bool SetDeleted() const { return set_deleted_; }
  void SetSetDeleted(bool Value);
  bool FastPostRecord() const { return fast_post_; }
  void SetFastPostRecord(bool Value) { fast_post_ = Value; }
  TLocateOptions LookupOptions() const { return lookup_options_; }
  void SetLookupOptions(TLocateOptions Value) { lookup_options_ = Value; }
  bool TrimInLocate() const { return trim_in_locate_; }
  void SetTrimInLocate(bool Value) { trim_in_locate_ = Value; }
  // Off: a C value keeps its trailing blanks and a blank C field is not null.
  bool TrimCType() const override { return trim_c_type_; }
  void SetTrimCType(bool Value) override { trim_c_type_ = Value; }
  TProxyStreamType StorageType() const { return storage_type_; }
  void SetStorageType(TProxyStreamType Value) { storage_type_ = Value; }
  TStream* OuterStream() const { return outer_stream_; }
  void SetOuterStream(TStream* Value) { outer_stream_ = Value; }
  const AnsiString& DBFFileName() const { return file_name_; }
  void SetDBFFileName(const AnsiString& Value) { file_name_ = Value; }
  TAccessMode* AccessMode() const { return access_mode_.get(); }
  TQdDBFCrypt* Crypt() const { return crypt_.get(); }
  std::int32_t BufferSize() const { return buffer_size_; }
  void SetBufferSize(std::int32_t Value) { buffer_size_ = Value; }
  int WaitBusyRes() const { return wait_busy_res_; }
  void SetWaitBusyRes(int Value) { wait_busy_res_ = Value; }
  // The version creation writes; an open replaces it with the file's.
  xBaseVersion DbfVersion() const { return version_; }
  virtual void SetDbfVersion(xBaseVersion Value);
  // The memo file's version as detected at open (xUnknown: no memo file).
  xBaseVersion LobVersion() const { return lob_version_; }
  int LobBlockSize() const { return lob_block_size_; }
  virtual void SetLobBlockSize(int Value);
  LockProtocolType LockProtocol() const { return lock_protocol_; }
  virtual void SetLockProtocol(LockProtocolType Value);
  LockProtocolType LobLockProtocol() const { return lob_lock_protocol_; }
  virtual void SetLobLockProtocol(LockProtocolType Value);
  TTableFlag* FoxTableFlag() const { return fox_table_flag_.get(); }
  TQdDBFFieldDefs* DBFFieldDefs() const { return dbf_field_defs_.get(); }
  void SetDBFFieldDefs(TQdDBFFieldDefs* Value) { dbf_field_defs_->Assign(Value); }
  // None on a plain TQdSmartDBF; TQdDBFNTX makes both. Whoever takes them may move or change
  // the indexes, so a deferred read-ahead fill is made first.
  TIndexes* Indexes() const {
    const_cast<TQdSmartDBF*>(this)->CompleteReadAhead();
    return indexes_.get();
  }
  void SetIndexes(TIndexes* Value);
  TQdDBFIndexDefs* DBFIndexDefs() const {
    const_cast<TQdSmartDBF*>(this)->CompleteReadAhead();
    return index_defs_.get();
  }
  void SetDBFIndexDefs(TQdDBFIndexDefs* Value);
  // The Name of the active index ("" when none); setting activates indexes of that name.
  AnsiString IndexName() const;
  void SetIndexName(const AnsiString& Value);
  bool CreateNow() const { return create_now_; }
  void SetCreateNow(bool Value);

  TLockEvent OnOuterStreamLock;
  TUnlockEvent OnOuterStreamUnlock;
  // Forwarded to Crypt.
  const TOnCrypt& GetOnEncrypt() const { return crypt_->OnEncrypt; }
  void SetOnEncrypt(TOnCrypt Value) { crypt_->OnEncrypt = std::move(Value); }
  const TOnCrypt& GetOnDecrypt() const { return crypt_->OnDecrypt; }
  void SetOnDecrypt(TOnCrypt Value) { crypt_->OnDecrypt = std::move(Value); }
  const TNotifyEvent& GetOnCryptActivate() const { return crypt_->OnActivateCrypt; }
  void SetOnCryptActivate(TNotifyEvent Value) { crypt_->OnActivateCrypt = std::move(Value); }
  const TNotifyEvent& GetOnCryptDeActivate() const { return crypt_->OnDeactivateCrypt; }
  void SetOnCryptDeActivate(TNotifyEvent Value) { crypt_->OnDeactivateCrypt = std::move(Value); }

  // ---- operations ----
  void CreateTable();
  void ActivateIndexByName(const AnsiString& Name);

  // ---- index use: key search, ranges, master and detail (QdDBFDataSet_index.cpp) ----
  // Finds the first accepted record whose key on the active order begins with the key of the
  // values (fewer values than key fields: a prefix seek) and moves there; False (the table
  // stays) when there is none or no active order.
  bool FindKey(std::initializer_list<Variant> KeyValues);
  bool FindKey(std::span<const Variant> KeyValues);
  // Nothing on a plain table; TQdDBFNTX limits itself to the key of the values.
  virtual void SetRange(const AnsiString& FieldList, TConstArray Values);
  virtual void SetRange(const AnsiString& FieldList, const Variant& Values);
  virtual void CancelRange();
  void SetDataSource(TDataSource* Value);
  const AnsiString& MasterFields() const { return master_fields_; }
  void SetMasterFields(const AnsiString& Value);
  void ApplyMasterRange();
  // The values of the master-field list: Null when empty, else an array 0 .. count-1.
  Variant MasterFieldValues();

  // ---- Locate and Lookup (QdDBFDataSet_locate.cpp) ----
  bool Locate(const AnsiString& KeyFields, const Variant& KeyValues,
              TLocateOptions Options) override;
  Variant Lookup(const AnsiString& KeyFields, const Variant& KeyValues,
                 const AnsiString& ResultFields) override;
  // The record number found (0: none), through a covering index unless ScanOnly.
  std::uint32_t LocateRecord(const AnsiString& KeyFields, const Variant& KeyValues,
                             TLocateOptions Options, std::uint32_t StartRecNo, bool ScanOnly);
  // 0 when the fields of the record that field access reads equal the key values.
  int LocateComparison(const std::vector<TField*>& Fields, const Variant& KeyValues,
                       TLocateOptions Options);
  // The OEM translation of Length bytes; Source and Dest may be the same buffer.
  int TranslateBuff(const std::uint8_t* Source, std::uint8_t* Dest, int Length, bool ToOem);
  int Translate(const char* Src, char* Dest, bool ToOem) override;
  // Only an OEM table changes text in Translate.
  bool TranslatesText() const override { return oem_; }
  // For the expression evaluator (TQdDBFExprHost): the field's definition's len, dec and
  // width; 0 for a field that is not linked to a definition.
  int FieldLength(TField* Field) override;
  int FieldDecimals(TField* Field) override;
  int FieldDataSize(TField* Field) override;
  // A data field of this table with a plain text codec ('C', not bytes) and no null bit: its
  // stored bytes in the record GetFieldData reads (QdDBFDataSet_fielddata.cpp).
  bool FieldStoredText(TField* Field, qd::Bytes& Text) override;
  // Those fields' places in StoredRecord, and the record itself, for a key copied straight
  // from it; none while the table translates its texts (OEM) or ciphers its records. The
  // layout changes at every open and close.
  bool FieldStoredRange(TField* Field, std::size_t& Offset, std::size_t& Width,
                        std::uint64_t& Layout) override;
  qd::Bytes StoredRecordImage(std::uint64_t Layout) override;
  // Where a field's stored bytes lie in the record image (StoredRecord), for a field whose every
  // read is decoded from those bytes alone while the table stays open with the same settings
  // (TrimCType, the fields): a text, number, date or logical data field of this table without a
  // null bit. PlainText: a text read hands the bytes over as they are (a 'C' text read with
  // TrimCType off, never null), before the string field cuts them at a zero byte and translates
  // them. NullWhenBlank: the field reads as null exactly when every stored byte is a blank;
  // otherwise (a text read with TrimCType off) it never does. False for any other field, which
  // is read the usual way. Lets a reader of many records decode a field once per distinct
  // stored value.
  struct TStoredPlace {
    std::size_t Offset = 0, Width = 0;
    bool PlainText = false;
    bool NullWhenBlank = false;
  };
  bool FieldStoredPlace(TField* Field, TStoredPlace& Place) const;
  // The record image that GetFieldData reads now, RecordLength() bytes; empty when there is
  // none (then every field reads as null).
  qd::Bytes StoredRecord();
  // The definition a data field is linked to (its Tag), or none.
  static TQdDBFFieldDef* FieldDefOf(const TField* Field) {
    return Field != nullptr ? reinterpret_cast<TQdDBFFieldDef*>(Field->Tag()) : nullptr;
  }

  // ---- memo and LOB files (QdDBFDataSet_lob.cpp) ----
  // A new memo value stream; the field's value unless Mode is bmWrite. A field without a memo
  // layout raises "TQdSmartDBF: Lob stream create error!".
  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;
  // Writes Stream as Field's new value and stores its reference in the record being edited;
  // raises when the value cannot be written (no memo file, memo lock refused, write failed).
  void WriteLobField(TMemoryStream& Stream, TField* Field);
  // The same, over the value in place (a nested image whose size did not change).
  void WriteLobFieldOfNested(TMemoryStream& Stream, TField* Field);
  // The memo storage (made on first use) and the layout of the open memo file.
  TProxyStream* LobStorage();
  qd::lob::TLobLayout LobLayout() const { return lob_layout_; }
  // The outer stream of the memo file when StorageType is pstOuterStream.
  TStream* OuterLobStream() const { return outer_lob_stream_; }
  void SetOuterLobStream(TStream* Value) { outer_lob_stream_ = Value; }
  // While on, WriteLobField writes into the pack storage and releases no old value.
  bool LobPackMode() const { return lob_pack_mode_; }
  void SetLobPackMode(bool Value) { lob_pack_mode_ = Value; }
  // The pack handler: a new memo file beside the old one, filled in pack mode, then put in
  // the old one's place in one step.
  virtual void CreatePackLobHandler();
  virtual void OpenPackLobFile(const AnsiString& FileName);
  virtual void PackLobHandlerClose(const AnsiString& OldFileName, const AnsiString& NewFileName);
  virtual void FreePackLobHandler();
  virtual TProxyStream* GetPackLobHandler();
  // Keeps a memo write that failed where it could not raise (a stream's destructor).
  void NoteLobWriteFailure(const AnsiString& Message);

  // ---- nested tables (QdDBFDataSet_nested.cpp) ----
  // Fills Stream with the image of Field's nested table in the current record, or with a new
  // empty table of the field definition's fields when the field has none.
  void ReadNestedTable(TQdSmartDBF* NestedTable, TField* Field, TMemoryStream* Stream);
  void CreateNestedTable(TQdSmartDBF* NestedTable, TField* Field);

  // ---- state while open, for the field codecs, the write path and the indexes ----
  const qd::dbf::TDbfHeader& Header() const { return header_; }
  std::uint32_t HeaderLength() const { return header_.HeaderLength(); }
  std::uint32_t RecordLength() const { return header_.RecordLength(); }
  TProxyStream* Storage() const { return stream_.get(); }
  // The storage's own memory stream (the image of a nested table).
  TMemoryStream* GetInnerStream() const { return stream_->InnerStream(); }
  // The file's size at the last look (records are counted from it).
  std::int64_t FileSizeNow();
  // Records in the file, from its size: (size - header length) div record length.
  std::uint32_t RecordCountFromFile();
  // The version that decides how field bytes are decoded: the file's, captured at open.
  xBaseVersion OpenVersion() const { return open_version_; }

  // ---- locks (QdDBFDataSet_locks.cpp) ----
  bool LockRecord(std::uint32_t RecNo);
  bool UnlockRecord(std::uint32_t RecNo);
  bool LockHeader();
  bool UnlockHeader();
  bool LockLobFile(TProxyStream* Stream);
  bool UnlockLobFile(TProxyStream* Stream);
  virtual bool LockFoxByRecNo();
  const qd::dbf::TDbfLockState& LockState() const { return locks_; }

  // ---- read-ahead and acceptance (QdDBFDataSet_navigate.cpp, _readahead.cpp) ----
  // The record image that field access reads now (the switches first, then the state), or
  // none. Browsing without a switch, every field read of a scan, is settled here.
  std::uint8_t* GetActiveRecBuf() {
    if (external_record_ == nullptr && !read_ahead_switch_ && !work_switch_ && State() == dsBrowse)
      return IsEmpty() ? nullptr : ActiveBuffer();
    return SwitchedRecBuf();
  }
  std::uint8_t* SwitchedRecBuf();
  bool AcceptRecord();
  bool FilterRecord();
  bool IsRecordDeleted();
  // Loads record RecNo as the work record and runs the acceptance test.
  bool RecordAccepted(std::uint32_t RecNo);
  void GoToRecord(std::uint32_t RecNo);
  // The same after RecordAccepted has just read and accepted the record as the work record
  // (TakeWorkRecord): a jump in key order takes those bytes instead of reading the record
  // again, so the record shown is the one the test accepted. It reads the record when the
  // work record is another one or anything was written through the storage since.
  void GoToRecord(std::uint32_t RecNo, bool TakeWorkRecord);
  void ReadBufferAt(std::uint32_t RecNo);
  int ReadBufferForward();
  int ReadBufferBackward();
  void BufferNext();
  void BufferPrior();
  void MoveToAcceptedRecord(std::uint32_t RecNo);
  void FindBufferedRecord(std::uint32_t RecNo);
  // The slot holding RecNo among the filled ones, or -1.
  int BufferSlotOf(std::uint32_t RecNo);
  // The record at the read-ahead position (none before the first or after the last slot).
  std::uint8_t* CurrentBufferedRecord();
  std::uint32_t CurrentBufferedRecNo() const;
  int ReadAheadCapacity() const { return ra_.Capacity(); }
  // The state of the block as a jump filled it: a deferred fill is made first.
  int ReadAheadCount() {
    CompleteReadAhead();
    return ra_.count;
  }
  int ReadAheadPosition() {
    CompleteReadAhead();
    return ra_.position;
  }
  bool ReadAheadBackward() {
    CompleteReadAhead();
    return ra_.backward;
  }
  bool ReadAheadBof() {
    CompleteReadAhead();
    return ra_.bof;
  }
  bool ReadAheadEof() {
    CompleteReadAhead();
    return ra_.eof;
  }
  // The record number in a filled slot; ERangeError for any other slot.
  std::uint32_t ReadAheadRecNo(int Slot);
  // A jump in key order reads the found record alone (from the file); the records after it in
  // key order are read when something first looks past it, through the index as it is then,
  // as a refill reads them. True while that fill is still to be made.
  bool ReadAheadFillDeferred() const { return ra_.fill_deferred; }
  // Makes a deferred fill now, exactly as the jump would have made it.
  void CompleteReadAhead() {
    if (ra_.fill_deferred) FillDeferredReadAhead();
  }
  int GetRecordBufferSize() const;

  // ---- write path (QdDBFDataSet_write.cpp) ----
  virtual void WriteDeletionFlag(bool Deleted);
  // The value for the autoincrement field FieldNo of a new record; advances the file's counter.
  std::uint32_t NextAutoIncValue(int FieldNo);

  // ---- TQdDBFIndexHost ----
  TDataSet* HostDataSet() override { return this; }
  TPersistent* HostPersistent() override { return this; }
  TIndexes* HostIndexes() override { return indexes_.get(); }
  TQdDBFIndexDefs* HostIndexDefs() override { return index_defs_.get(); }
  // While the open binds its indexes the fields exist already: keys can be compiled and
  // evaluated, though the dataset is not active yet.
  bool HostActive() const override { return Active() || opening_indexes_; }
  std::uint32_t HostGetRecNo() override;
  void HostSetRecNo(std::uint32_t RecNo) override;
  void HostFirst() override { First(); }
  bool HostRecordAccepted(std::uint32_t RecNo) override;
  void HostSetExternalRecord(const std::uint8_t* Record) override { external_record_ = Record; }
  TProxyStream* HostStream() override { return stream_.get(); }
  std::uint32_t HostHeaderLength() const override { return HeaderLength(); }
  std::uint32_t HostRecordLength() const override { return RecordLength(); }
  std::uint32_t HostRecordCount() override { return RecordCountFromFile(); }
  std::int32_t HostBufferSize() const override { return buffer_size_; }
  std::uint32_t HostAccessMode() override { return access_mode_->AccessMode(); }
  TProxyStreamType HostStorageType() const override { return storage_type_; }
  const TLockEvent& HostOnOuterStreamLock() const override { return OnOuterStreamLock; }
  const TUnlockEvent& HostOnOuterStreamUnlock() const override { return OnOuterStreamUnlock; }
  LockProtocolType HostLockProtocol() const override { return lock_protocol_; }
  int HostWaitBusyRes() const override { return wait_busy_res_; }
  int HostTranslateBuff(const std::uint8_t* Source, std::uint8_t* Dest, int Length,
                        bool ToOem) override {
    return TranslateBuff(Source, Dest, Length, ToOem);
  }
  // Keys pass the same translation as the table's text.
  bool HostTranslatesKeys() const override { return TranslatesText(); }
  bool HostCryptActive() const override { return crypt_->Active(); }
  void HostEncrypt(std::uint32_t Context, std::uint8_t* Buff, std::int32_t Size) override {
    crypt_->EncryptBuffer(Context, Buff, Size);
  }
  void HostDecrypt(std::uint32_t Context, std::uint8_t* Buff, std::int32_t Size) override {
    crypt_->DecryptBuffer(Context, Buff, Size);
  }

  // ---- dataset operations ----
  // Declares "IndexData", the index collection, with data when there are indexes (or they
  // differ from the ancestor's).
  void DefineProperties(TFiler* Filer) override;
  void SetActive(bool Value) override;
  int GetRecordCount() override;
  int GetRecNo() override;
  void SetRecNo(int Value) override;
  bool GetFieldData(TField* Field, qd::MutableBytes Buffer) override;
  using TDataSet::GetFieldData;
  void SetFieldData(TField* Field, qd::Bytes Buffer) override;
  using TDataSet::SetFieldData;
  void SetFiltered(bool Value) override;
  bool BookmarkValid(const TBookmark& Bookmark) override;
  int CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) override;

 protected:
  void Loaded() override;
  void DoBeforeClose() override;
  // The master link's data source; the detail's range follows it once the table is open.
  TDataSource* GetDataSource() override;
  void DoAfterOpen() override;
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  void InternalHandleException() override;
  bool IsCursorOpen() override;
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override;
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& Buffer) override;
  int GetRecordSize() override;
  void GetBookmarkData(TRecordBuffer Buffer, qd::MutableBytes Data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override;
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override;
  void SetBookmarkData(TRecordBuffer Buffer, qd::Bytes Data) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalGotoBookmark(qd::Bytes Bookmark) override;
  void InternalSetToRecord(TRecordBuffer Buffer) override;
  void InternalRefresh() override;
  bool FindRecord(bool Restart, bool GoForward) override;
  Variant GetStateFieldValue(TDataSetState AState, TField* Field) override;
  void InternalInitRecord(TRecordBuffer Buffer) override;
  void InternalAddRecord(TRecordBuffer Buffer, bool Append) override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalDelete() override;

  // Memo file (QdDBFDataSet_lob.cpp). HasMemo: the new table has memo fields.
  virtual void CreateLobHandler();
  virtual void CreateLobFile(std::uint8_t VersionByte, bool HasMemo);
  virtual void OpenLobFile(std::uint8_t VersionByte);
  virtual void CloseLobFile();
  virtual void FreeLobHandler();
  virtual void WriteLobHeader(std::uint8_t VersionByte, TProxyStream& Stream);
  // A memo write that failed in a destructor fails the post; the old values replaced in this
  // edit are released once the record is posted, and forgotten when it is cancelled.
  void DoBeforePost() override;
  void DoAfterPost() override;
  void InternalCancel() override;

  // Made by TQdDBFNTX.
  std::unique_ptr<TIndexes> indexes_;
  std::unique_ptr<TQdDBFIndexDefs> index_defs_;

 private:
  friend struct TDbfOpenAccess;
  friend class TQdNestedDBF;
  // Closes and opens again the nested tables, so that they show the current record's images.
  void ReopenNestedTables();
  // Reads one descriptor list from the header image (open path); see QdDBFDataSet_open.cpp.
  void HiddenInitFieldDefs(qd::Bytes Image, TQdDBFFieldDefs* List, bool MakeDefs,
                           const AnsiString& Prefix, std::uint32_t& HeaderOffset,
                           std::uint32_t RecordOffset, int Depth);
  // Builds the whole file image of a new table from Defs and TableFlag, which it completes
  // (create path); see QdDBFDataSet_create.cpp.
  // The read-ahead's records for a record length; raises when BufferSize holds none.
  int ReadAheadCapacity(std::uint32_t RecordLength) const;
  std::vector<std::uint8_t> BuildTableImage(TQdDBFFieldDefs& Defs, TTableFlag& TableFlag,
                                            bool& HasMemo);
  void WriteFieldDescriptors(std::vector<std::uint8_t>& Image, TQdDBFFieldDefs* List,
                             bool TopLevel, bool& HasMemo, std::uint32_t& RecordLength, int Depth);
  void CheckedWrite(const std::uint8_t* Data, std::size_t Size);
  void LinkFields();
  void FreeBlocks();
  [[noreturn]] void Damaged(const AnsiString& Why) const;

  // Puts back the state that SetTempState replaced, when the scope ends.
  struct TTempStateGuard {
    TQdSmartDBF* Table;
    TDataSetState Saved;
    ~TTempStateGuard() { Table->RestoreState(Saved); }
  };

  // The deletion-flag part of the acceptance test, for a record image of one's own.
  bool Accepted(const std::uint8_t* Record) const {
    return !(set_deleted_ && Record[0] == qd::dbf::kDeletedFlag);
  }

  // Read-ahead and record buffers.
  void OpenRecordBuffers();
  void FreeRecordBuffers();
  std::uint8_t* Slot(int Index) const;
  std::uint32_t* RecNoList() const;
  // Reads Count whole records from RecNo on into Dest (decrypted); answers how many came.
  int ReadRecords(std::uint32_t RecNo, int Count, std::uint8_t* Dest);
  // Reads Count records from From on in file order into the slots where a fill in direction
  // D places them (from slot 0 up, or ending at the last slot) and numbers those slots;
  // answers how many came.
  int ReadRun(qd::dbf::TDirection D, std::uint32_t From, int Count);
  // The records an index placed in direction D, clamped to the block and checked.
  int CheckedPlacement(qd::dbf::TDirection D, int Placed);
  // The refill beyond the last filled slot in direction D (ReadBufferForward, ...Backward).
  int Refill(qd::dbf::TDirection D);
  // BufferNext and BufferPrior.
  void BufferMove(qd::dbf::TDirection D);
  // InternalFirst (forward from the first record) and InternalLast (back from the last).
  void FillFromEnd(qd::dbf::TDirection D);
  void ReadAheadEmpty();
  void FillDeferredReadAhead();
  // Fills slots 1 .. capacity-1 through the index standing on the record in slot 0.
  void ReadAheadAfterFirst(TIndex* Index);
  // Raises when one of the Placed entries from slot First on is not a record of the file.
  void CheckPlaced(int First, int Placed);
  TGetResult GetBufferedRecord(TRecordBuffer Buffer, TGetMode Mode);
  void DeliverBlank(TRecordBuffer Buffer, TBookmarkFlag Flag);
  TIndex* ActiveIndex() const;
  void ParseFilter();
  void LoadWorkRecord(std::uint32_t RecNo);
  // LoadWorkRecord's read: false when the record cannot be read whole (the work switch stays).
  bool ReadWorkRecord(std::uint32_t RecNo);
  void ReleaseWorkRecord();
  // The codec of a definition: at the slot the definition keeps, or by a search.
  const qd::dbf::TFieldCodec* CodecFor(const TQdDBFFieldDef* Def) const {
    const std::size_t slot = Def->CodecSlot();
    if (slot < codecs_.size() && codecs_[slot].first == Def) return &codecs_[slot].second;
    return SearchCodec(Def);
  }
  const qd::dbf::TFieldCodec* SearchCodec(const TQdDBFFieldDef* Def) const;
  const qd::dbf::TFieldCodec* StoredCodec(TField* Field, const TQdDBFFieldDef*& Def) const;
  bool CalcFieldData(TField* Field, qd::MutableBytes Buffer, std::uint8_t* Rec);
  bool LookupFieldData(TField* Field, qd::MutableBytes Buffer, std::uint8_t* Rec);
  void SetCalcFieldData(TField* Field, qd::Bytes Buffer, std::uint8_t* Rec);

  // Write path.
  void WriteAt(std::uint32_t RecNo, const std::uint8_t* Record);
  void WriteHeaderCopy();
  [[noreturn]] void RaiseWriteError() const;
  qd::dbf::TDbfLockSettings LockSettings();
  void Reposition(std::uint32_t RecNo);
  bool SharedBrackets() const;
  // Reads record RecNo as stored into stored_record_; raises when Expected (a whole record,
  // or empty for no check) differs from it.
  void ReadStoredRecord(std::uint32_t RecNo, const std::vector<std::uint8_t>& Expected);

  std::unique_ptr<TProxyStream> stream_;
  std::unique_ptr<TAccessMode> access_mode_;
  std::unique_ptr<TQdDBFCrypt> crypt_;
  std::unique_ptr<TQdDBFFieldDefs> dbf_field_defs_;
  std::unique_ptr<TTableFlag> fox_table_flag_;

  bool oem_ = false;
  // Counts the bindings of the fields to the definitions (each open) and their ends (each
  // close): a stored range is valid within one of them (FieldStoredRange).
  std::uint64_t stored_layout_ = 0;
  bool set_deleted_ = false;
  bool fast_post_ = false;
  TLocateOptions lookup_options_;
  bool trim_in_locate_ = false;
  bool trim_c_type_ = false;
  TProxyStreamType storage_type_ = pstFile;
  TStream* outer_stream_ = nullptr;
  AnsiString file_name_;
  std::int32_t buffer_size_ = 4096;
  int wait_busy_res_ = 3000;
  xBaseVersion version_ = xBaseIII;
  xBaseVersion lob_version_ = xUnknown;
  int lob_block_size_ = 512;
  LockProtocolType lock_protocol_ = lpNone;
  LockProtocolType lob_lock_protocol_ = lpNone;
  bool create_now_ = false;
  bool stored_create_now_ = false;
  bool stored_active_ = false;
  AnsiString stored_index_name_;
  // Master and detail (QdDBFDataSet_index.cpp).
  friend class TQdDataLink;
  void FollowMaster();
  std::unique_ptr<TQdDataLink> master_link_;  // made when a data source is first given
  AnsiString master_fields_;
  std::vector<TField*> master_field_list_;  // the master's fields named by MasterFields
  bool master_range_ = false;               // the range follows the master
  bool creating_ = false;  // CreateTable opens the table itself; its open skips the indexes
  bool opening_indexes_ = false;  // InternalOpen is opening the indexes

  // While open.
  qd::dbf::TDbfHeader header_;
  // The read-ahead block with its record numbers and the scratch block of the Locate scan.
  qd::dbf::TReadAheadBlock ra_;
  const std::uint8_t* external_record_ = nullptr;
  xBaseVersion open_version_ = xUnknown;
  // The codec of each data field's definition, sorted by definition; made at open.
  std::vector<std::pair<const TQdDBFFieldDef*, qd::dbf::TFieldCodec>> codecs_;

  // Field access switches (GetActiveRecBuf): the read-ahead record at the position, the work
  // record in the empty-record buffer.
  bool read_ahead_switch_ = false;
  // While a jump runs: it may take the work record instead of reading it (GoToRecord).
  bool take_work_record_ = false;
  // RecordAccepted accepted the record now in the work buffer (empty_buffer_), read when the
  // storage's change stamp was work_stamp_.
  bool work_accepted_ = false;
  std::uint64_t work_stamp_ = 0;
  bool work_switch_ = false;
  // The four buffers of an open table (from AllocRecordBuffer).
  TRecordBuffer empty_buffer_ = nullptr;
  TRecordBuffer filter_buffer_ = nullptr;
  TRecordBuffer key_buffer_ = nullptr;
  TRecordBuffer write_buffer_ = nullptr;
  std::unique_ptr<TQdDBFExprParser> filter_parser_;
  AnsiString parsed_filter_;

  qd::dbf::TDbfLockState locks_;
  // Per index, the key and record number of the record as it was when editing began.
  std::vector<std::pair<AnsiString, std::uint32_t>> edit_keys_;
  std::vector<std::uint8_t> edit_image_;     // the record as it was when editing began
  std::vector<std::uint8_t> stored_record_;  // the record as the file holds it, under its lock
  bool wrote_records_ = false;               // this session wrote a record: close ends the file
  std::vector<std::uint8_t> text_scratch_;

  // Memo file.
  struct TLobRef;
  TLobRef LobRefOf(TField* Field, bool ForWrite);
  void StoreLobRef(TField* Field, const TLobRef& Ref, std::uint32_t Value, bool Present);
  void WriteLobValue(TMemoryStream& Stream, TField* Field, bool InPlace);
  std::unique_ptr<TProxyStream> lob_stream_;
  TProxyStream* lob_ = nullptr;  // the memo storage: our own, or a nested table's parent's
  std::unique_ptr<TProxyStream> pack_stream_;
  qd::lob::TLobLayout lob_layout_ = qd::lob::TLobLayout::None;
  qd::lob::TLobLayout pack_layout_ = qd::lob::TLobLayout::None;
  TStream* outer_lob_stream_ = nullptr;
  bool lob_pack_mode_ = false;
  std::vector<std::uint32_t> lob_released_at_post_;  // dBASE IV blocks replaced in this edit
  AnsiString lob_write_error_;
};

// A nested table: the image of a DBF file held in an E field of its parent's current record,
// opened in memory (its storage is pstInnerStream) and written back into the parent's memo
// file as a new value at every post and in place at every delete or recall. It has no memo
// file of its own: it uses its parent's, with the parent's version and block size. The
// parent's data-set field owns it. The parent's record reaches its file only when the parent
// is posted; the image's new reference waits in the parent's edit until then.
class TQdNestedDBF : public TQdSmartDBF {
 public:
  explicit TQdNestedDBF(TComponent* AOwner);
  // Closes while still a nested table, so that the parent's memo storage stays open.
  ~TQdNestedDBF() override;
  // The dataset of the data-set field, which must be a TQdSmartDBF; none without a field.
  TQdSmartDBF* Parent() const;
  void DataEvent(TDataEvent Event, intptr_t Info) override;
  void SetDataSetField(TDataSetField* Value) override;
  void WriteDeletionFlag(bool Deleted) override;
  void CreatePackLobHandler() override {}
  void OpenPackLobFile(const AnsiString&) override {}
  void PackLobHandlerClose(const AnsiString& OldFileName, const AnsiString& NewFileName) override;
  void FreePackLobHandler() override {}
  TProxyStream* GetPackLobHandler() override;

 protected:
  void InternalPost() override;
  void InternalOpen() override;
  void CreateLobHandler() override {}
  void CreateLobFile(std::uint8_t VersionByte, bool HasMemo) override;
  void OpenLobFile(std::uint8_t) override {}
  void CloseLobFile() override {}
  void FreeLobHandler() override {}

 private:
  void TakeParentSettings();
  void WriteBack(bool InPlace);
};

class TQdDBFNTX : public TQdSmartDBF {
 public:
  explicit TQdDBFNTX(TComponent* AOwner);
  ~TQdDBFNTX() override;

  // The range goes to the first index whose leading key fields are exactly FieldList
  // (QdDBFDataSet_index.cpp); without such an index the call raises and changes nothing.
  void SetRange(const AnsiString& FieldList, TConstArray Values) override;
  void SetRange(const AnsiString& FieldList, const Variant& Values) override;
  void CancelRange() override;
  // Besides "IndexData": "DBFFieldDefs" and "DBFIndexDefs", each with data when it differs
  // from the ancestor's, or without an ancestor when it has items.
  void DefineProperties(TFiler* Filer) override;
};
