// The frameworks through which a memory table is saved and loaded, and its changes resolved:
// TrwdCustomStreamFormat fixes the order of calls, the table states switched around a save or
// a load, the field selection and the flags; the byte format itself (SaveDefinitions,
// SaveRecords, LoadDefinitions, LoadRecords, GetFieldNames, MapLoadField) belongs to a
// descendant, which this system does not contain. TrwdCustomDeltaHandler walks the changed
// records with their oldest versions and hands each to a hook.
//
// The table's store is locked and its controls are disabled from BeforeSave to AfterSave and
// from BeforeLoad to AfterLoad; a failure on the way gives back the lock, the controls and the
// switched states, and a failed load leaves the table's records as they were.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/db/Classes.h"
#include "platform/db/DBTypes.h"
#include "platform/os/Streams.h"

class TrwdCustomMemTable;
class TrwdCustomStreamFormat;
struct TrwdRecord;

using TrwdFormatNotifyEvent = std::function<void(TrwdCustomStreamFormat*)>;
using TrwdFormatCompressEvent = std::function<void(TrwdCustomMemTable*, TStream& Uncompressed, TStream& Compressed)>;
using TrwdFormatDecompressEvent = std::function<void(TrwdCustomMemTable*, TStream& Compressed, TStream& Decompressed)>;

class TrwdCustomStreamFormat : public TComponent {
 public:
  // Positions of the flag sets (1..15); bit 1 of each applies to saving, bit 2 to loading.
  enum Flag {
    sfData = 1, sfCalculated, sfLookup, sfInvisible, sfBlobs, sfSix, sfSeven, sfIgnoreFilter,
    sfIgnoreRange, sfIgnoreMasterDetail, sfEleven, sfTwelve, sfAppend, sfFourteen, sfFromStart
  };
  static constexpr std::uint8_t SaveBit = 1, LoadBit = 2;

  explicit TrwdCustomStreamFormat(TComponent* AOwner);
  void Assign(TPersistent* Source) override;

  std::uint8_t Flags(Flag Position) const { return flags_[static_cast<std::size_t>(Position - 1)]; }
  void SetFlags(Flag Position, std::uint8_t Value) { flags_[static_cast<std::size_t>(Position - 1)] = Value; }
  bool Saves(Flag Position) const { return (Flags(Position) & SaveBit) != 0; }
  bool Loads(Flag Position) const { return (Flags(Position) & LoadBit) != 0; }

  virtual AnsiString GetVersion() const { return "1.00"; }
  virtual void DetermineSaveFields(TrwdCustomMemTable* Table);
  virtual void BeforeSave(TrwdCustomMemTable* Table);
  virtual void SaveDefinitions(TrwdCustomMemTable*) {}
  virtual void SaveRecords(TrwdCustomMemTable*) {}
  virtual void Save(TrwdCustomMemTable* Table);
  virtual void AfterSave(TrwdCustomMemTable* Table);
  // The display name (label, else name) of every field.
  virtual void GetFieldNames(TrwdCustomMemTable* Table, std::vector<AnsiString>& Names, int Situation);
  virtual void DetermineLoadFieldIndex(TrwdCustomMemTable* Table, int Situation);
  virtual void MapLoadField(TrwdCustomMemTable*, const AnsiString& /*Name*/, int /*NameCount*/, int /*Index*/,
                            int& /*FieldPosition*/, int /*Situation*/) {}
  virtual void BeforeLoad(TrwdCustomMemTable* Table);
  virtual void LoadDefinitions(TrwdCustomMemTable*) {}
  virtual void LoadRecords(TrwdCustomMemTable*) {}
  virtual void Load(TrwdCustomMemTable* Table);
  virtual void AfterLoad(TrwdCustomMemTable* Table);

  // The running save's or load's streams: the caller's, and the one the format works on
  // (the caller's, or a memory stream of the format's own while packing events are assigned).
  TStream* Stream() const { return stream_; }
  TStream* WorkStream() const { return work_; }
  void SetStreams(TStream* Given) {
    stream_ = Given;
    work_ = nullptr;
  }
  void ClearStreams();
  // One entry per table field (saving) or per listed name (loading): a field position or -1.
  const std::vector<int>& SaveFieldMap() const { return save_map_; }
  const std::vector<int>& LoadFieldMap() const { return load_map_; }

  TrwdFormatCompressEvent OnCompress;
  TrwdFormatDecompressEvent OnDecompress;
  TrwdFormatNotifyEvent OnBeforeSave, OnAfterSave, OnBeforeLoad, OnAfterLoad;

 private:
  // Whether a field of this kind and visibility goes along, by the flags' Bit.
  bool Takes(const class TField* Field, std::uint8_t Bit) const;
  void UndoBeforeSave(TrwdCustomMemTable* Table);
  void UndoBeforeLoad(TrwdCustomMemTable* Table);

  std::array<std::uint8_t, 15> flags_{3, 0, 0, 3, 3, 3, 3, 1, 1, 1, 0, 0, 0, 1, 1};
  TStream* stream_ = nullptr;
  TStream* work_ = nullptr;
  std::unique_ptr<TMemoryStream> own_work_;
  TBookmark bookmark_;
  bool was_filtered_ = false, was_range_ = false, was_master_detail_ = false;
  bool was_persistent_ = false, was_enable_indexes_ = false;
  bool locked_ = false;
  std::vector<int> save_map_;
  std::vector<int> load_map_;
};

class TrwdCustomDeltaHandler : public TComponent {
 public:
  explicit TrwdCustomDeltaHandler(TComponent* AOwner) : TComponent(AOwner) {}

  TrwdCustomMemTable* Table() const { return table_; }
  void SetTable(TrwdCustomMemTable* Value) { table_ = Value; }
  // The record being resolved and its oldest version (itself when it has none).
  TrwdRecord* Record() const { return record_; }
  TrwdRecord* OriginalRecord() const { return original_; }

  // "Delta handler is not assigned to any memorytables." without a table.
  void Resolve();

  virtual void BeforeRecord() {}
  virtual void InsertRecord(bool& /*Retry*/, TUpdateStatus& /*Status*/) {}
  virtual void DeleteRecord(bool& /*Retry*/, TUpdateStatus& /*Status*/) {}
  virtual void ModifyRecord(bool& /*Retry*/, TUpdateStatus& /*Status*/) {}
  virtual void UnmodifiedRecord(bool& /*Retry*/, TUpdateStatus& /*Status*/) {}
  virtual void AfterRecord() {}

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TrwdCustomMemTable* table_ = nullptr;
  TrwdRecord* record_ = nullptr;
  TrwdRecord* original_ = nullptr;
};
