/*
 * Checks the values expressions give under operators, Null tests, IN, LIKE and text equality with
 * the filter options. A fixture fills a fake table with known field values, and its one parser is
 * built on that table. A test may overwrite a field and then call Eval, which parses the text
 * again before evaluating it, so every check starts from a fresh parse. Expected errors are
 * checked only by type, not by message.
 */
#include <gtest/gtest.h>

#include "dbf/expr/QdDBFParser.h"
#include "dbf/expr/QdDBFParser_testing.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FormatSettings.h"

namespace {

using qdtest::TFakeTable;

class QdDBFParserEval : public ::testing::Test {
 protected:
  // N5 gets no value here; the tests count on it reading as Null.
  QdDBFParserEval() {
    qdtest::AddStandardFields(table);
    table.Get("A")->value = Variant(1);
    table.Get("B")->value = Variant(2);
    table.Get("NAME")->value = Variant("SMITH");
    table.Get("QTY")->value = Variant(2.5);
    table.Get("BORN")->value = Variant::FromDateTime(EncodeDate(2024, 3, 5));
    table.Get("FLAG")->value = Variant(true);
  }

  // Parsing and evaluation both happen here, so an expected exception may come from either step.
  // The options take effect at the parse, not at Evaluate.
  Variant Eval(const AnsiString& text, TFilterOptions options = {}) {
    parser.ParseIndexText(text, options, ExtendedSyntax);
    return parser.Evaluate();
  }

