// Variant comparison (rules in Variant.h).
#include <cmath>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Variant.h"
#include "platform/rtl/Variant_impl.h"

using namespace qd::variant_impl;

namespace {

// Compares two Variants and reports less, greater, equal or not comparable; the six operators only
// interpret that answer. Null, arrays and Unassigned are settled first, then texts are compared as
// text or converted to the other operand's kind. Such conversions call the comparison again with
// the operands in the same order, so less and greater keep their meaning. Numbers are compared as
// exactly as their kinds allow.
template <typename T>
TVariantRelationship Order(const T& a, const T& b) {
  return a < b ? vrLessThan : b < a ? vrGreaterThan : vrEqual;
}

TVariantRelationship OrderInt(int d) { return d < 0 ? vrLessThan : d > 0 ? vrGreaterThan : vrEqual; }

// The value of an integer kind or a Boolean (-1 / 0).
bool IntegerValue(const Variant& v, std::int64_t& value) {
  if (IsIntegerKind(v.VarType())) {
    value = v.RawInt();
    return true;
  }
  if (v.VarType() == varBoolean) {
    value = v.RawInt() ? -1 : 0;
    return true;
  }
  return false;
}

TVariantRelationship CompareNumbers(const Variant& a, const Variant& b) {
  std::int64_t ia, ib;
  const bool aInt = IntegerValue(a, ia), bInt = IntegerValue(b, ib);
  // Whole numbers never pass through double, which cannot tell 9007199254740992 from
  // 9007199254740993.
  if (aInt && bInt) return Order(ia, ib);
  const bool aCur = a.VarType() == varCurrency, bCur = b.VarType() == varCurrency;
  if ((aCur || aInt) && (bCur || bInt)) {
    // Exact: an integer scaled into currency units can exceed int64, so widen.
    const __int128 sa = aCur ? a.RawInt() : static_cast<__int128>(ia) * Currency::Scale;
    const __int128 sb = bCur ? b.RawInt() : static_cast<__int128>(ib) * Currency::Scale;
    return Order(sa, sb);
  }
  // At least one side is floating or a date here, so a very large Int64 may lose its last digits.
  const double da = a.AsDouble(), db = b.AsDouble();
  // NaN is neither below nor above anything, so Order would call it equal; it has to be caught
  // first.
  if (std::isnan(da) || std::isnan(db)) return vrNotEqual;
  return Order(da, db);
}

// The zero of the other operand's kind, for an Unassigned operand.
Variant ZeroLike(const Variant& other) {
  // The result is never Unassigned, so the repeated comparison cannot loop. Other numeric kinds
  // get an Integer 0, which compares by value with all of them.
  const TVarType t = other.VarType();
  if (IsStringKind(t)) return Variant(AnsiString());
  if (t == varBoolean) return Variant(false);
  if (t == varDate) return Variant::FromDateTime(0);
  return Variant(0);
}

}  // namespace

TVariantRelationship VarCompareValue(const Variant& a, const Variant& b) {
  if (a.IsNull() || b.IsNull()) return vrNotEqual;
  if (a.IsArray() || b.IsArray()) qd::ThrowVariantInvalidOp();
  if (a.IsEmpty() && b.IsEmpty()) return vrEqual;
  if (a.IsEmpty()) return VarCompareValue(ZeroLike(b), b);
  if (b.IsEmpty()) return VarCompareValue(a, ZeroLike(a));
  const TVarType ta = a.VarType(), tb = b.VarType();
  const bool sa = IsStringKind(ta), sb = IsStringKind(tb);
  if (sa && sb) {
    if (ta == varOleStr || tb == varOleStr) return Order(a.AsWideString(), b.AsWideString());
    return OrderInt(CompareStr(a.RawString(), b.RawString()));
  }
  // The text takes the other side's kind, so "10" against 9 compares as 10 > 9, although as texts
  // "10" sorts before "9".
  if (sa || sb) {
    const Variant& text = sa ? a : b;
    const Variant& other = sa ? b : a;
    Variant converted;
    if (other.VarType() == varBoolean)
      converted = Variant(text.AsBoolean());
    else if (other.VarType() == varDate)
      converted = Variant::FromDateTime(text.AsDateTime());
    else
      converted = Variant(text.AsDouble());
    return sa ? VarCompareValue(converted, b) : VarCompareValue(a, converted);
  }
  // Ordered as 1 and 0 so that False < True; the numeric path would use -1 and 0 and reverse it.
  if (ta == varBoolean && tb == varBoolean) return Order(a.RawInt() != 0 ? 1 : 0, b.RawInt() != 0 ? 1 : 0);
  return CompareNumbers(a, b);
}

bool operator==(const Variant& a, const Variant& b) { return VarCompareValue(a, b) == vrEqual; }
// Not comparable counts as different, so Null != Null is true.
bool operator!=(const Variant& a, const Variant& b) { return VarCompareValue(a, b) != vrEqual; }
bool operator<(const Variant& a, const Variant& b) { return VarCompareValue(a, b) == vrLessThan; }
bool operator>(const Variant& a, const Variant& b) { return VarCompareValue(a, b) == vrGreaterThan; }
bool operator<=(const Variant& a, const Variant& b) {
  // Written as two accepted answers rather than as the negation of >, which would be true for Null
  // and NaN.
  const auto r = VarCompareValue(a, b);
  return r == vrLessThan || r == vrEqual;
}
bool operator>=(const Variant& a, const Variant& b) {
  const auto r = VarCompareValue(a, b);
  return r == vrGreaterThan || r == vrEqual;
}
