/*
 * Pins down how Variant behaves in conversions, casts, comparisons, arithmetic, arrays and type
 * tests, mostly through tables of inputs and expected texts. Outcome runs a call and reduces it to
 * one string, a result or a short code for the exception, so rows that succeed and rows that raise
 * go through the same check. The fixture puts Brazilian settings in force, and AsString follows
 * them, while Num writes doubles and currency with fixed settings. That is why one value can be
 * expected as 12,5 in one column and 12.5 in the next.
 */
#include "platform/rtl/Variant.h"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Runs f and describes its outcome: the text it gives, or the kind of exception it raises.
std::string Outcome(const std::function<std::string()>& f) {
  // An exception of a kind not listed here leaves Outcome and fails the test by itself. A table
  // can expect a new kind of error only once it has a handler and a code here.
  try {
    return f();
  } catch (const EVariantTypeCastError&) {
    return "EVTC";
  } catch (const EVariantInvalidOpError&) {
    return "EINVOP";
  } catch (const ERangeError&) {
    return "ERANGE";
  } catch (const EIntOverflow&) {
    return "EOVERFLOW";
  } catch (const EZeroDivide&) {
    return "EZERODIV";
  } catch (const EDivByZero&) {
    return "EDIVBYZERO";
  }
}

// Canonical texts of results, independent of the settings under test.
std::string Num(double v) { return FloatToStr(v, InvariantFormatSettings()); }
std::string Num(Currency c) { return CurrToStr(c, InvariantFormatSettings()); }

// GoogleTest builds a fresh fixture object for each test, so the settings are installed anew
// before every body and do not depend on the order in which tests run.
class VariantTest : public ::testing::Test {
 protected:
  // Expected texts such as "2,5" and "29/02/2024" rely on the decimal comma and the day-first
  // dates set here. The guard has to live as long as the test body, hence a member and not a
  // local.
  TFormatSettingsGuard settings_{PtBRFormatSettings()};
};

