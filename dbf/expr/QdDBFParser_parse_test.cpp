/*
 * Checks how expression text becomes a tree: the messages for rejected text, the nodes, types and
 * scopes of accepted text, and what compiling leaves in the parser. The tests share a fixture
 * whose fake table supplies the fields and their values. Filter texts mostly go through
 * FilterError, which turns a database error into its message and checks that no tree remains.
 * Index texts go through Index, which returns the root and lets errors reach the test. A filter is
 * evaluated while it compiles and an index text is not, so the field values matter even to tests
 * that only parse.
 */
#include <gtest/gtest.h>

#include "dbf/expr/QdDBFParser.h"
#include "dbf/expr/QdDBFParser_testing.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FormatSettings.h"

namespace {

using qdtest::TFakeTable;

// GoogleTest builds a new fixture for each test, so a value that one test writes into a field, as
// the default expression for A does, does not reach the next.
class QdDBFParserParse : public ::testing::Test {
 protected:
  // Fields given no value here stay Null. NAME holds 5 letters and 5 blanks, filling its length of
  // 10 as a stored character field does.
  QdDBFParserParse() {
    qdtest::AddStandardFields(table);
    table.Get("A")->value = Variant(1);
    table.Get("B")->value = Variant(2);
    table.Get("NAME")->value = Variant("SMITH     ");
  }

  // The database error message of a filter parse, "" when it succeeds.
  AnsiString FilterError(const AnsiString& text, TQdParserOptions options = ExtendedSyntax,
                         const AnsiString& fieldName = {}) {
    try {
      parser.ParseFilterText(text, {}, options, fieldName);
    } catch (const EDatabaseError& e) {
      // The parser is reused within a test, so this also catches a tree left over from an earlier
      // text that compiled.
      EXPECT_EQ(parser.Root(), nullptr) << text;
      return e.Message();
    }
    return "";
  }

  // Each call compiles into the same parser, so finish with a returned node before calling again.
  TDBFExprNode* Index(const AnsiString& text) {
    parser.ParseIndexText(text, {}, ExtendedSyntax);
    return parser.Root();
  }

