// Variant: the tagged value that carries field values, key values and expression results.
//
// A Variant holds exactly one of: nothing (Unassigned, varEmpty), Null (varNull), a number
// (varShortInt int8, varByte uint8, varSmallint int16, varWord uint16, varInteger int32,
// varLongWord uint32, varInt64 int64, varSingle float, varDouble double, varCurrency Currency),
// a date (varDate, a TDateTime), a Boolean (varBoolean), a text (varString AnsiString in
// Windows-1252, varOleStr WideString in UTF-16), or a one-dimensional array of Variants
// (varArray | element type). Unassigned and Null are distinct: Unassigned is "no value given"
// and converts to zero or the empty text; Null is "the value is unknown" and converts to
// nothing. Copies are deep (an array is copied on write), so Variants are plain values.
//
// Conversions (AsInteger, AsInt64, AsDouble, AsCurrency, AsDateTime, AsString, AsBoolean and
// VarAsType; "EVTC" is EVariantTypeCastError "Could not convert variant of type (%s) into type
// (%s)" with the VarTypeAsText names):
//
//   from \ to    | integer kinds         | Double     | Currency      | Date       | String                  | Boolean
//   -------------+-----------------------+------------+---------------+------------+-------------------------+----------------
//   Empty        | 0                     | 0          | 0             | 0          | ""                      | False
//   Null         | EVTC                  | EVTC       | EVTC          | EVTC       | EVTC (VarToStr: "")     | EVTC
//   integer      | value (1)             | value      | value (1)     | value days | decimal                 | value <> 0
//   Single/Double| rounded half even (1) | value      | rounded (2)   | value      | FloatToStr (3)          | value <> 0
//   Currency     | rounded half even (1) | value      | value         | value days | CurrToStr               | value <> 0
//   Date         | rounded half even (1) | day number | rounded (2)   | value      | date/time text (4)      | value <> 0
//   String       | integer text, else    | StrToFloat | via Double    | StrToDate- | itself                  | "True"/"False"
//                | float text rounded;   | else EVTC  |               | Time, else |                         | any case, else a
//                | else EVTC             |            |               | EVTC       |                         | number <> 0, else EVTC
//   Boolean      | True -1, False 0      | -1 / 0     | -1 / 0        | -1 / 0     | "True" / "False"        | itself
//   Array        | EVTC                  | EVTC       | EVTC          | EVTC       | EVTC                    | EVTC
//
//   (1) ERangeError "Range check error" when the value does not fit the target kind (NaN too).
//   (2) half to even at four decimals; ERangeError beyond the Currency range.
//   (3) 15 significant digits; a Single with 7.   Texts use the process-wide FormatSettings().
//   (4) the short date alone when the time is 0, the long time alone when the day is 0 and the
//       time is not, else DateTimeToStr.
//   WideString converts like String (through Windows-1252, '?' for characters it lacks).
//
// Comparison (VarCompareValue, and the operators == != < <= > >= built on it):
//   1. Null on either side: vrNotEqual. So Null == Null is false, Null != x is true, and
//      every ordering test with Null is false.
//   2. An array on either side: EVariantInvalidOpError "Invalid variant operation".
//   3. Empty meets Empty: equal. Empty meets another kind: it counts as that kind's zero ("",
//      0, False).
//   4. Two texts: byte order (WideString: code unit order; an AnsiString meeting a WideString
//      is widened first).
//   5. A text meets a number: the text is read as a Double (EVTC when it is not a number);
//      meets a date: read as a date-time (EVTC when it is not one); meets a Boolean: read as
//      a Boolean.
//   6. Booleans: False < True; a Boolean meeting a number counts as -1 or 0.
//   7. Numbers and dates compare by value across kinds: integers exactly, Currency exactly
//      against Currency and integers, everything else as doubles (a NaN is vrNotEqual).
//
// Arithmetic (operator + - * / %, unary -, VarIntDiv, VarNot, VarAnd, VarOr, VarXor):
//   - Null in an operand gives Null (VarAnd/VarOr: False and Null is False, True or Null is
//     True). An array operand raises EVariantInvalidOpError. Empty counts as integer 0, or ""
//     when "+" meets a text.
//   - "+" of two texts joins them. Otherwise a text is read as a Double (EVTC when it is not
//     a number) and a Boolean counts as the integer -1 or 0.
//   - Integers with integers: exact; the result is varInteger when both are 32-bit or narrower
//     and it fits, else varInt64; beyond int64 EIntOverflow "Integer overflow".
//   - Currency with Currency or integers (+ - *): exact Currency, EIntOverflow beyond it.
//   - Date + number, number + Date, Date - number: Date. Date - Date: Double.
//   - Anything else with a Single, Double or Date: Double.
//   - "/" is always the Double quotient; a zero divisor raises EZeroDivide.
//   - "%" (remainder) and VarIntDiv take both operands as Int64 (conversion rules above);
//     a zero divisor raises EDivByZero "Division by zero".
//   - Negation: an integer gives an integer by the rule above (EIntOverflow for the most
//     negative Int64); Single, Double, Date and Currency keep their kind; a text gives a
//     Double. VarNot of a Boolean (or a text read as one) is its negation, of any other value
//     the bitwise complement of its Int64.
//   - VarAnd/VarOr/VarXor: two Booleans (or a Boolean and a text) give a Boolean; integers
//     give the bitwise result.
#pragma once

