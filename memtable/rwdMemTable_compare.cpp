// Field comparison, field lists and record comparison over a field list.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "memtable/rwdMemTable.h"
#include "platform/db/Bcd.h"
#include "platform/os/Collation.h"
#include "platform/rtl/CheckedInt.h"

namespace {

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Orders with < alone instead of subtracting, so values far apart cannot overflow, and signed,
// unsigned and bool operands all work.
template <typename T>
int CompareValues(T a, T b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

double LoadDouble(qd::Bytes b) { return std::bit_cast<double>(qd::LoadU64LE(b, 0)); }

// Doubles in a total order, which an index needs to stay sorted: NaN after every number and
// equal to NaN; -0.0 equals 0.0.
int CompareDoubles(double a, double b) {
  const bool aNaN = std::isnan(a);
  const bool bNaN = std::isnan(b);
  // With plain < a NaN would look equal to every number, so 1 and 2 would both equal it while
  // differing from each other, and no sorted order could hold.
  if (aNaN || bNaN) return aNaN == bNaN ? 0 : aNaN ? 1 : -1;
  return CompareValues(a, b);
}

// The text of a zero-terminated value, never beyond its span.
std::string_view ZeroText(qd::Bytes b) {
  const auto* begin = reinterpret_cast<const char*>(b.data());
  const auto* end = static_cast<const char*>(std::memchr(begin, 0, b.size()));
  // Text that fills its span has no terminator; the whole span is then the text.
  return {begin, end == nullptr ? b.size() : static_cast<std::size_t>(end - begin)};
}

// CompareStringA and CompareStringW return 1, 2 or 3 for less, equal and greater, and 0 for
// failure. Taking away 2 gives -1, 0 or 1, and a failure must not pass for "less".
int LocaleResult(int r) {
  if (r == 0) throw EMemTableInvalidLocale("Invalid locale.");
  return Sign(r - 2);
}

int CompareWide(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
  // Byte-wise on code units; case folded for ASCII letters only, like the narrow form.
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    char16_t x = a[i], y = b[i];
    if (ignoreCase) {
      if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
      if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    }
    if (x != y) return x < y ? -1 : 1;
  }
  // When one text is the beginning of the other, the shorter comes first: "ab" before "abc".
  return CompareValues(a.size(), b.size());
}

int CompareTimeStamps(qd::Bytes a, qd::Bytes b) {
  // year (signed 16), month, day, hour, minute, second (unsigned 16), fractions (unsigned 32)
  int d = CompareValues(static_cast<std::int16_t>(qd::LoadU16LE(a, 0)),
                        static_cast<std::int16_t>(qd::LoadU16LE(b, 0)));
  // Goes from the most significant part to the least and stops at the first difference; at takes
  // 2, 4, 6, 8 and 10, for month to second.
  for (std::size_t at = 2; d == 0 && at < 12; at += 2)
    d = CompareValues(qd::LoadU16LE(a, at), qd::LoadU16LE(b, at));
  if (d == 0) d = CompareValues(qd::LoadU32LE(a, 12), qd::LoadU32LE(b, 12));
  return d;
}

}  // namespace