  // Member order matters: the settings are in place before the table and parser are built, and the
  // parser, which is given the table's address, is destroyed before the table.
  TFormatSettingsGuard settings{InvariantFormatSettings()};
  TFakeTable table;
  TQdDBFExprParser parser{&table};
};

// Options are part of each case because the same text can fail differently: without ExtendedSyntax
// arithmetic is refused, and UPPER is looked up as a field instead of a function.
TEST_F(QdDBFParserParse, EveryErrorMessageWithItsText) {
  const struct {
    const char* text;
    TQdParserOptions options;
    const char* message;
  } cases[] = {
      {"a : 1", ExtendedSyntax, "Invalid filter expression character: ':'"},
      {"/* a*b */ a = 1", ExtendedSyntax, "Invalid filter expression character: '*'"},
      {"name = 'abc", ExtendedSyntax, "Unterminated string constant"},
      {"[name = 'x'", ExtendedSyntax, "Unterminated field name"},
      {"a IS NUL", ExtendedSyntax, "Invalid use of keyword"},
      {"a IN 1", ExtendedSyntax, "'(' expected but '1' found"},
      {"(a = 1", ExtendedSyntax, "')' expected but nothing found"},
      {"(a = 1 b", ExtendedSyntax, "')' expected but 'b' found"},
      {"UPPER(name", ExtendedSyntax, "')' or ',' expected but nothing found"},
      {"UPPER(name code) = 'X'", ExtendedSyntax, "')' or ',' expected but 'code' found"},
      {"a IN (1, 2", ExtendedSyntax, "')' or ',' expected but nothing found"},
      {"UPPER(name,,code) = 'X'", ExtendedSyntax, "Expression expected but ',' found"},
      {"a AND -1 = b", ExtendedSyntax, "Expression expected but '-' found"},
      {"a = ", ExtendedSyntax, "Expression expected but nothing found"},
      {"a = )", ExtendedSyntax, "Expression expected but ')' found"},
      {"a IN ()", ExtendedSyntax, "IN predicate list may not be empty"},
      {"a + 1 = 2", 0, "Arithmetic in filter expressions not supported"},
      {"a * 2 = 2", 0, "Arithmetic in filter expressions not supported"},
      {"name + 1 = 2", ExtendedSyntax, "Type mismatch in expression"},
      {"memo = 'a'", ExtendedSyntax, "Type mismatch in expression"},
      {"UPPER() = 'A'", ExtendedSyntax, "Type mismatch in expression"},
      {"flag * 2 = 2", ExtendedSyntax, "Type mismatch in expression"},
      {"SUM(a) + b > 0", ExtendedSyntax,
       "Operation cannot mix aggregate value with record-varying value"},
      {"a = b = 1", ExtendedSyntax, "Filter expression incorrectly terminated"},
      {"a 5", ExtendedSyntax, "Filter expression incorrectly terminated"},
      {"-a", ExtendedSyntax, "Filter expression incorrectly terminated"},
      {"a .XOR. b", ExtendedSyntax, "Filter expression incorrectly terminated"},
      {"a > 0", ExtendedSyntax | AggregateExpr, "Expression is not an aggregate expression"},
      {"SUM(a) > 0", ExtendedSyntax, "Aggregate expressions not allowed in filters"},
      {"a + 1", ExtendedSyntax, "Incorrectly formed filter expression"},
      {"name", ExtendedSyntax, "Incorrectly formed filter expression"},
      {"nofield = 1", ExtendedSyntax, "Field 'nofield' not found"},
      {"[no field] = 1", ExtendedSyntax, "Field 'no field' not found"},
      {"NOT NOT a", ExtendedSyntax, "Expression expected but 'NOT' found"},
      {"UPPER(name) = 'X'", 0, "Field 'UPPER' not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(FilterError(c.text, c.options), c.message) << c.text;
}

// Depth has to be limited because walks over the tree, such as CollectTextFields, recurse once per
// level and a long enough text would exhaust the stack.
TEST_F(QdDBFParserParse, NestingIsBounded) {
  const AnsiString deep = AnsiString(100000, '(') + "a = 1" + AnsiString(100000, ')');
  EXPECT_EQ(FilterError(deep), "Expression nested too deeply");
  // There are no parentheses here, but additions group to the left, so 5000 of them make a tree
  // thousands of levels deep. Counting brackets alone would miss it.
  AnsiString chain = "a";
  for (int i = 0; i < 5000; ++i) chain += "+a";
  EXPECT_EQ(FilterError(chain + " = 1"), "Expression nested too deeply");
  // What real keys and filters look like stays well inside the bound.
  AnsiString ors = "a = 0";
  for (int i = 0; i < 100; ++i) ors += " OR a = 1";
  EXPECT_EQ(FilterError(ors), "");
  EXPECT_EQ(FilterError("((((((((((a = 1))))))))))"), "");
}

// Text with nothing but blanks or a comment is accepted, not an error. Callers must then expect a
// null root, and Evaluate gives Null instead of failing.
TEST_F(QdDBFParserParse, EmptyTextGivesNoTree) {
  for (const char* text : {"", "   ", " /* nothing here */ "}) {
    EXPECT_EQ(FilterError(text), "") << text;
    EXPECT_EQ(parser.Root(), nullptr) << text;
    EXPECT_TRUE(parser.LastValue().IsNull()) << text;
    EXPECT_TRUE(parser.Evaluate().IsNull()) << text;
  }
}

// Case and brackets do not affect the lookup: each form must reach the same field object, and the
// node takes its type and its size of 10 from that field.
TEST_F(QdDBFParserParse, FieldNamesBindInAnyForm) {
  for (const char* text : {"APOLICE", "apolice", "[apolice]", "Apolice"}) {
    TDBFExprNode* root = Index(text);
    ASSERT_NE(root, nullptr) << text;
    EXPECT_EQ(root->Kind, enField) << text;
    EXPECT_EQ(root->Field, table.FindField("APOLICE")) << text;
    EXPECT_EQ(root->DataType, ftString) << text;
    EXPECT_EQ(root->DataSize, 10) << text;
  }
}

TEST_F(QdDBFParserParse, ShapesAndPrecedence) {
  TDBFExprNode* root = Index("apolice+item");
  ASSERT_EQ(root->Kind, enOperator);
  EXPECT_EQ(root->Operator, coADD);
  EXPECT_EQ(root->Left->Field, table.FindField("APOLICE"));
  EXPECT_EQ(root->Right->Field, table.FindField("ITEM"));
  EXPECT_EQ(root->DataType, ftString);

  // NOT binds more loosely than the comparison, so this is !(a = b) and not (!a) = b.
  root = Index("!a = b");
  EXPECT_EQ(root->Operator, coNOT);
  EXPECT_EQ(root->Left->Operator, coEQ);

  // AND binds tighter than OR: a = 1 OR (b = 2 AND flag).
  root = Index("a = 1 OR b = 2 AND flag");
  EXPECT_EQ(root->Operator, coOR);
  EXPECT_EQ(root->Right->Operator, coAND);

  // Read as (a + (b * 2)) - 1: equal precedence groups to the left, and the product sits on the
  // right of the addition.
  root = Index("a + b * 2 - 1");
  EXPECT_EQ(root->Operator, coSUB);
  EXPECT_EQ(root->Left->Operator, coADD);
  EXPECT_EQ(root->Left->Right->Operator, coMUL);

  // One trailing comma is allowed and adds no argument, so the list has 2 entries. An empty list
  // or a doubled comma is an error.
  root = Index("a IN (1, 2,)");
  EXPECT_EQ(root->Operator, coIN);
  EXPECT_EQ(root->Args.size(), 2u);

  root = Index("UPPER(name,)");
  EXPECT_EQ(root->Kind, enFunc);
  EXPECT_EQ(root->Args.size(), 1u);
  EXPECT_EQ(root->Data.AsString(), "UPPER");

  // The star is not an argument: the form has its own function code, an empty argument list and a
  // name put in upper case. An ordinary function keeps its name as typed, as "upper" below shows.
  root = Index("count(*)");
  EXPECT_EQ(root->Function, efCountStar);
  EXPECT_EQ(root->Data.AsString(), "COUNT(*)");
  EXPECT_TRUE(root->Args.empty());

  root = Index("upper (name)");
  EXPECT_EQ(root->Data.AsString(), "upper");
}

// A constant joined to a record value or an aggregate takes the other side's scope. The date rows
// are not symmetric: adding a number to a date gives ftDateTime, subtracting one gives ftDate, and
// subtracting two dates gives a plain number.
TEST_F(QdDBFParserParse, TypesAndScopes) {
  const struct {
    const char* text;
    TFieldType type;
    TExprScope scope;
  } cases[] = {
      {"a = 1", ftBoolean, esRecord},
      {"a + b", ftFloat, esRecord},
      {"1 + 2", ftFloat, esConst},
      {"name + code", ftString, esRecord},
      {"born + 1", ftDateTime, esRecord},
      {"born - 1", ftDate, esRecord},
      {"born - born", ftFloat, esRecord},
      {"'2024/03/05' - born", ftFloat, esRecord},
      {"'2024/03/05' + 1", ftUnknown, esConst},
      {"UPPER(name)", ftString, esRecord},
      {"VAL(name)", ftString, esRecord},
      {"YEAR(born)", ftInteger, esRecord},
      {"DATE(stamp)", ftDate, esRecord},
      {"TIME(stamp)", ftTime, esRecord},
      {"GETDATE()", ftDateTime, esConst},
      {"SUM(a)", ftFloat, esAggregate},
      {"AVG(a)", ftFloat, esAggregate},
      {"MIN(born)", ftDate, esAggregate},
      {"COUNT(a)", ftInteger, esAggregate},
      {"COUNT(*)", ftInteger, esAggregate},
      {"SUM(a) + 1", ftFloat, esAggregate},
      {"NULL", ftUnknown, esConst},
      {".T.", ftBoolean, esConst},
      {"true", ftBoolean, esConst},
      {"'x'", ftString, esConst},
      {"a IS NULL", ftBoolean, esRecord},
  };
  for (const auto& c : cases) {
    TDBFExprNode* root = Index(c.text);
    ASSERT_NE(root, nullptr) << c.text;
    EXPECT_EQ(root->DataType, c.type) << c.text;
    EXPECT_EQ(root->Scope, c.scope) << c.text;
  }
}

TEST_F(QdDBFParserParse, ConstantsTakeTheTypeOfTheirField) {
  TDBFExprNode* root = Index("name = '5'");
  EXPECT_EQ(root->Right->DataType, ftString);
  // The size is the field's 10, not the literal's single character.
  EXPECT_EQ(root->Right->DataSize, 10);
  // A number literal stays a number beside a text field: the text is read as a number.
  root = Index("5 = name");
  EXPECT_EQ(root->Left->DataType, ftFloat);
  root = Index("a = '5'");
  EXPECT_EQ(root->Right->DataType, ftInteger);
  root = Index("born = '2024/03/05'");
  EXPECT_EQ(root->Right->DataType, ftDate);
  // The second entry is checked so that a conversion applied to the first one alone would fail.
  root = Index("born IN ('2024/03/05', '2024/03/06')");
  EXPECT_EQ(root->Args[1]->DataType, ftDate);
  // LIKE accepts a memo field and leaves the pattern as text, while "=" on a memo is a type
  // mismatch.
  root = Index("memo LIKE 'a%'");
  EXPECT_EQ(root->Right->DataType, ftString);
}

// The expression is written with a point in both locales. Only the text kept in the node follows
// the current separator, so 2.5 is held as "2,5" under the Brazilian settings and must still
// evaluate to 2.5.
TEST_F(QdDBFParserParse, NumberLiteralsKeepTheirTextWithTheLocaleSeparator) {
  TDBFExprNode* root = Index("2.5");
  EXPECT_EQ(root->Data.AsString(), "2.5");
  EXPECT_EQ(root->DataType, ftFloat);
  TFormatSettingsGuard guard(PtBRFormatSettings());
  root = Index("2.5");
  EXPECT_EQ(root->Data.AsString(), "2,5");
  EXPECT_DOUBLE_EQ(parser.Evaluate().AsDouble(), 2.5);
  // The minus after a number is an operator, so this is one subtraction and not the literals 1 and
  // -2.
  EXPECT_EQ(Index("1-2")->Operator, coSUB);
}

TEST_F(QdDBFParserParse, FilterIsEvaluatedOnceWhenCompiled) {
  EXPECT_EQ(FilterError("a = 1 AND b"), "");
  EXPECT_EQ(FilterError("a = 1"), "");
  // No Evaluate call comes before this: with A at 1, the true value was left by the compilation
  // itself.
  EXPECT_TRUE(parser.LastValue().AsBoolean());
  // The evaluation's error reaches the caller and leaves no tree.
  EXPECT_THROW(parser.ParseFilterText("a = 1 OR b / 0 = 1", {}, ExtendedSyntax), Exception);
  // With A at 1 the left side of that OR is already true, so the error also shows that the right
  // side is evaluated regardless.
  EXPECT_EQ(parser.Root(), nullptr);
}

// b / 0 compiles as an index text because nothing is computed yet, whereas a filter containing it
// fails at once. Syntax is still checked: leftover text after a complete expression is refused and
// the tree is dropped.
TEST_F(QdDBFParserParse, IndexTextsNeedNoBooleanAndAreNotEvaluated) {
  EXPECT_EQ(FilterError("a + 1"), "Incorrectly formed filter expression");
  EXPECT_NE(Index("a + 1"), nullptr);
  EXPECT_NE(Index("b / 0"), nullptr);
  EXPECT_THROW(Index("a + 1 b"), EDatabaseError);
  EXPECT_EQ(parser.Root(), nullptr);
}

TEST_F(QdDBFParserParse, AggregateAndDefaultExpressions) {
  EXPECT_EQ(FilterError("SUM(a)", ExtendedSyntax | AggregateExpr), "");
  EXPECT_EQ(parser.Root()->Scope, esAggregate);

  // A default compiles to an assignment to the named field, and compiling evaluates it, so parsing
  // alone changes A from 1 to 3.
  EXPECT_EQ(FilterError("1 + 2", ExtendedSyntax | DefaultExpr, "A"), "");
  EXPECT_EQ(parser.Root()->Operator, coASSIGN);
  EXPECT_EQ(table.Get("A")->value.AsDouble(), 3.0);
  EXPECT_EQ(FilterError("'x'", ExtendedSyntax | DefaultExpr, "A"), "Type mismatch in expression");
  EXPECT_EQ(FilterError("'2024/03/05'", ExtendedSyntax | DefaultExpr, "BORN"), "");
}

// The constructor treats its text as a filter, evaluating it at once. No key has been made yet,
// hence a last key type of 0.
TEST_F(QdDBFParserParse, ConstructorCompilesItsText) {
  TQdDBFExprParser p(&table, "a = 1");
  ASSERT_NE(p.Root(), nullptr);
  EXPECT_TRUE(p.LastValue().AsBoolean());
  EXPECT_FALSE(p.KeyMode());
  EXPECT_FALSE(p.PartialKey());
  EXPECT_EQ(p.PadChar(), ' ');
  EXPECT_EQ(p.LastKeyType(), 0);
}

}  // namespace