// Unassigned converts as a zero or an empty text, whereas Null raises in all six columns. True
// counts as -1 in the number columns. Dates round like other reals: 45351.5 lies midway and goes
// to the even 45352, and 0.75 becomes 1. Text must use the decimal comma to be read as a number,
// so "12,5" converts and "12.5" raises a cast error.
TEST_F(VariantTest, ConversionTable) {
  const Variant array = VarArrayOf({1, 2});
  // Currency holds ten-thousandths in 64 bits, as FromScaled(123456) giving 12.3456 shows. The
  // "Int64 big" row is therefore out of range as currency: 9007199254740993 times 10000 is about
  // 9.0E19, above the limit of about 9.2E18. The same row as a double shows only 15 significant
  // digits.
  struct Case {
    const char* name;
    Variant v;
    // asString is written with the fixture's settings, but asDouble and asCurrency pass through
    // Num and need a decimal point. Any column may hold an exception code from Outcome in place of
    // a value.
    const char *asString, *asInteger, *asInt64, *asDouble, *asCurrency, *asBoolean;
  } cases[] = {
      {"Unassigned", Unassigned(), "", "0", "0", "0", "0", "F"},
      {"Null", Null(), "EVTC", "EVTC", "EVTC", "EVTC", "EVTC", "EVTC"},
      {"True", Variant(true), "True", "-1", "-1", "-1", "-1", "T"},
      {"False", Variant(false), "False", "0", "0", "0", "0", "F"},
      {"Smallint", Variant(short(-5)), "-5", "-5", "-5", "-5", "-5", "T"},
      {"Byte", Variant(static_cast<unsigned char>(200)), "200", "200", "200", "200", "200", "T"},
      {"LongWord", Variant(4000000000u), "4000000000", "ERANGE", "4000000000", "4000000000", "4000000000", "T"},
      {"Int64 big", Variant(9007199254740993LL), "9007199254740993", "ERANGE", "9007199254740993",
       "9.00719925474099E15", "ERANGE", "T"},
      {"Integer 0", Variant(0), "0", "0", "0", "0", "0", "F"},
      {"Double 2.5", Variant(2.5), "2,5", "2", "2", "2.5", "2.5", "T"},  // half to even
      {"Double 3.5", Variant(3.5), "3,5", "4", "4", "3.5", "3.5", "T"},
      {"Double -2.5", Variant(-2.5), "-2,5", "-2", "-2", "-2.5", "-2.5", "T"},
      {"Double 1e20", Variant(1e20), "1E20", "ERANGE", "ERANGE", "1E20", "ERANGE", "T"},
      {"Double NaN", Variant(std::nan("")), "NAN", "ERANGE", "ERANGE", "NAN", "ERANGE", "T"},
      {"Single 0.1", Variant(0.1f), "0,1", "0", "0", "0.100000001490116", "0.1", "T"},
      {"Currency", Variant(Currency::FromScaled(123456)), "12,3456", "12", "12", "12.3456", "12.3456", "T"},
      {"Currency 2.5", Variant(Currency::FromScaled(25000)), "2,5", "2", "2", "2.5", "2.5", "T"},
      {"Date with time", Variant::FromDateTime(45351.5), "29/02/2024 12:00:00", "45352", "45352",
       "45351.5", "45351.5", "T"},
      {"Date only", Variant::FromDateTime(45351), "29/02/2024", "45351", "45351", "45351", "45351", "T"},
      {"Time only", Variant::FromDateTime(0.75), "18:00:00", "1", "1", "0.75", "0.75", "T"},
      {"String int", Variant("123"), "123", "123", "123", "123", "123", "T"},
      {"String float", Variant("12,5"), "12,5", "12", "12", "12.5", "12.5", "T"},
      {"String point", Variant("12.5"), "12.5", "EVTC", "EVTC", "EVTC", "EVTC", "EVTC"},
      {"String word", Variant("abc"), "abc", "EVTC", "EVTC", "EVTC", "EVTC", "EVTC"},
      {"String TRUE", Variant("TRUE"), "TRUE", "EVTC", "EVTC", "EVTC", "EVTC", "T"},
      {"String false", Variant("false"), "false", "EVTC", "EVTC", "EVTC", "EVTC", "F"},
      {"String 0", Variant("0"), "0", "0", "0", "0", "0", "F"},
      {"String empty", Variant(""), "", "EVTC", "EVTC", "EVTC", "EVTC", "EVTC"},
      {"String huge", Variant("99999999999999999999"), "99999999999999999999", "ERANGE", "ERANGE",
       "1E20", "ERANGE", "T"},
      {"Wide", Variant(WideString(u"\u00E7\u20AC")), "\xE7\x80", "EVTC", "EVTC", "EVTC", "EVTC", "EVTC"},
      {"Wide number", Variant(WideString(u"7")), "7", "7", "7", "7", "7", "T"},
      {"Array", array, "EVTC", "EVTC", "EVTC", "EVTC", "EVTC", "EVTC"},
  };
  for (const auto& c : cases) {
    // The reference is const, so all six conversions must work on a const Variant and read the
    // same unchanged value.
    const Variant& v = c.v;
    EXPECT_EQ(Outcome([&] { return v.AsString(); }), c.asString) << c.name;
    EXPECT_EQ(Outcome([&] { return std::to_string(v.AsInteger()); }), c.asInteger) << c.name;
    EXPECT_EQ(Outcome([&] { return std::to_string(v.AsInt64()); }), c.asInt64) << c.name;
    EXPECT_EQ(Outcome([&] { return Num(v.AsDouble()); }), c.asDouble) << c.name;
    EXPECT_EQ(Outcome([&] { return Num(v.AsCurrency()); }), c.asCurrency) << c.name;
    EXPECT_EQ(Outcome([&] { return std::string(v.AsBoolean() ? "T" : "F"); }), c.asBoolean) << c.name;
  }
}

