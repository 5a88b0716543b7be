// Locate and Lookup: the index that answers and when the scan does, the scan's field
// comparison (case, partial keys, trimming, Null keys), Lookup's result and its leaving the
// cursor alone, and the comparisons of numbers, Booleans and dates.
#include <gtest/gtest.h>

#include <climits>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/table/QdDBFDataSet_index_testing.h"

using namespace qdtest;

namespace {

const TLocateOptions kNone{};
const TLocateOptions kCase{loCaseInsensitive};
const TLocateOptions kPartial{loPartialKey};
const TLocateOptions kBoth{loCaseInsensitive, loPartialKey};

// NAME C(6) + CODE C(2) + TAG C(1); an index KEY on NAME+CODE.
const std::vector<std::string> kRecords = {
    " abc   01x",  // 1
    " Abc   02x",  // 2
    " cab   01y",  // 3
    "*abd   03x",  // 4 deleted
    " x     01x",  // 5
    "       02x",  // 6 blank NAME
    " abd   04z",  // 7
    " zz      x",  // 8 blank CODE
};

class LocateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.Open({Desc32("NAME", 'C', 6), Desc32("CODE", 'C', 2), Desc32("TAG", 'C', 1)}, kRecords);
    t.Build("KEY", "NAME+CODE");
  }
  TQdDBFNTX& table() { return t.table; }
  IndexedTable t;
};

Variant Arr(std::initializer_list<Variant> v) { return VarArrayOf(v); }

}  // namespace

TEST_F(LocateTest, ACoveringIndexAnswersOtherwiseTheFileIsScanned) {
  const struct {
    const char* fields;
    Variant values;
    TLocateOptions options;
    bool setDeleted;
    int found;
  } rows[] = {
      // NAME;CODE and NAME are covered by KEY: one seek, the index's own comparison.
      {"NAME;CODE", Arr({Variant("abc"), Variant("01")}), kNone, false, 1},
      {"name;code", Arr({Variant("abd"), Variant("04")}), kNone, false, 7},
      {"NAME;CODE", Arr({Variant("ABC"), Variant("01")}), kCase, false, 0},  // seek: case counts
      {"NAME;CODE", Arr({Variant("abd"), Variant("03")}), kNone, false, 4},
      {"NAME;CODE", Arr({Variant("abd"), Variant("03")}), kNone, true, 0},  // deleted only
      {"NAME", Variant("ab"), kPartial, false, 1},
      {"NAME", Variant("ab"), kPartial, true, 1},
      {"NAME", Variant("ab"), kNone, false, 0},  // whole values: ab is not abc
      {"NAME", Arr({Variant("ab")}), kNone, false, 0},
      {"NAME", Variant("zz"), kNone, false, 8},  // the key pads the value
      {"NAME;CODE", Arr({Variant("zz")}), kNone, false, 8},  // CODE not given: blank
      {"NAME;CODE", Arr({Variant("abc")}), kNone, false, 0},
      {"NAME", Variant("abc   01"), kNone, false, 0},  // wider than NAME: never equal
      {"NAME", Null(), kNone, false, 0},  // Null finds nothing, in the index too
      {"NAME;CODE", Arr({Variant("abc"), Null()}), kPartial, false, 0},
      // KEY covers 1 of NAME;TAG and 2 of NAME;CODE;TAG: the scan, with its own comparison.
      {"NAME;TAG", Arr({Variant("ABC   "), Variant("x")}), kCase, false, 1},
      {"NAME;TAG", Arr({Variant("ABC   "), Variant("x")}), kNone, false, 0},
      {"NAME;CODE;TAG", Arr({Variant("abd   "), Variant("04"), Variant("z")}), kNone, false, 7},
      {"TAG;NAME", Arr({Variant("x"), Variant("abd   ")}), kNone, false, 4},
      {"TAG;NAME", Arr({Variant("x"), Variant("abd   ")}), kNone, true, 0},
  };
  for (const auto& r : rows) {
    table().SetSetDeleted(r.setDeleted);
    ASSERT_TRUE(table().Locate("NAME", Variant("cab"), {}));
    EXPECT_EQ(table().Locate(r.fields, r.values, r.options), r.found != 0) << r.fields;
    EXPECT_EQ(table().RecNo(), r.found != 0 ? r.found : 3) << r.fields;  // not found: stays
  }
}