// The result is negative when Key sorts before Value, positive when after, and 0 when equal.
// FullCompare turns false only in a partial text comparison of unequal lengths, which tells the
// caller that a 0 means a matching prefix and not equal values.
int CompareFields(qd::Bytes Key, qd::Bytes Value, TFieldType DataType, bool& FullCompare,
                  TrwdifoOptions Options, std::uint32_t LocaleID) {
  FullCompare = true;
  const bool ignoreCase = Options.Contains(mtifoCaseInsensitive);
  int result = 0;
  switch (DataType) {
    case ftString:
    case ftFixedChar:
    case ftGuid: {
      std::string_view key = ZeroText(Key);
      std::string_view value = ZeroText(Value);
      if (Options.Contains(mtifoPartial)) {
        // Key "AB" against value "ABCD" clears FullCompare, cuts the value to "AB" and yields 0. A
        // key longer than the value is not cut, so it still compares as different.
        FullCompare = key.size() == value.size();
        if (!FullCompare) value = value.substr(0, std::min(key.size(), value.size()));
      }
      if (Options.Contains(mtifoIgnoreLocale))
        result = ignoreCase ? CompareText(key, value) : CompareStr(key, value);
      else
        result = LocaleResult(CompareStringA(LocaleID, ignoreCase ? NORM_IGNORECASE : 0, key, value));
      break;
    }
    case ftWideString: {
      std::u16string key = StoredWideText(Key);
      std::u16string value = StoredWideText(Value);
      // The same prefix rule as for narrow text, with lengths counted in UTF-16 code units.
      if (Options.Contains(mtifoPartial)) {
        FullCompare = key.size() == value.size();
        if (!FullCompare) value.resize(std::min(key.size(), value.size()));
      }
      if (Options.Contains(mtifoIgnoreLocale))
        result = CompareWide(key, value, ignoreCase);
      else
        result = LocaleResult(CompareStringW(LocaleID, ignoreCase ? NORM_IGNORECASE : 0, key, value));
      break;
    }
    case ftSmallint:
      result = CompareValues(static_cast<std::int16_t>(qd::LoadU16LE(Key)),
                             static_cast<std::int16_t>(qd::LoadU16LE(Value)));
      break;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime:
      result = CompareValues(static_cast<std::int32_t>(qd::LoadU32LE(Key)),
                             static_cast<std::int32_t>(qd::LoadU32LE(Value)));
      break;
    case ftWord:
      result = CompareValues(qd::LoadU16LE(Key), qd::LoadU16LE(Value));
      break;
    case ftBoolean:
      // Any nonzero word counts as true, so two differently stored trues are equal.
      result = CompareValues(qd::LoadU16LE(Key) != 0, qd::LoadU16LE(Value) != 0);
      break;
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
      result = CompareDoubles(LoadDouble(Key), LoadDouble(Value));
      break;
    case ftLargeint:
      result = CompareValues(static_cast<std::int64_t>(qd::LoadU64LE(Key)),
                             static_cast<std::int64_t>(qd::LoadU64LE(Value)));
      break;
    case ftTimeStamp:
      result = CompareTimeStamps(Key, Value);
      break;
    case ftBCD:
    case ftFMTBcd: {
      Currency a, b;
      // Both values are compared as Currency; a pair in which either one does not convert counts
      // as equal.
      result = BCDToCurr(Key, a) && BCDToCurr(Value, b) ? CompareValues(a, b) : 0;
      break;
    }
    default:
      result = 0;
      break;  // bytes, blobs, ADT and arrays do not order
  }
  // The direction is applied once, here, so the cases above all work in ascending order.
  return Options.Contains(mtifoDescending) ? -result : result;
}

// First step of turning an index definition into field options; CompareOptionsToFieldOptions is
// the second. Index options other than these four are dropped.
TrwdMemTableCompareOptions IndexOptionsToCompareOptions(TIndexOptions Options) {
  TrwdMemTableCompareOptions result;
  if (Options.Contains(ixUnique)) result.Include(mtcoUnique);
  if (Options.Contains(ixDescending)) result.Include(mtcoDescending);
  if (Options.Contains(ixCaseInsensitive)) result.Include(mtcoCaseInsensitive);
  if (Options.Contains(ixNonMaintained)) result.Include(mtcoNonMaintained);
  return result;
}

// mtcoUnique and mtcoNonMaintained have no field-level counterpart here and are not passed on.
TrwdifoOptions CompareOptionsToFieldOptions(TrwdMemTableCompareOptions Options) {
  TrwdifoOptions result;
  if (Options.Contains(mtcoDescending)) result.Include(mtifoDescending);
  if (Options.Contains(mtcoCaseInsensitive)) result.Include(mtifoCaseInsensitive);
  if (Options.Contains(mtcoPartialKey)) result.Include(mtifoPartial);
  if (Options.Contains(mtcoIgnoreNullKey)) result.Include(mtifoIgnoreNull);
  if (Options.Contains(mtcoIgnoreLocale)) result.Include(mtifoIgnoreLocale);
  return result;
}

// ---- TrwdFieldList ------------------------------------------------------------------------

