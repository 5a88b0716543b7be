// The typed fields: each reads and writes its native buffer (Fields.h) and converts.
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/db/DBConsts.h"
#include "platform/db/DataSet.h"
#include "platform/db/Fields.h"
#include "platform/os/Streams.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/SysUtils.h"

using namespace dbconsts;

namespace {

// A zeroed native buffer for one value. Every field read goes through one, so values of the
// usual sizes live on the stack; only a wide one (a long string, a blob) takes the heap.
class Buf {
 public:
  // Zeroing matters to the writers: they store only the bytes they have and leave the rest as
  // zero, which ends a string or pads a binary value. Sizes up to 64 use inline_, 65 and above use
  // heap_.
  explicit Buf(std::size_t size) : size_(size) {
    if (size_ <= kInline) {
      std::memset(inline_, 0, kInline);  // a fixed size: a few stores, no call
      data_ = inline_;
    } else {
      heap_.assign(size_, 0);
      data_ = heap_.data();
    }
  }
  // data_ may point into this object's own inline_, so a member-by-member copy would point into
  // the source and dangle once that is gone.
  Buf(const Buf&) = delete;
  Buf& operator=(const Buf&) = delete;

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Needs a non-empty buffer, since with size_ 0 the index would wrap round.
  std::uint8_t& back() { return data_[size_ - 1]; }
  // These two conversions let a Buf be passed straight to GetData, SetData and the qd load and
  // store helpers. They give pointer and length only, so the result must not outlive the Buf.
  operator qd::MutableBytes() { return {data_, size_}; }
  operator qd::Bytes() const { return {data_, size_}; }

 private:
  static constexpr std::size_t kInline = 64;
  std::size_t size_;
  std::uint8_t* data_;
  // Has no initial value of its own; the constructor clears it only when it is the storage in use,
  // so wide values don't pay for it.
  std::uint8_t inline_[kInline];
  std::vector<std::uint8_t> heap_;
};

// A size below 1 makes an empty buffer.
std::size_t BufSize(int size) { return static_cast<std::size_t>(size > 0 ? size : 0); }

// Text up to the first zero byte, never past the buffer.
void AssignZeroEnded(AnsiString& Value, const Buf& b) {
  const auto* p = reinterpret_cast<const char*>(b.data());
  const void* z = std::memchr(p, 0, b.size());
  // With the bytes 'a', 'b', 0, 'x', 0 the zero is found at offset 2 and Value becomes "ab". If
  // there is no zero, the whole buffer is taken.
  Value.assign(p, z ? static_cast<std::size_t>(static_cast<const char*>(z) - p) : b.size());
}

}  // namespace

// ---- TStringField ------------------------------------------------------------------------------

TStringField::TStringField(TComponent* AOwner) : TField(AOwner) {
  SetDataType(ftString);
  // The qualified name picks TField's own SetSize, whatever this class or a later one declares.
  TField::SetSize(20);
}

// Changes only the type tag; bytes already stored are not touched or padded.
void TStringField::SetFixedChar(bool Value) { SetDataType(Value ? ftFixedChar : ftString); }

// Returns false for a null and leaves Value as it was. The getters below build on that: each
// supplies its own default, or Null() for a Variant, when this returns false.
bool TStringField::GetValue(AnsiString& Value) const {
  Buf buf(BufSize(DataSize()));
  if (!GetData(buf)) return false;
  buf.back() = 0;  // the engine's text is zero-ended within Size + 1 bytes, whatever it wrote
  if (transliterate_ && DataSet()->TranslatesText()) {
    auto* text = reinterpret_cast<char*>(buf.data());
    // Source and target are the same buffer, so the text is translated in place. The last argument
    // is the direction: false on the way out of the record, true in SetAsString on the way in.
    DataSet()->Translate(text, text, false);
    // Translate has rewritten the buffer, so the last byte is closed again. A 21-byte buffer
    // therefore gives at most 20 bytes of text.
    buf.back() = 0;
  }
  AssignZeroEnded(Value, buf);
  return true;
}

AnsiString TStringField::GetAsString() const {
  AnsiString s;  // a null leaves it empty; one return lets it be the result itself
  GetValue(s);
  return s;
}

// Only a null gives 0 here. Empty text that is not null still goes to StrToInt, and the same holds
// for the float, 64-bit and date getters.
std::int32_t TStringField::GetAsInteger() const {
  AnsiString s;
  return GetValue(s) ? StrToInt(s) : 0;
}

double TStringField::GetAsFloat() const {
  AnsiString s;
  return GetValue(s) ? StrToFloat(s) : 0.0;
}

