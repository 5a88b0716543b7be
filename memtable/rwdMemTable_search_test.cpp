// Choosing the current index, FindKey, Locate and Lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "memtable/rwdMemTable_testing.h"

using rwdtest::AppendRow;
using rwdtest::MakeTable;
using rwdtest::MessageOf;
using rwdtest::OpenTable;

namespace {

std::unique_ptr<TrwdMemTable> People() {
  auto t = OpenTable({{"city", ftString, 10}, {"name", ftString, 10}, {"n", ftInteger}},
                     {{"index1", "city;name"}, {"byN", "n"}});
  AppendRow(*t, {"Rio", "Ana", 1});
  AppendRow(*t, {"Rio", "Bruno", 2});
  AppendRow(*t, {"Belem", "Carla", 3});
  AppendRow(*t, {"Rio", "Ana", 4});
  return t;
}

}  // namespace

TEST(MemTableSearch, FindKeyOnTwoFieldIndex) {
  auto t = People();
  t->SetIndexName("index1");
  ASSERT_TRUE(t->FindKey({"Rio", "Ana"}));
  EXPECT_EQ(t->FieldByName("n")->AsInteger(), 1);  // the first of the equals
  EXPECT_TRUE(t->Found());
  EXPECT_FALSE(t->FindKey({"Rio"}));  // name stays null in the key, and no name is null
  EXPECT_FALSE(t->Found());
  EXPECT_EQ(t->FieldByName("n")->AsInteger(), 1);  // a failed search leaves the cursor
  // Values convert as the fields convert them; extra values are ignored.
  t->SetIndexName("byN");
  ASSERT_TRUE(t->FindKey({"3"}));
  EXPECT_EQ(t->FieldByName("name")->AsString(), "Carla");
  ASSERT_TRUE(t->FindKey({2.0, "ignored"}));
  EXPECT_EQ(t->FieldByName("name")->AsString(), "Bruno");
}

TEST(MemTableSearch, FindKeyNeedsAnIndex) {
  auto t = People();
  EXPECT_EQ(MessageOf([&] { t->FindKey({"Rio"}); }), "There must be at least one field");
  EXPECT_FALSE(t->GotoKey());  // no key written yet
  for (int number : {-1, 4}) EXPECT_THROW(t->SetKeyBuffer(number, true), ERangeError) << number;
}

TEST(MemTableSearch, SelectingIndexes) {
  auto t = People();
  t->SetIndexName("index1");
  t->SetIndexName("nosuch");  // changes nothing
  EXPECT_EQ(t->IndexName(), "index1");
  EXPECT_EQ(t->IndexFieldNames(), "city;name");
  t->SetIndexFieldNames("N");
  EXPECT_EQ(t->IndexName(), "byN");
  t->SetIndexName("");
  EXPECT_TRUE(t->CurIndex()->IsRowOrder());
  EXPECT_EQ(t->IndexFieldNames(), "");
  // Removing the current index falls back to the row-order index and its empty field list.
  t->SetIndexName("index1");
  ASSERT_TRUE(t->GetIsIndexField(t->FieldByName("city")));
  t->DeleteIndex("index1");
  EXPECT_TRUE(t->CurIndex()->IsRowOrder());
  EXPECT_EQ(t->IndexFieldNames(), "");
  EXPECT_FALSE(t->GetIsIndexField(t->FieldByName("city")));
  EXPECT_EQ(MessageOf([&] { t->FindKey({"Rio"}); }), "There must be at least one field");

  // Before opening both texts are kept; IndexFieldNames wins at open.
  auto u = MakeTable({{"a", ftInteger}, {"b", ftInteger}}, {{"byA", "a"}, {"byB", "b"}});
  u->SetIndexName("byA");
  u->SetIndexFieldNames("b");
  u->Open();
  EXPECT_EQ(u->IndexName(), "byB");
  EXPECT_TRUE(u->GetIsIndexField(u->FieldByName("b")));
  EXPECT_FALSE(u->GetIsIndexField(u->FieldByName("a")));
}