#include <compare>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/AnsiString.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTime.h"

using WideString = std::u16string;
using TVarType = std::uint16_t;

inline constexpr TVarType varEmpty = 0x0000;
inline constexpr TVarType varNull = 0x0001;
inline constexpr TVarType varSmallint = 0x0002;
inline constexpr TVarType varInteger = 0x0003;
inline constexpr TVarType varSingle = 0x0004;
inline constexpr TVarType varDouble = 0x0005;
inline constexpr TVarType varCurrency = 0x0006;
inline constexpr TVarType varDate = 0x0007;
inline constexpr TVarType varOleStr = 0x0008;
inline constexpr TVarType varBoolean = 0x000B;
inline constexpr TVarType varVariant = 0x000C;  // element type of a variant array
inline constexpr TVarType varShortInt = 0x0010;
inline constexpr TVarType varByte = 0x0011;
inline constexpr TVarType varWord = 0x0012;
inline constexpr TVarType varLongWord = 0x0013;
inline constexpr TVarType varInt64 = 0x0014;
inline constexpr TVarType varString = 0x0100;
inline constexpr TVarType varTypeMask = 0x0FFF;
inline constexpr TVarType varArray = 0x2000;

enum TVariantRelationship { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };

namespace qd {
struct VarArrayData;
}

class Variant {
 public:
  Variant() noexcept = default;  // Unassigned
  Variant(const Variant&) = default;
  Variant(Variant&&) noexcept = default;
  Variant& operator=(const Variant&) = default;
  Variant& operator=(Variant&&) noexcept = default;
  ~Variant() = default;

  Variant(bool v) : type_(varBoolean), i_(v ? 1 : 0) {}
  Variant(signed char v) : type_(varShortInt), i_(v) {}
  Variant(unsigned char v) : type_(varByte), i_(v) {}
  Variant(short v) : type_(varSmallint), i_(v) {}
  Variant(unsigned short v) : type_(varWord), i_(v) {}
  Variant(int v) : type_(varInteger), i_(v) {}
  Variant(unsigned int v) : type_(varLongWord), i_(v) {}
  Variant(long v) : type_(varInt64), i_(v) {}
  Variant(long long v) : type_(varInt64), i_(v) {}
  Variant(unsigned long v);       // varInt64; ERangeError above the int64 range
  Variant(unsigned long long v);  // likewise
  Variant(float v) : type_(varSingle), d_(v) {}
  Variant(double v) : type_(varDouble), d_(v) {}
  Variant(Currency v) : type_(varCurrency), i_(v.Scaled()) {}
  Variant(const char* v) : type_(varString), s_(v != nullptr ? v : "") {}
  Variant(std::string_view v) : type_(varString), s_(v) {}
  Variant(AnsiString v) : type_(varString), s_(std::move(v)) {}
  Variant(WideString v) : type_(varOleStr), w_(std::move(v)) {}
  Variant(const char16_t* v) : type_(varOleStr), w_(v) {}
  Variant(char) = delete;  // a character is text: write Variant(AnsiString(1, c))

  static Variant FromDateTime(TDateTime v);
  static Variant MakeNull();

  // The type code; an array gives varArray | its element type.
  TVarType VarType() const;
  bool IsEmpty() const { return type_ == varEmpty; }
  bool IsNull() const { return type_ == varNull; }
  bool IsArray() const { return type_ == varArray; }

  std::int32_t AsInteger() const;
  std::int64_t AsInt64() const;
  double AsDouble() const;
  Currency AsCurrency() const;
  TDateTime AsDateTime() const;
  AnsiString AsString() const;
  WideString AsWideString() const;
  bool AsBoolean() const;

  // Array access; EVariantInvalidOpError on a non-array, EVariantBadIndexError "Variant or
  // safe array index out of bounds" outside LowBound..HighBound.
  int ArrayLowBound() const;
  int ArrayHighBound() const;
  const Variant& operator[](int index) const;
  Variant& operator[](int index);  // the element; copies a shared array first

