// Variant conversions: the As* accessors, VarAsType and VarToStr (rules in Variant.h).
#include <cfloat>
#include <cmath>

#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Variant.h"
#include "platform/rtl/Variant_impl.h"

using namespace qd::variant_impl;

namespace {

// The caller must have checked for a string kind, since every type except varOleStr goes to
// RawString. Wide text becomes Windows-1252 so the parsers see one encoding.
AnsiString AnsiText(const Variant& v) {
  return v.VarType() == varOleStr ? Utf16ToWin1252(v.RawWideString()) : v.RawString();
}

// Gives the full 64-bit value and leaves narrowing to the callers. The target only names the
// wanted type in the cast error, which Null and arrays get from the default branch.
std::int64_t ToInt64(const Variant& v, TVarType target) {
  const TVarType t = v.VarType();
  if (t == varEmpty) return 0;
  if (IsIntegerKind(t)) return v.RawInt();
  switch (t) {
    case varBoolean: return v.RawInt() ? -1 : 0;
    case varSingle:
    case varDouble:
    case varDate: return qd::CheckedRound<std::int64_t>(v.RawDouble());
    case varCurrency: return CurrencyToInt64(Currency::FromScaled(v.RawInt()));
    case varString:
    case varOleStr: {
      const AnsiString s = AnsiText(v);
      std::int64_t i;
      // Whole numbers are tried first because a double would lose digits above 2^53. The fallback
      // rounds 12,5 to 12 under a decimal comma, and makes an oversized number a range error, not
      // a cast error.
      if (TryStrToInt64(s, i)) return i;
      double d;
      if (TryStrToFloat(s, d)) return qd::CheckedRound<std::int64_t>(d);
      CastError(v, target);
    }
    default: CastError(v, target);
  }
}

double ToDouble(const Variant& v, TVarType target) {
  const TVarType t = v.VarType();
  if (t == varEmpty) return 0;
  if (IsIntegerKind(t)) return static_cast<double>(v.RawInt());
  switch (t) {
    case varBoolean: return v.RawInt() ? -1.0 : 0.0;
    case varSingle:
    case varDouble:
    case varDate: return v.RawDouble();
    case varCurrency: return Currency::FromScaled(v.RawInt()).ToDouble();
    case varString:
    case varOleStr: {
      double d;
      if (TryStrToFloat(AnsiText(v), d)) return d;
      CastError(v, target);
    }
    default: CastError(v, target);
  }
}

AnsiString DateText(TDateTime dt) {
  const double day = std::trunc(dt);
  // The time test comes first, so 0.0 prints as a date although its day is zero. 45351.0 gives a
  // date, 0.75 a time and 45351.5 both.
  const bool hasTime = dt != day;
  if (!hasTime) return DateToStr(dt);
  if (day == 0) return TimeToStr(dt);
  return DateTimeToStr(dt);
}

}  // namespace

std::int64_t Variant::AsInt64() const { return ToInt64(*this, varInt64); }

std::int32_t Variant::AsInteger() const {
  return qd::CheckedCast<std::int32_t>(ToInt64(*this, varInteger));
}

double Variant::AsDouble() const { return ToDouble(*this, varDouble); }

Currency Variant::AsCurrency() const {
  const TVarType t = VarType();
  if (t == varCurrency) return Currency::FromScaled(i_);
  // These kinds skip the double, so a large whole number is not rounded before it is scaled.
  if (IsIntegerKind(t) || t == varBoolean || t == varEmpty)
    return Currency::FromInt64(ToInt64(*this, varCurrency));
  return Currency::FromDouble(ToDouble(*this, varCurrency));
}

TDateTime Variant::AsDateTime() const {
  const TVarType t = VarType();
  // Text is read only as a date or time, so "45351" raises a cast error while the integer 45351 is
  // taken as a day count.
  if (IsStringKind(t)) {
    TDateTime dt;
    if (TryStrToDateTime(AnsiText(*this), dt)) return dt;
    CastError(*this, varDate);
  }
  return ToDouble(*this, varDate);
}

