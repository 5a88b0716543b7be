// Variant arithmetic and logic (rules in Variant.h).
#include <limits>

#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Variant.h"
#include "platform/rtl/Variant_impl.h"

using namespace qd::variant_impl;

namespace {

// Computes sums, products, quotients and logic on Variants, choosing the result's type from the
// operand types. Null and array operands are settled first, since the helpers further down expect
// plain scalars. Arithmetic then turns texts, Booleans and Unassigned into numbers and tries
// integers, then floating values and dates, and last exact Currency. Integer division and
// remainder share one operand check, and integer results pass through one function that picks
// between varInteger and varInt64.
enum class Op { Add, Sub, Mul };

// Strings become Doubles, Booleans the Integer -1 / 0, Unassigned the Integer 0.
Variant Numeric(const Variant& v) {
  // Null and arrays pass through unchanged, so callers must have dealt with them. A Boolean is
  // stored as 1 or 0 but counts as -1 or 0, so True + 1 is 0.
  const TVarType t = v.VarType();
  if (t == varEmpty) return Variant(0);
  if (t == varBoolean) return Variant(v.RawInt() ? -1 : 0);
  if (IsStringKind(t)) return Variant(v.AsDouble());
  return v;
}

// An integer result: Integer when both operands were 32-bit or narrower and it fits.
Variant IntegerResult(std::int64_t r, TVarType ta, TVarType tb) {
  // The operand types matter as well as the size: Integer 2147483647 + 1 widens to varInt64, while
  // an Int64 1 plus an Integer 1 stays varInt64 although 2 would fit.
  if (ta != varInt64 && tb != varInt64 && std::in_range<std::int32_t>(r)) return Variant(static_cast<int>(r));
  return Variant(static_cast<long long>(r));
}

std::int64_t Apply(Op op, std::int64_t a, std::int64_t b) {
  switch (op) {
    case Op::Add: return qd::CheckedAdd(a, b);
    case Op::Sub: return qd::CheckedSub(a, b);
    case Op::Mul: return qd::CheckedMul(a, b);
  }
  return 0;
}

std::int64_t ScaledOf(const Variant& v) {
  // Brings both operands to the same scale before adding: Currency is already scaled, while the
  // integer 3 becomes 30000. An integer too large to scale raises the overflow error.
  if (v.VarType() == varCurrency) return v.RawInt();
  return qd::CheckedMul(v.RawInt(), Currency::Scale);
}

Variant Arith(Op op, const Variant& a0, const Variant& b0) {
  // Null is tested before arrays, so Null with an array gives Null rather than an error.
  if (a0.IsNull() || b0.IsNull()) return Null();
  if (a0.IsArray() || b0.IsArray()) qd::ThrowVariantInvalidOp();
  if (op == Op::Add) {
    const bool sa = IsStringKind(a0.VarType()), sb = IsStringKind(b0.VarType());
    // Joining needs at least one text, and the other side must be text or Unassigned. Two
    // Unassigned operands therefore add up to integer 0, and "2" + 3 goes on to the numeric path
    // and gives the Double 5.
    if ((sa || a0.IsEmpty()) && (sb || b0.IsEmpty()) && (sa || sb)) {
      if (a0.VarType() == varOleStr || b0.VarType() == varOleStr)
        return Variant(a0.AsWideString() + b0.AsWideString());
      return Variant(a0.AsString() + b0.AsString());
    }
  }
  const Variant a = Numeric(a0), b = Numeric(b0);
  const TVarType ta = a.VarType(), tb = b.VarType();
  if (IsIntegerKind(ta) && IsIntegerKind(tb)) return IntegerResult(Apply(op, a.RawInt(), b.RawInt()), ta, tb);
  const bool da = ta == varDate, db = tb == varDate;
  if (da || db || IsFloatKind(ta) || IsFloatKind(tb)) {
    const double x = a.AsDouble(), y = b.AsDouble();
    const double r = op == Op::Add ? x + y : op == Op::Sub ? x - y : x * y;
    // A Date results only when exactly one side of a sum is a date, or when a number is taken from
    // a date. Date - Date, number - Date and products with dates give a Double.
    const bool dateResult = (op == Op::Add && (da != db)) || (op == Op::Sub && da && !db);
    return dateResult ? Variant::FromDateTime(r) : Variant(r);
  }
  // Currency with Currency or an integer.
  if (op == Op::Mul) {
    if (ta == varCurrency && tb == varCurrency) {
      // Scaled product / 10000, rounded half to even, in 128 bits.
      const __int128 p = static_cast<__int128>(a.RawInt()) * b.RawInt();
      __int128 q = p / Currency::Scale;
      const __int128 r = p % Currency::Scale;
      const __int128 twice = (r < 0 ? -r : r) * 2;
      // A tie moves only an odd quotient: 1.5 * 0.0001 is 15000 * 1, quotient 1 and remainder
      // 5000, so it becomes 2 (0.0002), while 0.5 * 0.0001 stays 0. The direction comes from p
      // because a small negative product has quotient 0, which has no sign.
      if (twice > Currency::Scale || (twice == Currency::Scale && (q % 2) != 0)) q += p < 0 ? -1 : 1;
      if (q > std::numeric_limits<std::int64_t>::max() || q < std::numeric_limits<std::int64_t>::min())
        qd::ThrowIntOverflow();
      return Variant(Currency::FromScaled(static_cast<std::int64_t>(q)));
    }
    // The integer factor is left unscaled so that the product carries the scale once: 2.5 * 3 is
    // 25000 * 3 = 75000, or 7.5.
    const std::int64_t scaled = ta == varCurrency ? a.RawInt() : b.RawInt();
    const std::int64_t factor = ta == varCurrency ? b.RawInt() : a.RawInt();
    return Variant(Currency::FromScaled(qd::CheckedMul(scaled, factor)));
  }
  return Variant(Currency::FromScaled(Apply(op, ScaledOf(a), ScaledOf(b))));
}

// Both operands as Int64 for the integer division and the remainder.
bool IntegerOperands(const Variant& a, const Variant& b, std::int64_t& x, std::int64_t& y) {
  // A false return means the result is Null and x and y were not set, so callers must test it
  // before using them.
  if (a.IsNull() || b.IsNull()) return false;
  if (a.IsArray() || b.IsArray()) qd::ThrowVariantInvalidOp();
  x = a.AsInt64();
  y = b.AsInt64();
  if (y == 0) qd::ThrowDivByZero();
  // The quotient 2^63 does not fit in int64, and C++ leaves both / and % undefined for this pair,
  // so the remainder raises the error too.
  if (x == std::numeric_limits<std::int64_t>::min() && y == -1) qd::ThrowIntOverflow();
  return true;
}

// An operand that was not an integer counts as varInt64, so a Double 7 % Integer 2 gives an Int64
// 1.
TVarType IntegerKindOf(const Variant& v) { return IsIntegerKind(v.VarType()) ? v.VarType() : varInt64; }

}  // namespace

