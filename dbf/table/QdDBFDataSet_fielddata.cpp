// Field reading and writing of a DBF table: the record that the state selects, the Visual
// FoxPro null bits, and the codecs of QdDBFDataSet_values. Texts pass as stored; the string
// fields apply the OEM translation through Translate.
#include <algorithm>
#include <bit>
#include <cstring>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/table/QdDBFDataSet_buffers.h"
#include "platform/db/DBConsts.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"

using namespace qd::dbf;

namespace {

bool KeepsOwnNullTest(char letter) { return letter == 'M' || letter == 'G' || letter == 'P'; }

// TrimCType was changed since the open: a copy of the codec with the current setting. Out of
// line, so that the usual read keeps no codec copy on its stack and ends in DecodeField.
[[gnu::noinline]] bool DecodeWithTrim(const TFieldCodec& Codec, bool TrimCType, qd::Bytes Bytes,
                                      qd::MutableBytes Buffer) {
  TFieldCodec c = Codec;
  c.TrimCType = TrimCType;
  return DecodeField(c, Bytes, Buffer);
}

}  // namespace

// Calculated and lookup fields live in the calculated-field area: at the field's offset one
// byte the framework reserves, then the value's bytes; an area of blanks is null.
bool TQdSmartDBF::CalcFieldData(TField* Field, qd::MutableBytes Buffer, std::uint8_t* Rec) {
  if (Rec == nullptr || Rec == external_record_ || read_ahead_switch_) return false;
  const std::size_t size = static_cast<std::size_t>(std::max(Field->DataSize(), 0));
  const std::size_t at =
      RecordLength() + kTrailerSize + static_cast<std::size_t>(Field->Offset()) + 1;
  qd::CheckByteRange(static_cast<std::size_t>(GetRecordBufferSize()), at, size);
  const qd::Bytes area(Rec + at, size);
  if (Buffer.empty())
    return !std::all_of(area.begin(), area.end(), [](std::uint8_t c) { return c == ' '; });
  std::copy_n(area.begin(), std::min(size, Buffer.size()), Buffer.begin());
  const TFieldType t = Field->DataType();
  if ((t == ftString || t == ftBytes || t == ftVarBytes) && Buffer.size() > size) Buffer[size] = 0;
  return true;
}

void TQdSmartDBF::SetCalcFieldData(TField* Field, qd::Bytes Buffer, std::uint8_t* Rec) {
  if (Rec == nullptr || Rec == external_record_ || read_ahead_switch_) return;
  const std::size_t size = static_cast<std::size_t>(std::max(Field->DataSize(), 0));
  const std::size_t at =
      RecordLength() + kTrailerSize + static_cast<std::size_t>(Field->Offset()) + 1;
  qd::CheckByteRange(static_cast<std::size_t>(GetRecordBufferSize()), at, size);
  std::uint8_t* area = Rec + at;
  if (Buffer.empty()) {
    std::memset(area, ' ', size);
    return;
  }
  std::memset(area, 0, size);
  std::copy_n(Buffer.begin(), std::min(size, Buffer.size()), area);
}

