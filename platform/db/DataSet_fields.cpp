// TDataSet: field access, value conversion and the defaults of the engine operations.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/db/Bcd.h"
#include "platform/db/DBConsts.h"
#include "platform/db/DataSet.h"
#include "platform/db/DataSource.h"
#include "platform/os/Streams.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/SysUtils.h"

using namespace dbconsts;

// ---- fields by name ------------------------------------------------------------------------

TField* TDataSet::FindField(const AnsiString& FieldName) const { return fields_->FindField(FieldName); }

// A missing name raises here instead of returning null, so callers such as FieldValues use the
// result without a test; FindField is the form that answers null.
TField* TDataSet::FieldByName(const AnsiString& FieldName) const {
  TField* field = fields_->FindField(FieldName);
  if (field == nullptr) DatabaseError(Format(SFieldNotFound, FieldName));
  return field;
}

// Fields are appended in the order named, without clearing List first, and a name given twice is
// added twice. An unknown name raises, leaving the fields found before it in List.
void TDataSet::GetFieldList(std::vector<TField*>& List, const AnsiString& FieldNames) const {
  std::size_t pos = 0;
  // For "ID; Name" (size 8) the first pass takes 0 to 2, the second 3 to 8 with the blank trimmed,
  // and pos 9 ends the loop. Empty parts, as in "A;;B", are skipped.
  while (pos <= FieldNames.size()) {
    std::size_t end = FieldNames.find(';', pos);
    if (end == AnsiString::npos) end = FieldNames.size();
    const AnsiString name = Trim(std::string_view(FieldNames).substr(pos, end - pos));
    if (!name.empty()) List.push_back(FieldByName(name));
    pos = end + 1;
  }
}

Variant TDataSet::FieldValues(const AnsiString& FieldName) const {
  // The separator alone decides the shape of the result: "ID" gives a plain value, "ID;" an array
  // of one.
  if (FieldName.find(';') == AnsiString::npos) return FieldByName(FieldName)->Value();
  std::vector<TField*> list;
  GetFieldList(list, FieldName);
  std::vector<Variant> values;
  values.reserve(list.size());
  for (TField* f : list) values.push_back(f->Value());
  return VarArrayOf(values);
}

void TDataSet::SetFieldValues(const AnsiString& FieldName, const Variant& Value) {
  if (FieldName.find(';') == AnsiString::npos) {
    FieldByName(FieldName)->SetValue(Value);
    return;
  }
  std::vector<TField*> list;
  GetFieldList(list, FieldName);
  // Values are matched to fields by position, counted from the array's own low bound. Fields are
  // written one by one, so an error midway leaves the earlier ones changed.
  for (std::size_t i = 0; i < list.size(); ++i)
    list[i]->SetValue(VarArrayGet(Value, VarArrayLowBound(Value) + static_cast<int>(i)));
}

// ---- values -----------------------------------------------------------------------------------

bool TDataSet::GetConvertedFieldData(TField* Field, qd::MutableBytes Buffer) {
  std::vector<std::uint8_t> temp(static_cast<std::size_t>(std::max(Field->DataSize(), 0)));
  // An empty buffer would only ask whether there is a value, so a field without a data size reads
  // straight into the caller's buffer.
  if (temp.empty()) return GetFieldData(Field, Buffer);
  const bool result = GetFieldData(Field, temp);
  // For a null field Buffer stays untouched; callers must look at the result before using it.
  if (result) DataConvert(Field, temp, Buffer, false);
  return result;
}

void TDataSet::SetFieldData(TField* Field, qd::Bytes Buffer, bool NativeFormat) {
  // An empty Buffer means null and has to bypass DataConvert, which would try to load a value from
  // it.
  if (NativeFormat || Buffer.empty()) {
    SetFieldData(Field, Buffer);
    return;
  }
  // The scratch buffer starts zeroed, so a plain copy shorter than DataSize leaves zeros behind
  // it.
  std::vector<std::uint8_t> temp(static_cast<std::size_t>(std::max(Field->DataSize(), 0)));
  DataConvert(Field, Buffer, temp, true);
  SetFieldData(Field, temp);
}

