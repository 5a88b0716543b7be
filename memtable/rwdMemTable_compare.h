// Field comparison and field lists: every ordering decision of the memory table engine.
//
// CompareFields compares two stored values of one field type (the bytes behind the fields'
// null flags; strings are zero-terminated inside their slot, and a value is never read past
// the span it is given). TrwdFieldList is an ordered list of fields with per-field options,
// built from a text such as "Name;City:DC"; it refers to field objects it does not own.
// TrwdCommon::CompareRecords (rwdMemTable_compare.cpp) compares two records over such a list.
#pragma once

#include <array>
#include <cstdint>

#include "memtable/rwdMemTable_types.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/Object.h"

class TField;

// Negative, 0 or positive. FullCompare is False only when a partial string comparison
// compared a shortened record value. Locale comparison uses LocaleID unless the options
// carry mtifoIgnoreLocale; a locale the platform rejects raises "Invalid locale.".
int CompareFields(qd::Bytes Key, qd::Bytes Value, TFieldType DataType, bool& FullCompare,
                  TrwdifoOptions Options, std::uint32_t LocaleID);

TrwdMemTableCompareOptions IndexOptionsToCompareOptions(TIndexOptions Options);
// The per-field form of the first five index options.
TrwdifoOptions CompareOptionsToFieldOptions(TrwdMemTableCompareOptions Options);

class TrwdFieldList : public TObject {
 public:
  TrwdFieldList() = default;
  virtual void Clear() { count_ = 0; }

  // Index of the new entry; the range error beyond RWD_MAX_FIELDS entries.
  int Add(TField* Field, TrwdifoOptions Options);
  int IndexOf(const TField* Field) const;
  void AssignTo(TrwdFieldList& Target) const;
  void MergeOptionsTo(TrwdFieldList& Target) const;

  int Count() const { return count_; }
  // Entries beyond RWD_MAX_FIELDS raise the range error.
  TField* Fields(int Index) const { return qd::CheckedAt(fields_, Index); }
  int Offsets(int Index) const { return qd::CheckedAt(offsets_, Index); }
  int FieldNos(int Index) const { return qd::CheckedAt(field_nos_, Index); }
  TrwdifoOptions Options(int Index) const { return qd::CheckedAt(options_, Index); }
  void SetOptions(int Index, TrwdifoOptions Value) { qd::CheckedAt(options_, Index) = Value; }
  void SetOffset(int Index, int Offset, int FieldNo);

 private:
  int count_ = 0;
  std::array<int, RWD_MAX_FIELDS> offsets_{};
  std::array<int, RWD_MAX_FIELDS> field_nos_{};
  std::array<TField*, RWD_MAX_FIELDS> fields_{};
  std::array<TrwdifoOptions, RWD_MAX_FIELDS> options_{};
};
