// The record filter: the Filter text over a small table (nulls, LIKE, IN, functions, options
// and the evaluator's messages), OnFilterRecord, the status filter, and a text that does not
// compile.
#include <gtest/gtest.h>

#include "memtable/rwdMemTable_testing.h"

using rwdtest::AppendRow;
using rwdtest::Column;
using rwdtest::MessageOf;
using rwdtest::OpenTable;

namespace {

// id, Name, City, Qty, A, B, When
std::unique_ptr<TrwdMemTable> Sample() {
  auto t = OpenTable({{"id", ftInteger},
                      {"Name", ftString, 10},
                      {"City", ftString, 10},
                      {"Qty", ftInteger},
                      {"A", ftInteger},
                      {"B", ftInteger},
                      {"When", ftDateTime}});
  AppendRow(*t, {1, "ABC", "X", 5, 1, 2, Variant::FromDateTime(EncodeDate(2023, 1, 31))});
  AppendRow(*t, {2, "abd", "Y", Null(), Null(), 2, Variant::FromDateTime(EncodeDate(2024, 7, 1))});
  AppendRow(*t, {3, "AB%", "Z", 7, 3, 3, Null()});
  AppendRow(*t, {4, Null(), Null(), 4, 1, Null(), Variant::FromDateTime(EncodeDate(2023, 12, 1) + 0.5)});
  AppendRow(*t, {5, " XAB ", "X", 10, 2, 2, Variant::FromDateTime(EncodeDate(2022, 2, 2))});
  return t;
}

std::vector<int> Ids(TrwdMemTable& t, const char* filter, TFilterOptions options = {}) {
  t.SetFilterOptions(options);
  t.SetFilter(filter);
  t.SetFiltered(true);
  return Column(t, "id");
}

}  // namespace

TEST(MemTableFilter, FilterTextCases) {
  auto t = Sample();
  struct Case {
    const char* filter;
    std::vector<int> ids;
    TFilterOptions options = {};
  };
  const Case cases[] = {
      {"Name = 'ABC'", {1}},
      {"Name <> 'ABC'", {2, 3, 5}},  // a null Name passes neither = nor <>
      {"NOT (Name = 'ABC')", {2, 3, 5}},
      {"Qty + 1 > 5", {1, 3, 5}},    // null Qty: the sum is null, the comparison false
      {"A = 1 OR B = 2", {1, 5}},    // a null A rejects the record although B is 2
      {"NOT (A = 1)", {3, 5}},
      {"Qty >= 5 and Qty <= 7", {1, 3}},
      {"Qty * 2 - 1 = 13", {3}},
      {"Qty / 2 = 2.5", {1}},
      {"Qty mod 3 = 1", {3, 4, 5}},
      {"-Qty < -6", {3, 5}},
      {"Name LIKE 'AB*'", {1, 2, 3}},  // the mask ignores case
      {"Name LIKE 'AB%'", {3}},        // "%" means nothing to the mask
      {"Name LIKE '?B?'", {1, 2, 3}},
      {"Name NOT LIKE 'AB*'", {5}},
      {"City IN ('X', 'Y')", {1, 2, 5}},
      {"City NOT IN ('X', 'Y')", {3}},
      {"Qty IN (4, 7)", {3, 4}},
      {"City IN ('Z')", {3}},
      {"Name IS NULL", {4}},
      {"City IS NOT NULL", {1, 2, 3, 5}},
      {"[Name] = 'ABC' and \"City\" = 'X'", {1}},
      {"Name = 'abc'", {}},
      {"Name = 'abc'", {1}, {foCaseInsensitive}},
      {"Name = 'AB*'", {1, 3}},
      {"Name = 'AB*'", {}, {foNoPartialCompare}},
      {"Name = 'ab*'", {1, 2, 3}, {foCaseInsensitive}},
      {"Name <> 'AB*'", {2, 5}},
      {"UPPER(Name) = 'ABD'", {2}},
      {"LOWER(City) = 'x'", {1, 5}},
      {"TRIM(Name) = 'XAB'", {5}},
      {"TRIMLEFT(Name) = 'XAB '", {5}},
      {"TRIMRIGHT(Name) = ' XAB'", {5}},
      {"SUBSTRING(Name, 2, 2) = 'BC'", {1}},
      {"SUBSTRING(Name, 2) = 'BC'", {1}},
      {"YEAR(When) = 2023", {1, 4}},
      {"MONTH(When) = 7", {2}},
      {"DAY(When) = 1", {2, 4}},
      {"HOUR(When) = 12", {4}},
      {"When < DATE('01/01/2023', 'dd/mm/yyyy')", {5}},
      {"When > GETDATE()", {}},
      {"TRUE", {1, 2, 3, 4, 5}},
      {"  ", {1, 2, 3, 4, 5}},  // a blank text filters nothing
  };
  for (const Case& c : cases) EXPECT_EQ(Ids(*t, c.filter, c.options), c.ids) << c.filter;
  // DATE with a format of its own leaves the process-wide one as it was.
  EXPECT_EQ(FormatSettings().ShortDateFormat, SystemFormatSettings().ShortDateFormat);
  EXPECT_EQ(t->RecordCount(), 5);
}