int TrwdFieldList::Add(TField* Field, TrwdifoOptions Options) {
  // count_ must still name a free slot, so a full list is refused before anything is stored.
  qd::CheckIndex(count_, fields_.size());
  const auto i = static_cast<std::size_t>(count_);
  fields_[i] = Field;
  options_[i] = Options;
  // Offset 0 is only a placeholder, yet CompareRecords would take it as a real position. SetOffset
  // has to be called with the index returned here before the list is used to compare records.
  offsets_[i] = 0;
  field_nos_[i] = 0;
  return count_++;
}

int TrwdFieldList::IndexOf(const TField* Field) const {
  for (int i = 0; i < count_; ++i)
    if (fields_[static_cast<std::size_t>(i)] == Field) return i;
  return -1;
}

// Only the entries in use are copied: a key search assigns the index's list every time.
void TrwdFieldList::AssignTo(TrwdFieldList& Target) const {
  Target.Clear();
  const auto n = static_cast<std::size_t>(count_);
  std::copy_n(offsets_.begin(), n, Target.offsets_.begin());
  std::copy_n(field_nos_.begin(), n, Target.field_nos_.begin());
  std::copy_n(fields_.begin(), n, Target.fields_.begin());
  std::copy_n(options_.begin(), n, Target.options_.begin());
  Target.count_ = count_;
}

// Pairs entries by position, not by field, and only adds options to the target. Entries beyond the
// shorter list stay as they are.
void TrwdFieldList::MergeOptionsTo(TrwdFieldList& Target) const {
  const int n = std::min(count_, Target.count_);
  for (int i = 0; i < n; ++i) {
    const auto at = static_cast<std::size_t>(i);
    Target.options_[at] = Target.options_[at] + options_[at];
  }
}

void TrwdFieldList::SetOffset(int Index, int Offset, int FieldNo) {
  qd::CheckedAt(offsets_, Index) = Offset;
  qd::CheckedAt(field_nos_, Index) = FieldNo;
}

// ---- record comparison --------------------------------------------------------------------

int TrwdCommon::ValueSize(const TField* Field) const {
  // Fields numbered from 1 are sized by their type and declared size; others report their own data
  // size.
  if (Field->FieldNo() >= 1) return GetFieldSize(Field->DataType(), Field->Size());
  return Field->DataSize();
}

// The returned span points into the record, into a var-length buffer or into Scratch, so it is
// valid only while these stay unchanged. Values of one comparison need separate scratch vectors.
qd::Bytes TrwdCommon::FieldValueBytes(const TrwdRecord* Record, const TField* Field, int Offset,
                                      std::vector<std::uint8_t>& Scratch) const {
  const int fieldNo = Field->FieldNo();
  if (fieldNo >= 1 && IsVarLengthFieldNo(fieldNo)) {
    qd::Bytes data = GetVarLengthData(ResolveVarLength(Record, fieldNo));
    if ((GetFieldFlags(fieldNo) & rwdFieldCompressed) != 0) {
      // Decompression works in place on this copy, which leaves the stored bytes packed.
      Scratch.assign(data.begin(), data.end());
      DecompressValue(const_cast<TField*>(Field), Scratch);
      return Scratch;
    }
    return data;
  }
  // The value starts one byte after its null flag, and its size is clipped at the end of the
  // record.
  const auto begin = static_cast<std::size_t>(Offset) + 1;
  if (begin > Record->DataSize) return {};
  const std::size_t size =
      std::min<std::size_t>(static_cast<std::size_t>(ValueSize(Field)), Record->DataSize - begin);
  return {Record->Data + begin, size};
}