TEST_F(LocateTest, TheScanComparesEveryAcceptedRecordFieldByField) {
  const struct {
    const char* fields;
    Variant values;
    TLocateOptions options;
    bool trimInLocate;
    bool trimCType;
    std::uint32_t start;
    std::uint32_t found;
  } rows[] = {
      {"NAME", Variant("abc"), kNone, false, false, 1, 0},  // the field keeps its blanks
      {"NAME", Variant("abc   "), kNone, false, false, 1, 1},
      {"NAME", Variant("abc"), kNone, false, true, 1, 1},
      {"NAME", Variant("ABC"), kCase, false, true, 1, 1},
      {"NAME", Variant("ABC"), kNone, false, true, 1, 0},
      {"NAME", Variant("Abc"), kNone, false, true, 1, 2},
      // Partial keys begin the field text.
      {"NAME", Variant("ab"), kPartial, false, false, 1, 1},
      {"NAME", Variant("ab"), kPartial, false, false, 3, 4},  // not cab
      {"NAME", Variant("ca"), kPartial, false, false, 1, 3},
      {"NAME", Variant("AB"), kPartial, false, false, 1, 0},
      {"NAME", Variant("AB"), kBoth, false, false, 1, 1},
      {"NAME", Variant("Ab"), kPartial, false, false, 1, 2},
      {"NAME", Variant(""), kPartial, false, false, 1, 0},  // an empty key begins nothing...
      {"NAME", Variant(""), kPartial, true, false, 1, 6},   // ...but equals an empty text
      // TrimInLocate trims both sides.
      {"NAME", Variant(" x "), kNone, true, false, 1, 5},
      {"NAME", Variant(" x "), kNone, false, true, 1, 0},
      {"NAME", Variant("x"), kNone, false, true, 1, 5},
      {"NAME", Variant("x"), kNone, false, false, 1, 0},
      // Null and empty keys find nothing; missing elements compare as Null.
      {"NAME", Null(), kNone, false, false, 1, 0},
      {"NAME", Variant(), kNone, false, false, 1, 0},
      {"NAME;CODE", Arr({Variant("abc"), Null()}), kNone, false, true, 1, 0},
      {"NAME;CODE", Arr({Variant("zz")}), kNone, false, true, 1, 8},  // CODE against ""
      {"NAME;CODE", Variant("zz"), kNone, false, true, 1, 0},  // no array: NAME against Null
      {"CODE;TAG", Arr({Variant("01"), Variant("y")}), kNone, false, false, 1, 3},
      {"CODE;TAG", Arr({Variant("01"), Variant("y")}), kNone, false, false, 4, 0},
  };
  for (const auto& r : rows) {
    table().SetTrimInLocate(r.trimInLocate);
    table().SetTrimCType(r.trimCType);
    EXPECT_EQ(table().LocateRecord(r.fields, r.values, r.options, r.start, true), r.found)
        << r.fields << " [" << VarToStr(r.values.IsArray() ? r.values[0] : r.values) << "] from "
        << r.start;
  }
}

TEST_F(LocateTest, LocateStartsAtTheFirstRecordEveryTime) {
  ASSERT_TRUE(table().Locate("TAG", Variant("z"), {}));
  ASSERT_EQ(table().RecNo(), 7);
  EXPECT_TRUE(table().Locate("TAG", Variant("x"), {}));
  EXPECT_EQ(table().RecNo(), 1);
  EXPECT_FALSE(table().Locate("TAG", Variant("q"), {}));
  EXPECT_EQ(table().RecNo(), 1);
}

TEST_F(LocateTest, AMissingFieldIsReportedByName) {
  try {
    table().Locate("NAME;NOPE", Arr({Variant("abc"), Variant("x")}), {});
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("NOPE"), std::string::npos) << e.Message();
  }
}

TEST_F(LocateTest, TheScanReadsBlocksOfTheSizeFixedAtOpen) {
  for (const std::int32_t size : {1 << 20, 5, 0}) {
    table().SetBufferSize(size);
    EXPECT_EQ(table().LocateRecord("TAG", Variant("z"), {}, 1, true), 7u) << size;
    EXPECT_EQ(table().LocateRecord("TAG", Variant("q"), {}, 1, true), 0u) << size;
  }
  table().SetBufferSize(4096);
}

TEST_F(LocateTest, LookupGivesResultFieldsAndLeavesTheCursor) {
  ASSERT_TRUE(table().Locate("TAG", Variant("z"), {}));
  ASSERT_EQ(table().RecNo(), 7);
  const Variant one = table().Lookup("NAME;TAG", Arr({Variant("cab   "), Variant("y")}), "CODE");
  EXPECT_EQ(one.AsString(), "01");
  const Variant two = table().Lookup("NAME;CODE", Arr({Variant("Abc"), Variant("02")}), "TAG;CODE");
  ASSERT_TRUE(two.IsArray());
  EXPECT_EQ(two[0].AsString(), "x");
  EXPECT_EQ(two[1].AsString(), "02");
  EXPECT_EQ(table().RecNo(), 7);
  EXPECT_EQ(Text(table(), 0), "abd   ");
  EXPECT_EQ(table().State(), dsBrowse);

  const Variant none = table().Lookup("NAME;TAG", Arr({Variant("ABC   "), Variant("x")}), "CODE");
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_FALSE(none.IsNull());
  table().SetLookupOptions(kCase);
  EXPECT_EQ(table().Lookup("NAME;TAG", Arr({Variant("ABC   "), Variant("x")}), "CODE").AsString(),
            "01");
  EXPECT_EQ(table().RecNo(), 7);
}