TEST(MemTableFilter, ErrorsAndTheirMessages) {
  auto t = Sample();
  struct Case {
    const char* filter;
    const char* message;
  };
  const Case cases[] = {
      {"FOO(Name) = 1", "Invalid function name FOO"},
      {"SUBSTRING(Name) = 'A'", "Invalid or missing parameter for function SUBSTRING"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MessageOf([&] { Ids(*t, c.filter); }), c.message) << c.filter;
    t->SetFiltered(false);
  }
  // A text that does not compile is refused and the filter in force stays.
  t->SetFilter("City = 'X'");
  t->SetFiltered(true);
  EXPECT_EQ(MessageOf([&] { t->SetFilter("City = "); }), "Unexpected end of expression");
  EXPECT_EQ(MessageOf([&] { t->SetFilter("Nope = 1"); }), "Field 'Nope' not found");
  EXPECT_EQ(MessageOf([&] { t->SetFilter("City = 'X"); }), "Missing right quote");
  EXPECT_EQ(MessageOf([&] { t->SetFilter("(City = 'X'"); }), "Missing right parenthesis");
  EXPECT_EQ(t->Filter(), "City = 'X'");
  EXPECT_EQ(Column(*t, "id"), (std::vector<int>{1, 5}));
  EXPECT_EQ(t->RecordCount(), 2);
  // Arithmetic on a text that is no number is the platform's conversion error.
  EXPECT_THROW(Ids(*t, "Name + 1 > 0"), EVariantTypeCastError);
  EXPECT_THROW(Ids(*t, "DATE(Name) = 1"), EVariantTypeCastError);
}

TEST(MemTableFilter, FilterSetBeforeOpenAppliesAtOpenAndBadTextRefusesTheOpen) {
  auto t = rwdtest::MakeTable({{"id", ftInteger}, {"Name", ftString, 10}});
  t->SetFilter("id > 1");
  t->SetFiltered(true);
  t->Open();
  AppendRow(*t, {1, "a"});
  AppendRow(*t, {2, "b"});
  AppendRow(*t, {3, "c"});
  EXPECT_EQ(Column(*t, "id"), (std::vector<int>{2, 3}));
  t->Close();
  t->SetFilter("id >");
  EXPECT_THROW(t->Open(), EDatabaseError);
  EXPECT_FALSE(t->Active());
}

TEST(MemTableFilter, OnFilterRecordDecidesBeforeTheTextAndBothMustAccept) {
  auto t = Sample();
  t->SetFiltered(true);
  EXPECT_EQ(Column(*t, "id"), (std::vector<int>{1, 2, 3, 4, 5}));  // no text, no handler
  t->SetOnFilterRecord([](TDataSet* d, bool& accept) { accept = d->FieldByName("id")->AsInteger() % 2 == 1; });
  EXPECT_EQ(Column(*t, "id"), (std::vector<int>{1, 3, 5}));
  t->SetFilter("City = 'X'");
  EXPECT_EQ(Column(*t, "id"), (std::vector<int>{1, 5}));
  t->SetFiltered(false);
  EXPECT_EQ(Column(*t, "id"), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(MemTableFilter, StatusFilterHidesRecordsOfOtherStatuses) {
  auto t = OpenTable({{"id", ftInteger}});
  AppendRow(*t, {1});
  AppendRow(*t, {2});
  t->SetEnableVersioning(true);
  AppendRow(*t, {3});                  // inserted under versioning
  t->SetStatusFilter(1u << usInserted);
  EXPECT_EQ(Column(*t, "id"), (std::vector<int>{3}));
  t->SetStatusFilter(1u << usUnmodified);
  EXPECT_EQ(Column(*t, "id"), (std::vector<int>{1, 2}));
  t->SetStatusFilter(0);
  EXPECT_EQ(Column(*t, "id"), (std::vector<int>{1, 2, 3}));
}

TEST(MemTableFilter, RangeOverTheCurrentIndexFieldByField) {
  auto t = OpenTable({{"id", ftInteger}, {"a", ftInteger}, {"b", ftInteger}}, {{"ab", "a;b"}});
  const int rows[][2] = {{1, 1}, {1, 5}, {2, 2}, {2, 9}, {3, 1}, {3, 3}, {4, 4}};
  int id = 0;
  for (const auto& r : rows) AppendRow(*t, {++id, r[0], r[1]});
  EXPECT_EQ(MessageOf([&] { t->SetRange({1}, {2}); }), "There must be at least one field");
  t->SetIndexName("ab");
  struct Case {
    std::vector<Variant> start, end;
    bool ignoreNull;
    std::vector<int> ids;
  };
  const Case cases[] = {
      {{1}, {2}, true, {1, 2, 3, 4}},          // the second field is null in both keys: skipped
      {{2, 2}, {3, 3}, true, {3, 6}},          // field by field: b between 2 and 3 as well
      {{1, 1}, {4, 4}, true, {1, 3, 5, 6, 7}},
      {{1}, {2}, false, {}},                   // a null key field counts: every b lies above it
  };
  for (const Case& c : cases) {
    t->SetRangeIgnoreNullKeyValues(c.ignoreNull);
    t->SetRange(c.start, c.end);
    EXPECT_TRUE(t->RangeActive());
    EXPECT_EQ(Column(*t, "id"), c.ids) << c.start.size() << " " << c.ignoreNull;
    EXPECT_EQ(t->RecordCount(), static_cast<int>(c.ids.size()));
  }
  t->CancelRange();
  EXPECT_EQ(t->RecordCount(), 7);
}