std::int64_t TStringField::GetAsLargeInt() const {
  AnsiString s;
  return GetValue(s) ? StrToInt64(s) : 0;
}

Currency TStringField::GetAsCurrency() const { return Currency::FromDouble(GetAsFloat()); }

// Only the first letter decides: "Yes" and "true" are true, "1" and "no" are false. A null arrives
// as empty text and is false too.
bool TStringField::GetAsBoolean() const {
  const AnsiString s = GetAsString();
  return !s.empty() && (s[0] == 'T' || s[0] == 't' || s[0] == 'Y' || s[0] == 'y');
}

TDateTime TStringField::GetAsDateTime() const {
  AnsiString s;
  return GetValue(s) ? StrToDateTime(s) : 0.0;
}

// The one getter here that keeps a null apart from empty text: Null() for the first, a Variant
// holding "" for the second.
Variant TStringField::GetAsVariant() const {
  AnsiString s;
  if (!GetValue(s)) return Null();
  return Variant(s);
}

// Text longer than Size is cut to Size bytes.
void TStringField::SetAsString(const AnsiString& Value) {
  Buf buf(BufSize(DataSize()));
  // With Size 20 and a 21-byte buffer, a text of 25 bytes is cut to n = 20, and byte 20 stays zero
  // from the Buf constructor and ends the text. Empty text is stored as an all-zero buffer, not
  // passed to Clear as in the numeric fields.
  const std::size_t n = std::min(Value.size(), static_cast<std::size_t>(Size() > 0 ? Size() : 0));
  std::memcpy(buf.data(), Value.data(), n);
  // A field may have no dataset at this point; the text is then left untranslated and goes on to
  // SetData.
  if (transliterate_ && DataSet() != nullptr && DataSet()->TranslatesText()) {
    auto* text = reinterpret_cast<char*>(buf.data());
    DataSet()->Translate(text, text, true);
    buf.back() = 0;
  }
  SetData(buf);
}

// This and the setters below turn the value into text and hand it to SetAsString, so the cut to
// Size and the translation apply to them as well.
void TStringField::SetAsInteger(std::int32_t Value) { SetAsString(IntToStr(Value)); }
void TStringField::SetAsFloat(double Value) { SetAsString(FloatToStr(Value)); }
// The letters match what GetAsBoolean looks for, so a stored flag reads back as the same value.
void TStringField::SetAsBoolean(bool Value) { SetAsString(Value ? "T" : "F"); }
void TStringField::SetAsDateTime(TDateTime Value) { SetAsString(DateTimeToStr(Value)); }
void TStringField::SetAsLargeInt(std::int64_t Value) { SetAsString(IntToStr(Value)); }
void TStringField::SetAsCurrency(Currency Value) { SetAsString(CurrToStr(Value)); }
void TStringField::SetVarValue(const Variant& Value) { SetAsString(Value.AsString()); }

// ---- TWideStringField ------------------------------------------------------------------------

TWideStringField::TWideStringField(TComponent* AOwner) : TStringField(AOwner) {
  // The TStringField constructor has already run and set ftString and the default size; only the
  // type is replaced here, the size stays.
  SetDataType(ftWideString);
}

// Reads 16-bit little-endian units up to the first zero unit. A null and an empty text both come
// back as an empty string, so a caller that must tell them apart has to ask IsNull, as
// GetAsVariant does.
WideString TWideStringField::Value16() const {
  Buf buf(BufSize(DataSize()));
  // SetValue16 passes the same false to SetData; change the two together, or reading and writing
  // would treat the buffer differently.
  if (!GetData(buf, false)) return WideString();
  WideString w;
  // The bound i + 1 keeps both bytes of a unit inside the buffer. With 5 bytes, units are read at
  // 0 and 2 and the odd last byte is ignored.
  for (std::size_t i = 0; i + 1 < buf.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(qd::LoadU16LE(buf, i));
    if (unit == 0) break;
    w.push_back(unit);
  }
  return w;
}

void TWideStringField::SetValue16(const WideString& Value) {
  Buf buf(BufSize(DataSize()));
  // Size counts 16-bit units here, not bytes: unit i goes to byte offset i * 2, so n units need 2
  // * n bytes of buffer. Longer text is cut to Size units.
  const std::size_t n = std::min(Value.size(), static_cast<std::size_t>(Size() > 0 ? Size() : 0));
  for (std::size_t i = 0; i < n; ++i) qd::StoreLE<std::uint16_t>(buf, i * 2, Value[i]);
  SetData(buf, false);
}

AnsiString TWideStringField::GetAsString() const { return Variant(Value16()).AsString(); }