TEST_F(LocateTest, AfterTheTableReopensItsIndexStillAnswers) {
  table().Close();
  table().Open();
  // The seek compares case; the scan would find record 1 under loCaseInsensitive.
  EXPECT_FALSE(table().Locate("NAME;CODE", Arr({Variant("ABC"), Variant("01")}), kCase));
  EXPECT_TRUE(table().Locate("NAME;CODE", Arr({Variant("abd"), Variant("04")}), kNone));
  EXPECT_EQ(table().RecNo(), 7);
}

// ---- the index Locate may use ------------------------------------------------------------

TEST(LocateIndexChoice, AnIndexThatMayLackRecordsIsNotUsed) {
  // A unique index keeps the first of equal keys, here a deleted record; a FOR index leaves
  // out the records its condition refuses. Either would miss a live record.
  const struct {
    bool unique;
    const char* forCondition;
  } kinds[] = {{true, ""}, {false, "CODE = '01'"}, {false, ""}};
  for (const auto& k : kinds) {
    IndexedTable t;
    t.Open({Desc32("NAME", 'C', 6), Desc32("CODE", 'C', 2)}, {"*abc   01", " abc   02"});
    t.table.SetSetDeleted(true);
    TQdNTXIndex* ix = t.Build("N", "NAME", k.unique, k.forCondition);
    ASSERT_EQ(ix->IsUnique(), k.unique);
    ASSERT_EQ(ix->IsForIndex(), *k.forCondition != 0);
    EXPECT_TRUE(t.table.Locate("NAME", Variant("abc   "), {})) << k.unique << k.forCondition;
    EXPECT_EQ(t.table.RecNo(), 2) << k.unique << k.forCondition;
    EXPECT_EQ(t.table.Lookup("NAME", Variant("abc   "), "CODE").AsString(), "02");
  }
}

// ---- other field types -------------------------------------------------------------------

namespace {

// NUM N(5) (integer), BIG N(12) (large integer), OK L, DAY D.
class LocateTypes : public ::testing::Test {
 protected:
  void SetUp() override {
    t.Open({Desc32("NUM", 'N', 5), Desc32("BIG", 'N', 12), Desc32("OK", 'L', 1),
            Desc32("DAY", 'D', 8)},
           {"     0           0F20240101",    // 1
            " 99999123456789012T20240517",    // 2
            " -9999          -5F19991231"});  // 3
  }
  IndexedTable t;
};

}  // namespace

TEST_F(LocateTypes, NumbersBooleansAndDatesCompareByValue) {
  ASSERT_EQ(t.table.FieldByName("NUM")->DataType(), ftInteger);
  ASSERT_EQ(t.table.FieldByName("BIG")->DataType(), ftLargeint);
  const struct {
    const char* field;
    Variant key;
    std::uint32_t found;
  } rows[] = {
      {"NUM", Variant(99999), 2},
      {"NUM", Variant(INT_MIN), 0},  // three-way: no overflow against 99999
      {"NUM", Variant(INT_MAX), 0},
      {"NUM", Variant("-9999"), 3},
      {"BIG", Variant(static_cast<long long>(123456789012LL)), 2},
      {"BIG", Variant("123456789012"), 2},
      {"BIG", Variant(-5), 3},
      {"BIG", Variant("0"), 1},
      {"BIG", Variant("zero"), 0},  // no integer: matches nothing, not the 0 of record 1
      {"BIG", Variant(1.5), 0},
      {"BIG", Variant(static_cast<long long>(LLONG_MIN)), 0},
      {"OK", Variant(true), 2},
      {"OK", Variant(false), 1},
      {"DAY", Variant::FromDateTime(EncodeDate(1999, 12, 31)), 3},
      {"DAY", Variant::FromDateTime(EncodeDate(2000, 1, 1)), 0},
  };
  for (const auto& r : rows)
    EXPECT_EQ(t.table.LocateRecord(r.field, r.key, {}, 1, true), r.found)
        << r.field << " " << VarToStr(r.key);
  // With several fields the missing key is Null: 0, False.
  EXPECT_EQ(t.table.LocateRecord("NUM;OK", Arr({Variant(0)}), {}, 1, true), 1u);
  EXPECT_EQ(t.table.LocateRecord("BIG;OK", Arr({Variant("0")}), {}, 1, true), 1u);
}
