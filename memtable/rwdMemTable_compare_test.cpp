// Field comparison, record comparison over field lists, and field-list texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "memtable/rwdMemTable_testing.h"

namespace {

// The slot starts zero-filled and the copy takes the characters without their terminator, so the
// fill supplies it when the text is shorter than the slot. Text("ABCD", 4) fills the slot exactly
// and leaves no terminator. The text must not be longer than the slot, because the copy does not
// check.
std::vector<std::uint8_t> Text(const char* s, std::size_t slot = 16) {
  std::vector<std::uint8_t> b(slot, 0);
  std::memcpy(b.data(), s, std::strlen(s));
  return b;
}

// The width of the stored value is the width of T, so callers name the type explicitly:
// LE<std::int16_t>(-1) gives two bytes, while a plain -1 would give four.
template <typename T>
std::vector<std::uint8_t> LE(T v) {
  std::vector<std::uint8_t> b(sizeof(T));
  qd::StoreLE<T>(b, 0, v);
  return b;
}

// Going through the bit pattern keeps the sign of -0.0 and of a NaN, which the special-value cases
// below depend on.
std::vector<std::uint8_t> Dbl(double v) { return LE(std::bit_cast<std::uint64_t>(v)); }

// The date is fixed and bytes 6 to 9 stay zero, so two stamps can differ in the seconds at offset
// 10 and the fraction at offset 12, and nowhere else.
std::vector<std::uint8_t> Stamp(int second, std::uint32_t fraction) {
  std::vector<std::uint8_t> b(16, 0);
  qd::StoreLE<std::int16_t>(b, 0, 2024);
  qd::StoreLE<std::uint16_t>(b, 2, 5);
  qd::StoreLE<std::uint16_t>(b, 4, 17);
  qd::StoreLE<std::uint16_t>(b, 10, static_cast<std::uint16_t>(second));
  qd::StoreLE<std::uint32_t>(b, 12, fraction);
  return b;
}

constexpr TrwdifoOptions kNone{};
constexpr TrwdifoOptions kCase{mtifoCaseInsensitive};
constexpr TrwdifoOptions kPartial{mtifoPartial};
constexpr TrwdifoOptions kBytes{mtifoIgnoreLocale};
constexpr TrwdifoOptions kBytesDesc{mtifoIgnoreLocale, mtifoDescending};
constexpr TrwdifoOptions kDesc{mtifoDescending};

}  // namespace

TEST(MemTableCompare, CompareFieldsCases) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> key, value;
    TFieldType type;
    TrwdifoOptions options;
    int result;
    bool full;
  };
  // Byte comparison returns the difference and not just a sign: 'A' is 65 and 'C' is 67, hence -2,
  // and 2 when descending. For a partial match the key "AB" meets "ABZ" cut to two characters,
  // which gives 0 with the full flag cleared. The word 0xFFFF sorts after 1 because it is read
  // unsigned; read as signed it would be -1 and sort before.
  const Case cases[] = {
      {"locale, case counts", Text("ABC"), Text("ABD"), ftString, kNone, -1, true},
      {"locale, case ignored", Text("abc"), Text("ABC"), ftString, kCase, 0, true},
      {"case-sensitive equal only with equal bytes", Text("abc"), Text("ABC"), ftString, kNone, -1, true},
      {"linguistic, not byte order", Text("a"), Text("B"), ftString, kNone, -1, true},
      {"accent is a difference", Text("e"), Text("\xE9"), ftString, kCase, -1, true},
      {"partial prefix", Text("AB"), Text("ABZ"), ftString, kPartial, 0, false},
      {"partial longer key", Text("ABC"), Text("AB"), ftString, kPartial, 1, false},
      {"partial same length", Text("AB"), Text("AA"), ftString, kPartial, 1, true},
      {"byte difference", Text("A"), Text("C"), ftString, kBytes, -2, true},
      {"byte difference descending", Text("A"), Text("C"), ftString, kBytesDesc, 2, true},
      {"text without terminator stays in its slot", Text("ABCD", 4), Text("ABCD", 4), ftString, kBytes, 0,
       true},
      {"integer", LE<std::int32_t>(-5), LE<std::int32_t>(7), ftInteger, kNone, -1, true},
      {"integer descending", LE<std::int32_t>(-5), LE<std::int32_t>(7), ftInteger, kDesc, 1, true},
      {"smallint signed", LE<std::int16_t>(-1), LE<std::int16_t>(1), ftSmallint, kNone, -1, true},
      {"word unsigned", LE<std::uint16_t>(0xFFFF), LE<std::uint16_t>(1), ftWord, kNone, 1, true},
      {"boolean any non-zero is true", LE<std::uint16_t>(2), LE<std::uint16_t>(0xFFFF), ftBoolean, kNone, 0,
       true},
      {"boolean false first", LE<std::uint16_t>(0), LE<std::uint16_t>(1), ftBoolean, kNone, -1, true},
      {"float", Dbl(2.5), Dbl(2.25), ftFloat, kNone, 1, true},
      {"large integer", LE<std::int64_t>(-(std::int64_t{1} << 40)), LE<std::int64_t>(3), ftLargeint, kNone,
       -1, true},
      {"date time", Dbl(1000.0), Dbl(1000.0), ftDateTime, kNone, 0, true},
      {"time stamp fractions", Stamp(9, 5), Stamp(9, 7), ftTimeStamp, kNone, -1, true},
      {"time stamp seconds first", Stamp(10, 5), Stamp(9, 7), ftTimeStamp, kNone, 1, true},
      {"bytes do not order", LE<std::int32_t>(1), LE<std::int32_t>(2), ftBytes, kNone, 0, true},
  };
  for (const Case& c : cases) {
    // Starting from false means that an expected true has to come from CompareFields itself.
    bool full = false;
    EXPECT_EQ(CompareFields(c.key, c.value, c.type, full, c.options, 1024), c.result) << c.what;
    EXPECT_EQ(full, c.full) << c.what;
  }
}