  // Raw scalar storage for the conversion code (integer kinds, Boolean and Currency in
  // RawInt, Single, Double and Date in RawDouble).
  std::int64_t RawInt() const { return i_; }
  double RawDouble() const { return d_; }
  const AnsiString& RawString() const { return s_; }
  const WideString& RawWideString() const { return w_; }

 private:
  friend Variant VarArrayCreate(int low, int high, TVarType elementType);
  friend void VarArrayRedim(Variant& array, int highBound);
  const qd::VarArrayData& ArrayData() const;
  qd::VarArrayData& MutableArrayData();

  TVarType type_ = varEmpty;  // scalar code, or varArray
  std::int64_t i_ = 0;
  double d_ = 0;
  AnsiString s_;
  WideString w_;
  std::shared_ptr<qd::VarArrayData> array_;  // shared until written (copy on write)
};

namespace qd {
struct VarArrayData {
  int low = 0;
  TVarType elementType = varVariant;
  std::vector<Variant> items;
};
}  // namespace qd

Variant Null();
Variant Unassigned();

TVarType VarType(const Variant& v);
bool VarIsNull(const Variant& v);
bool VarIsEmpty(const Variant& v);
bool VarIsClear(const Variant& v);  // Unassigned (the one clear kind here)
bool VarIsArray(const Variant& v);
bool VarIsStr(const Variant& v);      // varString or varOleStr
bool VarIsOrdinal(const Variant& v);  // the integer kinds and Boolean
bool VarIsFloat(const Variant& v);    // Single, Double, Currency
bool VarIsNumeric(const Variant& v);  // VarIsOrdinal or VarIsFloat (dates are neither)
// "Empty", "Null", "Smallint", "Integer", "Single", "Double", "Currency", "Date", "OleStr",
// "Boolean", "Variant", "ShortInt", "Byte", "Word", "LongWord", "Int64", "String",
// "Array " + element name; unknown codes give "Unknown".
AnsiString VarTypeAsText(TVarType type);

// The text of the value, "" for Null (and Unassigned).
AnsiString VarToStr(const Variant& v);
AnsiString VarToStrDef(const Variant& v, const AnsiString& def);  // def for Null
Variant VarFromDateTime(TDateTime dt);
TDateTime VarToDateTime(const Variant& v);
// The value converted to the given scalar type code (varEmpty and varNull give those values;
// the conversion rules of the table above).
Variant VarAsType(const Variant& v, TVarType type);

// One-dimensional arrays. VarArrayCreate fills with Unassigned (varVariant) or the element
// type's zero; storing into a typed array converts to the element type. Bounds: low <= high+1
// (an empty array has high = low - 1), else EVariantBadIndexError.
Variant VarArrayCreate(int low, int high, TVarType elementType = varVariant);
Variant VarArrayOf(std::initializer_list<Variant> values);  // bounds 0 .. n-1
Variant VarArrayOf(const std::vector<Variant>& values);
int VarArrayDimCount(const Variant& v);  // 1 for an array, 0 otherwise
// dim must be 1; EVariantInvalidOpError on a non-array or another dim.
int VarArrayLowBound(const Variant& v, int dim = 1);
int VarArrayHighBound(const Variant& v, int dim = 1);
Variant VarArrayGet(const Variant& array, int index);
void VarArrayPut(Variant& array, const Variant& value, int index);
// New high bound; kept elements stay, new ones are Unassigned (or the element zero).
void VarArrayRedim(Variant& array, int highBound);

TVariantRelationship VarCompareValue(const Variant& a, const Variant& b);
// a == b exactly when VarCompareValue gives vrEqual.
bool operator==(const Variant& a, const Variant& b);
bool operator!=(const Variant& a, const Variant& b);
bool operator<(const Variant& a, const Variant& b);
bool operator<=(const Variant& a, const Variant& b);
bool operator>(const Variant& a, const Variant& b);
bool operator>=(const Variant& a, const Variant& b);

Variant operator+(const Variant& a, const Variant& b);
Variant operator-(const Variant& a, const Variant& b);
Variant operator*(const Variant& a, const Variant& b);
Variant operator/(const Variant& a, const Variant& b);
Variant operator%(const Variant& a, const Variant& b);
Variant operator-(const Variant& a);
Variant VarIntDiv(const Variant& a, const Variant& b);
Variant VarNot(const Variant& a);
Variant VarAnd(const Variant& a, const Variant& b);
Variant VarOr(const Variant& a, const Variant& b);
Variant VarXor(const Variant& a, const Variant& b);