void TDataSet::DataConvert(TField* Field, qd::Bytes Source, qd::MutableBytes Dest, bool ToNative) {
  switch (Field->DataType()) {
    case ftDate:
    case ftTime:
    case ftDateTime: {
      if (ToNative) {
        // The stamp splits days from milliseconds: 1.5 becomes Date DateDelta + 1 and Time
        // 43200000. A date field keeps only the first, a time field only the second, and a
        // date-time field both as one count of milliseconds.
        const TDateTime dt = qd::LoadF64LE(Source);
        const TTimeStamp ts = DateTimeToTimeStamp(dt);
        if (Field->DataType() == ftDate)
          qd::StoreLE<std::int32_t>(Dest, 0, ts.Date);
        else if (Field->DataType() == ftTime)
          qd::StoreLE<std::int32_t>(Dest, 0, ts.Time);
        else
          qd::StoreF64LE(Dest, 0, TimeStampToMSecs(ts));
      } else {
        TTimeStamp ts;
        if (Field->DataType() == ftDate) {
          ts.Date = qd::LoadLE<std::int32_t>(Source);
          ts.Time = 0;
        } else if (Field->DataType() == ftTime) {
          // DateDelta is day zero of TDateTime, so a time alone converts to a bare fraction:
          // 21600000 ms gives 0.25.
          ts.Date = DateDelta;
          ts.Time = qd::LoadLE<std::int32_t>(Source);
        } else {
          ts = MSecsToTimeStamp(qd::LoadF64LE(Source));
        }
        TDateTime dt = TimeStampToDateTime(ts);
        if (Field->DataType() == ftTime) dt -= std::trunc(dt);
        qd::StoreF64LE(Dest, 0, dt);
      }
      return;
    }
    case ftBCD:
    case ftFMTBcd: {
      if (ToNative) {
        // Currency travels as a 64-bit integer scaled by 10000, so 12.34 arrives as 123400.
        const Currency c = Currency::FromScaled(qd::LoadLE<std::int64_t>(Source));
        int precision = 32;
        if (auto* bcd = dynamic_cast<TBCDField*>(Field); bcd != nullptr && bcd->Precision() > 0)
          precision = bcd->Precision();
        // Currency has four decimals at most, and decimals may not exceed the precision either,
        // which keeps precision - decimals from going negative.
        const int decimals = std::clamp(Field->Size(), 0, std::min(4, precision));
        // With precision 6 and 2 decimals the limit shown in the error is 9999.99, and -9999.99
        // below.
        if (!CurrToBCD(c, Dest, precision, decimals)) {
          AnsiString max(static_cast<std::size_t>(std::max(precision - decimals, 1)), '9');
          if (decimals > 0) max += "." + AnsiString(static_cast<std::size_t>(decimals), '9');
          throw ERangeError(Format(SFieldRangeError, CurrToStr(c), Field->DisplayName(), "-" + max, max));
        }
      } else {
        Currency c;
        if (!BCDToCurr(Source, c)) qd::ThrowRangeError();
        qd::StoreLE<std::int64_t>(Dest, 0, c.Scaled());
      }
      return;
    }
    default: {
      // Only the shorter length is copied; the rest of a longer Dest keeps its old bytes.
      const std::size_t n = std::min(Source.size(), Dest.size());
      std::memmove(Dest.data(), Source.data(), n);
      return;
    }
  }
}

// ---- defaults of the engine operations ---------------------------------------------------------

void TDataSet::CloseBlob(TField*) {}
// Engines that can be read-only override this; CheckCanModify turns false into the read-only
// error.
bool TDataSet::GetCanModify() { return true; }
TDataSource* TDataSet::GetDataSource() { return nullptr; }
bool TDataSet::GetIsIndexField(TField*) { return false; }
int TDataSet::GetRecordCount() { return -1; }
int TDataSet::GetRecNo() { return -1; }
void TDataSet::SetRecNo(int) {}

