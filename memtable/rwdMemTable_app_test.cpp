// The application's use of memory tables, end to end: rule tables defined for a run, filled
// with rows that carry nulls, searched by key with one, two and four values, a counter edited
// and posted, and the rows walked in index order.
#include <gtest/gtest.h>

#include "memtable/rwdMemTable_testing.h"

using rwdtest::AppendRow;
using rwdtest::MakeTable;
using rwdtest::OpenTable;

namespace {

std::unique_ptr<TrwdMemTable> RuleFieldsTable() {
  auto t = OpenTable({{"tabela", ftInteger},
                      {"campo", ftString, 10},
                      {"nometab", ftString, 20},
                      {"valor1", ftString, 8},
                      {"valor2", ftString, 2},
                      {"ordem", ftInteger},
                      {"erroDom", ftInteger},
                      {"total", ftFloat}},
                     {{"index1", "tabela;campo"}, {"index2", "tabela;ordem"}});
  return t;
}

}  // namespace

TEST(MemTableApp, RuleTablePattern) {
  auto t = RuleFieldsTable();
  t->SetIndexName("index1");
  ASSERT_EQ(t->IndexName(), "index1");
  AppendRow(*t, {1, "cod_seg", "RISCOS", "", Null(), 1, 0, 0.0});
  AppendRow(*t, {1, "apolice", "RISCOS", "A1", "X", 2, 0, 0.0});
  AppendRow(*t, {2, "apolice", "SINISTROS", Null(), Null(), 1, 0, 1.5});
  AppendRow(*t, {1, "item", "RISCOS", "I", " 1", 3, 0, 0.0});
  EXPECT_EQ(t->RecordCount(), 4);

  // Two values on the two-field index.
  ASSERT_TRUE(t->FindKey({1, "apolice"}));
  EXPECT_EQ(t->FieldByName("ordem")->AsInteger(), 2);
  EXPECT_FALSE(t->FindKey({1, "nada"}));
  // One value: the second index field stays null and never matches a value.
  EXPECT_FALSE(t->FindKey({2}));

  // Edit a counter of the found record and post; the index stays in order.
  ASSERT_TRUE(t->FindKey({2, "apolice"}));
  t->Edit();
  t->FieldByName("erroDom")->SetAsInteger(t->FieldByName("erroDom")->AsInteger() + 1);
  t->Post();
  ASSERT_TRUE(t->FindKey({2, "apolice"}));
  EXPECT_EQ(t->FieldByName("erroDom")->AsInteger(), 1);
  EXPECT_TRUE(t->FieldByName("valor1")->IsNull());

  // Walk in the order of index2 (tabela, ordem).
  t->SetIndexName("index2");
  std::vector<std::pair<int, int>> seen;
  for (t->First(); !t->Eof(); t->Next())
    seen.emplace_back(t->FieldByName("tabela")->AsInteger(), t->FieldByName("ordem")->AsInteger());
  const std::vector<std::pair<int, int>> expected{{1, 1}, {1, 2}, {1, 3}, {2, 1}};
  EXPECT_EQ(seen, expected);
}

// The numbered table list: names appended in file order; a key search by name finds the
// first number given to it, since equal keys stay in the order they were appended.
TEST(MemTableApp, RepeatedNameFindsFirstNumber) {
  auto t = OpenTable({{"ordem", ftInteger}, {"tabela", ftString, 20}}, {{"index1", "tabela"}});
  t->SetIndexName("index1");
  AppendRow(*t, {1, "A"});
  AppendRow(*t, {2, "B"});
  AppendRow(*t, {3, "A"});
  ASSERT_TRUE(t->FindKey({"A"}));
  EXPECT_EQ(t->FieldByName("ordem")->AsInteger(), 1);
  ASSERT_TRUE(t->FindKey({"B"}));
  EXPECT_EQ(t->FieldByName("ordem")->AsInteger(), 2);
}

// Allowed values: a four-field key, blanks significant, null never matching a value.
TEST(MemTableApp, FourValueKey) {
  auto t = OpenTable(
      {{"tabela", ftInteger}, {"campo", ftInteger}, {"valor1", ftString, 8}, {"valor2", ftString, 2}},
      {{"index1", "tabela;campo;valor1;valor2"}});
  t->SetIndexName("index1");
  AppendRow(*t, {1, 5, "       1", "  "});
  AppendRow(*t, {1, 5, "       2", " A"});
  AppendRow(*t, {1, 5, "       3", Null()});
  AppendRow(*t, {2, 5, "       1", "  "});
  struct Case {
    std::vector<Variant> key;
    bool found;
  };
  const Case cases[] = {
      {{1, 5, "       1", "  "}, true},  {{1, 5, "       2", " A"}, true},
      {{1, 5, "       2", "A "}, false},  // blanks count
      {{1, 5, "1", "  "}, false},         // not right-aligned
      {{1, 5, "       3", "  "}, false},  // stored null never equals a value
      {{2, 5, "       1", "  "}, true},  {{3, 5, "       1", "  "}, false},
      {{1, 5, "       3"}, true},  // a field without a value is null in the key, as stored
  };
  for (const Case& c : cases)
    EXPECT_EQ(t->FindKey(c.key), c.found) << VarToStr(c.key[2]) << "|" << VarToStr(c.key[3]);
}

// Each run closes, redefines and recreates the tables: closing discards the rows.
TEST(MemTableApp, RedefinedForEachRun) {
  auto t = MakeTable({{"ordem", ftInteger}, {"tabela", ftString, 20}}, {{"index1", "tabela"}});
  for (int run = 0; run < 2; ++run) {
    t->Close();
    t->FieldDefs()->Clear();
    t->FieldDefs()->Add("ordem", ftInteger);
    t->FieldDefs()->Add("tabela", ftString, 20);
    t->IndexDefs()->Clear();
    t->IndexDefs()->Add("index1", "tabela", {});
    t->CreateTable();
    t->Open();
    t->SetIndexName("index1");
    EXPECT_EQ(t->RecordCount(), 0) << "run " << run;
    AppendRow(*t, {1, "RISCOS"});
    AppendRow(*t, {2, "SINISTROS"});
    ASSERT_TRUE(t->FindKey({"SINISTROS"}));
    EXPECT_EQ(t->FieldByName("ordem")->AsInteger(), 2);
  }
}
