// The small vocabulary of the memory table engine: its exceptions, settings enumerations,
// option sets, the record header `TrwdRecord` and the var-length buffer helpers.
//
// A record is one allocation: the header below and, directly behind it, the data area whose
// layout the record store computes (rwdMemTable_store.h). Stored records, record buffers of
// the dataset and key buffers all have that form. The data area is reached only through
// Bytes() so that every load and store is bounded by the area.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/db/DBTypes.h"
#include "platform/rtl/Bytes.h"
#include "platform/rtl/Exceptions.h"

inline constexpr int RWD_MAX_FIELDS = 256;

QD_DECLARE_EXCEPTION(EMemTableError, EDatabaseError);
QD_DECLARE_EXCEPTION(EMemTableFatalError, EMemTableError);
QD_DECLARE_EXCEPTION(EMemTableInvalidRecord, EMemTableFatalError);
QD_DECLARE_EXCEPTION(EMemTableDupKey, EMemTableError);
QD_DECLARE_EXCEPTION(EMemTableFilterError, EMemTableError);
QD_DECLARE_EXCEPTION(EMemTableLocaleError, EMemTableError);
QD_DECLARE_EXCEPTION(EMemTableInvalidLocale, EMemTableLocaleError);

// Texts raised by more than one check of the engine; the others stand at their check.
namespace rwdconsts {
inline constexpr const char* SNoFields = "There must be at least one field";
inline constexpr const char* SDuplicateKey = "Duplicate index value. Operation aborted.";
inline constexpr const char* SInvalidRecord = "Invalid record ";
inline constexpr const char* SInvalidDimCount = "Values variant array has invalid dimension count";
inline constexpr const char* STableMustBeClosed = "Table must be closed for this operation.";
inline constexpr const char* STooManyFieldDefs = "Too many fielddefs. Please raise RWD_MAX_FIELDS value.";
}  // namespace rwdconsts

enum TrwdPerformance { mtpfFast, mtpfBalanced, mtpfSmall };
enum TrwdVersioningMode { mtvm1SinceCheckPoint = 0, mtvmAllSinceCheckPoint = 1 };

enum TrwdProgressCode { mtpcLoad, mtpcSave, mtpcCopy, mtpcEmpty, mtpcSort, mtpcSearch, mtpcUpdate };
using TrwdProgressCodes = qd::EnumSet<TrwdProgressCode>;

// Per-field options (one byte: Descending 1, CaseInsensitive 2, Partial 4, IgnoreNull 8,
// IgnoreLocale 16).
enum TrwdifoOption {
  mtifoDescending,
  mtifoCaseInsensitive,
  mtifoPartial,
  mtifoIgnoreNull,
  mtifoIgnoreLocale
};
using TrwdifoOptions = qd::EnumSet<TrwdifoOption>;

// Index options; the first five match the per-field options one to one.
enum TrwdMemTableCompareOption {
  mtcoDescending,
  mtcoCaseInsensitive,
  mtcoPartialKey,
  mtcoIgnoreNullKey,
  mtcoIgnoreLocale,
  mtcoUnique,
  mtcoNonMaintained
};
using TrwdMemTableCompareOptions = qd::EnumSet<TrwdMemTableCompareOption>;

// When a record comparison over a field list returns (rwdMemTable_compare.h).
enum TrwdCompareStop { mtcsDifferent, mtcsLess, mtcsGreater, mtcsLessOrEqual, mtcsGreaterOrEqual };

// The kinds of change that indexes reflect.
enum TrwdChangeKind { mtckInsert = 0, mtckUpdate = 1, mtckDelete = 2 };

// Bit 0 of TrwdRecord::Flag: the record is held by the store.
inline constexpr std::uint8_t rwdRecordStored = 0x01;
// Field flag bits.
inline constexpr std::uint8_t rwdFieldVarLength = 0x01;
inline constexpr std::uint8_t rwdFieldCompressed = 0x02;
inline constexpr std::uint8_t rwdFieldChanged = 0x04;

struct TrwdRecord {
  std::int32_t RecordNo = -1;        // position in the index it was fetched from, or -1
  std::int32_t RecordID = -1;        // slot in the store's record list, -1 while not stored
  std::int32_t UniqueRecordID = -1;  // never reused while the store lives
  std::uint8_t Flag = 0;
  std::uint8_t UpdateStatus = 0;  // TUpdateStatus ordinal
  std::int32_t TransactionLevel = -1;
  std::uint32_t Tag = 0;
  TrwdRecord* PrevRecordVersion = nullptr;
  std::uint8_t* Data = nullptr;  // directly behind the header
  std::uint32_t DataSize = 0;    // bytes of the data area

  qd::MutableBytes Bytes() { return {Data, DataSize}; }
  qd::Bytes Bytes() const { return {Data, DataSize}; }
};

// The record behind a dataset record buffer (buffers are records, see AllocRecordBuffer).
TrwdRecord* RecordOfBuffer(TRecordBuffer Buffer);
TRecordBuffer BufferOfRecord(TrwdRecord* Record);

// Var-length buffers: a separately allocated block holding a 4-byte little-endian length and
// that many bytes. Their owner is the record slot that refers to them.
using TrwdVarLength = std::uint8_t*;
TrwdVarLength AllocVarLength(std::uint32_t Size);  // zero-filled
TrwdVarLength CopyToVarLength(qd::Bytes Source);
TrwdVarLength DuplicateVarLength(TrwdVarLength Buffer);  // none gives none
void FreeVarLength(TrwdVarLength Buffer);                // accepts none
std::uint32_t GetVarLengthSize(TrwdVarLength Buffer);    // 0 for none
qd::Bytes GetVarLengthData(TrwdVarLength Buffer);        // empty for none
qd::MutableBytes GetVarLengthMutableData(TrwdVarLength Buffer);
std::uint32_t ReadLongLE(qd::Bytes Bytes);
void WriteLongLE(qd::MutableBytes Bytes, std::uint32_t Value);
// Wide strings in the var-length form: byte length, then the UTF-16LE code units.
TrwdVarLength WideStringToBuffer(std::u16string_view Value);
std::u16string VarLengthToWideString(TrwdVarLength Buffer);
// A wide-string value in that form as stored in a record slot, never read beyond its span.
std::u16string StoredWideText(qd::Bytes Value);

// A var-length slot of a record: null-flag byte, then the buffer reference.
inline constexpr int rwdVarSlotSize = 1 + static_cast<int>(sizeof(void*));
TrwdVarLength LoadVarRef(const TrwdRecord& Record, int Offset);
void StoreVarRef(TrwdRecord& Record, int Offset, TrwdVarLength Buffer);