Variant TWideStringField::GetAsVariant() const {
  if (IsNull()) return Null();
  return Variant(Value16());
}

void TWideStringField::SetAsString(const AnsiString& Value) {
  SetValue16(Variant(Value).AsWideString());
}

// Goes straight to SetValue16 and not through SetAsString, so wide text is not narrowed to an
// AnsiString on the way.
void TWideStringField::SetVarValue(const Variant& Value) { SetValue16(Value.AsWideString()); }

// ---- integer fields --------------------------------------------------------------------------

TIntegerField::TIntegerField(TComponent* AOwner) : TNumericField(AOwner) { SetDataType(ftInteger); }

// The base constructor sets ftInteger first and this one replaces it. The type picks the stored
// width in GetValue and SetAsLargeInt, and the range must match that width, because CheckRange is
// all that stands before the narrowing cast.
TSmallintField::TSmallintField(TComponent* AOwner) : TIntegerField(AOwner) {
  SetDataType(ftSmallint);
  min_range_ = INT16_MIN;
  max_range_ = INT16_MAX;
}

TWordField::TWordField(TComponent* AOwner) : TIntegerField(AOwner) {
  SetDataType(ftWord);
  min_range_ = 0;
  max_range_ = UINT16_MAX;
}

// Has no case of its own in the switches below, so it is read and written as a signed 32-bit
// value.
TAutoIncField::TAutoIncField(TComponent* AOwner) : TIntegerField(AOwner) { SetDataType(ftAutoInc); }

// Widens to 64 bits so that signed and unsigned widths share one path. The bytes FF FF give -1 for
// ftSmallint but 65535 for ftWord. Returns false for a null and leaves Value unset, so callers
// must test the result before they use it.
bool TIntegerField::GetValue(std::int64_t& Value) const {
  Buf buf(BufSize(DataSize()));
  if (!GetData(buf)) return false;
  switch (DataType()) {
    case ftSmallint:
      Value = qd::LoadLE<std::int16_t>(buf);
      break;
    case ftWord:
      Value = qd::LoadLE<std::uint16_t>(buf);
      break;
    default:
      Value = qd::LoadLE<std::int32_t>(buf);
      break;
  }
  return true;
}

void TIntegerField::CheckRange(std::int64_t Value) const {
  std::int64_t lo = min_range_, hi = max_range_;
  // Both limits at zero means that none are set. One non-zero limit makes both count: -5 and 0
  // allow -5 to 0.
  if (min_value_ != 0 || max_value_ != 0) {
    // The limits can only narrow the range of the type. A smallint field with limits 1 and 100000
    // ends up with lo = 1 and hi = 32767.
    lo = std::max<std::int64_t>(lo, min_value_);
    hi = std::min<std::int64_t>(hi, max_value_);
  }
  if (Value < lo || Value > hi) RangeError(IntToStr(Value), IntToStr(lo), IntToStr(hi));
}

AnsiString TIntegerField::GetAsString() const {
  std::int64_t v;
  return GetValue(v) ? IntToStr(v) : AnsiString();
}

std::int32_t TIntegerField::GetAsInteger() const {
  std::int64_t v;
  return GetValue(v) ? qd::CheckedCast<std::int32_t>(v) : 0;
}

double TIntegerField::GetAsFloat() const {
  std::int64_t v;
  return GetValue(v) ? static_cast<double>(v) : 0.0;
}

std::int64_t TIntegerField::GetAsLargeInt() const {
  std::int64_t v;
  return GetValue(v) ? v : 0;
}

Currency TIntegerField::GetAsCurrency() const { return Currency::FromInt64(GetAsLargeInt()); }

Variant TIntegerField::GetAsVariant() const {
  std::int64_t v;
  if (!GetValue(v)) return Null();
  // GetValue loads at most 32 bits, signed, or 16 bits unsigned, so the cast to int loses nothing.
  return Variant(static_cast<int>(v));
}

// The other setters of this class end here unless they call Clear, so this is where the range is
// enforced.
void TIntegerField::SetAsLargeInt(std::int64_t Value) {
  // Must come before the casts below: 70000 cast to 16 unsigned bits would be stored as 4464.
  CheckRange(Value);
  Buf buf(BufSize(DataSize()));
  switch (DataType()) {
    case ftSmallint:
      qd::StoreLE<std::int16_t>(buf, 0, static_cast<std::int16_t>(Value));
      break;
    case ftWord:
      qd::StoreLE<std::uint16_t>(buf, 0, static_cast<std::uint16_t>(Value));
      break;
    default:
      qd::StoreLE<std::int32_t>(buf, 0, static_cast<std::int32_t>(Value));
      break;
  }
  SetData(buf);
}

