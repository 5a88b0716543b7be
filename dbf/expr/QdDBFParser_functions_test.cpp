/*
 * Checks the functions of the expression language by evaluating whole expressions, so the parser,
 * CallFunction and the handlers are tested together. Tables of cases pair an expression with its
 * text, value or exact error message, over fields the fixture has filled. The width, decimals and
 * size that a call leaves on its node are not read directly; they show only where they shape a
 * result, as in STR with one argument.
 */
#include <gtest/gtest.h>

#include "dbf/expr/QdDBFParser.h"
#include "dbf/expr/QdDBFParser_testing.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FormatSettings.h"

namespace {

using qdtest::TFakeTable;

// Values: name "abc", code Null, qty 3.14159, a -5, b 123456, n5 Null, born 2024-03-05,
// stamp 2024-03-05 09:07:05, flag True.
class QdDBFParserFunctions : public ::testing::Test {
 protected:
  QdDBFParserFunctions() {
    qdtest::AddStandardFields(table);
    table.Get("NAME")->value = Variant("abc");
    table.Get("QTY")->value = Variant(3.14159);
    // The negative number exercises the sign handling of STRZERO, and the six digits of B overflow
    // the width of 3 in STR(b, 3).
    table.Get("A")->value = Variant(-5);
    table.Get("B")->value = Variant(123456);
    table.Get("BORN")->value = Variant::FromDateTime(EncodeDate(2024, 3, 5));
    table.Get("STAMP")->value =
        Variant::FromDateTime(EncodeDate(2024, 3, 5) + EncodeTime(9, 7, 5, 0));
    table.Get("FLAG")->value = Variant(true);
  }

  Variant Eval(const AnsiString& text) {
    parser.ParseIndexText(text, {}, ExtendedSyntax);
    return parser.Evaluate();
  }

  // Gives the message of the error, or "no error" when evaluation succeeds, so a missing error
  // shows up as a plain text mismatch. Exceptions of other types are not caught and fail the test.
  AnsiString ErrorOf(const AnsiString& text) {
    try {
      Eval(text);
    } catch (const Exception& e) {
      return e.Message();
    }
    return "no error";
  }

  TFormatSettingsGuard settings{InvariantFormatSettings()};
  TFakeTable table;
  TQdDBFExprParser parser{&table};
};

// Widths pad but never cut: STR(b, 3) keeps all six digits, and STRZERO(a, 1) is "-5". STRZERO
// drops the fraction first and writes a sign only from -1 down, so -0.5 gives "000". Negative
// decimals count as 0, which rounds 2.5 to 3. DTOS does not convert text, so '20240305' gives
// eight blanks. In STRTRAN with start 2 and count 1 the first dot stays, the second is replaced
// and the third stays. The b / 0 in IIF would throw if the branch not chosen were evaluated.
TEST_F(QdDBFParserFunctions, TextResults) {
  // The literals with \xE9 and \xC9 are split because a following "a" or "A" is a hex digit and
  // would be read as part of the escape. UPPER leaves the byte E9 alone, while ANSIUPPER turns it
  // into C9.
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"UPPER(name)", "ABC"},
      {"upper(code)", "   "},  // Null: the pad character times the field's size
      {"LOWER('AbC')", "abc"},
      {"UPPER('\xE9" "a')", "\xE9" "A"},
      {"ANSIUPPER('\xE9" "a')", "\xC9" "A"},
      {"ANSILOWER('\xC9" "A')", "\xE9" "a"},
      {"ANSIUPPER(code)", "   "},
      {"DTOS(born)", "20240305"},
      {"DTOS(n5)", "        "},
      {"DTOS('20240305')", "        "},
      {"DTOS(DATE(stamp))", "20240305"},
      {"DTTOS(stamp)", "20240305090705"},
      {"DTTOS(name)", "              "},
      {"STR(3.14159, 6, 2)", "  3.14"},
      {"STR(qty)", "3"},
      {"STR(qty, 5)", "    3"},
      {"STR(-2.5, 6, 1)", "  -2.5"},
      {"STR(b, 3)", "123456"},
      {"STR(n5)", ""},
      {"STR(n5, 4)", ""},
      {"STR(1, 2, 3, 4)", ""},
      {"STR(2.5, 5, -1)", "    3"},
      {"STRZERO(5)", "0000000005"},
      {"STRZERO(-5, 4)", "-005"},
      {"STRZERO(a, 1)", "-5"},
      {"STRZERO(123456, 3)", "123456"},
      {"STRZERO(7.9, 3)", "007"},
      {"STRZERO(-0.5, 3)", "000"},
      {"STRZERO(1, 2, 3)", ""},
      {"SPACE(3)", "   "},
      {"SPACE(0)", ""},
      {"SPACE(-2)", ""},
      {"LEFT('abc', 2)", "ab"},
      {"LEFT('abc', 0)", ""},
      {"LEFT('abc', 5)", "abc"},
      {"LEFT('abc', -1)", ""},
      {"LEFT(code, 2)", ""},
      {"RIGHT('abc', 2)", "bc"},
      {"RIGHT('abc', 5)", "abc"},
      {"IIF(a < 0, 'neg', 'pos')", "neg"},
      {"IF(a > 0, 'neg', 'pos')", "pos"},
      {"IIF(flag, 'yes', b / 0)", "yes"},
      {"SUBSTR('abcdef', 3)", "cdef"},
      {"SUBSTR('abcdef', 2, 3)", "bcd"},
      {"SUBSTRING('abc', 5)", ""},
      {"SUBSTR(code, 1, 2)", ""},
      {"STUFF('abcdef', 2, 3, 'XY')", "aXYef"},
      {"STUFF('abc', 2, 1)", "ac"},
      {"STRTRAN('a.b.c', '.')", "abc"},
      {"STRTRAN('a.b.c.d', '.', '-', 2, 1)", "a.b-c.d"},
      {"STRTRAN('aaa', 'a', 'aa')", "aaaaaa"},
      {"ALLTRIM('  ab  ')", "ab"},
      {"TRIMLEFT('  ab  ')", "ab  "},
      {"LTRIM('  ab  ')", "ab  "},
      {"TRIMRIGHT('  ab  ')", "  ab"},
      {"RTRIM('  ab  ')", "  ab"},
      {"TRIM('  ab  ')", "  ab"},
      {"ALLTRIM(code)", ""},
  };
  for (const auto& c : cases) {
    const Variant got = Eval(c.text);
    // The type is checked first because VarToStr also turns numbers into text, so a numeric 3
    // would otherwise pass for "3".
    EXPECT_TRUE(VarIsStr(got)) << c.text << " is " << VarTypeAsText(VarType(got));
    EXPECT_EQ(VarToStr(got), c.expected) << c.text;
  }
}

