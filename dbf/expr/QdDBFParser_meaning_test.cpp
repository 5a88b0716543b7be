// Expressions that other xBase programs evaluate the same way: sums of number literals, a
// text compared with a number, NOT written twice.
#include <gtest/gtest.h>

#include "dbf/expr/QdDBFParser.h"
#include "dbf/expr/QdDBFParser_testing.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FormatSettings.h"

namespace {

using qdtest::TFakeTable;

// Each test gets a fresh table and parser. The values set here are those of the current record, so
// "a*2+1" works with A = 3.
class QdDBFParserMeaning : public ::testing::Test {
 protected:
  QdDBFParserMeaning() {
    qdtest::AddStandardFields(table);
    table.Get("A")->value = Variant(3);
    table.Get("NAME")->value = Variant("ABCDEF    ");
    table.Get("FLAG")->value = Variant(true);
  }

  // Goes through ParseIndexText because that accepts a result of any type; ParseFilterText would
  // refuse "a*2+1" as not boolean.
  Variant Eval(const AnsiString& text) {
    parser.ParseIndexText(text, {}, ExtendedSyntax);
    return parser.Evaluate();
  }

  // The message of a failed filter parse, "" when it compiles.
  AnsiString FilterError(const AnsiString& text) {
    try {
      // This parse also evaluates the expression once, so a failure on the current record would be
      // reported here too.
      parser.ParseFilterText(text, {}, ExtendedSyntax);
    } catch (const EDatabaseError& e) {
      return e.Message();
    }
    return "";
  }

  // Members are built in this order and destroyed in reverse: the settings are in place before
  // anything parses, and the table outlives the parser that points to it.
  TFormatSettingsGuard settings{InvariantFormatSettings()};
  TFakeTable table;
  TQdDBFExprParser parser{&table};
};

TEST_F(QdDBFParserMeaning, NumberLiteralsTakeASignOnlyAfterTheirExponent) {
  const struct {
    const char* text;
    Variant expected;
  } cases[] = {
      {"1+1+1 = 3", Variant(true)},
      {"1+ 1 = 2", Variant(true)},
      {"1 +1 = 2", Variant(true)},
      {"a*2+1 > 1", Variant(true)},
      {"a*2+1", Variant(7.0)},
      {"1-2", Variant(-1.0)},
      {"10-2-3", Variant(5.0)},
      {"-12.5E+3", Variant(-12500.0)},
      {"1.5e-1+1", Variant(1.15)},
      {"2E2-1", Variant(199.0)},
      {"SUBSTR(name,1,2+1)", Variant("ABC")},
  };
  for (const auto& c : cases) {
    const Variant v = Eval(c.text);
    // Texts and booleans must match exactly; numbers are compared as doubles with a small
    // tolerance, since a sum such as 0.15 + 1 need not be exact in binary.
    if (VarIsStr(c.expected) || VarType(c.expected) == varBoolean)
      EXPECT_EQ(v, c.expected) << c.text;
    else
      EXPECT_DOUBLE_EQ(v.AsDouble(), c.expected.AsDouble()) << c.text;
  }
}

// As numbers 10 is greater than 5, although as texts "10 " sorts before "5". The row "5 = code"
// checks that the order of the operands does not matter.
TEST_F(QdDBFParserMeaning, ATextComparedWithANumberIsReadAsANumber) {
  const struct {
    const char* value;
    const char* text;
    bool expected;
  } cases[] = {
      {"7  ", "code > 5", true},   {"3  ", "code > 5", false}, {"10 ", "code > 5", true},
      {"5.0", "code = 5", true},   {"5  ", "5 = code", true},  {"12 ", "code < 5", false},
      {"007", "code >= 7", true},
  };
  for (const auto& c : cases) {
    table.Get("CODE")->value = Variant(c.value);
    EXPECT_EQ(Eval(c.text).AsBoolean(), c.expected) << c.value << " " << c.text;
  }
  // A text that is no number cannot be compared with one.
  table.Get("CODE")->value = Variant("ABC");
  EXPECT_THROW(Eval("code > 5"), EVariantTypeCastError);
  // Text literals keep comparing as texts.
  table.Get("CODE")->value = Variant("10 ");
  // A quoted '5' takes the type of the text field, so "1" is compared with "5" and the result is
  // false.
  EXPECT_FALSE(Eval("code > '5'").AsBoolean());
}

// The message shows the token as written, so "!" and ".NOT." appear as typed although the lexer
// turns both into NOT. Parentheses start a new expression, which may have a NOT of its own.
TEST_F(QdDBFParserMeaning, ASecondNotIsAParseErrorNamingIt) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"NOT NOT flag", "Expression expected but 'NOT' found"},
      {"!!flag", "Expression expected but '!' found"},
      {".NOT. .NOT. flag", "Expression expected but '.NOT.' found"},
      {"flag AND NOT !flag", "Expression expected but '!' found"},
      {"!flag", ""},
      {"NOT (NOT flag)", ""},
      {"!(!flag)", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FilterError(c.text), c.message) << c.text;
  EXPECT_TRUE(Eval("!(!flag)").AsBoolean());
}

}  // namespace