void TIntegerField::SetAsInteger(std::int32_t Value) { SetAsLargeInt(Value); }
// Rounds to 64 bits first, so a value too large for the field still reaches CheckRange and is
// reported with the field's own limits.
void TIntegerField::SetAsFloat(double Value) { SetAsLargeInt(qd::CheckedRound<std::int64_t>(Value)); }
void TIntegerField::SetAsCurrency(Currency Value) { SetAsFloat(Value.ToDouble()); }

// Empty text makes the field null instead of storing 0. The large integer, float, BCD, boolean and
// date fields keep the same rule.
void TIntegerField::SetAsString(const AnsiString& Value) {
  if (Value.empty())
    Clear();
  else
    SetAsLargeInt(StrToInt64(Value));
}

void TIntegerField::SetVarValue(const Variant& Value) { SetAsLargeInt(Value.AsInt64()); }

// ---- TLargeintField --------------------------------------------------------------------------

TLargeintField::TLargeintField(TComponent* AOwner) : TNumericField(AOwner) { SetDataType(ftLargeint); }

// The value is 8 bytes little-endian whatever DataSize says; SetAsLargeInt writes the same layout.
bool TLargeintField::GetValue(std::int64_t& Value) const {
  Buf buf(BufSize(8));
  if (!GetData(buf)) return false;
  Value = qd::LoadLE<std::int64_t>(buf);
  return true;
}

AnsiString TLargeintField::GetAsString() const {
  std::int64_t v;
  return GetValue(v) ? IntToStr(v) : AnsiString();
}

std::int32_t TLargeintField::GetAsInteger() const {
  std::int64_t v;
  // Unlike in TIntegerField, the stored value may not fit: 5000000000 is beyond 32 bits, and
  // CheckedCast is there so that it is not silently cut.
  return GetValue(v) ? qd::CheckedCast<std::int32_t>(v) : 0;
}

double TLargeintField::GetAsFloat() const {
  std::int64_t v;
  return GetValue(v) ? static_cast<double>(v) : 0.0;
}

std::int64_t TLargeintField::GetAsLargeInt() const {
  std::int64_t v;
  return GetValue(v) ? v : 0;
}

Currency TLargeintField::GetAsCurrency() const { return Currency::FromInt64(GetAsLargeInt()); }

Variant TLargeintField::GetAsVariant() const {
  std::int64_t v;
  if (!GetValue(v)) return Null();
  // On platforms where int64_t is long, the cast to long long names the Variant constructor to
  // use.
  return Variant(static_cast<long long>(v));
}

// There is no range check here, as every 64-bit value can be stored.
void TLargeintField::SetAsLargeInt(std::int64_t Value) {
  Buf buf(BufSize(8));
  qd::StoreLE<std::int64_t>(buf, 0, Value);
  SetData(buf);
}

void TLargeintField::SetAsInteger(std::int32_t Value) { SetAsLargeInt(Value); }
void TLargeintField::SetAsFloat(double Value) { SetAsLargeInt(qd::CheckedRound<std::int64_t>(Value)); }
void TLargeintField::SetAsCurrency(Currency Value) { SetAsFloat(Value.ToDouble()); }

void TLargeintField::SetAsString(const AnsiString& Value) {
  if (Value.empty())
    Clear();
  else
    SetAsLargeInt(StrToInt64(Value));
}

void TLargeintField::SetVarValue(const Variant& Value) { SetAsLargeInt(Value.AsInt64()); }

// ---- TFloatField, TCurrencyField ---------------------------------------------------------------

TFloatField::TFloatField(TComponent* AOwner) : TNumericField(AOwner) { SetDataType(ftFloat); }

// Still stored as a double through TFloatField's methods; only the type tag differs. TBCDField is
// the one that stores a scaled integer.
TCurrencyField::TCurrencyField(TComponent* AOwner) : TFloatField(AOwner) { SetDataType(ftCurrency); }

bool TFloatField::GetValue(double& Value) const {
  Buf buf(BufSize(8));
  if (!GetData(buf)) return false;
  Value = qd::LoadF64LE(buf);
  return true;
}

AnsiString TFloatField::GetAsString() const {
  double v;
  return GetValue(v) ? FloatToStr(v) : AnsiString();
}

std::int32_t TFloatField::GetAsInteger() const {
  double v;
  // Works in two steps: 3000000000.0 rounds well within 64 bits and is then stopped by the checked
  // cast to 32.
  return GetValue(v) ? qd::CheckedCast<std::int32_t>(qd::CheckedRound<std::int64_t>(v)) : 0;
}