// Compares field by field and returns at the first one whose result satisfies Stop. A null record
// on either side gives 0, and a Limit of 0 or less means the whole list.
int TrwdCommon::CompareRecords(const TrwdFieldList& List, int Limit, const TrwdRecord* Key,
                               const TrwdRecord* Record, bool IgnoreNull, bool Partial,
                               TrwdCompareStop Stop) const {
  if (Key == nullptr || Record == nullptr) return 0;
  int count = List.Count();
  if (Limit > 0 && Limit < count) count = Limit;
  int result = 0;
  // One vector per side: with a shared one, unpacking the record's value would overwrite the
  // key's.
  std::vector<std::uint8_t> keyScratch, recordScratch;
  // Whether the owner compares values itself is asked once per comparison, not per field.
  const bool handled = owner_ != nullptr && static_cast<bool>(owner_->OnCompareFields);
  for (int i = 0; i < count; ++i) {
    TrwdifoOptions options = List.Options(i);
    // Only mtcsDifferent follows the index direction. The other modes ask about the values
    // themselves, so "less" must mean less in a descending index too.
    if (Stop != mtcsDifferent) options.Exclude(mtifoDescending);
    if (Partial) options.Include(mtifoPartial);
    TField* field = List.Fields(i);
    const int offset = List.Offsets(i);
    // A field whose flag lies outside either record is passed over, and result keeps what the
    // previous field gave.
    if (offset < 0 || static_cast<std::uint32_t>(offset) >= Key->DataSize ||
        static_cast<std::uint32_t>(offset) >= Record->DataSize)
      continue;
    const bool keyHas = Key->Data[offset] != 0;
    const bool recordHas = Record->Data[offset] != 0;
    // Without one of these options a null key field takes part in the comparison: a key of 2 and
    // null compared with 2 and "apolice" gives -1 at the second field, so it does not match.
    if (!keyHas && (IgnoreNull || options.Contains(mtifoIgnoreNull))) continue;
    bool full = true;
    if (keyHas && recordHas) {
      qd::Bytes keyBytes, recordBytes;
      const int fieldNo = field->FieldNo();
      // The range of fieldNo is tested before it indexes flags_. Var-length fields and fields
      // numbered below 1 take the general route through FieldValueBytes.
      if (fieldNo >= 1 && fieldNo <= RWD_MAX_FIELDS &&
          (flags_[static_cast<std::size_t>(fieldNo - 1)] & rwdFieldVarLength) == 0) {
        // A value of fixed size lies in the record right after its null flag.
        const auto begin = static_cast<std::size_t>(offset) + 1;
        const auto size = static_cast<std::size_t>(std::max(GetFieldSize(field->DataType(), field->Size()), 0));
        keyBytes = qd::Bytes(Key->Data + begin, std::min(size, Key->DataSize - std::min<std::size_t>(begin, Key->DataSize)));
        recordBytes =
            qd::Bytes(Record->Data + begin, std::min(size, Record->DataSize - std::min<std::size_t>(begin, Record->DataSize)));
      } else {
        keyBytes = FieldValueBytes(Key, field, offset, keyScratch);
        recordBytes = FieldValueBytes(Record, field, offset, recordScratch);
      }
      // A handler that returns true has set result, which is then used as it stands; on false the
      // built-in comparison runs.
      if (handled && CompareFieldsHandler(field, keyBytes, recordBytes, options, full, result)) {
        // the owner's handler decided
      } else {
        result = CompareFields(keyBytes, recordBytes, field->DataType(), full, options, locale_id_);
      }
    } else if (keyHas) {
      // Null sorts before every value. CompareFields is not called for these cases, so the
      // descending flip is made by hand.
      result = options.Contains(mtifoDescending) ? -1 : 1;
    } else if (recordHas) {
      result = options.Contains(mtifoDescending) ? 1 : -1;
    } else {
      result = 0;
    }
    switch (Stop) {
      case mtcsDifferent:
        // A partial match ends the comparison as well: key "AP" against "APOLICE" returns 0 at
        // once, and the fields after it are not looked at.
        if (result != 0 || !full) return result;
        break;
      case mtcsLess:
        if (result < 0) return result;
        break;
      case mtcsGreater:
        if (result > 0) return result;
        break;
      case mtcsLessOrEqual:
        if (result <= 0) return result;
        break;
      case mtcsGreaterOrEqual:
        if (result >= 0) return result;
        break;
    }
  }
  // No field satisfied Stop. The result is that of the last field compared, or 0 if all were
  // skipped; for mtcsDifferent it is 0 in either case.
  return result;
}