TEST(MemTableSearch, Locate) {
  auto t = People();
  ASSERT_TRUE(t->Locate("city;name", VarArrayOf({"Belem", "Carla"}), {}));
  EXPECT_EQ(t->FieldByName("n")->AsInteger(), 3);
  EXPECT_EQ(MessageOf([&] { t->Locate("city;name", "Rio", {}); }), "More fields than values");
  EXPECT_EQ(MessageOf([&] { t->Locate("", "Rio", {}); }), "There must be at least one field");
  EXPECT_THROW(t->Locate("city;name", VarArrayOf({"Rio"}), {}), EVariantBadIndexError);
  EXPECT_THROW(t->Locate("nosuch", "Rio", {}), EDatabaseError);

  struct Case {
    const char* fields;
    Variant values;
    TLocateOptions options;
    int n;  // 0: not found
  };
  const Case cases[] = {
      {"name", "Bru", {loPartialKey}, 2},
      {"name", "bru", {loPartialKey, loCaseInsensitive}, 2},
      {"name", "bru", {loPartialKey}, 0},
      {"name", "BRUNO", {loCaseInsensitive}, 2},
      {"name", "Bru", {}, 0},
      {"city", "Rio", {}, 1},
      {"n", 4, {}, 4},
      {"n", 9, {}, 0},
  };
  for (const Case& c : cases) {
    t->SetIndexName("byN");
    ASSERT_TRUE(t->FindKey({3}));
    const bool found = t->Locate(c.fields, c.values, c.options);
    EXPECT_EQ(found, c.n != 0) << c.fields << " " << VarToStr(c.values);
    EXPECT_EQ(t->FieldByName("n")->AsInteger(), c.n != 0 ? c.n : 3) << c.fields;
  }
}

TEST(MemTableSearch, Lookup) {
  auto t = People();
  t->First();
  EXPECT_EQ(t->Lookup("n", 2, "name").AsString(), "Bruno");
  const Variant both = t->Lookup("city;name", VarArrayOf({"Belem", "Carla"}), "n;name");
  ASSERT_TRUE(VarIsArray(both));
  EXPECT_EQ(both[0].AsInteger(), 3);
  EXPECT_EQ(both[1].AsString(), "Carla");
  EXPECT_TRUE(VarIsNull(t->Lookup("n", 99, "name")));
  EXPECT_EQ(t->FieldByName("n")->AsInteger(), 1);  // the cursor did not move
  EXPECT_EQ(t->RecNo(), 1);
}

TEST(MemTableSearch, BinarySearchOnLargerIndex) {
  auto t = OpenTable({{"k", ftString, 6}, {"n", ftInteger}}, {{"byK", "k"}});
  t->SetIndexName("byK");
  for (int i = 0; i < 300; ++i) AppendRow(*t, {"k" + std::to_string(i % 100), i});
  for (int probe : {0, 1, 42, 99}) {
    ASSERT_TRUE(t->FindKey({"k" + std::to_string(probe)})) << probe;
    EXPECT_EQ(t->FieldByName("n")->AsInteger(), probe);
  }
  EXPECT_FALSE(t->FindKey({"k100"}));
  EXPECT_FALSE(t->FindKey({"K1"}));
}

// A case-sensitive text key is found exactly when a row holds the same bytes: the program's
// record tests rely on it to match allowed values by their bytes. The table has more than
// 20 rows, so the search is the binary one over collated texts.
TEST(MemTableSearch, ATextKeyIsFoundExactlyWhenARowHoldsItsBytes) {
  auto t = OpenTable({{"n", ftInteger}, {"v", ftString, 8}}, {{"index1", "n;v"}});
  const std::vector<std::string> stored = {
      "      SP", "      PR", "      ba", "       1", "      99", "4       ", "\xC9t\xE9", "a-b", "ab", "",
      "      Sp", "\x80", "x\x81", "S\x8A", "      MG", "       A", "       x", "P0000001", "P0000002", "P0000010",
      "P000000 ", "z"};
  for (const std::string& v : stored) AppendRow(*t, {1, v});
  t->SetIndexName("index1");
  const std::vector<std::string> keys = {
      "      SP", "      sp", "     SP ", "      BA", "      ba", "       1", "      01", "4       ", "       4",
      "\xC9t\xE9", "\xE9t\xE9", "Ete", "a-b", "ab", "a b", "", " ", "\x80", "E", "x\x81", "x\x8D", "S\x8A", "S\x9A",
      "P0000001", "P0000003", "P000000", "P000000 ", "P0000010", "zz", "Z"};
  for (const std::string& key : keys) {
    const bool held = std::find(stored.begin(), stored.end(), key) != stored.end();
    EXPECT_EQ(t->FindKey({1, key}), held) << '"' << key << '"';
    EXPECT_FALSE(t->FindKey({2, key})) << '"' << key << '"';
  }
}
