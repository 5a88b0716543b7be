// TrwdCommon: the record store under one or more memory tables.
//
// The store owns the stored records, their var-length buffers and their older versions, and
// everything the tables sharing it must agree on: the record layout computed from the owner
// table's field definitions, the record numbering (RecordID slots reused last-freed-first,
// UniqueRecordID never reused until the store is emptied), the locale of string comparison,
// the auto-increment bounds and the attached-tables list. The owner table creates and frees
// the store; only the owner lays the records out.
//
// Data area of a record, in order: the fixed fields (null flag byte + value), the
// calculated-fields area, AttachMaxCount bookmark slots of 8 bytes (the record's RecordID as
// int32 LE, the bookmark flag byte, 3 spare bytes), then the var-length fields (null flag byte
// + buffer reference). The part up to the var-length fields is the fixed part.
//
// Every operation on the lists, counters and settings runs under the store's critical section
// (re-entrant); with Standalone on, Lock and Unlock do nothing.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "memtable/rwdMemTable_compare.h"
#include "memtable/rwdMemTable_types.h"
#include "platform/db/FieldDefs.h"
#include "platform/os/SyncObjs.h"
#include "platform/rtl/Object.h"

class TField;
class TrwdCustomMemTable;

class TrwdCommon : public TObject {
 public:
  explicit TrwdCommon(TrwdCustomMemTable* Owner);
  ~TrwdCommon() override;
  TrwdCommon(const TrwdCommon&) = delete;
  TrwdCommon& operator=(const TrwdCommon&) = delete;

  TrwdCustomMemTable* Owner() const { return owner_; }

  // ---- records ----
  TrwdRecord* AllocRecord();
  void ClearRecord(TrwdRecord* Record);
  void FreeRecord(TrwdRecord* Record, bool FreeVarLengths, bool FreeVersions);
  void FreeVarLengths(TrwdRecord* Record);
  void MoveRecord(const TrwdRecord* Source, TrwdRecord* Target);
  TrwdRecord* CopyRecord(const TrwdRecord* Source, bool WithVarLengths);
  void CopyVarLengths(const TrwdRecord* Source, TrwdRecord* Target);
  void CopyVarLengthField(const TrwdRecord* Source, TrwdRecord* Target, int FieldIndex);
  void TransferRecord(TrwdRecord* Source, TrwdRecord* Target);

  // Address of the field's null flag in the record's data area; none for no record.
  std::uint8_t* GetFieldPointer(TrwdRecord* Record, const TField* Field) const;
  int GetFieldOffset(const TField* Field) const;
  // By field number (counted from 1) of a data field.
  int GetFieldOffsetByNo(int FieldNo) const;
  std::uint8_t GetFieldFlags(int FieldNo) const;
  void SetFieldFlags(int FieldNo, std::uint8_t Flags);
  bool IsVarLengthFieldNo(int FieldNo) const;
  // The var-length buffer of a field, taken from the stored record of the same RecordID when
  // the record's own slot holds none; raises "Invalid record " for a record not stored.
  TrwdVarLength ResolveVarLength(const TrwdRecord* Record, int FieldNo) const;

  static int GetFieldSize(TFieldType DataType, int Size);
  bool IsVarLengthField(TFieldType DataType, int Size) const;
  static bool IsSupportedFieldType(TFieldType DataType);
  static bool IsBlobType(TFieldType DataType);

  void CompressFieldBuffer(const TField* Field, std::vector<std::uint8_t>& Buffer) const;
  void DecompressFieldBuffer(const TField* Field, std::vector<std::uint8_t>& Buffer) const;
  // Through the owner's OnCompressField / OnDecompressField when assigned, else the pair above.
  void CompressValue(TField* Field, std::vector<std::uint8_t>& Buffer) const;
  void DecompressValue(TField* Field, std::vector<std::uint8_t>& Buffer) const;