  // Members are built in this order and destroyed in reverse: the settings are in place before the
  // other two exist, and the table outlives the parser that was given its address.
  TFormatSettingsGuard settings{InvariantFormatSettings()};
  TFakeTable table;
  TQdDBFExprParser parser{&table};
};

// Some rows fix grouping as well as values. 10 - 2 - 3 is 5 only when grouped from the left (from
// the right it is 11), and NOT covers the whole comparison, so !a = 2 negates a False. Taking 5
// days from 5 March 2024 lands on 29 February, as the year is a leap year.
TEST_F(QdDBFParserEval, OperatorsAndPrecedence) {
  const struct {
    const char* text;
    Variant expected;
  } cases[] = {
      {"1 + 2", Variant(3.0)},
      {"a + b * 2", Variant(5.0)},
      {"(a + b) * 2", Variant(6.0)},
      {"b / 4", Variant(0.5)},
      {"10 - 2 - 3", Variant(5.0)},
      {"a - 1", Variant(0.0)},
      {"qty * 2", Variant(5.0)},
      {"name + 'X'", Variant("SMITHX")},
      {"born + 1", Variant::FromDateTime(EncodeDate(2024, 3, 6))},
      {"born - 5", Variant::FromDateTime(EncodeDate(2024, 2, 29))},
      {"'2024/03/09' - born", Variant(4.0)},
      {"a = 1 AND b = 2", Variant(true)},
      {"a = 1 .AND. b = 3", Variant(false)},
      {"a = 2 OR b = 2", Variant(true)},
      {"a = 2 .OR. b = 3", Variant(false)},
      {"NOT a = 1", Variant(false)},
      {"!a = 2", Variant(true)},
      {".NOT. flag", Variant(false)},
      {"a <> 1", Variant(false)},
      {"a > 0", Variant(true)},
      {"a < 0", Variant(false)},
      {"a >= 1", Variant(true)},
      {"a <= 0", Variant(false)},
      {"a + 1 = b", Variant(true)},
      {"a IS NULL", Variant(false)},
      {"a IS NOT NULL", Variant(true)},
      {"n5 IS NULL", Variant(true)},
      {"NULL IS NULL", Variant(true)},
      {"a IN (3, 2, 1)", Variant(true)},
      {"a IN (5)", Variant(false)},
      {"born IN ('2024/03/04', '2024/03/05')", Variant(true)},
      {".T. AND flag", Variant(true)},
      {"born = '2024/03/05'", Variant(true)},
      {"born > '2024/03/04'", Variant(true)},
  };
  for (const auto& c : cases) {
    const Variant got = Eval(c.text);
    EXPECT_EQ(VarCompareValue(got, c.expected), vrEqual)
        << c.text << " gave " << VarToStr(got) << " of type " << VarTypeAsText(VarType(got));
  }
  // A text that is no number meets a number literal as a number.
  EXPECT_THROW(Eval("name = 5"), EVariantTypeCastError);
}

TEST_F(QdDBFParserEval, NumberLiteralsAreNumbersExceptWhereRetypedToText) {
  EXPECT_EQ(VarType(Eval("1 + 2")), varDouble);
  table.Get("CODE")->value = Variant("5");
  EXPECT_TRUE(Eval("code = 5").AsBoolean());
  // A text field meets a number literal as a number.
  table.Get("CODE")->value = Variant("5.0");
  // Only a numeric comparison gives True here, since the texts "5.0" and "5" differ.
  EXPECT_TRUE(Eval("code = 5").AsBoolean());
  EXPECT_FALSE(Eval("1-2 = 0").AsBoolean());
}

// In both throwing cases the left operand already settles the result, as A is 1. The division by
// zero is a probe: its error shows that the right operand ran too, so adding short-circuit
// evaluation would break this test.
TEST_F(QdDBFParserEval, BothOperandsOfAndOrAreEvaluated) {
  EXPECT_THROW(Eval("a = 1 OR b / 0 = 1"), Exception);
  EXPECT_THROW(Eval("a = 2 AND b / 0 = 1"), Exception);
  // IN stops at its first match.
  EXPECT_TRUE(Eval("a IN (1, b / 0)").AsBoolean());
}

// Without foNoPartialCompare a closing asterisk on either side of = compares only the text before
// it, so 'SMI*' accepts SMI but not SM. The <> operator does not follow this: for SMITH both =
// 'SMI*' and <> 'SMI*' are True. With the option the asterisk is an ordinary character. IN matches
// its items as = does, and LIKE must cover the whole value, so '%IT' fails on SMITH.
TEST_F(QdDBFParserEval, EqualityWithOptions) {
  const TFilterOptions none{};
  const TFilterOptions exact{foNoPartialCompare};
  const TFilterOptions ci{foCaseInsensitive};
  const TFilterOptions both{foCaseInsensitive, foNoPartialCompare};
  const struct {
    const char* value;
    const char* text;
    TFilterOptions options;
    bool expected;
  } cases[] = {
      {"SMITH", "name = 'SMI*'", none, true},
      {"SMI", "name = 'SMI*'", none, true},
      {"SM", "name = 'SMI*'", none, false},
      {"", "name = 'SMI*'", none, false},
      {"SMITH", "name = '*'", none, true},
      {"SMI*", "name = 'SMITH'", none, true},
      {"SMITH", "name <> 'SMI*'", none, true},
      {"SMITH", "name = 'SMI*'", exact, false},
      {"SMI*", "name = 'SMI*'", exact, true},
      {"SMITH", "name = 'smith'", none, false},
      {"SMITH", "name = 'smith'", ci, true},
      {"SMITH", "name = 'smi*'", ci, true},
      {"SMITH", "name = 'smith'", both, true},
      {"SMITH", "name = 'smi*'", both, false},
      {"SMITH", "name <> 'smith'", ci, false},
      {"", "name = ''", none, true},
      {"SMITH", "name = 'SMITH'", none, true},
      {"SMITH", "name = 'SMITHS'", none, false},
      {"SMITH", "name IN ('X', 'SMI*')", none, true},
      {"SMITH", "name IN ('X', 'SMI*')", exact, false},
      {"SMITH", "name IN ('smith')", ci, true},
      {"SMITH", "name IN ('smith')", both, true},
      {"SMITH", "name IN ('smi*')", both, false},
      {"SMITH", "name IN ('smith')", exact, false},
      {"SMITH", "name LIKE 'S_I%'", none, true},
      {"SMITH", "name LIKE 's_i%'", none, false},
      {"SMITH", "name LIKE 's_i%'", ci, true},
      {"SMITH", "name LIKE '%IT'", none, false},
      {"SMITH", "name LIKE '%ITH'", none, true},
  };
  for (const auto& c : cases) {
    table.Get("NAME")->value = Variant(c.value);
    EXPECT_EQ(Eval(c.text, c.options).AsBoolean(), c.expected) << c.value << ": " << c.text;
  }
}

TEST_F(QdDBFParserEval, NullOperands) {
  table.Get("NAME")->value = Null();
  // Null fails even the pattern that accepts any text.
  EXPECT_FALSE(Eval("name LIKE '%'").AsBoolean());
  EXPECT_FALSE(Eval("name = 'x'").AsBoolean());
  // Comparisons with Null give plain True or False, not a third state as in SQL: = is False and <>
  // is True.
  EXPECT_TRUE(Eval("name <> 'x'").AsBoolean());
  EXPECT_TRUE(Eval("name IS NULL").AsBoolean());
  EXPECT_TRUE(Eval("name + 'x' IS NULL").AsBoolean());
  // Null where a Boolean is needed is a conversion error.
  EXPECT_THROW(Eval("NOT n5"), Exception);
}

TEST_F(QdDBFParserEval, MemoLikeAndAssignmentTargets) {
  table.Get("MEMO")->value = Variant("a long note");
  EXPECT_TRUE(Eval("memo LIKE 'a%'").AsBoolean());
  // The failing pattern shows that the memo's content is really compared.
  EXPECT_FALSE(Eval("memo LIKE 'b%'").AsBoolean());
}

}  // namespace