// The Date column of the conversion table: numbers are days, texts are read as dates.
TEST_F(VariantTest, ConversionToDate) {
  // Text is never taken as a day count here: the integer 45351 is a date, but the string "45351"
  // raises a cast error. A time alone gives just the fraction of a day, so "12:00" is 0.5, and
  // 06:00:00 adds 0.25 to the day number.
  const struct {
    const char* name;
    Variant v;
    const char* asDate;
  } cases[] = {
      {"Unassigned", Unassigned(), "0"},
      {"Null", Null(), "EVTC"},
      {"True", Variant(true), "-1"},
      {"False", Variant(false), "0"},
      {"Integer", Variant(45351), "45351"},
      {"Int64", Variant(45351LL), "45351"},
      {"Double", Variant(45351.25), "45351.25"},
      {"Currency", Variant(Currency::FromScaled(123456)), "12.3456"},
      {"Date", Variant::FromDateTime(45351.5), "45351.5"},
      {"String date", Variant("29/02/2024"), "45351"},
      {"String date time", Variant("29/02/2024 06:00:00"), "45351.25"},
      {"String time", Variant("12:00"), "0.5"},
      {"String number", Variant("45351"), "EVTC"},
      {"String bad date", Variant("30/02/2024"), "EVTC"},
      {"String empty", Variant(""), "EVTC"},
      {"Wide date", Variant(WideString(u"29/02/2024")), "45351"},
      {"Array", VarArrayOf({1}), "EVTC"},
  };
  for (const auto& c : cases) {
    const Variant& v = c.v;
    EXPECT_EQ(Outcome([&] { return Num(v.AsDateTime()); }), c.asDate) << c.name;
    // Casting to varDate first must agree with the direct conversion for every row, errors
    // included. In the rows that raise, the exception comes out of VarAsType before AsDateTime is
    // reached.
    EXPECT_EQ(Outcome([&] { return Num(VarAsType(v, varDate).AsDateTime()); }), c.asDate) << c.name;
  }
}

// VarToStr gives an empty text for Null, where AsString raises a cast error, and VarToStrDef lets
// the caller choose the text for Null.
TEST_F(VariantTest, VarToStrAndDates) {
  EXPECT_EQ(VarToStr(Null()), "");
  EXPECT_EQ(VarToStr(Unassigned()), "");
  EXPECT_EQ(VarToStrDef(Null(), "-"), "-");
  EXPECT_EQ(VarToStr(Variant(7)), "7");
  // Day comes first in the text, so 05/03/2024 is 5 March. Reading it month first would give 3 May
  // and fail this check.
  EXPECT_EQ(Variant("05/03/2024").AsDateTime(), EncodeDate(2024, 3, 5));
  EXPECT_EQ(Variant("05/03/2024 12:00:00").AsDateTime(), EncodeDate(2024, 3, 5) + 0.5);
  EXPECT_EQ(Variant(2).AsDateTime(), 2.0);
  EXPECT_EQ(Outcome([] { return Num(Variant("x").AsDateTime()); }), "EVTC");
  EXPECT_EQ(Outcome([] { return Num(Null().AsDateTime()); }), "EVTC");
  EXPECT_EQ(VarType(VarFromDateTime(1.5)), varDate);
  EXPECT_EQ(Variant(AnsiString("\xE7")).AsWideString(), u"\u00E7");
  // Outcome keeps only the kind of exception, so the message is checked by hand. FAIL is reached
  // only if the conversion returns without raising.
  try {
    (void)Variant("abc").AsDouble();
    FAIL();
  } catch (const EVariantTypeCastError& e) {
    EXPECT_STREQ(e.what(), "Could not convert variant of type (String) into type (Double)");
  }
}