// A lookup field's value is the result field of the lookup dataset's record whose key fields
// hold this record's values of KeyFields; stored in the field's native form.
bool TQdSmartDBF::LookupFieldData(TField* Field, qd::MutableBytes Buffer, std::uint8_t* Rec) {
  TDataSet* source = Field->LookupDataSet();
  if (Rec == nullptr || source == nullptr || !source->Active()) {
    std::fill(Buffer.begin(), Buffer.end(), ' ');
    return false;
  }
  const Variant v = source->Lookup(Field->LookupKeyFields(), FieldValues(Field->KeyFields()),
                                   Field->LookupResultField());
  if (v.IsNull() || v.IsEmpty()) return false;
  if (Buffer.empty()) return true;
  switch (Field->DataType()) {
    case ftString:
    case ftFixedChar: {
      const AnsiString text = v.AsString();
      const std::size_t n = std::min(
          {text.size(), static_cast<std::size_t>(std::max(Field->Size(), 0)), Buffer.size() - 1});
      std::copy_n(text.begin(), n, Buffer.begin());
      Buffer[n] = 0;
      return true;
    }
    case ftSmallint:
    case ftWord:
      qd::StoreLE<std::int16_t>(Buffer, 0, static_cast<std::int16_t>(v.AsInteger()));
      return true;
    case ftInteger:
    case ftAutoInc: qd::StoreLE<std::int32_t>(Buffer, 0, v.AsInteger()); return true;
    case ftLargeint: qd::StoreLE<std::int64_t>(Buffer, 0, v.AsInt64()); return true;
    case ftBoolean: qd::StoreLE<std::uint16_t>(Buffer, 0, v.AsBoolean() ? 0xFFFF : 0); return true;
    case ftFloat:
    case ftCurrency:
      qd::StoreLE<std::uint64_t>(Buffer, 0, std::bit_cast<std::uint64_t>(v.AsDouble()));
      return true;
    case ftDateTime:
      qd::StoreLE<std::uint64_t>(
          Buffer, 0,
          std::bit_cast<std::uint64_t>(TimeStampToMSecs(DateTimeToTimeStamp(v.AsDateTime()))));
      return true;
    case ftDate:
      qd::StoreLE<std::int32_t>(Buffer, 0, DateTimeToTimeStamp(v.AsDateTime()).Date);
      return true;
    case ftTime:
      qd::StoreLE<std::int32_t>(Buffer, 0, DateTimeToTimeStamp(v.AsDateTime()).Time);
      return true;
    default: return false;
  }
}

bool TQdSmartDBF::GetFieldData(TField* Field, qd::MutableBytes Buffer) {
  if (Field == nullptr) return false;
  std::uint8_t* rec = GetActiveRecBuf();
  if (Field->FieldKind() == fkLookup) return LookupFieldData(Field, Buffer, rec);
  if (Field->FieldKind() != fkData) return CalcFieldData(Field, Buffer, rec);
  const TQdDBFFieldDef* def = FieldDefOf(Field);
  const TFieldCodec* codec = def != nullptr ? CodecFor(def) : nullptr;
  if (rec == nullptr || codec == nullptr) return false;
  const qd::Bytes record(rec, RecordLength());
  qd::CheckByteRange(record.size(), def->Offset(), codec->Width);

  if (open_version_ == xVisualFoxPro && def->NullIndex() >= 0 && !KeepsOwnNullTest(codec->Letter)) {
    const std::size_t at =
        dbf_field_defs_->NullFlagsOffset() + static_cast<std::size_t>(def->NullByte());
    if (dbf_field_defs_->NullFlagsWidth() > 0 && at < record.size() &&
        (record[at] & def->NullMask()))
      return false;
  }
  // Texts are handed over as stored: the string fields translate them (Translate).
  const qd::Bytes bytes = record.subspan(def->Offset(), codec->Width);
  if (codec->TrimCType == trim_c_type_) return DecodeField(*codec, bytes, Buffer);
  return DecodeWithTrim(*codec, trim_c_type_, bytes, Buffer);
}

// The definition and codec of a data field of this table without a null bit (Visual FoxPro);
// none for any other field.
const TFieldCodec* TQdSmartDBF::StoredCodec(TField* Field, const TQdDBFFieldDef*& Def) const {
  if (Field == nullptr || Field->DataSet() != this || Field->FieldKind() != fkData) return nullptr;
  Def = FieldDefOf(Field);
  const TFieldCodec* codec = Def != nullptr ? CodecFor(Def) : nullptr;
  if (codec == nullptr || (open_version_ == xVisualFoxPro && Def->NullIndex() >= 0)) return nullptr;
  qd::CheckByteRange(RecordLength(), Def->Offset(), codec->Width);
  return codec;
}

qd::Bytes TQdSmartDBF::StoredRecord() {
  // An index build's record image first, as GetActiveRecBuf takes it, without the call.
  const std::uint8_t* rec = external_record_ != nullptr ? external_record_ : GetActiveRecBuf();
  return rec != nullptr ? qd::Bytes(rec, RecordLength()) : qd::Bytes();
}