double TFloatField::GetAsFloat() const {
  double v;
  return GetValue(v) ? v : 0.0;
}

std::int64_t TFloatField::GetAsLargeInt() const {
  double v;
  return GetValue(v) ? qd::CheckedRound<std::int64_t>(v) : 0;
}

Currency TFloatField::GetAsCurrency() const { return Currency::FromDouble(GetAsFloat()); }

Variant TFloatField::GetAsVariant() const {
  double v;
  if (!GetValue(v)) return Null();
  return Variant(v);
}

void TFloatField::SetAsFloat(double Value) {
  Buf buf(BufSize(8));
  qd::StoreF64LE(buf, 0, Value);
  SetData(buf);
}

void TFloatField::SetAsInteger(std::int32_t Value) { SetAsFloat(Value); }
// A double holds integers exactly only up to 2^53, so 9007199254740993 is stored as
// 9007199254740992.
void TFloatField::SetAsLargeInt(std::int64_t Value) { SetAsFloat(static_cast<double>(Value)); }
void TFloatField::SetAsCurrency(Currency Value) { SetAsFloat(Value.ToDouble()); }

void TFloatField::SetAsString(const AnsiString& Value) {
  if (Value.empty())
    Clear();
  else
    SetAsFloat(StrToFloat(Value));
}

void TFloatField::SetVarValue(const Variant& Value) { SetAsFloat(Value.AsDouble()); }

// ---- TBCDField -------------------------------------------------------------------------------

TBCDField::TBCDField(TComponent* AOwner) : TNumericField(AOwner) {
  SetDataType(ftBCD);
  TField::SetSize(4);
}

// The buffer holds Currency's own scaled integer, so the amount is read and written without
// passing through a double. The false given to GetData must stay in step with the one in
// SetAsCurrency.
bool TBCDField::GetValue(Currency& Value) const {
  Buf buf(BufSize(8));
  if (!GetData(buf, false)) return false;
  Value = Currency::FromScaled(qd::LoadLE<std::int64_t>(buf));
  return true;
}

AnsiString TBCDField::GetAsString() const {
  Currency c;
  return GetValue(c) ? CurrToStr(c) : AnsiString();
}

// Needs no null test, because GetAsLargeInt already turns a null into 0.
std::int32_t TBCDField::GetAsInteger() const { return qd::CheckedCast<std::int32_t>(GetAsLargeInt()); }

double TBCDField::GetAsFloat() const {
  Currency c;
  return GetValue(c) ? c.ToDouble() : 0.0;
}

std::int64_t TBCDField::GetAsLargeInt() const {
  Currency c;
  // Half to even on the scaled integer, without going through a double.
  return GetValue(c) ? CurrencyToInt64(c) : 0;
}

Currency TBCDField::GetAsCurrency() const {
  Currency c;
  return GetValue(c) ? c : Currency();
}

Variant TBCDField::GetAsVariant() const {
  Currency c;
  if (!GetValue(c)) return Null();
  return Variant(c);
}

void TBCDField::SetAsCurrency(Currency Value) {
  Buf buf(BufSize(8));
  qd::StoreLE<std::int64_t>(buf, 0, Value.Scaled());
  SetData(buf, false);
}

void TBCDField::SetAsInteger(std::int32_t Value) { SetAsCurrency(Currency::FromInt64(Value)); }
void TBCDField::SetAsLargeInt(std::int64_t Value) { SetAsCurrency(Currency::FromInt64(Value)); }
// SetAsString comes through here as well, so text is parsed to a double and only then converted to
// Currency.
void TBCDField::SetAsFloat(double Value) { SetAsCurrency(Currency::FromDouble(Value)); }

void TBCDField::SetAsString(const AnsiString& Value) {
  if (Value.empty())
    Clear();
  else
    SetAsFloat(StrToFloat(Value));
}

void TBCDField::SetVarValue(const Variant& Value) { SetAsCurrency(Value.AsCurrency()); }

// ---- TBooleanField ---------------------------------------------------------------------------

TBooleanField::TBooleanField(TComponent* AOwner) : TField(AOwner) { SetDataType(ftBoolean); }

// The value is a 16-bit word and any non-zero word is true, so 0x0001 reads the same as the 0xFFFF
// that SetAsBoolean writes.
bool TBooleanField::GetValue(bool& Value) const {
  Buf buf(BufSize(2));
  if (!GetData(buf)) return false;
  Value = qd::LoadU16LE(buf) != 0;
  return true;
}

AnsiString TBooleanField::GetAsString() const {
  bool v;
  if (!GetValue(v)) return AnsiString();
  return v ? "True" : "False";
}