// Narrow targets are checked for range and do not wrap: 300 does not fit a byte, 40000 exceeds the
// Smallint limit of 32767, and 1e40 exceeds the largest Single, about 3.4E38. Null casts only to
// varNull in these rows; as an integer it raises.
TEST_F(VariantTest, VarAsTypeTable) {
  struct Case {
    Variant v;
    TVarType to;
    // The type the result must have, which can differ from the one asked for: a cast to varVariant
    // leaves the integer 5 a varInteger. Rows that raise hold 0, which is not compared because the
    // exception skips that check.
    TVarType type;
    const char* text;
  } cases[] = {
      {Variant(255), varByte, varByte, "255"},
      {Variant(300), varByte, 0, "ERANGE"},
      {Variant(-1), varWord, 0, "ERANGE"},
      {Variant(-1), varLongWord, 0, "ERANGE"},
      {Variant("7"), varSmallint, varSmallint, "7"},
      {Variant(40000), varSmallint, 0, "ERANGE"},
      {Variant(2.5), varString, varString, "2,5"},
      {Variant("2,5"), varDouble, varDouble, "2,5"},
      {Variant(1e40), varSingle, 0, "ERANGE"},
      {Variant(12), varCurrency, varCurrency, "12"},
      {Variant("05/03/2024"), varDate, varDate, "05/03/2024"},
      {Variant(1), varBoolean, varBoolean, "True"},
      {Variant("x"), varOleStr, varOleStr, "x"},
      {Null(), varInteger, 0, "EVTC"},
      {Null(), varNull, varNull, "null"},
      {Variant(5), varEmpty, varEmpty, ""},
      {Variant(5), varVariant, varInteger, "5"},
  };
  for (const auto& c : cases) {
    std::string outcome = Outcome([&] {
      const Variant r = VarAsType(c.v, c.to);
      EXPECT_EQ(r.VarType(), c.type) << VarTypeAsText(c.to);
      // Null needs its own text because AsString on it raises EVariantTypeCastError, which would
      // look like a failed cast.
      return r.IsNull() ? std::string("null") : r.AsString();
    });
    EXPECT_EQ(outcome, c.text) << VarTypeAsText(c.to);
  }
}

const char* RelText(TVariantRelationship r) {
  switch (r) {
    case vrEqual: return "=";
    case vrLessThan: return "<";
    case vrGreaterThan: return ">";
    case vrNotEqual: return "<>";
  }
  // Reached only for a value outside the four enumerators. No row expects "?", so such a value
  // fails its comparison.
  return "?";
}