TEST(MemTableCompare, UnknownLocaleRaises) {
  bool full;
  // The same locale value is used for both calls, so the option alone decides whether it is looked
  // at. The second result is the byte difference 'A' - 'B' = -1.
  EXPECT_THROW(CompareFields(Text("A"), Text("B"), ftString, full, kNone, 0x7FFF0FFFu),
               EMemTableInvalidLocale);
  // Byte comparison does not ask the locale.
  EXPECT_EQ(CompareFields(Text("A"), Text("B"), ftString, full, kBytes, 0x7FFF0FFFu), -1);
}

TEST(MemTableCompare, IndexOptionsMapping) {
  // ixPrimary and ixExpression have no counterpart in the expected set and drop out of the
  // mapping.
  const TrwdMemTableCompareOptions all = IndexOptionsToCompareOptions(
      {ixPrimary, ixUnique, ixDescending, ixCaseInsensitive, ixExpression, ixNonMaintained});
  EXPECT_EQ(all,
            (TrwdMemTableCompareOptions{mtcoUnique, mtcoDescending, mtcoCaseInsensitive, mtcoNonMaintained}));
  // These two pin the numeric form of the sets: 16 is bit 4 and 64 is bit 6. Reordering the
  // enumerators or inserting one before them shows up here.
  EXPECT_EQ(TrwdifoOptions{mtifoIgnoreLocale}.Bits(), 16u);
  EXPECT_EQ(TrwdMemTableCompareOptions{mtcoNonMaintained}.Bits(), 64u);
}

// The two records are loose buffers taken from the table's store and are not posted as rows, so a
// test can give them any content without touching an index. The memo field is there for the
// refusal test.
class MemTableRecordCompare : public ::testing::Test {
 protected:
  void SetUp() override {
    table_ = rwdtest::MakeTable({{"name", ftString, 10}, {"n", ftInteger}, {"memo", ftMemo}});
    table_->Open();
    store_ = table_->Common();
    key_ = store_->AllocRecord();
    rec_ = store_->AllocRecord();
  }
  // Runs before the fixture's members are destroyed, so the store is still there to take its
  // records back.
  void TearDown() override {
    store_->FreeRecord(key_, true, false);
    store_->FreeRecord(rec_, true, false);
  }
  void Set(TrwdRecord* r, const Variant& name, const Variant& n) {
    table_->PopulateField(r, table_->FieldByName("name"), name);
    table_->PopulateField(r, table_->FieldByName("n"), n);
  }
  // The list holds pointers to the table's field objects, so it may be copied freely but must not
  // outlive table_.
  TrwdFieldList List(const char* text) {
    TrwdFieldList list;
    TrwdCustomMemTable::BuildFieldList(table_.get(), table_.get(), list, text);
    return list;
  }
  std::unique_ptr<TrwdMemTable> table_;
  TrwdCommon* store_ = nullptr;
  TrwdRecord* key_ = nullptr;
  TrwdRecord* rec_ = nullptr;
};