  // ---- comparison (rwdMemTable_compare.cpp) ----
  // Negative, 0 or positive; see TrwdCompareStop for when it returns early. Limit above 0
  // and below the list's count compares only that many fields.
  int CompareRecords(const TrwdFieldList& List, int Limit, const TrwdRecord* Key, const TrwdRecord* Record,
                     bool IgnoreNull, bool Partial, TrwdCompareStop Stop) const;
  // Storage size of the field's value (calculated fields: their data size).
  int ValueSize(const TField* Field) const;
  // The value bytes behind the field's null flag, var-length values resolved and decompressed.
  qd::Bytes FieldValueBytes(const TrwdRecord* Record, const TField* Field, int Offset,
                            std::vector<std::uint8_t>& Scratch) const;

  // ---- numbering and the record list ----
  void AppendRecord(TrwdRecord* Record);
  void DeleteRecord(TrwdRecord* Record);
  void DeleteAndFreeRecord(TrwdRecord* Record);
  // Frees every record; the tables on the store drop their references first (EmptyTables).
  void ClearRecords();
  // Slots, empty ones included.
  int RecordCount() const;
  // The record in slot RecordID, or none for an empty or absent slot.
  TrwdRecord* RecordByID(std::int32_t RecordID) const;
  // The stored record a bookmark designates, when it is still held (same slot and unique id).
  TrwdRecord* FindStoredRecord(std::int32_t RecordID, std::int32_t UniqueRecordID) const;

  // ---- layout ----
  void LayoutRecord(int FieldCount);
  // The layout steps over explicit definitions; LayoutRecord passes the owner's.
  void LayoutFieldDefs(const TFieldDefs& Defs, int CalcFieldsSize);
  int FixedPartSize() const { return fixed_size_; }
  int DataSize() const { return data_size_; }
  int RecordAllocSize() const { return alloc_size_; }
  int CalcFieldsOffset() const { return calc_offset_; }
  int CalcFieldsSize() const { return calc_size_; }
  int BookmarkOffset() const { return bookmark_offset_; }
  int BookmarkSlotsSize() const { return bookmark_size_; }
  int VarLengthOffset() const { return var_offset_; }
  int VarLengthCount() const { return var_count_; }
  int LayoutFieldCount() const { return field_count_; }
  // Called for each var-length field that is not a blob type with (definition, flags).
  std::function<void(const TFieldDef*, std::uint8_t&)> OnSetupField;

  // ---- settings ----
  std::uint32_t LocaleID() const;
  void SetLocaleID(std::uint32_t Value);
  int LanguageID() const;
  void SetLanguageID(int Value);
  int SubLanguageID() const;
  void SetSubLanguageID(int Value);
  int SortID() const;
  void SetSortID(int Value);
  TrwdPerformance Performance() const;
  void SetPerformance(TrwdPerformance Value);
  bool EnableVersioning() const;
  void SetEnableVersioning(bool Value);
  TrwdVersioningMode VersioningMode() const;
  void SetVersioningMode(TrwdVersioningMode Value);
  std::int64_t AutoIncMin() const;
  void SetAutoIncMin(std::int64_t Value);
  std::int64_t AutoIncMax() const;
  void SetAutoIncMax(std::int64_t Value);
  bool IsDataModified() const;
  void SetIsDataModified(bool Value);
  int TransactionLevel() const;
  void IncTransactionLevel();
  void DecTransactionLevel();
  int AttachMaxCount() const;
  void SetAttachMaxCount(int Value);
  bool Standalone() const;
  void SetStandalone(bool Value);
  std::uint32_t TableInstanceID() const { return table_id_; }
  std::int32_t UniqueCounter() const { return unique_counter_; }
  int DeletedCount() const { return deleted_count_; }
  void CountDeleted();
  void ClearModifiedFlags();
  // Versions and transactions (rwdMemTable_links.cpp), at the present transaction level.
  void Commit();
  void Rollback();
  bool EventsMuted() const { return muted_; }
  void SetEventsMuted(bool Value) { muted_ = Value; }