// Null is unequal to everything, itself included, while Unassigned takes the neutral value of the
// other side and so equals 0, "" and False. The two largest Int64 values must compare as integers,
// since as doubles both would round to 2^63 and look equal. Likewise 4000000000 against -1 goes
// wrong if either side is forced into the other's 32-bit type.
TEST_F(VariantTest, ComparisonTable) {
  // This is day 45356, five days after 29/02/2024, which is day 45351. The row against 45357
  // therefore compares with the following day and expects "<".
  const Variant date = Variant::FromDateTime(EncodeDate(2024, 3, 5));
  struct Case {
    Variant a, b;
    // "<>" stands for operands without any order, as with Null or NaN. It is not used for values
    // that are merely different, which give "<" or ">".
    const char* rel;
  } cases[] = {
      {Null(), Null(), "<>"},
      {Null(), Variant(1), "<>"},
      {Variant(1), Null(), "<>"},
      {Null(), Unassigned(), "<>"},
      {Null(), Variant(""), "<>"},
      {Unassigned(), Unassigned(), "="},
      {Unassigned(), Variant(0), "="},
      {Unassigned(), Variant(""), "="},
      {Unassigned(), Variant("a"), "<"},
      {Variant(1), Unassigned(), ">"},
      {Unassigned(), Variant(false), "="},
      {Variant(1), Variant(1.0), "="},
      {Variant(2), Variant(2.5), "<"},
      {Variant(short(3)), Variant(3LL), "="},
      {Variant(static_cast<unsigned char>(200)), Variant(short(-1)), ">"},
      {Variant(4000000000u), Variant(-1), ">"},
      {Variant(std::numeric_limits<long long>::max()), Variant(std::numeric_limits<long long>::max() - 1), ">"},
      {Variant(Currency::FromScaled(10001)), Variant(1), ">"},
      {Variant(Currency::FromScaled(10000)), Variant(1), "="},
      {Variant(std::numeric_limits<long long>::max()), Variant(Currency::FromScaled(1)), ">"},
      {Variant(Currency::FromScaled(5000)), Variant(0.5), "="},
      {date, Variant(EncodeDate(2024, 3, 5)), "="},
      {date, Variant(45357), "<"},
      {Variant("abc"), Variant("abd"), "<"},
      {Variant("B"), Variant("a"), "<"},   // bytes, not case-folded
      {Variant("\xE7"), Variant("z"), ">"},  // unsigned bytes
      {Variant("ab"), Variant("ab "), "<"},
      {Variant(""), Variant(""), "="},
      {Variant("10"), Variant(9), ">"},    // the text is read as a number
      {Variant("10"), Variant("9"), "<"},  // two texts compare as bytes
      {Variant("2,5"), Variant(2.5), "="},
      {Variant(2.5), Variant("2,5"), "="},
      {Variant("abc"), Variant(1), "EVTC"},
      {Variant(1), Variant("abc"), "EVTC"},
      {Variant("05/03/2024"), date, "="},
      {date, Variant("x"), "EVTC"},
      {Variant(true), Variant(false), ">"},
      {Variant(true), Variant(-1), "="},
      {Variant("True"), Variant(true), "="},
      {Variant(WideString(u"abc")), Variant("abc"), "="},
      {Variant(WideString(u"\u00E7")), Variant("\xE7"), "="},
      {VarArrayOf({1}), Variant(1), "EINVOP"},
      {Variant(std::nan("")), Variant(1.0), "<>"},
  };
  int row = 0;
  for (const auto& c : cases) {
    // Counted before the checks so that the early continue below cannot skip it. The first row is
    // 1.
    ++row;
    const std::string rel = Outcome([&] { return std::string(RelText(VarCompareValue(c.a, c.b))); });
    EXPECT_EQ(rel, c.rel) << "row " << row;
    // When the comparison raises, there is no relation to hold the operators against, so only
    // equality is tried, and any exception satisfies it.
    if (rel == "EVTC" || rel == "EINVOP") {
      EXPECT_ANY_THROW((void)(c.a == c.b)) << "row " << row;
      continue;
    }
    // The six operators must follow the relation found above. For "<>" only != is true: with Null
    // and 1, both <= and >= are false, so neither may be written as the negation of the opposite
    // strict operator.
    EXPECT_EQ(c.a == c.b, rel == "=") << "row " << row;
    EXPECT_EQ(c.a != c.b, rel != "=") << "row " << row;
    EXPECT_EQ(c.a < c.b, rel == "<") << "row " << row;
    EXPECT_EQ(c.a > c.b, rel == ">") << "row " << row;
    EXPECT_EQ(c.a <= c.b, rel == "<" || rel == "=") << "row " << row;
    EXPECT_EQ(c.a >= c.b, rel == ">" || rel == "=") << "row " << row;
  }
}