// VAL reads the number at the start of the text, after blanks, and gives 0 when there is none or
// the argument is Null. YEAR converts a text argument to a date, which DTOS does not do.
TEST_F(QdDBFParserFunctions, NumberAndDateResults) {
  const TDateTime born = EncodeDate(2024, 3, 5);
  const struct {
    const char* text;
    Variant expected;
  } cases[] = {
      {"VAL('12abc')", Variant(12.0)},
      {"VAL(' -3.5 kg ')", Variant(-3.5)},
      {"VAL('')", Variant(0.0)},
      {"VAL(code)", Variant(0.0)},
      {"VAL('+.5')", Variant(0.5)},
      {"YEAR(born)", Variant(2024)},
      {"MONTH(born)", Variant(3)},
      {"DAY(born)", Variant(5)},
      {"HOUR(stamp)", Variant(9)},
      {"MINUTE(stamp)", Variant(7)},
      {"SECOND(stamp)", Variant(5)},
      {"YEAR('2024/03/05')", Variant(2024)},
      {"DATE(stamp)", Variant::FromDateTime(born)},
      {"GETDATE('2024/03/05 09:07:05')",
       Variant::FromDateTime(born + EncodeTime(9, 7, 5, 0))},
      {"IIF(flag, b, 0)", Variant(123456)},
  };
  for (const auto& c : cases) {
    const Variant got = Eval(c.text);
    EXPECT_EQ(VarCompareValue(got, c.expected), vrEqual)
        << c.text << " gave " << VarToStr(got) << " of type " << VarTypeAsText(VarType(got));
  }
  // The loop above compares by value across types: YEAR gives a 16-bit word yet equals the integer
  // 2024. The types are therefore checked separately.
  EXPECT_EQ(VarType(Eval("YEAR(born)")), varWord);
  EXPECT_EQ(VarType(Eval("DATE(stamp)")), varDate);
  const Variant time = Eval("TIME(stamp)");
  EXPECT_EQ(VarType(time), varDate);
  // TIME subtracts the whole days from the stamp, which leaves a small rounding error. The
  // tolerance of 1e-9 days is below a tenth of a millisecond.
  EXPECT_NEAR(time.AsDateTime(), EncodeTime(9, 7, 5, 0), 1e-9);
}

TEST_F(QdDBFParserFunctions, AggregatesAndBareGetDateEvaluate) {
  for (const char* text : {"SUM(a)", "MIN(a)", "MAX(a)", "AVG(a)", "COUNT(a)", "COUNT(*)"})
    EXPECT_TRUE(Eval(text).IsEmpty()) << text;
  // A fixed clock, noon on 5 March 2024, makes the result of GETDATE() predictable.
  SetNowProvider([] { return EncodeDate(2024, 3, 5) + 0.5; });
  EXPECT_DOUBLE_EQ(Eval("GETDATE()").AsDateTime(), EncodeDate(2024, 3, 5) + 0.5);
  // The provider is not part of the fixture, so it must be reset here or later tests would still
  // see the fixed time.
  SetNowProvider({});
}