  // ---- attached tables ----
  void AttachTable(TrwdCustomMemTable* Table);
  void DeAttachTable(TrwdCustomMemTable* Table);
  int AttachedCount() const { return static_cast<int>(attached_.size()); }
  TrwdCustomMemTable* AttachedTable(int Slot) const;
  bool IsAnyTableActive() const;
  void CloseTables(TrwdCustomMemTable* Except);
  // Refreshes the open tables that are browsing, but Except.
  void RefreshTables(TrwdCustomMemTable* Except);
  void EmptyTables();
  void MarkIndexesUnordered();
  void UpdateIndexes();
  void ReflectChanges(TrwdCustomMemTable* Origin, TrwdChangeKind Kind, int Position, TrwdRecord* NewRecord,
                      TrwdRecord* OldRecord);

  // ---- locking ----
  void Lock();
  void Unlock();
  // The scoped form: answers whether the section was entered, for the matching release, so
  // that a change of Standalone in between cannot unbalance it.
  bool EnterScope();
  void LeaveScope(bool Entered);

  // The unique-counter limit at which no further record is numbered.
  static constexpr std::int32_t UniqueLimit = 2147483600;

 private:
  friend struct TrwdCommonTestAccess;
  void NewTableID();
  void FreeVersionChain(TrwdRecord* Record, bool FreeVarLengths);
  void ComposeLocale();
  void LayoutPass(const TFieldDefs& Defs, int& Index, bool SecondPass);
  void LayoutDef(const TFieldDef* Def, int& Index, bool SecondPass);
  // The owner's OnCompareFields; False when it has none.
  bool CompareFieldsHandler(TField* Field, qd::Bytes Key, qd::Bytes Value, TrwdifoOptions Options,
                            bool& FullCompare, int& Result) const;

  std::unique_ptr<TCriticalSection> section_;
  bool standalone_ = false;
  std::vector<TrwdRecord*> records_;  // by RecordID; an empty slot is a freed ID
  TrwdCustomMemTable* owner_;
  int field_count_ = 0;
  std::array<int, RWD_MAX_FIELDS> offsets_{};
  std::array<std::uint8_t, RWD_MAX_FIELDS> flags_{};
  int language_id_ = 0;
  int sub_language_id_ = 1;
  int sort_id_ = 0;
  std::uint32_t locale_id_ = 1024;
  std::uint32_t table_id_ = 0;
  int fixed_size_ = 0;
  int alloc_size_ = 0;
  int data_size_ = 0;
  int calc_size_ = 0;
  int calc_offset_ = 0;
  int bookmark_size_ = 0;
  int bookmark_offset_ = 0;
  int var_offset_ = 0;
  int var_count_ = 0;
  int var_size_ = 0;
  int running_size_ = 0;  // during layout
  bool data_modified_ = false;
  std::int64_t auto_inc_min_ = 0;
  std::int64_t auto_inc_max_ = -1;
  int deleted_count_ = 0;
  std::int32_t unique_counter_ = 0;
  std::int32_t next_id_ = 0;
  TrwdPerformance performance_ = mtpfFast;
  int attach_max_count_ = 1;
  std::vector<TrwdCustomMemTable*> attached_;
  std::vector<std::int32_t> free_ids_;
  TrwdVersioningMode versioning_mode_ = mtvm1SinceCheckPoint;
  bool enable_versioning_ = false;
  int transaction_level_ = 0;
  bool muted_ = false;
};

// Holds the store's lock for a scope.
class TrwdStoreLock {
 public:
  explicit TrwdStoreLock(TrwdCommon& Store) : store_(Store), entered_(Store.EnterScope()) {}
  ~TrwdStoreLock() { store_.LeaveScope(entered_); }
  TrwdStoreLock(const TrwdStoreLock&) = delete;
  TrwdStoreLock& operator=(const TrwdStoreLock&) = delete;

 private:
  TrwdCommon& store_;
  bool entered_;
};