// Null passes through arithmetic as Null, even in 1/Null, while Unassigned acts as 0 or "". Two
// texts are joined by +, but a text with a number is read as a number and gives a Double, so '2'+3
// is 5. Dividing by zero raises a different error for / than for %.
TEST_F(VariantTest, ArithmeticTable) {
  // Day 45351 is 29/02/2024, so adding 1 crosses into March. A date plus or minus a number stays a
  // date, whereas the difference of two dates is a plain Double.
  const Variant date = Variant::FromDateTime(45351);
  // One more than this, 2147483648, no longer fits an Integer, so the sum widens to varInt64 and
  // does not wrap. Negating the smallest int widens in the same way.
  const Variant imax = Variant(std::numeric_limits<int>::max());
  // Its magnitude, 9223372036854775808, is one above the largest Int64. Both negating it and
  // dividing it by -1 must therefore raise an overflow.
  const Variant lmin = Variant(std::numeric_limits<long long>::min());
  // No wider integer kind follows Int64, so adding 1 or doubling raises an overflow and does not
  // slip into a Double.
  const Variant lmax = Variant(std::numeric_limits<long long>::max());
  using F = std::function<Variant()>;
  // Currency stays exact with currency and integers: 1.5 times 1.5 is 15000 * 15000 / 10000 =
  // 22500 ten-thousandths, or 2.25. A Double operand turns the result into a Double, as in
  // cur+0.25.
  struct Case {
    const char* name;
    // Each operation is kept as a callable so that it runs inside Outcome. Evaluated while the
    // table is being built, a row that raises would end the whole test.
    F f;
    // The expected result type, checked apart from the text because 3 as an Integer and 3 as a
    // Double print alike. Rows that raise hold 0, which is not compared.
    TVarType type;
    // Logic on booleans has three values: False and Null is False and True or Null is True, since
    // the known side settles it, but True and Null stays Null. On integers the same functions work
    // on bits: 6 and 3 is 110 & 011 = 010, or 2, and not 0 is -1.
    const char* text;
  } cases[] = {
      {"1+2", [] { return Variant(1) + Variant(2); }, varInteger, "3"},
      {"intmax+1", [&] { return imax + Variant(1); }, varInt64, "2147483648"},
      {"int64max+1", [&] { return lmax + Variant(1); }, 0, "EOVERFLOW"},
      {"int64max*2", [&] { return lmax * Variant(2); }, 0, "EOVERFLOW"},
      {"byte+byte", [] { return Variant(static_cast<unsigned char>(200)) + Variant(static_cast<unsigned char>(100)); },
       varInteger, "300"},
      {"ab+cd", [] { return Variant("ab") + Variant("cd"); }, varString, "abcd"},
      {"'2'+3", [] { return Variant("2") + Variant(3); }, varDouble, "5"},
      {"'x'+3", [] { return Variant("x") + Variant(3); }, 0, "EVTC"},
      {"Null+1", [] { return Null() + Variant(1); }, varNull, "null"},
      {"1-Null", [] { return Variant(1) - Null(); }, varNull, "null"},
      {"Null+'a'", [] { return Null() + Variant("a"); }, varNull, "null"},
      {"Empty+1", [] { return Unassigned() + Variant(1); }, varInteger, "1"},
      {"Empty+'a'", [] { return Unassigned() + Variant("a"); }, varString, "a"},
      {"1.5+1", [] { return Variant(1.5) + Variant(1); }, varDouble, "2,5"},
      {"date+1", [&] { return date + Variant(1); }, varDate, "01/03/2024"},
      {"1+date", [&] { return Variant(1) + date; }, varDate, "01/03/2024"},
      {"date-1", [&] { return date - Variant(1); }, varDate, "28/02/2024"},
      {"date-date", [&] { return date - Variant::FromDateTime(45350); }, varDouble, "1"},
      {"date+0.5", [&] { return date + Variant(0.5); }, varDate, "29/02/2024 12:00:00"},
      {"cur+1", [] { return Variant(Currency::FromScaled(10001)) + Variant(1); }, varCurrency, "2,0001"},
      {"cur-cur", [] { return Variant(Currency::FromScaled(10001)) - Variant(Currency::FromScaled(1)); },
       varCurrency, "1"},
      {"cur*cur", [] { return Variant(Currency::FromScaled(15000)) * Variant(Currency::FromScaled(15000)); },
       varCurrency, "2,25"},
      {"cur*3", [] { return Variant(Currency::FromScaled(15000)) * Variant(3); }, varCurrency, "4,5"},
      {"cur+0.25", [] { return Variant(Currency::FromScaled(10000)) + Variant(0.25); }, varDouble, "1,25"},
      {"7/2", [] { return Variant(7) / Variant(2); }, varDouble, "3,5"},
      {"1/0", [] { return Variant(1) / Variant(0); }, 0, "EZERODIV"},
      {"1/Null", [] { return Variant(1) / Null(); }, varNull, "null"},
      {"7%3", [] { return Variant(7) % Variant(3); }, varInteger, "1"},
      {"-7%3", [] { return Variant(-7) % Variant(3); }, varInteger, "-1"},
      {"7%0", [] { return Variant(7) % Variant(0); }, 0, "EDIVBYZERO"},
      {"7 div 2", [] { return VarIntDiv(Variant(7), Variant(2)); }, varInteger, "3"},
      {"min div -1", [&] { return VarIntDiv(lmin, Variant(-1)); }, 0, "EOVERFLOW"},
      {"True+1", [] { return Variant(true) + Variant(1); }, varInteger, "0"},
      {"-intmin", [] { return -Variant(std::numeric_limits<int>::min()); }, varInt64, "2147483648"},
      {"-int64min", [&] { return -lmin; }, 0, "EOVERFLOW"},
      {"-2.5", [] { return -Variant(2.5); }, varDouble, "-2,5"},
      {"-'3'", [] { return -Variant("3"); }, varDouble, "-3"},
      {"-Null", [] { return -Null(); }, varNull, "null"},
      {"not True", [] { return VarNot(Variant(true)); }, varBoolean, "False"},
      {"not 'False'", [] { return VarNot(Variant("False")); }, varBoolean, "True"},
      {"not 0", [] { return VarNot(Variant(0)); }, varInteger, "-1"},
      {"not Null", [] { return VarNot(Null()); }, varNull, "null"},
      {"False and Null", [] { return VarAnd(Variant(false), Null()); }, varBoolean, "False"},
      {"True and Null", [] { return VarAnd(Variant(true), Null()); }, varNull, "null"},
      {"True or Null", [] { return VarOr(Null(), Variant(true)); }, varBoolean, "True"},
      {"False or Null", [] { return VarOr(Variant(false), Null()); }, varNull, "null"},
      {"True xor Null", [] { return VarXor(Variant(true), Null()); }, varNull, "null"},
      {"6 and 3", [] { return VarAnd(Variant(6), Variant(3)); }, varInteger, "2"},
      {"6 or 3", [] { return VarOr(Variant(6), Variant(3)); }, varInteger, "7"},
      {"'True' or False", [] { return VarOr(Variant("True"), Variant(false)); }, varBoolean, "True"},
      {"True xor True", [] { return VarXor(Variant(true), Variant(true)); }, varBoolean, "False"},
      {"'x' and True", [] { return VarAnd(Variant("x"), Variant(true)); }, 0, "EVTC"},
      {"array+1", [] { return VarArrayOf({1}) + Variant(1); }, 0, "EINVOP"},
  };
  for (const auto& c : cases) {
    const std::string outcome = Outcome([&] {
      const Variant r = c.f();
      EXPECT_EQ(r.VarType(), c.type) << c.name;
      // Null would raise in AsString, so it is named here to keep a Null result distinct from a
      // cast error.
      return r.IsNull() ? std::string("null") : r.AsString();
    });
    EXPECT_EQ(outcome, c.text) << c.name;
  }
}