Variant operator+(const Variant& a, const Variant& b) { return Arith(Op::Add, a, b); }
Variant operator-(const Variant& a, const Variant& b) { return Arith(Op::Sub, a, b); }
Variant operator*(const Variant& a, const Variant& b) { return Arith(Op::Mul, a, b); }

Variant operator/(const Variant& a, const Variant& b) {
  if (a.IsNull() || b.IsNull()) return Null();
  if (a.IsArray() || b.IsArray()) qd::ThrowVariantInvalidOp();
  // The divisor is converted and tested before the dividend, so a zero divisor is reported even
  // when the dividend is not a number. Unassigned counts as zero here.
  const double y = Numeric(b).AsDouble();
  if (y == 0) qd::ThrowZeroDivide();
  return Variant(Numeric(a).AsDouble() / y);
}

Variant operator%(const Variant& a, const Variant& b) {
  std::int64_t x, y;
  if (!IntegerOperands(a, b, x, y)) return Null();
  // The remainder takes the sign of the dividend: -7 % 3 is -1.
  return IntegerResult(x % y, IntegerKindOf(a), IntegerKindOf(b));
}

Variant VarIntDiv(const Variant& a, const Variant& b) {
  std::int64_t x, y;
  if (!IntegerOperands(a, b, x, y)) return Null();
  // The quotient is cut toward zero: -7 by 2 gives -3.
  return IntegerResult(x / y, IntegerKindOf(a), IntegerKindOf(b));
}