TEST_F(MemTableRecordCompare, NullsAndStopRules) {
  struct Case {
    const char* what;
    Variant keyName, keyN, recName, recN;
    const char* fields;
    bool ignoreNull;
    int limit;
    int result;
  };
  // In the last case the key "A" equals "AB" cut to one character, and that shortened match ends
  // the comparison with 0. Had it gone on to n, 1 against 2 would have given -1. A limit of zero
  // or below means no limit.
  const Case cases[] = {
      {"null key sorts first", Null(), 1, "A", 1, "name;n", false, 0, -1},
      {"null record value after a key", "A", 1, Null(), 1, "name;n", false, 0, 1},
      {"nulls first, descending reversed", Null(), 1, "A", 1, "name:D;n", false, 0, 1},
      {"both null compare equal", Null(), 1, Null(), 2, "name", false, 0, 0},
      {"ignore-null skips null key fields", Null(), Null(), "A", 5, "name;n", true, 0, 0},
      {"N option skips a null key field", Null(), 5, "A", 5, "name:N;n", false, 0, 0},
      {"second field decides", "A", 1, "A", 2, "name;n", false, 0, -1},
      {"limit 1 compares the first only", "A", 1, "A", 2, "name;n", false, 1, 0},
      {"limit 0 compares all", "A", 1, "A", 2, "name;n", false, 0, -1},
      {"limit -1 compares all", "A", 1, "A", 2, "name;n", false, -1, -1},
      {"partial prefix ends the comparison", "A", 1, "AB", 2, "name:P;n", false, 0, 0},
  };
  for (const Case& c : cases) {
    // Both fields of both records are written for each case, so nothing carries over from the case
    // before.
    Set(key_, c.keyName, c.keyN);
    Set(rec_, c.recName, c.recN);
    EXPECT_EQ(store_->CompareRecords(List(c.fields), c.limit, key_, rec_, c.ignoreNull, false, mtcsDifferent),
              c.result)
        << c.what;
  }
}

