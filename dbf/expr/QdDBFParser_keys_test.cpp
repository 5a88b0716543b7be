/*
 * Checks index keys by parsing an expression over a small fake table, evaluating it and comparing
 * the key text, hash, width and decimals with fixed expectations. The fixture turns key mode on
 * and lets the tests set field values directly, so a record is simply the current content of the
 * table. Keys are built from that record or from supplied values, and several tests evaluate again
 * after an error to show that no temporary mode has survived. Parsing has to come before
 * evaluation, and hash and width are read after it, because they belong to the last evaluation.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>

#include "dbf/expr/QdDBFParser.h"
#include "dbf/expr/QdDBFParser_testing.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FormatSettings.h"

namespace {

using qdtest::TFakeTable;

// State carries over within one test: field values stay until they are set again, and partial-key
// mode stays on for later calls of Key.
class QdDBFParserKeys : public ::testing::Test {
 protected:
  QdDBFParserKeys() {
    qdtest::AddStandardFields(table);
    table.Add("BIG20", ftLargeint, 20);
    table.Add("T1", ftFloat, 1, 1);
    // The negative decimals are deliberate; MakeKey has to treat them as zero.
    table.Add("NEGD", ftFloat, 6, -1);
    parser.SetKeyMode(true);
  }

  void Set(const char* field, const Variant& value) { table.Get(field)->value = value; }

  // Parses on each call, so a kept text plan is not what these keys are checked through. Also
  // confirms that the parser remembers the same key it returned.
  AnsiString Key(const AnsiString& text) {
    parser.ParseIndexText(text, {}, ExtendedSyntax);
    AnsiString key;
    parser.EvaluateKey(key);
    EXPECT_EQ(key, parser.LastKey());
    return key;
  }

  // Partial mode is switched off again only after a successful evaluation, so the tests that
  // expect an error here pass partial as false.
  AnsiString KeyFrom(const AnsiString& text, const AnsiString& names, const Variant& values,
                     bool partial = false, char pad = ' ') {
    parser.ParseIndexText(text, {}, ExtendedSyntax);
    parser.SetPartialKey(partial);
    AnsiString key;
    parser.EvaluateKeyFromValues(names, values, pad, key);
    parser.SetPartialKey(false);
    return key;
  }

  // Declared first so that the invariant formats are in force before the table and parser are
  // built and until both are gone. The parser holds the table's address, so the table must stay
  // above it.
  TFormatSettingsGuard settings{InvariantFormatSettings()};
  TFakeTable table;
  TQdDBFExprParser parser{&table};
};

// A text hash is the first four characters as one number, high byte first, with zeros for missing
// ones: "x  " gives 0x78202000. In a negative key each digit is replaced by the character whose
// code is 92 minus its own, so "00042" becomes ",,,(*", which sorts below "00000". The smallest
// int64 has 19 digits: it overflows the width of 12 but fits in 20.
TEST_F(QdDBFParserKeys, KeysAndHashesOfFieldValues) {
  const TDateTime march5 = EncodeDate(2024, 3, 5);
  const struct {
    const char* field;
    Variant value;
    const char* key;
    std::int32_t hash;
  } cases[] = {
      {"NAME", Variant("ab        "), "ab        ", 0x61622020},
      {"NAME", Variant("ab"), "ab        ", 0x61622020},
      {"NAME", Null(), "          ", 0x20202020},
      {"CODE", Variant("x"), "x  ", 0x78202000},
      {"N5", Variant(42), "00042", 42},
      {"N5", Variant(-42), ",,,(*", -42},
      {"N5", Null(), "00000", 0},
      {"N5", Variant(123456), "00000", 123456},
      {"N82", Variant(3.5), "00003.50", 3},
      {"N82", Variant(-3.5), ",,,,).',", -3},
      {"N82", Variant(123456789.0), "00000.00", 123456789},
      {"N82", Null(), "00000.00", 0},
      // Decimals below zero count as none.
      {"NEGD", Variant(3.25), "000003", 3},
      {"BIG", Variant(42LL), "000000000042", 42},
      {"BIG", Variant(3000000000LL), "003000000000", std::numeric_limits<std::int32_t>::max()},
      {"BIG", Variant(-3000000000LL), ",,),,,,,,,,,", std::numeric_limits<std::int32_t>::min()},
      {"BIG", Variant(std::numeric_limits<long long>::min()), "000000000000",
       std::numeric_limits<std::int32_t>::min()},
      {"BIG20", Variant(std::numeric_limits<long long>::min()), ",#**))%*,)&$'(%%'$,$",
       std::numeric_limits<std::int32_t>::min()},
      {"BORN", Variant::FromDateTime(march5), "20240305", 45356},
      {"BORN", Null(), "        ", 0},
      {"FLAG", Variant(true), "T", -1},
      {"FLAG", Variant(false), "F", 0},
      {"FLAG", Null(), "F", 0},
      {"STAMP", Variant::FromDateTime(march5 + EncodeTime(9, 7, 5, 0)), "20240305090705", 45356},
  };
  for (const auto& c : cases) {
    Set(c.field, c.value);
    EXPECT_EQ(Key(c.field), c.key) << c.field << " " << VarToStr(c.value);
    EXPECT_EQ(parser.KeyHash(), c.hash) << c.field << " " << VarToStr(c.value);
  }
}

// The operands decide width and decimals: 3.5 - 42 is -38.5, formatted as "00038.50" in 8
// characters and then turned to ",,,)$.',". Joined texts report width 0 although their keys are
// padded, and STR keeps its leading blanks because its result is already text.
TEST_F(QdDBFParserKeys, KeysOfExpressions) {
  Set("NAME", Variant("abc"));
  Set("BORN", Null());
  Set("QTY", Variant(2.5));
  Set("PRICE", Variant(4.0));
  Set("N5", Variant(42));
  Set("N82", Variant(3.5));
  Set("A", Variant(1));
  Set("B", Variant(2));
  Set("APOLICE", Variant("P1"));
  Set("ITEM", Variant("I1"));
  Set("STAMP", Variant::FromDateTime(EncodeDate(2024, 3, 5) + EncodeTime(9, 7, 5, 0)));
  const struct {
    const char* text;
    const char* key;
    int width;
    int decimals;
  } cases[] = {
      {"UPPER(name)", "ABC       ", 10, 0},
      {"DTOS(born) + name", "        abc       ", 0, 0},
      {"qty * price", "000000010.0000", 14, 4},
      {"apolice+item", "P1        I1  ", 0, 0},
      {"a + b", "000003", 6, 0},
      {"n5 + n82", "000045.50", 9, 2},
      {"n82 - n5", ",,,)$.',", 8, 2},
      {"n82 * n82", "000000012.2500", 14, 4},
      {"n82 / n82", "00001.00", 8, 2},
      {"STR(n82)", "    3.50", 8, 0},
      {"STR(n82, 5)", " 3.50", 5, 0},
      {"STRZERO(n5, 6)", "000042", 6, 0},
      {"STRZERO(n5)", "0000000042", 10, 0},
      {"YEAR(stamp)", "2024", 4, 0},
      {"MONTH(stamp)", "03", 2, 0},
      {"DTTOS(stamp)", "20240305090705", 14, 0},
      {"TIME(stamp)", "090705", 0, 0},
      {"LEFT(name, 3)", "abc", 3, 0},
      {"SUBSTR(name, 2, 4)", "bc  ", 4, 0},
      {"SUBSTR(name, 2)", "bc       ", 0, 0},
      {"ALLTRIM(name)", "abc", 3, 0},
      {"IIF(a = 1, n82, n5)", "00003.50", 8, 2},
      {"VAL(n5)", "00042", 5, 0},
  };
  for (const auto& c : cases) {
    // Evaluated before the width checks, since the widths are set by the evaluation.
    EXPECT_EQ(Key(c.text), c.key) << c.text;
    EXPECT_EQ(parser.KeyWidth(), c.width) << c.text;
    EXPECT_EQ(parser.KeyDecimals(), c.decimals) << c.text;
  }
  // Decimals that the width cannot hold fall to zero, never below it.
  Set("T1", Variant(0.5));
  // The field is one character wide with one decimal, so no room is left for a point and a
  // decimal.
  Key("t1 - t1");
  EXPECT_EQ(parser.KeyWidth(), 1);
  EXPECT_EQ(parser.KeyDecimals(), 0);
}

TEST_F(QdDBFParserKeys, KeyModeReadsCharacterFieldsUntrimmedAndRestoresTheSetting) {
  // With trimming on, the table would hand out "ab"; the key needs all ten characters to keep its
  // fixed width.
  table.SetTrimCType(true);
  Set("NAME", Variant("ab        "));
  EXPECT_EQ(Key("name"), "ab        ");
  EXPECT_TRUE(table.TrimCType());
  // A failing read restores it too.
  Set("N5", Variant("x"));
  // Text in a numeric field makes the addition fail in the middle of an evaluation, which is when
  // the setting is switched off.
  EXPECT_THROW(Key("n5 + 1"), Exception);
  EXPECT_TRUE(table.TrimCType());
  // Outside key mode the field reads as the table gives it.
  parser.SetKeyMode(false);
  EXPECT_EQ(Key("name"), "ab");
  EXPECT_EQ(parser.KeyWidth(), 0);
}

TEST_F(QdDBFParserKeys, PartialKeysAreNotPadded) {
  Set("NAME", Variant("ab"));
  Set("APOLICE", Variant("P1"));
  Set("ITEM", Null());
  // Stays on for the whole test. The Null item then adds nothing after "P1", where a full key
  // would have padded both parts.
  parser.SetPartialKey(true);
  EXPECT_EQ(Key("name"), "ab");
  EXPECT_EQ(Key("apolice+item"), "P1");
  Set("NAME", Null());
  EXPECT_EQ(Key("name"), "");
  EXPECT_EQ(Key("STR(n5)"), "");
}

TEST_F(QdDBFParserKeys, NullAndEmptyRootValues) {
  // Here the root itself evaluates to an empty value, unlike a Null field, which key mode turns
  // into blanks or zeros.
  EXPECT_EQ(Key("SUM(a)"), "");
  EXPECT_EQ(parser.KeyHash(), 0);
  Set("NAME", Variant("x"));
  Key("name");
  EXPECT_EQ(parser.LastKeyType(), varString);
  // The type of the last key that had a value is kept.
  Key("SUM(a)");
  EXPECT_EQ(parser.LastKeyType(), varString);
  EXPECT_TRUE(parser.LastValue().IsEmpty());
  parser.ParseIndexText("", {}, ExtendedSyntax);
  // Filled in advance to show that an expression without a root still overwrites the caller's
  // string.
  AnsiString key = "unchanged";
  parser.EvaluateKey(key);
  EXPECT_EQ(key, "");
}

// Literals are not padded, so the missing characters count as zero bytes and not as blanks.
// "abcdef" shows that the characters after the fourth are ignored, and four 0xFF bytes show that
// the result is read as a signed number.
TEST_F(QdDBFParserKeys, ShortStringKeysHashOnTheirOwnCharacters) {
  const struct {
    const char* value;
    std::int32_t hash;
  } cases[] = {
      {"", 0},
      {"a", 0x61000000},
      {"ab", 0x61620000},
      {"abcdef", 0x61626364},
      {"\xFF\xFF\xFF\xFF", -1},
  };
  for (const auto& c : cases) {
    parser.ParseIndexText("'" + AnsiString(c.value) + "'", {}, ExtendedSyntax);
    AnsiString key;
    parser.EvaluateKey(key);
    EXPECT_EQ(key, c.value);
    EXPECT_EQ(parser.KeyHash(), c.hash) << c.value;
  }
}

TEST_F(QdDBFParserKeys, KeysFromSuppliedValues) {
  // The record holds other texts than the supplied values, so a key that read the table by mistake
  // would show "record" or "RECORD".
  Set("NAME", Variant("record"));
  Set("APOLICE", Variant("RECORD"));
  Set("ITEM", Variant("REC"));
  const struct {
    const char* text;
    const char* names;
    Variant values;
    bool partial;
    const char* key;
  } cases[] = {
      {"name", "NAME", Variant("ab"), false, "ab        "},
      {"name", "NAME", Variant("ab"), true, "ab"},
      {"name", "name", VarArrayOf({Variant("ab")}), false, "ab        "},
      // The cross-check's seek: one joined value for two key fields, partial.
      {"apolice+item", "APOLICE;ITEM;", VarArrayOf({Variant("P1 I1  ")}), true, "P1 I1  "},
      {"apolice+item", "APOLICE;ITEM;", VarArrayOf({Variant("P1"), Variant("I1")}), false,
       "P1        I1  "},
      {"apolice+item", "APOLICE;ITEM;", VarArrayOf({Variant("P1")}), false, "P1            "},
      // A single value goes to the first listed field only.
      {"apolice+item", "APOLICE;ITEM", Variant("X"), false, "X             "},
      // A key field that is not listed is Null, not read from the record.
      {"apolice+item", "APOLICE", Variant("X"), false, "X             "},
      {"n5", "N5", Variant("42"), false, "00042"},
      {"big", "BIG", Variant("123"), false, "000000000123"},
      {"big", "BIG", Variant("abc"), false, "000000000000"},
      {"born", "BORN", Variant::FromDateTime(EncodeDate(2024, 3, 5)), false, "20240305"},
      {"born", "BORN", Variant("2024/03/05"), false, "20240305"},
      {"flag", "FLAG", Variant("True"), false, "T"},
  };
  // In the joined seek the whole text "P1 I1  " goes to the first field; the second has no value
  // and, the key being partial, adds nothing.
  for (const auto& c : cases)
    EXPECT_EQ(KeyFrom(c.text, c.names, c.values, c.partial), c.key)
        << c.text << " " << c.names << " " << VarToStr(c.values.IsArray() ? c.values[0] : c.values);
}

TEST_F(QdDBFParserKeys, ValuesModeAndPadCharLastOneCall) {
  Set("NAME", Variant("record"));
  EXPECT_EQ(KeyFrom("name", "NAME", Variant("ab"), false, '*'), "ab********");
  EXPECT_EQ(parser.PadChar(), ' ');
  EXPECT_EQ(Key("name"), "record    ");

  // The error arises while the field list is being filled, after the pad character was set but
  // before values mode is on. Catching it by hand allows the message to be checked.
  try {
    KeyFrom("name", "NAME;NOPE", Variant("ab"), false, '*');
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Field 'NOPE' not found");
  }
  EXPECT_EQ(parser.PadChar(), ' ');
  EXPECT_EQ(Key("name"), "record    ");

  Set("A", Variant(1));
  // This error comes later, during the evaluation with values mode on. Were the mode left on, the
  // next key would find no supplied value for NAME and be blank.
  EXPECT_THROW(KeyFrom("a / b", "B", VarArrayOf({Variant(0)})), Exception);
  EXPECT_EQ(Key("name"), "record    ");
}

// The leading count follows the order of the fields in the expression, not in the list. A field
// used twice counts twice and is named twice, and the second operand of IN is reached through the
// arguments.
TEST_F(QdDBFParserKeys, KeyFieldQueries) {
  const struct {
    const char* text;
    const char* names;
    int leading;
    int count;
    const char* keyFields;
  } cases[] = {
      {"UPPER(name) + DTOS(born)", "NAME", 1, 2, "NAME;BORN;"},
      {"UPPER(name) + DTOS(born)", "name;born", 2, 2, "NAME;BORN;"},
      {"apolice+item", "APOLICE;ITEM;", 2, 2, "APOLICE;ITEM;"},
      {"apolice+item", "apolice", 1, 2, "APOLICE;ITEM;"},
      {"apolice+item", "ITEM", 0, 2, "APOLICE;ITEM;"},
      // Whole names: the field A is not named by APOLICE.
      {"a + b", "APOLICE", 0, 2, "A;B;"},
      {"a + a", "A", 2, 2, "A;A;"},
      {"IIF(flag, name, code)", "FLAG;NAME", 2, 3, "FLAG;NAME;CODE;"},
      {"a IN (b, 1)", "A;B", 2, 2, "A;B;"},
      {"'const'", "A", 0, 0, ""},
  };
  for (const auto& c : cases) {
    parser.ParseIndexText(c.text, {}, ExtendedSyntax);
    // Preset to -1 so that a count of 0 proves the call wrote it.
    int count = -1;
    EXPECT_EQ(parser.CountKeyFields(c.names, count), c.leading) << c.text << " / " << c.names;
    EXPECT_EQ(count, c.count) << c.text;
    EXPECT_EQ(parser.GetKeyFieldNames(), c.keyFields) << c.text;
  }
  parser.ParseIndexText("", {}, ExtendedSyntax);
  int count = -1;
  EXPECT_EQ(parser.CountKeyFields("A", count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(parser.GetKeyFieldNames(), "");
  EXPECT_EQ(parser.KeyWidth(), 0);
}

// A seek naming no fields keeps the key's field names and their fields from seek to seek;
// each step changes what that was made from, and the key follows as when it is made afresh.
TEST_F(QdDBFParserKeys, OwnKeyFieldsFollowTheExpressionAndTheTablesFields) {
  // The same two values serve every step. A step with one key field uses only the first, and the
  // constant uses neither.
  const Variant values = VarArrayOf({Variant("P1"), Variant("I1")});
  struct TStep {
    const char* what;
    std::function<void()> change;
    int leading;
    const char* key;
  };
  table.Add("SPARE", ftString, 10);
  // The steps build on each other and must run in this order: the renamed CODEX, for example, is
  // what the later step removes and creates again.
  const TStep steps[] = {
      {"first seek", [] {}, 2, "P1        I1  "},
      {"same again", [] {}, 2, "P1        I1  "},
      {"a new expression",
       [&] { parser.ParseIndexText("name+code", {}, ExtendedSyntax); }, 2, "P1        I1 "},
      {"a key field renamed",
       [&] { table.Get("CODE")->SetFieldName("CODEX"); }, 2, "P1        I1 "},
      // An earlier field taking the key field's name: the name now finds that field, so the
      // key's own field is not supplied (blank) and the value goes to the other one.
      {"an earlier field of the same name",
       [&] { table.Get("A")->SetFieldName("NAME"); }, 2, "          I1 "},
      {"that name given back", [&] { table.Fields()->Fields(0)->SetFieldName("A"); }, 2,
       "P1        I1 "},
      // The fields made again (the old ones leave the list), the expression bound to the new.
      {"the fields recreated",
       [&] {
         // The old field is removed before its successor is added, so the name can only find the
         // new one. The new width of 6 shows in the key: two parts of six characters each.
         for (const char* name : {"NAME", "CODEX"}) {
           TField* old = table.Fields()->FindField(name);
           table.Fields()->Remove(old);
           table.Add(name, ftString, 6);
         }
         // Needed before the next evaluation, because the nodes of the old tree still point at the
         // removed fields.
         parser.ParseIndexText("name+codex", {}, ExtendedSyntax);
       },
       2, "P1    I1    "},
      {"no key fields", [&] { parser.ParseIndexText("'const'", {}, ExtendedSyntax); }, 0,
       "const"},
      {"a key field again", [&] { parser.ParseIndexText("spare", {}, ExtendedSyntax); }, 1,
       "P1        "},
  };
  parser.ParseIndexText("apolice+item", {}, ExtendedSyntax);
  for (const TStep& step : steps) {
    step.change();
    EXPECT_EQ(parser.CountOwnKeyFields(), step.leading) << step.what;
    int count = 0;
    EXPECT_EQ(parser.CountKeyFields(parser.GetKeyFieldNames(), count), step.leading) << step.what;
    AnsiString own, named;
    // The kept list and a fresh lookup by name are run side by side. Comparing both with the fixed
    // key and with each other tells a stale list from a wrong expectation.
    parser.EvaluateKeyFromOwnValues(values, ' ', own);
    parser.EvaluateKeyFromValues(parser.GetKeyFieldNames(), values, ' ', named);
    EXPECT_EQ(own, step.key) << step.what;
    EXPECT_EQ(own, named) << step.what;
  }
}

// Parsing alone does not set the root's width, even for a single field whose size the table
// already knows.
TEST_F(QdDBFParserKeys, WidthBeforeAnyEvaluationIsZero) {
  parser.ParseIndexText("n82", {}, ExtendedSyntax);
  EXPECT_EQ(parser.KeyWidth(), 0);
  EXPECT_EQ(parser.KeyDecimals(), 0);
}

// Covers the padding, the cut, an exact fit, an empty key that becomes all blanks, and a size of 0
// that leaves nothing.
TEST(QdDBFParserFitKey, PadsOrCutsToTheKeySize) {
  const struct {
    const char* key;
    std::size_t size;
    const char* fitted;
  } cases[] = {{"ab", 4, "ab  "}, {"abcdef", 4, "abcd"}, {"abcd", 4, "abcd"}, {"", 2, "  "},
               {"ab", 0, ""}};
  for (const auto& c : cases) EXPECT_EQ(FitKeyToSize(c.key, c.size), c.fitted) << c.key;
}

}  // namespace