// Exactly what GetFieldData hands a text buffer with TrimCType off, without the copy: the same
// record, definition and codec; every other read answers false.
bool TQdSmartDBF::FieldStoredText(TField* Field, qd::Bytes& Text) {
  const TQdDBFFieldDef* def = nullptr;
  const TFieldCodec* codec = StoredCodec(Field, def);
  if (codec == nullptr || codec->Letter != 'C' || codec->Type == ftBytes) return false;
  const qd::Bytes record = StoredRecord();
  if (record.empty()) return false;
  Text = record.subspan(def->Offset(), codec->Width);
  return true;
}

bool TQdSmartDBF::FieldStoredRange(TField* Field, std::size_t& Offset, std::size_t& Width,
                                   std::uint64_t& Layout) {
  const TQdDBFFieldDef* def = nullptr;
  const TFieldCodec* codec = StoredCodec(Field, def);
  if (codec == nullptr || codec->Letter != 'C' || codec->Type == ftBytes || oem_ ||
      crypt_->Active())
    return false;
  Offset = def->Offset();
  Width = codec->Width;
  Layout = stored_layout_;
  return true;
}

qd::Bytes TQdSmartDBF::StoredRecordImage(std::uint64_t Layout) {
  if (Layout != stored_layout_ || oem_ || crypt_->Active()) return {};
  return StoredRecord();
}

bool TQdSmartDBF::FieldStoredPlace(TField* Field, TStoredPlace& Place) const {
  const TQdDBFFieldDef* def = nullptr;
  const TFieldCodec* codec = StoredCodec(Field, def);
  if (codec == nullptr) return false;
  // Only the letters whose decoding reads nothing but the field's bytes: a memo reference,
  // say, leads to a memo file that others may change.
  switch (codec->Letter) {
    case 'C':
    case 'N':
    case 'F':
    case 'D':
    case 'L': break;
    default: return false;
  }
  Place.Offset = def->Offset();
  Place.Width = codec->Width;
  Place.PlainText = codec->Letter == 'C' && codec->Type != ftBytes && !trim_c_type_;
  // The null test of these letters (FieldIsNull), with the TrimCType that GetFieldData applies.
  Place.NullWhenBlank = codec->Letter != 'C' || trim_c_type_;
  return true;
}

void TQdSmartDBF::SetFieldData(TField* Field, qd::Bytes Buffer) {
  if (Field == nullptr) return;
  if (State() != dsSetKey && State() != dsFilter && Field->ReadOnly())
    DatabaseError(Format(dbconsts::SFieldReadOnly, Field->DisplayName()));
  Field->Validate(Buffer);
  std::uint8_t* rec = GetActiveRecBuf();
  if (Field->FieldKind() != fkData) {
    SetCalcFieldData(Field, Buffer, rec);
  } else {
    const TQdDBFFieldDef* def = FieldDefOf(Field);
    const TFieldCodec* codec = def != nullptr ? CodecFor(def) : nullptr;
    // An index's own record image, or the read-ahead, is never written through field access.
    if (rec == nullptr || codec == nullptr || rec == external_record_ || read_ahead_switch_) return;
    // An autoincrement value is the append's to assign (InternalAddRecord encodes it).
    if (IsAutoIncField(*codec)) return;
    const qd::MutableBytes record(rec, RecordLength());
    qd::CheckByteRange(record.size(), def->Offset(), codec->Width);
    const qd::MutableBytes bytes = record.subspan(def->Offset(), codec->Width);

    std::uint8_t* null_byte = nullptr;
    if (open_version_ == xVisualFoxPro && def->NullIndex() >= 0 &&
        dbf_field_defs_->NullFlagsWidth() > 0) {
      const std::size_t at =
          dbf_field_defs_->NullFlagsOffset() + static_cast<std::size_t>(def->NullByte());
      if (at < record.size()) null_byte = &record[at];
    }
    if (Buffer.empty()) {
      if (null_byte != nullptr) {
        // The bit says null; the stored bytes stay, except a memo reference, which goes.
        *null_byte |= def->NullMask();
        if (KeepsOwnNullTest(codec->Letter)) EncodeNull(*codec, bytes);
      } else {
        EncodeNull(*codec, bytes);
      }
    } else {
      EncodeField(*codec, bytes, Buffer);
      if (null_byte != nullptr) *null_byte &= static_cast<std::uint8_t>(~def->NullMask());
    }
  }
  if (State() != dsCalcFields && State() != dsFilter && State() != dsNewValue)
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
}