TEST_F(MemTableRecordCompare, OptionLetters) {
  struct Case {
    const char* text;
    TrwdifoOptions options;
  };
  // Letters count in either case and in any order, and an unknown letter such as X is ignored.
  const Case cases[] = {
      {"name:dc", {mtifoDescending, mtifoCaseInsensitive}},
      {"name:CD", {mtifoDescending, mtifoCaseInsensitive}},
      {"name:X", {}},
      {"name:NPL", {mtifoIgnoreNull, mtifoPartial, mtifoIgnoreLocale}},
      {"name", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(List(c.text).Options(0), c.options) << c.text;
  // Field names match regardless of case, and spaces around the separator are dropped.
  const TrwdFieldList two = List("NAME ; n");
  ASSERT_EQ(two.Count(), 2);
  EXPECT_EQ(two.Fields(1), table_->FieldByName("n"));
  // List entries count from 0 but field numbers from 1, so entry 1 is field number 2.
  EXPECT_EQ(two.Offsets(1), store_->GetFieldOffsetByNo(2));
}

TEST_F(MemTableRecordCompare, FieldListRefusals) {
  // Caught by hand and not with EXPECT_THROW because the message text is checked too.
  try {
    List("memo");
    FAIL() << "memo accepted";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Can't index on field memo");
  }
  EXPECT_THROW(List("nosuch"), EDatabaseError);
  TrwdFieldList full;
  // Add accepts a null field, so the list can be filled to its limit without a table of that many
  // fields.
  for (int i = 0; i < RWD_MAX_FIELDS; ++i) full.Add(nullptr, {});
  EXPECT_THROW(full.Add(nullptr, {}), ERangeError);
  for (int at : {-1, RWD_MAX_FIELDS}) {
    EXPECT_THROW(full.Fields(at), ERangeError) << at;
    EXPECT_THROW(full.Options(at), ERangeError) << at;
  }
}

TEST_F(MemTableRecordCompare, FindIndexForFields) {
  // The second list has to be a leading part of the first. Options do not matter for the match:
  // "name:C;n" fits "name;n". A field from the middle, or a list longer than the first, does not
  // fit.
  EXPECT_TRUE(TrwdCustomMemTable::FindIndexForFields(List("name;n"), List("name")));
  EXPECT_TRUE(TrwdCustomMemTable::FindIndexForFields(List("name;n"), List("name:C;n")));
  EXPECT_FALSE(TrwdCustomMemTable::FindIndexForFields(List("name;n"), List("n")));
  EXPECT_FALSE(TrwdCustomMemTable::FindIndexForFields(List("name"), List("name;n")));
}

// Floats order totally: NaN after every number and equal to NaN, -0.0 equal to 0.0, so that an
// index over a float field stays sorted whatever is posted into it.
TEST(MemTableCompare, FloatSpecialValuesOrderTotally) {
  // With the plain operators a NaN is neither less nor greater than any number, so it would look
  // equal to all of them and a binary search could turn the wrong way. The pairs therefore appear
  // in both directions.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double key, value;
    int result;
  };
  const Case cases[] = {
      {nan, nan, 0},   {nan, inf, 1},    {inf, nan, -1},  {nan, -inf, 1},  {-inf, nan, -1},
      {nan, 0.0, 1},   {0.0, nan, -1},   {-nan, nan, 0},  {-inf, inf, -1}, {inf, inf, 0},
      {-inf, -1e308, -1}, {1e308, inf, -1}, {-0.0, 0.0, 0}, {0.0, -0.0, 0},  {-0.0, -1e-300, 1},
  };
  for (TFieldType type : {ftFloat, ftCurrency, ftDateTime}) {
    for (const Case& c : cases) {
      bool full = false;
      EXPECT_EQ(CompareFields(Dbl(c.key), Dbl(c.value), type, full, kNone, 1024), c.result)
          << c.key << " vs " << c.value << " type " << type;
      EXPECT_EQ(CompareFields(Dbl(c.key), Dbl(c.value), type, full, kDesc, 1024), -c.result)
          << c.key << " vs " << c.value << " descending";
    }
  }
}

// 25 rows with a NaN at row 12: every stored key is found, the NaN one too, and the index
// walks in order with the NaN last.
TEST(MemTableCompare, NaNInAnIndexedFloatFieldKeepsEveryKeyFindable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto t = rwdtest::OpenTable({{"id", ftInteger}, {"x", ftFloat}}, {{"byx", "x"}});
  t->SetIndexName("byx");
  std::vector<double> keys;
  for (int i = 0; i < 25; ++i) {
    // 7 and 25 share no factor, so i * 7 % 25 gives each value from 0 to 24 once. The special
    // values replace 0, 10, 17 and 9 at rows 0, 5, 6 and 12, so the keys stay distinct and each
    // one identifies a single row.
    double x = i == 12 ? nan : static_cast<double>((i * 7) % 25);
    if (i == 0) x = -0.0;
    if (i == 5) x = std::numeric_limits<double>::infinity();
    if (i == 6) x = -std::numeric_limits<double>::infinity();
    keys.push_back(x);
    rwdtest::AppendRow(*t, {i, x});
  }
  for (int i = 0; i < 25; ++i) {
    ASSERT_TRUE(t->FindKey({keys[static_cast<std::size_t>(i)]})) << "row " << i;
    // Checking the id proves that the search stopped on the right row, not merely on some row.
    EXPECT_EQ(t->FieldByName("id")->AsInteger(), i) << "row " << i;
  }
  // 22 and 23 belong to rows 21 and 14, both added after the NaN was already in the index.
  EXPECT_TRUE(t->FindKey({22.0}));
  EXPECT_TRUE(t->FindKey({23.0}));
  std::vector<double> walked;
  for (t->First(); !t->Eof(); t->Next()) walked.push_back(t->FieldByName("x")->AsFloat());
  ASSERT_EQ(walked.size(), 25u);
  EXPECT_TRUE(std::isnan(walked.back()));
  // The last element is left out because std::is_sorted uses the plain operator, which cannot
  // order a NaN.
  EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end() - 1));
}