bool TBooleanField::GetAsBoolean() const {
  bool v;
  // The order matters: v has no value until GetValue returns true, and && does not read it before
  // that. A null counts as false.
  return GetValue(v) && v;
}

Variant TBooleanField::GetAsVariant() const {
  bool v;
  if (!GetValue(v)) return Null();
  return Variant(v);
}

void TBooleanField::SetAsBoolean(bool Value) {
  Buf buf(BufSize(2));
  qd::StoreLE<std::uint16_t>(buf, 0, Value ? 0xFFFF : 0);
  SetData(buf);
}

void TBooleanField::SetAsString(const AnsiString& Value) {
  // Must come before the prefix tests: empty text is a prefix of "True" and would otherwise be
  // stored as true.
  if (Value.empty()) {
    Clear();
    return;
  }
  // Accepts a word or any beginning of it: "T", "Tru" and "True" all match "True", while "Truest"
  // is longer than the word and fails. "Y" matches neither word and ends in DatabaseError,
  // although TStringField reads it as true.
  auto begins = [&Value](std::string_view word) {
    return Value.size() <= word.size() && SameText(Value, word.substr(0, Value.size()));
  };
  if (begins("True"))
    SetAsBoolean(true);
  else if (begins("False"))
    SetAsBoolean(false);
  else
    DatabaseError(Format(SInvalidBoolValue, Value, DisplayName()));
}

void TBooleanField::SetVarValue(const Variant& Value) { SetAsBoolean(Value.AsBoolean()); }

// ---- date and time fields ----------------------------------------------------------------------

TDateTimeField::TDateTimeField(TComponent* AOwner) : TField(AOwner) { SetDataType(ftDateTime); }
// The date and time fields store the same 8-byte double as TDateTimeField. The type tag set here
// selects the parser in SetAsString, and each class overrides GetAsString to match.
TDateField::TDateField(TComponent* AOwner) : TDateTimeField(AOwner) { SetDataType(ftDate); }
TTimeField::TTimeField(TComponent* AOwner) : TDateTimeField(AOwner) { SetDataType(ftTime); }

// Reads with false, as SetAsDateTime writes with false; the pair must agree on the form of the
// buffer.
bool TDateTimeField::GetValue(TDateTime& Value) const {
  Buf buf(BufSize(8));
  if (!GetData(buf, false)) return false;
  Value = qd::LoadF64LE(buf);
  return true;
}

AnsiString TDateTimeField::GetAsString() const {
  TDateTime v;
  return GetValue(v) ? DateTimeToStr(v) : AnsiString();
}

// Only the text is limited to the date; a time part in the stored value stays there and is still
// returned by GetAsDateTime.
AnsiString TDateField::GetAsString() const {
  TDateTime v;
  return GetValue(v) ? DateToStr(v) : AnsiString();
}

AnsiString TTimeField::GetAsString() const {
  TDateTime v;
  return GetValue(v) ? TimeToStr(v) : AnsiString();
}

// A null gives 0.0, the same as a stored 0.0; use GetAsVariant or IsNull to tell them apart.
TDateTime TDateTimeField::GetAsDateTime() const {
  TDateTime v;
  return GetValue(v) ? v : 0.0;
}

double TDateTimeField::GetAsFloat() const { return GetAsDateTime(); }

Variant TDateTimeField::GetAsVariant() const {
  TDateTime v;
  if (!GetValue(v)) return Null();
  // The named factory keeps the value a date; the plain constructor is what TFloatField uses for a
  // number.
  return Variant::FromDateTime(v);
}

void TDateTimeField::SetAsDateTime(TDateTime Value) {
  Buf buf(BufSize(8));
  qd::StoreF64LE(buf, 0, Value);
  SetData(buf, false);
}

void TDateTimeField::SetAsString(const AnsiString& Value) {
  if (Value.empty()) {
    Clear();
    return;
  }
  // Chosen by the type tag, not by an override, so a date field accepts the form its own
  // GetAsString produces.
  switch (DataType()) {
    case ftDate:
      SetAsDateTime(StrToDate(Value));
      break;
    case ftTime:
      SetAsDateTime(StrToTime(Value));
      break;
    default:
      SetAsDateTime(StrToDateTime(Value));
      break;
  }
}

void TDateTimeField::SetVarValue(const Variant& Value) { SetAsDateTime(Value.AsDateTime()); }

// ---- binary fields ---------------------------------------------------------------------------

TBytesField::TBytesField(TComponent* AOwner) : TBinaryField(AOwner) {
  SetDataType(ftBytes);
  TField::SetSize(16);
}