Variant operator-(const Variant& a0) {
  if (a0.IsNull()) return Null();
  if (a0.IsArray()) qd::ThrowVariantInvalidOp();
  const Variant a = Numeric(a0);
  const TVarType t = a.VarType();
  // Subtracting from zero with a check catches the most negative Int64, which has no positive
  // counterpart. Negating the Integer -2147483648 widens to varInt64 instead.
  if (IsIntegerKind(t)) return IntegerResult(qd::CheckedSub(std::int64_t{0}, a.RawInt()), t, t);
  switch (t) {
    case varSingle: return Variant(static_cast<float>(-a.RawDouble()));
    case varDate: return Variant::FromDateTime(-a.RawDouble());
    case varCurrency: return Variant(Currency::FromScaled(qd::CheckedSub(std::int64_t{0}, a.RawInt())));
    default: return Variant(-a.AsDouble());
  }
}

Variant VarNot(const Variant& a) {
  if (a.IsNull()) return Null();
  if (a.IsArray()) qd::ThrowVariantInvalidOp();
  const TVarType t = a.VarType();
  // Booleans and texts are handled before the bitwise path, which would turn True (-1) into the
  // integer 0 instead of False.
  if (t == varBoolean || IsStringKind(t)) return Variant(!a.AsBoolean());
  return IntegerResult(~a.AsInt64(), IntegerKindOf(a), IntegerKindOf(a));
}

namespace {

enum class Logic { And, Or, Xor };

bool IsLogical(const Variant& v) { return v.VarType() == varBoolean || IsStringKind(v.VarType()); }

Variant LogicOp(Logic op, const Variant& a, const Variant& b) {
  // Arrays are tested before Null here, so an array with Null raises the error, unlike in the
  // arithmetic operators.
  if (a.IsArray() || b.IsArray()) qd::ThrowVariantInvalidOp();
  if (a.IsNull() || b.IsNull()) {
    const Variant& other = a.IsNull() ? b : a;
    // Only a real Boolean can decide the result against Null. A text "False" with Null still gives
    // Null, and so does Xor, whose answer depends on both sides.
    if (other.VarType() == varBoolean) {
      const bool v = other.RawInt() != 0;
      if (op == Logic::And && !v) return Variant(false);
      if (op == Logic::Or && v) return Variant(true);
    }
    return Null();
  }
  if ((a.VarType() == varBoolean || b.VarType() == varBoolean) && IsLogical(a) && IsLogical(b)) {
    const bool x = a.AsBoolean(), y = b.AsBoolean();
    return Variant(op == Logic::And ? (x && y) : op == Logic::Or ? (x || y) : (x != y));
  }
  if (IsStringKind(a.VarType()) && IsStringKind(b.VarType())) {
    // Both texts are converted before the operator is applied, so an unreadable second text raises
    // the cast error even when the first already decides the result.
    const bool x = a.AsBoolean(), y = b.AsBoolean();
    return Variant(op == Logic::And ? (x && y) : op == Logic::Or ? (x || y) : (x != y));
  }
  // A Boolean beside an integer arrives here as -1 or 0, so True And 6 is 6, typed varInt64
  // because one side was not an integer.
  const std::int64_t x = a.AsInt64(), y = b.AsInt64();
  const std::int64_t r = op == Logic::And ? (x & y) : op == Logic::Or ? (x | y) : (x ^ y);
  return IntegerResult(r, IntegerKindOf(a), IntegerKindOf(b));
}

}  // namespace

Variant VarAnd(const Variant& a, const Variant& b) { return LogicOp(Logic::And, a, b); }
Variant VarOr(const Variant& a, const Variant& b) { return LogicOp(Logic::Or, a, b); }
Variant VarXor(const Variant& a, const Variant& b) { return LogicOp(Logic::Xor, a, b); }