// The value of a field in the old, current and new value states, read from the buffer that
// the engine gives for that state; other states give Null.
Variant TDataSet::GetStateFieldValue(TDataSetState AState, TField* Field) {
  if (AState != dsOldValue && AState != dsNewValue && AState != dsCurValue) return Null();
  // Unlike SetState, this sends no deUpdateState and keeps the modified flag, so reading an old
  // value does not disturb a pending edit.
  const TDataSetState saved = SetTempState(AState);
  struct Restore {
    TDataSet* ds;
    TDataSetState s;
    ~Restore() { ds->RestoreState(s); }
  } restore{this, saved};
  // The value is read before the destructor puts the state back, which also happens when the read
  // throws.
  return Field->AsVariant();
}

void TDataSet::InternalCancel() {}
void TDataSet::InternalEdit() {}
void TDataSet::InternalInsert() {}
void TDataSet::InternalRefresh() {}

TRecordBuffer TDataSet::AllocRecordBuffer() { return nullptr; }
// Buffer is a reference so that the caller's pointer is nulled along with the release.
void TDataSet::FreeRecordBuffer(TRecordBuffer& Buffer) { Buffer = nullptr; }
void TDataSet::GetBookmarkData(TRecordBuffer, qd::MutableBytes) {}
TBookmarkFlag TDataSet::GetBookmarkFlag(TRecordBuffer) { return bfCurrent; }
int TDataSet::GetRecordSize() { return 0; }

void TDataSet::InternalAddRecord(TRecordBuffer, bool) {}
void TDataSet::InternalDelete() {}
void TDataSet::InternalFirst() {}
void TDataSet::InternalGotoBookmark(qd::Bytes) {}
void TDataSet::InternalInitRecord(TRecordBuffer) {}
void TDataSet::InternalLast() {}

// Runs while the state is still edit or insert, so IsNull sees the pending values. The first empty
// field raises, and because Post changes to browse only afterwards, the edit stays open for
// correction.
void TDataSet::InternalPost() {
  for (int i = 0; i < fields_->Count(); ++i) {
    TField* field = fields_->Fields(i);
    if (field->Required() && !field->ReadOnly() && field->FieldKind() == fkData && field->IsNull())
      DatabaseError(Format(SFieldRequired, field->DisplayName()));
  }
}

void TDataSet::InternalSetToRecord(TRecordBuffer) {}
void TDataSet::SetBookmarkFlag(TRecordBuffer, TBookmarkFlag) {}
void TDataSet::SetBookmarkData(TRecordBuffer, qd::Bytes) {}
void TDataSet::SetFieldData(TField*, qd::Bytes) {}

// With this default a failed OnNewRecord goes back through UpdateCursorPos instead of the saved
// bookmark.
bool TDataSet::BookmarkValid(const TBookmark&) { return false; }
int TDataSet::CompareBookmarks(const TBookmark&, const TBookmark&) { return 0; }
std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField*, TBlobStreamMode) { return nullptr; }
// False reads as null, so without an engine override fields have no value.
bool TDataSet::GetFieldData(TField*, qd::MutableBytes) { return false; }
bool TDataSet::IsSequenced() { return true; }
bool TDataSet::Locate(const AnsiString&, const Variant&, TLocateOptions) { return false; }
Variant TDataSet::Lookup(const AnsiString&, const Variant&, const AnsiString&) { return Null(); }

int TDataSet::Translate(const char* Src, char* Dest, bool) {
  if (Src == nullptr) return 0;
  const std::size_t n = std::strlen(Src);
  // The extra byte carries the terminating zero; a translation in place needs no copy.
  if (Dest != Src) std::memmove(Dest, Src, n + 1);
  return static_cast<int>(n);
}

TUpdateStatus TDataSet::UpdateStatus() { return usUnmodified; }