TVarBytesField::TVarBytesField(TComponent* AOwner) : TBinaryField(AOwner) {
  SetDataType(ftVarBytes);
  TField::SetSize(16);
}

// The parameter hides the DataType() method inside this constructor. No size is set here, unlike
// in the two classes above.
TRawDataField::TRawDataField(TComponent* AOwner, TFieldType DataType) : TBinaryField(AOwner) {
  SetDataType(DataType);
}

AnsiString TBinaryField::GetAsString() const {
  Buf buf(BufSize(DataSize()));
  // With a zero size GetData is not called at all and the result is empty, just as for a null.
  if (buf.empty() || !GetData(buf)) return AnsiString();
  // A ftVarBytes buffer starts with a 16-bit little-endian length and the data follows at offset
  // 2. In an 18-byte buffer a stored length of 20 is held to 16.
  if (DataType() == ftVarBytes) {
    const std::size_t len =
        std::min<std::size_t>(qd::LoadU16LE(buf), buf.size() - 2);  // never past the buffer
    return AnsiString(reinterpret_cast<const char*>(buf.data() + 2), len);
  }
  // No length is stored for the other types, so the whole buffer is returned: 3 bytes written to a
  // 16-byte field come back as 16, the last 13 zero.
  return AnsiString(reinterpret_cast<const char*>(buf.data()), buf.size());
}

Variant TBinaryField::GetAsVariant() const {
  // GetAsString gives empty text for a null as well, so the null has to be caught first.
  if (IsNull()) return Null();
  return Variant(GetAsString());
}

void TBinaryField::SetAsString(const AnsiString& Value) {
  Buf buf(BufSize(DataSize()));
  if (DataType() == ftVarBytes) {
    // The length is cut before it is stored, so the prefix always tells how many data bytes really
    // follow.
    const std::size_t len = std::min(Value.size(), buf.size() - 2);
    qd::StoreLE<std::uint16_t>(buf, 0, static_cast<std::uint16_t>(len));
    std::memcpy(buf.data() + 2, Value.data(), len);
  } else {
    std::memcpy(buf.data(), Value.data(), std::min(Value.size(), buf.size()));
  }
  SetData(buf);
}

void TBinaryField::SetVarValue(const Variant& Value) { SetAsString(Value.AsString()); }

// ---- blobs -------------------------------------------------------------------------------------

TBlobField::TBlobField(TComponent* AOwner) : TField(AOwner) { SetDataType(ftBlob); }

TMemoField::TMemoField(TComponent* AOwner) : TBlobField(AOwner) {
  SetDataType(ftMemo);
  // Makes GetAsString and SetAsString translate the text. The TBlobField and TGraphicField
  // constructors don't ask for this.
  SetTransliterate(true);
}

TGraphicField::TGraphicField(TComponent* AOwner) : TBlobField(AOwner) { SetDataType(ftGraphic); }

namespace {

// Every blob access goes through here, and the caller owns the stream it gets. Both a missing
// dataset and a missing stream are reported with the field's name. The code after each test uses
// the pointer without asking again, so it relies on DatabaseError not returning.
std::unique_ptr<TStream> OpenBlob(const TField* Field, TBlobStreamMode Mode) {
  TDataSet* ds = Field->DataSet();
  if (ds == nullptr) DatabaseError(Format(SDataSetMissing, Field->DisplayName()));
  // The cast lets const readers such as GetAsString and BlobSize share this function, as
  // CreateBlobStream is given a non-const field.
  std::unique_ptr<TStream> stream = ds->CreateBlobStream(const_cast<TField*>(Field), Mode);
  if (!stream) DatabaseError(Format(SNoBlobStream, Field->DisplayName()));
  return stream;
}

}  // namespace

