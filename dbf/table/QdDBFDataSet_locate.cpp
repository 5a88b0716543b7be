// Locate and Lookup: the first record whose named fields equal given values, through one
// key seek on an index that covers the whole field list, or else by a scan of the file in
// file order that compares every accepted record field by field.
//
// Only an index that holds every record may answer (not a unique one, not one with a FOR
// condition): its "not found" must mean that no record matches. The scan reads the file in
// blocks of the scratch block made at open and points field access at each record in it.
#include <algorithm>
#include <utility>
#include <vector>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/table/QdDBFDataSet_index.h"
#include "dbf/base/QdDBFMemMgr.h"
#include "platform/os/Collation.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Field access reads the record given to Point until the guard goes.
class TExternalRecord {
 public:
  explicit TExternalRecord(TQdDBFIndexHost& Table) : table_(Table) {}
  ~TExternalRecord() { table_.HostSetExternalRecord(nullptr); }
  void Point(const std::uint8_t* Record) { table_.HostSetExternalRecord(Record); }
  TExternalRecord(const TExternalRecord&) = delete;
  TExternalRecord& operator=(const TExternalRecord&) = delete;

 private:
  TQdDBFIndexHost& table_;
};

// Runs its action when the scope ends, whatever happens.
template <typename F>
class TFinally {
 public:
  explicit TFinally(F Action) : action_(std::move(Action)) {}
  ~TFinally() { action_(); }
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

 private:
  F action_;
};

bool IsBlankValue(const Variant& v) { return v.IsEmpty() || v.IsNull(); }

// Empty or Null values, or an array holding one, find nothing.
bool HasBlankKey(const Variant& KeyValues) {
  if (IsBlankValue(KeyValues)) return true;
  if (!KeyValues.IsArray()) return false;
  for (int i = KeyValues.ArrayLowBound(); i <= KeyValues.ArrayHighBound(); ++i)
    if (IsBlankValue(KeyValues[i])) return true;
  return false;
}

// The key value for field Index of Count; Null where none can be fetched.
Variant KeyValueFor(const Variant& KeyValues, std::size_t Index, std::size_t Count) {
  if (!KeyValues.IsArray()) return Count == 1 ? KeyValues : Null();
  const int i = static_cast<int>(Index);
  if (i < KeyValues.ArrayLowBound() || i > KeyValues.ArrayHighBound()) return Null();
  return KeyValues[i];
}

template <typename T>
int ThreeWay(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareText(const TField& Field, const Variant& Key, TLocateOptions Options, bool Trimmed) {
  AnsiString text = Field.AsString();
  AnsiString key = Key.IsNull() ? AnsiString() : Key.AsString();
  if (Trimmed) {
    text = Trim(text);
    key = Trim(key);
  }
  const bool ignoreCase = Options.Contains(loCaseInsensitive);
  if (Options.Contains(loPartialKey)) {
    if (ignoreCase) {
      text = AnsiUpperCase(text);
      key = AnsiUpperCase(key);
    }
    // An empty key begins nothing: it matches only an empty text (by the comparison).
    if (!key.empty() && text.compare(0, key.size(), key) == 0) return 0;
    return LocaleCompare(text, key);
  }
  return LocaleCompare(text, key, ignoreCase);
}

// A large-integer key that is no integer matches nothing (1), never the records holding 0.
int CompareLargeInt(const TField& Field, const Variant& Key) {
  std::int64_t key = 0;
  if (!Key.IsNull()) {
    switch (Key.VarType()) {
      case varShortInt: case varByte: case varSmallint: case varWord: case varInteger:
      case varLongWord: case varInt64:
        key = Key.AsInt64();
        break;
      default:
        if (!TryStrToInt64(Key.AsString(), key)) return 1;
    }
  }
  return ThreeWay(Field.AsLargeInt(), key);
}

int CompareField(const TField& Field, const Variant& Key, bool OneField, TLocateOptions Options,
                 bool Trimmed) {
  switch (Field.DataType()) {
    case ftMemo:
      if (!OneField) return 1;
      [[fallthrough]];
    case ftString: case ftFixedChar: case ftWideString:
      return CompareText(Field, Key, Options, Trimmed);
    case ftAutoInc:
      if (!OneField) return 1;
      [[fallthrough]];
    case ftSmallint: case ftInteger: case ftWord:
      return ThreeWay<std::int32_t>(Field.AsInteger(), Key.IsNull() ? 0 : Key.AsInteger());
    case ftBoolean: {
      const bool key = Key.IsNull() ? false : Key.AsBoolean();
      return ThreeWay<int>(Field.AsBoolean() ? 1 : 0, key ? 1 : 0);
    }
    case ftFloat: case ftCurrency: case ftBCD:
      return ThreeWay<double>(Field.AsFloat(), Key.IsNull() ? 0.0 : Key.AsDouble());
    case ftDate: case ftTime: case ftDateTime:
      return ThreeWay<double>(Field.AsDateTime(), Key.IsNull() ? 0.0 : Key.AsDateTime());
    case ftLargeint:
      return CompareLargeInt(Field, Key);
    default:
      return 1;
  }
}

// The values of a search for whole field values in the form of a partial key that says the
// same: texts padded with blanks to their field's width, and for a value that is not given
// what the scan compares with (an empty text, 0, False). Unassigned when a text is wider than
// its field, which no record can hold.
Variant WholeKeyValues(const std::vector<TField*>& Fields, const Variant& KeyValues) {
  const int count = static_cast<int>(Fields.size());
  Variant values = VarArrayCreate(0, count - 1, varVariant);
  for (int i = 0; i < count; ++i) {
    const TField& field = *Fields[static_cast<std::size_t>(i)];
    Variant v = KeyValueFor(KeyValues, static_cast<std::size_t>(i), Fields.size());
    switch (field.DataType()) {
      case ftString: case ftFixedChar: case ftWideString: {
        AnsiString text = v.IsNull() ? AnsiString() : v.AsString();
        const auto width = static_cast<std::size_t>(std::max(field.Size(), 0));
        if (text.size() > width) return Unassigned();
        text.resize(width, ' ');
        v = Variant(std::move(text));
        break;
      }
      case ftBoolean:
        if (v.IsNull()) v = Variant(false);
        break;
      case ftDate: case ftTime: case ftDateTime:
        if (v.IsNull()) v = Variant::FromDateTime(0);
        break;
      default:
        if (v.IsNull()) v = Variant(0);
        break;
    }
    values[i] = v;
  }
  return values;
}

// The size of the scratch block as made at open; a BufferSize set later does not change it.
std::int32_t BlockSize(const void* Block) {
  int at = 0;
  if (Block == nullptr || !QdDBFMemMgr().FindBlock(Block, at)) return 0;
  return QdDBFMemMgr().Items(at).Size();
}

}  // namespace

