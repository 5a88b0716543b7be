/*
 * Pins the texts that numbers are written as and read from: integers, floating-point values,
 * Currency and the Format directives. Most tests pass a settings object explicitly, so the
 * process-wide separators do not affect them. Format has no such parameter, so its test installs
 * the pt-BR settings under a guard for the calls that print a separator.
 */
#include "platform/rtl/SysUtils.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "platform/rtl/Currency.h"
#include "platform/rtl/Exceptions.h"

namespace {

TEST(SysUtils, IntToStrAllWidths) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-5), "-5");
  // The smallest values have no positive counterpart in their type, so they would expose a
  // conversion that negates first.
  EXPECT_EQ(IntToStr(std::numeric_limits<std::int32_t>::min()), "-2147483648");
  EXPECT_EQ(IntToStr(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(IntToStr(std::uint16_t{65535}), "65535");
  // Has to take the unsigned path: cast to int64, this value would print as "-1".
  EXPECT_EQ(IntToStr(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  // The digit count is a minimum, so six digits stay six although only 2 are asked for.
  EXPECT_EQ(IntToHex(0xABCDEF, 2), "ABCDEF");
}

TEST(SysUtils, StrToIntTable) {
  // Each text goes through both widths with separate expectations, since the rows around the int32
  // limits are valid only as 64-bit values. 2147483648 fails for int32 and passes for int64;
  // 9223372036854775808 fails for both.
  struct Case {
    const char* text;
    bool ok32;
    std::int32_t v32;
    bool ok64;
    std::int64_t v64;
  } cases[] = {
      {"0", true, 0, true, 0},
      {"2023", true, 2023, true, 2023},
      {"  -17", true, -17, true, -17},
      {"+8", true, 8, true, 8},
      {"007", true, 7, true, 7},
      {"2147483647", true, 2147483647, true, 2147483647},
      {"-2147483648", true, -2147483647 - 1, true, -2147483648LL},
      {"2147483648", false, 0, true, 2147483648LL},
      {"9223372036854775807", false, 0, true, 9223372036854775807LL},
      {"-9223372036854775808", false, 0, true, std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", false, 0, false, 0},
      {"", false, 0, false, 0},
      {" ", false, 0, false, 0},
      {"-", false, 0, false, 0},
      {"12 ", false, 0, false, 0},  // nothing may follow the digits
      {"1.5", false, 0, false, 0},
      {"1e3", false, 0, false, 0},
      {"0x10", false, 0, false, 0},
      {"  ", false, 0, false, 0},
  };
  for (const auto& c : cases) {
    // 99 appears in no row as a result, so a reader that reports success without storing a value
    // is caught.
    std::int32_t v32 = 99;
    std::int64_t v64 = 99;
    EXPECT_EQ(TryStrToInt(c.text, v32), c.ok32) << c.text;
    EXPECT_EQ(TryStrToInt64(c.text, v64), c.ok64) << c.text;
    if (c.ok32) {
      EXPECT_EQ(v32, c.v32) << c.text;
    }
    if (c.ok64) {
      EXPECT_EQ(v64, c.v64) << c.text;
    }
    // No valid row yields -1, so getting it back shows that the default was used.
    EXPECT_EQ(StrToIntDef(c.text, -1), c.ok32 ? c.v32 : -1) << c.text;
  }
  try {
    StrToInt("12a");
    // Reached only when nothing was thrown, which would otherwise pass unnoticed.
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'12a' is not a valid integer value");
  }
  EXPECT_THROW(StrToInt64("x"), EConvertError);
}

TEST(SysUtils, StrToFloatUsesTheDecimalSeparatorOfTheSettings) {
  const TFormatSettings br = PtBRFormatSettings();
  const TFormatSettings inv = InvariantFormatSettings();
  // Each text is read with ',' and with '.' as the decimal separator. "12,5" and "12.5" are each
  // valid under one of them only, while texts without a separator, such as "1E3", must give the
  // same result under both.
  struct Case {
    const char* text;
    bool okBr;
    bool okInv;
    double value;
  } cases[] = {
      {"12,5", true, false, 12.5},
      {"12.5", false, true, 12.5},
      {" -0,25 ", true, false, -0.25},
      {",5", true, false, 0.5},
      {"5,", true, false, 5.0},
      {"1E3", true, true, 1000.0},
      {"1,5e-2", true, false, 0.015},
      {"+7", true, true, 7.0},
      {"1.234,5", false, false, 0},  // no thousand separators
      {"", false, false, 0},
      {",", false, false, 0},
      {"1e", false, false, 0},
      {"1e+", false, false, 0},
      {"abc", false, false, 0},
      {"1e400", false, false, 0},
      {"1e-400", true, true, 0.0},
      {"INF", false, false, 0},
      {"nan", false, false, 0},
  };
  for (const auto& c : cases) {
    double v = -1;
    EXPECT_EQ(TryStrToFloat(c.text, v, br), c.okBr) << c.text;
    if (c.okBr) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
    // Reset so that the second check cannot pass on the value left by the first one.
    v = -1;
    EXPECT_EQ(TryStrToFloat(c.text, v, inv), c.okInv) << c.text;
    if (c.okInv) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
  }
  try {
    StrToFloat("1.5", br);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'1.5' is not a valid floating point value");
  }
}

TEST(SysUtils, FloatFormattingTable) {
  const TFormatSettings br = PtBRFormatSettings();
  // Some rows hinge on a single step. 999.5 without decimals carries into a fourth integer digit,
  // so "1.000" also needs a separator. -0.00012 in ffExponent keeps the zero in "1,20" because
  // Precision fixes the mantissa length. 9999999999999999.0 has no exact double and is already
  // 1e16 before formatting.
  struct Case {
    double value;
    TFloatFormat format;
    int precision, digits;
    const char* text;
  } cases[] = {
      // Half away from zero on the decimal text, where printf would give 3.12.
      {3.125, ffFixed, 15, 2, "3,13"},
      {-3.125, ffFixed, 15, 2, "-3,13"},
      // The 18-digit text 2.67499999999999982 decides, not the literal.
      {2.675, ffFixed, 15, 2, "2,67"},
      {0.125, ffFixed, 15, 2, "0,13"},
      {1234567.5, ffNumber, 15, 2, "1.234.567,50"},
      {-1234567.5, ffNumber, 15, 2, "-1.234.567,50"},
      {1234567.891, ffNumber, 15, 0, "1.234.568"},
      {12.5, ffNumber, 15, 2, "12,50"},
      {999.5, ffNumber, 15, 0, "1.000"},
      {123.0, ffNumber, 15, 0, "123"},
      {0.0, ffNumber, 15, 2, "0,00"},
      {-0.001, ffNumber, 15, 2, "0,00"},  // rounds to zero: no sign
      {0.5, ffFixed, 15, 0, "1"},
      {-0.5, ffFixed, 15, 0, "-1"},
      {0.05, ffFixed, 15, 1, "0,1"},
      {1.5, ffFixed, 15, 2, "1,50"},
      {10.0, ffFixed, 5, 2, "10,00"},    // percentages of the report
      {100.0, ffFixed, 5, 2, "100,00"},
      {33.333333333, ffFixed, 5, 2, "33,33"},
      {12.34567, ffFixed, 5, 2, "12,35"},  // rounded once at the earlier place
      {1234.5678, ffFixed, 5, 2, "1234,60"},  // five significant digits, then zeros
      {1234567.0, ffFixed, 5, 2, "1,2346E6"},  // more integer digits than precision
      {1.0, ffGeneral, 15, 0, "1"},
      {0.1, ffGeneral, 15, 0, "0,1"},
      {1.0 / 3.0, ffGeneral, 15, 0, "0,333333333333333"},
      {2.0 / 3.0, ffGeneral, 15, 0, "0,666666666666667"},
      {123456789012345678.0, ffGeneral, 15, 0, "1,23456789012346E17"},
      {1e20, ffGeneral, 15, 0, "1E20"},
      {0.00001, ffGeneral, 15, 0, "0,00001"},
      {0.000001, ffGeneral, 15, 0, "1E-6"},
      {-1.5e-7, ffGeneral, 15, 0, "-1,5E-7"},
      {100.0, ffGeneral, 15, 0, "100"},
      {999999999999999.0, ffGeneral, 15, 0, "999999999999999"},
      {9999999999999999.0, ffGeneral, 15, 0, "1E16"},
      {1234.5, ffExponent, 4, 2, "1,235E+03"},
      {-0.00012, ffExponent, 3, 0, "-1,20E-4"},
      {std::numeric_limits<double>::infinity(), ffFixed, 15, 2, "INF"},
      {-std::numeric_limits<double>::infinity(), ffGeneral, 15, 0, "-INF"},
      {std::nan(""), ffGeneral, 15, 0, "NAN"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FloatToStrF(c.value, c.format, c.precision, c.digits, br), c.text)
        << c.value << " format " << c.format << " " << c.precision << "/" << c.digits;
}

TEST(SysUtils, FloatToStrGivesFifteenSignificantDigits) {
  const TFormatSettings inv = InvariantFormatSettings();
  // The sum is slightly above 0.3, by about 4E-17; rounding to 15 digits removes the difference.
  EXPECT_EQ(FloatToStr(0.1 + 0.2, inv), "0.3");
  EXPECT_EQ(FloatToStr(-12.5, inv), "-12.5");
  EXPECT_EQ(FloatToStr(123456789.125, inv), "123456789.125");
  // Sixteen integer digits exceed the precision of 15, so the text turns scientific and the final
  // 56 rounds to 6.
  EXPECT_EQ(FloatToStr(1234567890123456.0, inv), "1.23456789012346E15");
  EXPECT_EQ(FloatToStr(0.0, inv), "0");
}

TEST(SysUtils, CurrencyRoundsHalfToEvenAndPrintsUpToFourDecimals) {
  const TFormatSettings br = PtBRFormatSettings();
  // Scaled() counts ten-thousandths: 1.23456 is 12345.6 of them and rounds to 12346.
  EXPECT_EQ(Currency::FromDouble(1.23456).Scaled(), 12346);
  EXPECT_EQ(Currency::FromDouble(-1.23454).Scaled(), -12345);
  EXPECT_EQ(Currency::FromDouble(-2.5).Scaled(), -25000);
  // Both throwing calls exceed the range only after scaling by 10000; the int64 maximum itself
  // would fit unscaled.
  EXPECT_THROW(Currency::FromDouble(1e30), ERangeError);
  EXPECT_THROW(Currency::FromInt64(std::numeric_limits<std::int64_t>::max()), ERangeError);
  // Exact halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -0.5 gives 0. One
  // ten-thousandth beyond the half is enough to round away, so -2.5001 gives -3.
  for (const auto& [scaled, units] : {std::pair<std::int64_t, std::int64_t>{25000, 2}, {35000, 4},
                                       {-25000, -2}, {-25001, -3}, {14999, 1}, {-5000, 0}})
    EXPECT_EQ(CurrencyToInt64(Currency::FromScaled(scaled)), units) << scaled;
  EXPECT_EQ(CurrToStr(Currency::FromScaled(125000), br), "12,5");
  EXPECT_EQ(CurrToStr(Currency::FromScaled(-1), br), "-0,0001");
  EXPECT_EQ(CurrToStr(Currency::FromScaled(30000), br), "3");
  // The smallest scaled value cannot be negated within int64, so printing it needs care with the
  // sign.
  EXPECT_EQ(CurrToStr(Currency::FromScaled(std::numeric_limits<std::int64_t>::min()), br),
            "-922337203685477,5808");
}

TEST(SysUtils, FormatDirectives) {
  EXPECT_EQ(Format("Table %s create successfully!", AnsiString("a.dbf")), "Table a.dbf create successfully!");
  EXPECT_EQ(Format("Unknown operator (%d)", 13), "Unknown operator (13)");
  // Covers right and left alignment to a width, zero padding by precision, an unsigned argument in
  // hexadecimal and the literal percent sign, which takes no argument.
  EXPECT_EQ(Format("%5d|%-5d|%.3d|%x|%%", 42, -7, 5, 255u), "   42|-7   |005|FF|%");
  // For %s the precision cuts the text, while the width only pads it.
  EXPECT_EQ(Format("%.2s|%6s", "abcdef", "xy"), "ab|    xy");
  {
    // Format reads the process-wide settings, so they are replaced for this block and restored
    // when it ends.
    TFormatSettingsGuard guard(PtBRFormatSettings());
    EXPECT_EQ(Format("%.2f %n %g", 3.125, 1234567.5, 0.5), "3,13 1.234.567,50 0,5");
  }
  // The four failures in turn: an argument of the wrong kind, a missing argument, an unknown
  // letter, and a '%' with nothing after it.
  EXPECT_THROW(Format("%d", "text"), EConvertError);
  EXPECT_THROW(Format("%s %s", "one"), EConvertError);
  EXPECT_THROW(Format("%q", 1), EConvertError);
  EXPECT_THROW(Format("50%"), EConvertError);
}

}  // namespace