AnsiString TBlobField::GetAsString() const {
  std::unique_ptr<TStream> stream = OpenBlob(this, bmRead);
  const std::int64_t size = stream->Size();
  // A size of zero or less gives an empty string, and the read and the translation are then both
  // skipped.
  AnsiString s(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  stream->SetPosition(0);
  if (!s.empty()) stream->ReadBuffer(s.data(), static_cast<std::int64_t>(s.size()));
  if (transliterate_ && !s.empty()) {
    // Translate works on zero-ended text; keep the length of what was read.
    AnsiString out(s.size() + 1, '\0');
    // out is one byte longer than the text and zero-filled, which leaves room for the ending zero
    // that strlen looks for on the next line.
    DataSet()->Translate(s.c_str(), out.data(), false);
    out.resize(std::strlen(out.c_str()));
    return out;
  }
  return s;
}

Variant TBlobField::GetAsVariant() const {
  if (IsNull()) return Null();
  return Variant(GetAsString());
}

void TBlobField::SetAsString(const AnsiString& Value) {
  AnsiString text = Value;
  // Without a dataset the translation is skipped, and OpenBlob below then reports the error.
  if (transliterate_ && !text.empty() && DataSet() != nullptr) {
    AnsiString out(text.size() + 1, '\0');
    DataSet()->Translate(text.c_str(), out.data(), true);
    out.resize(std::strlen(out.c_str()));
    text = out;
  }
  // Opened only after the translation, so a failure there happens before the stored blob is
  // touched. Empty text opens the stream and writes nothing, which is exactly what Clear does.
  std::unique_ptr<TStream> stream = OpenBlob(this, bmWrite);
  if (!text.empty()) stream->WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  // Reached only if the write did not throw, so a failed write does not mark the field as
  // modified.
  modified_ = true;
}

void TBlobField::SetVarValue(const Variant& Value) { SetAsString(Value.AsString()); }

void TBlobField::Clear() {
  // The variable looks idle but does the work: a blob opened with bmWrite and closed with nothing
  // written is left empty.
  std::unique_ptr<TStream> stream = OpenBlob(this, bmWrite);
  modified_ = true;
}

// Copies the bytes as they are. Neither this nor SaveToStream translates, even in a memo, so the
// result can differ from what SetAsString would store.
void TBlobField::LoadFromStream(TStream& Stream) {
  std::unique_ptr<TStream> stream = OpenBlob(this, bmWrite);
  stream->CopyFrom(Stream, 0);
  modified_ = true;
}

void TBlobField::SaveToStream(TStream& Stream) const {
  std::unique_ptr<TStream> stream = OpenBlob(this, bmRead);
  // For an empty blob the target stream is not touched.
  if (stream->Size() > 0) Stream.CopyFrom(*stream, 0);
}

// Counts stored bytes, before any translation, so it may differ from the length of GetAsString.
// Each call opens a stream just to ask.
std::int64_t TBlobField::BlobSize() const {
  std::unique_ptr<TStream> stream = OpenBlob(this, bmRead);
  return stream->Size();
}

// ---- object and dataset fields ---------------------------------------------------------------

TObjectField::TObjectField(TComponent* AOwner)
    : TField(AOwner), fields_(std::make_unique<TFields>(nullptr)) {}

// The detaching has to be done in the body, while fields_ still exists; the member itself is
// destroyed right afterwards.
TObjectField::~TObjectField() {
  // Child fields outlive nothing of ours: they only forget their parent.
  fields_->DetachAll();
}

TDataSetField::TDataSetField(TComponent* AOwner) : TObjectField(AOwner) { SetDataType(ftDataSet); }

TDataSetField::~TDataSetField() {
  if (nested_ != nullptr) {
    TDataSet* nested = nested_;
    // Cleared before the calls below, so that anything that comes back to this field finds no
    // nested dataset. The local copy keeps the pointer for the rest of the block.
    nested_ = nullptr;
    // The nested dataset may have been tied to another field since; then that link is left alone.
    if (nested->DataSetField() == this) nested->SetDataSetField(nullptr);
    // Only a dataset made by NestedDataSet is deleted; one passed to AssignNestedDataSet belongs
    // to its owner.
    if (owns_nested_) delete nested;
  }
}

// Creates the nested dataset on first use, with the class the parent dataset supplies, and returns
// the same one afterwards. Without a dataset or a class the result is nullptr, and the next call
// tries again.
TDataSet* TDataSetField::NestedDataSet() {
  if (nested_ == nullptr && DataSet() != nullptr && DataSet()->NestedDataSetClass()) {
    nested_ = DataSet()->NestedDataSetClass()(this);
    owns_nested_ = true;
    // nested_ is already set at this point, so a call back into NestedDataSet from here returns it
    // instead of creating a second one.
    if (nested_ != nullptr) nested_->SetDataSetField(this);
  }
  return nested_;
}

void TDataSetField::AssignNestedDataSet(TDataSet* Value) {
  if (nested_ != nullptr && nested_->DataSetField() == this) nested_->SetDataSetField(nullptr);
  if (owns_nested_) delete nested_;
  nested_ = Value;
  // An assigned dataset is only borrowed: the destructor will unlink it but not delete it.
  owns_nested_ = false;
  if (Value != nullptr) Value->SetDataSetField(this);
}

// A fixed marker, whatever the nested dataset holds; asking for it does not create one.
AnsiString TDataSetField::GetAsString() const { return "(DataSet)"; }

Variant TDataSetField::GetAsVariant() const { return Null(); }