bool TQdSmartDBF::Locate(const AnsiString& KeyFields, const Variant& KeyValues,
                         TLocateOptions Options) {
  CheckBrowseMode();
  const std::uint32_t recNo = LocateRecord(KeyFields, KeyValues, Options, 1, false);
  if (recNo == 0) return false;
  GoToRecord(recNo);
  return true;
}

Variant TQdSmartDBF::Lookup(const AnsiString& KeyFields, const Variant& KeyValues,
                            const AnsiString& ResultFields) {
  CheckActive();
  const std::uint32_t recNo = LocateRecord(KeyFields, KeyValues, lookup_options_, 1, false);
  if (recNo == 0) return Unassigned();
  TRecordBuffer buffer = AllocRecordBuffer();
  TFinally release([&] { FreeRecordBuffer(buffer); });
  const std::uint32_t rl = RecordLength();
  const std::int64_t at = static_cast<std::int64_t>(HeaderLength()) +
                          static_cast<std::int64_t>(recNo - 1) * rl;
  if (stream_->Seek(at, 0) != at ||
      stream_->Read(buffer, static_cast<std::int32_t>(rl)) != static_cast<std::int32_t>(rl))
    return Unassigned();
  if (crypt_->Active()) crypt_->DecryptBuffer(recNo, buffer, static_cast<std::int32_t>(rl));
  TExternalRecord external(*this);
  external.Point(buffer);
  GetCalcFields(buffer);
  return FieldValues(ResultFields);
}

std::uint32_t TQdSmartDBF::LocateRecord(const AnsiString& KeyFields, const Variant& KeyValues,
                                        TLocateOptions Options, std::uint32_t StartRecNo,
                                        bool ScanOnly) {
  CompleteReadAhead();  // the scan and the index walks are not meant to overtake it
  if (HasBlankKey(KeyValues)) return 0;
  if (!ScanOnly && indexes_) {
    int covered = 0;
    TIndex* index = qd::dbf::BestCoveringIndex(indexes_.get(), KeyFields, true, covered);
    if (covered > 0 && covered == qd::dbf::CountFieldNames(KeyFields)) {
      if (Options.Contains(loPartialKey)) return index->SeekFields(KeyFields, KeyValues, true);
      // Whole values: the key of the listed fields, each at its full width, is sought as
      // the leading part of the index's key (which may have further fields).
      std::vector<TField*> fields;
      GetFieldList(fields, KeyFields);
      const Variant whole = WholeKeyValues(fields, KeyValues);
      return whole.IsEmpty() ? 0 : index->SeekFields(KeyFields, whole, true);
    }
  }

  const std::uint32_t rl = RecordLength();
  const std::int32_t block = BlockSize(ra_.Scratch());
  const std::int32_t perRead = rl > 0 ? block / static_cast<std::int32_t>(rl) : 0;
  if (perRead < 1) throw Exception("TQdSmartDBF.LocateRecord: Record size too large");
  std::vector<TField*> fields;
  GetFieldList(fields, KeyFields);

  auto* records = static_cast<std::uint8_t*>(ra_.Scratch());
  const std::int32_t readSize = perRead * static_cast<std::int32_t>(rl);
  std::uint32_t recNo = std::max<std::uint32_t>(StartRecNo, 1) - 1;
  TExternalRecord external(*this);
  for (;;) {
    // Placed anew for every block: the filter and the field reads may move the stream.
    const std::int64_t at = static_cast<std::int64_t>(HeaderLength()) +
                            static_cast<std::int64_t>(recNo) * rl;
    if (stream_->Seek(at, 0) != at) return 0;
    const std::int32_t got = stream_->Read(records, readSize);
    const std::int32_t whole = got > 0 ? got / static_cast<std::int32_t>(rl) : 0;
    if (whole == 0) return 0;
    for (std::int32_t i = 0; i < whole; ++i) {
      std::uint8_t* record = records + static_cast<std::size_t>(i) * rl;
      ++recNo;
      if (crypt_->Active()) crypt_->DecryptBuffer(recNo, record, static_cast<std::int32_t>(rl));
      external.Point(record);
      if (AcceptRecord() && LocateComparison(fields, KeyValues, Options) == 0)
        return recNo;
    }
  }
}

int TQdSmartDBF::LocateComparison(const std::vector<TField*>& Fields, const Variant& KeyValues,
                                  TLocateOptions Options) {
  const bool oneField = Fields.size() == 1;
  for (std::size_t i = 0; i < Fields.size(); ++i) {
    const Variant key = KeyValueFor(KeyValues, i, Fields.size());
    if (const int c = CompareField(*Fields[i], key, oneField, Options, trim_in_locate_); c != 0)
      return c;
  }
  return 0;
}