TEST_F(VariantTest, ArraysHaveBoundsAndValueSemantics) {
  // Both bounds are inclusive, so this makes three elements, 1 to 3, each starting as Unassigned.
  Variant a = VarArrayCreate(1, 3);
  EXPECT_TRUE(VarIsArray(a));
  EXPECT_EQ(VarType(a), varArray | varVariant);
  EXPECT_EQ(VarTypeAsText(VarType(a)), "Array Variant");
  EXPECT_EQ(VarArrayDimCount(a), 1);
  EXPECT_EQ(VarArrayLowBound(a), 1);
  EXPECT_EQ(VarArrayHighBound(a), 3);
  EXPECT_TRUE(VarIsEmpty(a[2]));
  // The value comes before the index in this call. Swapping them would not give a plain compile
  // error to rely on, as a number also converts to a Variant.
  VarArrayPut(a, Variant("x"), 3);
  // Indexing a non-const array gives access to the element itself, so the assignment changes the
  // array.
  a[1] = 10;
  EXPECT_EQ(VarArrayGet(a, 3).AsString(), "x");
  EXPECT_EQ(a[1].AsInteger(), 10);
  EXPECT_THROW(a[0], EVariantBadIndexError);
  EXPECT_THROW(VarArrayGet(a, 4), EVariantBadIndexError);
  EXPECT_THROW(VarArrayLowBound(a, 2), EVariantInvalidOpError);

  Variant copy = a;  // a copy is a value of its own
  // The write must reach only the copy, whose element becomes 20 while the source keeps its 10.
  copy[1] = 20;
  EXPECT_EQ(a[1].AsInteger(), 10);
  EXPECT_EQ(copy[1].AsInteger(), 20);

  // Only the upper bound moves. Elements within the new bounds keep their values, and the added
  // ones start as Unassigned.
  VarArrayRedim(a, 5);
  EXPECT_EQ(VarArrayHighBound(a), 5);
  EXPECT_EQ(a[3].AsString(), "x");
  EXPECT_TRUE(VarIsEmpty(a[5]));
  // An upper bound one below the lower bound is the valid form of an empty array, here 0 with a
  // lower bound of 1. Anything lower, such as -1, is refused.
  VarArrayRedim(a, 0);  // empty
  EXPECT_EQ(VarArrayHighBound(a), 0);
  EXPECT_THROW(a[1], EVariantBadIndexError);
  EXPECT_THROW(VarArrayRedim(a, -1), EVariantBadIndexError);

  const Variant of = VarArrayOf({1, "a", Null()});
  EXPECT_EQ(VarArrayLowBound(of), 0);
  EXPECT_EQ(VarArrayHighBound(of), 2);
  EXPECT_TRUE(VarIsNull(of[2]));
  // The same rule for a zero-based array: no elements means an upper bound of -1.
  EXPECT_EQ(VarArrayHighBound(VarArrayOf(std::vector<Variant>{})), -1);

  // With an element type given, the elements start as that type, and a stored value is cast to it:
  // the text "12" becomes an Integer, and "x" raises a cast error.
  Variant typed = VarArrayCreate(0, 1, varInteger);
  EXPECT_EQ(VarType(typed[0]), varInteger);
  VarArrayPut(typed, Variant("12"), 0);
  EXPECT_EQ(VarType(typed[0]), varInteger);
  EXPECT_THROW(VarArrayPut(typed, Variant("x"), 1), EVariantTypeCastError);

  EXPECT_THROW(VarArrayCreate(5, 3), EVariantBadIndexError);
  // Bounds from 0 to 2147483647 make 2147483648 elements, one more than an int can count, so the
  // request is refused.
  EXPECT_THROW(VarArrayCreate(0, std::numeric_limits<int>::max()), EVariantBadIndexError);
  EXPECT_THROW(VarArrayLowBound(Variant(1)), EVariantInvalidOpError);
  // Asking a plain value for its dimension count gives 0, which makes this usable as a test, while
  // asking for its bounds raises.
  EXPECT_EQ(VarArrayDimCount(Variant(1)), 0);
}