AnsiString Variant::AsString() const {
  const TVarType t = VarType();
  if (t == varEmpty) return AnsiString();
  if (IsIntegerKind(t)) return IntToStr(i_);
  switch (t) {
    case varBoolean: return i_ ? "True" : "False";
    // Seven significant digits hide the widening noise of 0.1f, which is held as
    // 0.100000001490116.
    case varSingle: return FloatToStrF(d_, ffGeneral, 7, 0);
    case varDouble: return FloatToStr(d_);
    case varCurrency: return CurrToStr(Currency::FromScaled(i_));
    case varDate: return DateText(d_);
    case varString: return s_;
    case varOleStr: return Utf16ToWin1252(w_);
    default: CastError(*this, varString);
  }
}

WideString Variant::AsWideString() const {
  if (type_ == varOleStr) return w_;
  // Refused here so that the error names varOleStr; AsString would name varString.
  if (type_ == varNull || type_ == varArray) CastError(*this, varOleStr);
  return Win1252ToUtf16(AsString());
}

bool Variant::AsBoolean() const {
  const TVarType t = VarType();
  if (t == varEmpty) return false;
  // Currency is tested on its scaled integer, so even 0.0001, held as 1, is true.
  if (IsIntegerKind(t) || t == varBoolean || t == varCurrency) return i_ != 0;
  if (IsFloatKind(t) || t == varDate) return d_ != 0;
  if (IsStringKind(t)) {
    const AnsiString s = AnsiText(*this);
    if (SameText(s, "True")) return true;
    if (SameText(s, "False")) return false;
    double d;
    if (TryStrToFloat(s, d)) return d != 0;
  }
  CastError(*this, varBoolean);
}

Variant VarFromDateTime(TDateTime dt) { return Variant::FromDateTime(dt); }
TDateTime VarToDateTime(const Variant& v) { return v.AsDateTime(); }

AnsiString VarToStr(const Variant& v) { return v.IsNull() ? AnsiString() : v.AsString(); }

// Only Null gets the default; an Unassigned variant gives an empty string through AsString, and an
// array still raises.
AnsiString VarToStrDef(const Variant& v, const AnsiString& def) {
  return v.IsNull() ? def : v.AsString();
}

Variant VarAsType(const Variant& v, TVarType type) {
  // Clearing, Null and unchanged copies also accept Null and array sources, so they are settled
  // before the check that refuses those two.
  if (type == varEmpty) return Variant();
  if (type == varNull) return Null();
  if (type == varVariant || v.VarType() == type) return v;
  if (v.IsNull() || v.IsArray()) CastError(v, type);
  switch (type) {
    case varShortInt: return Variant(qd::CheckedCast<signed char>(ToInt64(v, type)));
    case varByte: return Variant(qd::CheckedCast<unsigned char>(ToInt64(v, type)));
    case varSmallint: return Variant(qd::CheckedCast<short>(ToInt64(v, type)));
    case varWord: return Variant(qd::CheckedCast<unsigned short>(ToInt64(v, type)));
    case varInteger: return Variant(qd::CheckedCast<int>(ToInt64(v, type)));
    case varLongWord: return Variant(qd::CheckedCast<unsigned int>(ToInt64(v, type)));
    case varInt64: return Variant(static_cast<long long>(ToInt64(v, type)));
    case varSingle: {
      const double d = ToDouble(v, type);
      // Casting a finite double outside the float range is undefined, so 1e40 raises first.
      // Infinity and NaN have float forms and pass.
      if (std::isfinite(d) && std::fabs(d) > FLT_MAX) qd::ThrowRangeError();
      return Variant(static_cast<float>(d));
    }
    case varDouble: return Variant(ToDouble(v, type));
    case varCurrency: return Variant(v.AsCurrency());
    case varDate: return Variant::FromDateTime(v.AsDateTime());
    case varBoolean: return Variant(v.AsBoolean());
    case varString: return Variant(v.AsString());
    case varOleStr: return Variant(v.AsWideString());
    default: qd::ThrowVariantInvalidOp();
  }
}