// SUBSTR, STUFF and STRTRAN check their argument count before evaluating anything, with a fixed
// message, so SUBSTRING is reported as SUBSTR. The others fail when Arg reads a missing argument,
// and name the function in upper case however it was written. The STRTRAN row would need 300 * 300
// = 90000 characters.
TEST_F(QdDBFParserFunctions, ArgumentErrors) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"SUBSTR('abc')", "TQdDBFExprParser.Execute: Incorrect number of arguments in SUBSTR call."},
      {"SUBSTRING('abc', 1, 2, 3)",
       "TQdDBFExprParser.Execute: Incorrect number of arguments in SUBSTR call."},
      {"STUFF('abc', 1)", "TQdDBFExprParser.Execute: Incorrect number of arguments in STUFF call."},
      {"STUFF('abc', 1, 1, 'x', 'y')",
       "TQdDBFExprParser.Execute: Incorrect number of arguments in STUFF call."},
      {"STRTRAN('abc')",
       "TQdDBFExprParser.Execute: Incorrect number of arguments in STRTRAN call."},
      {"STRTRAN('a', 'b', 'c', 1, 1, 1)",
       "TQdDBFExprParser.Execute: Incorrect number of arguments in STRTRAN call."},
      {"LEFT('abc')", "TQdDBFExprParser.Execute: Too few arguments in LEFT call."},
      {"right('abc')", "TQdDBFExprParser.Execute: Too few arguments in RIGHT call."},
      {"IIF(a > 0, 1)", "TQdDBFExprParser.Execute: Too few arguments in IIF call."},
      {"IF(flag)", "TQdDBFExprParser.Execute: Too few arguments in IF call."},
      {"SPACE(65536)", "TQdDBFExprParser.Execute: Width 65536 in SPACE call exceeds 65535."},
      {"STR(1, 100000)", "TQdDBFExprParser.Execute: Width 100000 in STR call exceeds 65535."},
      {"STR(1, 5, 70000)", "TQdDBFExprParser.Execute: Width 70000 in STR call exceeds 65535."},
      {"STRZERO(1, 70000)",
       "TQdDBFExprParser.Execute: Width 70000 in STRZERO call exceeds 65535."},
      {"LEFT('a', 70000)", "TQdDBFExprParser.Execute: Width 70000 in LEFT call exceeds 65535."},
      {"RIGHT('a', 70000)", "TQdDBFExprParser.Execute: Width 70000 in RIGHT call exceeds 65535."},
      {"SUBSTR('a', 1, 70000)",
       "TQdDBFExprParser.Execute: Width 70000 in SUBSTR call exceeds 65535."},
      {"STRTRAN(SPACE(300), ' ', SPACE(300))",
       "TQdDBFExprParser.Execute: Result of STRTRAN call exceeds 65535 characters."},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.text), c.message) << c.text;
  // The limit itself is still accepted; 65536 is the first width refused.
  EXPECT_EQ(VarToStr(Eval("SPACE(65535)")).size(), 65535u);
}

// Replacing each occurrence by a longer text multiplies lengths, and calls nest, so a short text
// could ask for gigabytes: growth is refused beyond the width limit, but a long value that does
// not grow is never refused.
TEST_F(QdDBFParserFunctions, StrTranGrowthIsBounded) {
  // 300 blanks times 218 is 65400, just under the limit of 65535.
  EXPECT_EQ(VarToStr(Eval("STRTRAN(SPACE(300), ' ', SPACE(218))")).size(), 65400u);
  // Only the second blank is replaced: 299 kept plus 300 inserted.
  EXPECT_EQ(VarToStr(Eval("STRTRAN(SPACE(300), ' ', SPACE(300), 2, 1)")).size(), 599u);
  // Starting at occurrence 301 skips all 300 blanks, so the text comes back unchanged.
  EXPECT_EQ(VarToStr(Eval("STRTRAN(SPACE(300), ' ', SPACE(300), 301)")).size(), 300u);
  // The inner call alone would need over four billion characters. StrTranLength works that out
  // before the result is built, so the error comes without the allocation.
  EXPECT_THROW(Eval("STRTRAN(STRTRAN(SPACE(65535), ' ', SPACE(65535)), ' ', SPACE(65535))"),
               Exception);
  // The value is already longer than MaxExprWidth, but neither replacement lengthens it: one keeps
  // 100000 characters, the other turns 50000 pairs into single letters.
  table.Get("MEMO")->value = Variant(AnsiString(100000, 'a'));
  EXPECT_EQ(VarToStr(Eval("STRTRAN(memo, 'a', 'b')")), AnsiString(100000, 'b'));
  EXPECT_EQ(VarToStr(Eval("STRTRAN(memo, 'aa', 'b')")).size(), 50000u);
}

// These handlers convert the argument directly, so Null or unsuitable text throws, unlike UPPER,
// VAL or STR, which have a result for Null.
TEST_F(QdDBFParserFunctions, ConversionErrorsReachTheCaller) {
  for (const char* text : {"YEAR(name)", "GETDATE('not a date')", "STRZERO(code)", "SPACE(name)",
                           "IIF(name, 1, 2)", "HOUR(n5)"})
    EXPECT_THROW(Eval(text), Exception) << text;
}

}  // namespace