// A date is none of the four kinds, not even numeric, although it converts to a number. Currency
// counts as a float and Boolean as both ordinal and numeric.
TEST_F(VariantTest, KindsAndTypeTests) {
  struct Case {
    Variant v;
    TVarType type;
    bool ordinal, isFloat, numeric, str;
  } cases[] = {
      {Unassigned(), varEmpty, false, false, false, false},
      {Null(), varNull, false, false, false, false},
      {Variant(static_cast<signed char>(1)), varShortInt, true, false, true, false},
      {Variant(static_cast<unsigned short>(1)), varWord, true, false, true, false},
      {Variant(1L), varInt64, true, false, true, false},
      {Variant(std::size_t{1}), varInt64, true, false, true, false},
      {Variant(true), varBoolean, true, false, true, false},
      {Variant(1.0f), varSingle, false, true, true, false},
      {Variant(Currency()), varCurrency, false, true, true, false},
      {Variant::FromDateTime(1), varDate, false, false, false, false},
      {Variant("a"), varString, false, false, false, true},
      {Variant(u"a"), varOleStr, false, false, false, true},
  };
  for (const auto& c : cases) {
    const AnsiString name = VarTypeAsText(c.type);
    EXPECT_EQ(VarType(c.v), c.type) << name;
    EXPECT_EQ(VarIsOrdinal(c.v), c.ordinal) << name;
    EXPECT_EQ(VarIsFloat(c.v), c.isFloat) << name;
    EXPECT_EQ(VarIsNumeric(c.v), c.numeric) << name;
    EXPECT_EQ(VarIsStr(c.v), c.str) << name;
    // Only Unassigned is clear; Null is a value of its own and is not.
    EXPECT_EQ(VarIsClear(c.v), c.type == varEmpty) << name;
  }
  // The largest size_t lies above the Int64 maximum. It must raise and not wrap round to -1.
  EXPECT_THROW(Variant{std::numeric_limits<std::size_t>::max()}, ERangeError);
}

}  // namespace
