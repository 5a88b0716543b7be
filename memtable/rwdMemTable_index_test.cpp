// Memory table indexes: search strategy, uniqueness, keeping order through changes, index
// selection and maintenance.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "memtable/rwdMemTable_testing.h"
#include "platform/os/Collation.h"

using rwdtest::AppendRow;
using rwdtest::Column;
using rwdtest::MakeTable;
using rwdtest::MessageOf;
using rwdtest::OpenTable;

namespace {

std::int32_t RecordIdOf(TDataSet& t) {
  const TBookmark bm = t.GetBookmark();
  return bm.empty() ? -1 : static_cast<std::int32_t>(qd::LoadU32LE(bm, 0));
}

}  // namespace

// Up to 20 references the search is linear, from 21 binary; both give the first of several
// equal keys. The comparisons are counted through the table's comparison handler.
TEST(MemTableIndex, LinearUpTo20BinaryFrom21) {
  for (int rows : {20, 21, 200}) {
    auto t = OpenTable({{"k", ftInteger}, {"n", ftInteger}}, {{"byK", "k"}});
    t->SetIndexName("byK");
    for (int i = 0; i < rows; ++i) AppendRow(*t, {(rows - 1 - i) / 3, i});  // keys in groups of three
    int comparisons = 0;
    t->OnCompareFields = [&comparisons](TrwdCustomMemTable*, TField*, qd::Bytes key, qd::Bytes value,
                                        TFieldType, TrwdifoOptions, bool& full, int& result) {
      ++comparisons;
      full = true;
      const auto a = static_cast<std::int32_t>(qd::LoadU32LE(key)),
                 b = static_cast<std::int32_t>(qd::LoadU32LE(value));
      result = a < b ? -1 : a > b ? 1 : 0;
    };
    const int key = 5;  // positions 15, 16, 17 in index order
    ASSERT_TRUE(t->FindKey({key})) << rows;
    EXPECT_EQ(t->RecNo(), 16) << rows;
    EXPECT_EQ(t->FieldByName("k")->AsInteger(), key);
    // The first of the equals is the one appended first.
    int firstAppended = rows;
    for (int i = 0; i < rows; ++i)
      if ((rows - 1 - i) / 3 == key) firstAppended = std::min(firstAppended, i);
    EXPECT_EQ(t->FieldByName("n")->AsInteger(), firstAppended) << rows;
    if (rows == 20) {
      EXPECT_EQ(comparisons, 16);  // one per reference up to the match
    } else {
      EXPECT_LE(comparisons, 12) << rows;  // halving, then the walk back over the equals
    }
  }
}

// Under a filter a key search skips the equals that the filter hides, in the linear and in
// the binary search alike, and finds nothing when all of them are hidden.
TEST(MemTableIndex, KeySearchSkipsFilteredEquals) {
  for (int rows : {12, 40}) {
    auto t = OpenTable({{"k", ftInteger}, {"n", ftInteger}}, {{"byK", "k"}});
    t->SetIndexName("byK");
    for (int i = 0; i < rows; ++i) AppendRow(*t, {i % 4, i});  // key 1: n = 1, 5, 9, ...
    t->SetOnFilterRecord([](TDataSet* ds, bool& accept) {
      const int n = ds->FieldByName("n")->AsInteger();
      accept = n != 1 && n != 5 && ds->FieldByName("k")->AsInteger() != 3;
    });
    t->SetFiltered(true);
    ASSERT_TRUE(t->FindKey({1})) << rows;
    EXPECT_EQ(t->FieldByName("n")->AsInteger(), 9) << rows;
    ASSERT_TRUE(t->FindKey({2})) << rows;
    EXPECT_EQ(t->FieldByName("n")->AsInteger(), 2) << rows;
    EXPECT_FALSE(t->FindKey({3})) << rows;
    EXPECT_EQ(t->FieldByName("n")->AsInteger(), 2) << rows;
  }
}

TEST(MemTableIndex, UniqueIndexRefusesDuplicate) {
  auto t = OpenTable({{"k", ftInteger}, {"n", ftInteger}}, {{"u", "k", {ixUnique}}});
  t->SetIndexName("u");
  AppendRow(*t, {1, 10});
  AppendRow(*t, {2, 20});
  t->Append();
  t->FieldByName("k")->SetAsInteger(1);
  t->FieldByName("n")->SetAsInteger(30);
  EXPECT_EQ(MessageOf([&] { t->Post(); }), "Duplicate index value. Operation aborted.");
  EXPECT_EQ(t->State(), dsInsert);
  t->Cancel();
  EXPECT_EQ(t->RecordCount(), 2);
  EXPECT_EQ(t->Common()->RecordCount(), 2);  // no slot was taken
  EXPECT_EQ(Column(*t, "n"), (std::vector<int>{10, 20}));

  // Editing without changing the key posts; changing it to another's key does not.
  ASSERT_TRUE(t->FindKey({2}));
  t->Edit();
  t->FieldByName("n")->SetAsInteger(21);
  t->Post();
  t->Edit();
  t->FieldByName("k")->SetAsInteger(1);
  EXPECT_THROW(t->Post(), EMemTableDupKey);
  t->Cancel();
  EXPECT_EQ(Column(*t, "k"), (std::vector<int>{1, 2}));
  EXPECT_EQ(Column(*t, "n"), (std::vector<int>{10, 21}));
}

TEST(MemTableIndex, UniqueRebuildOverEqualKeysRaises) {
  auto t = OpenTable({{"k", ftInteger}});
  AppendRow(*t, {1});
  AppendRow(*t, {1});
  EXPECT_EQ(MessageOf([&] { t->AddIndex("u", "k", {ixUnique}); }),
            "Duplicate index value. Operation aborted.");
  // The index that could not be ordered cannot become current; the table stays as it was.
  EXPECT_THROW(t->SetIndexName("u"), EMemTableDupKey);
  EXPECT_TRUE(t->Active());
  EXPECT_EQ(t->IndexName(), "");
  EXPECT_EQ(t->RecordCount(), 2);
}

TEST(MemTableIndex, IndexesByNameAndDefinition) {
  auto t = MakeTable({{"a", ftInteger}, {"b", ftString, 5}}, {{"index1", "a;b"}});
  TrwdIndexes* indexes = t->GetIndexes();
  ASSERT_NE(indexes->GetIndexByName("INDEX1"), nullptr);
  EXPECT_EQ(indexes->GetIndexByName("INDEX1")->Name(), "index1");
  EXPECT_EQ(indexes->GetByFieldNames("A;B"), indexes->GetIndexByName("index1"));
  EXPECT_EQ(indexes->GetIndexByName("index9"), nullptr);
  EXPECT_THROW(indexes->Items(indexes->Count()), ERangeError);
  EXPECT_NE(indexes->GetIndexByName("__MT__ROWORDER"), nullptr);
  t->IndexDefs()->Add("noFields", "", {});
  EXPECT_EQ(MessageOf([&] { t->CreateTable(); }), "Missing Name or FieldNames in IndexDef!");
}

// Appending on the row-order index puts the record last; inserting puts it before the
// record that was current.
TEST(MemTableIndex, RowOrderAppendAndInsert) {
  auto t = OpenTable({{"n", ftInteger}});
  AppendRow(*t, {1});
  AppendRow(*t, {2});
  AppendRow(*t, {3});
  t->First();
  t->Next();  // on 2
  t->Insert();
  t->FieldByName("n")->SetAsInteger(9);
  t->Post();
  EXPECT_EQ(Column(*t, "n"), (std::vector<int>{1, 9, 2, 3}));
  AppendRow(*t, {4});
  EXPECT_EQ(Column(*t, "n"), (std::vector<int>{1, 9, 2, 3, 4}));
}

// Appends, key edits and deletes in random order keep every index where a stable sort by key
// (then RecordID) puts the records; FindKey finds the first of the equals.
TEST(MemTableIndex, RandomisedAgainstStableSort) {
  auto t = OpenTable({{"id", ftInteger}, {"k", ftInteger}, {"s", ftString, 4}},
                     {{"byK", "k"}, {"byS", "s;k"}, {"byId", "id"}, {"byKDesc", "k", {ixDescending}}});
  struct Row {
    int k;
    std::string s;
    std::int32_t recordId;
  };
  std::map<int, Row> model;  // by id
  std::mt19937 rng(20260101);
  const char* words[] = {"a", "B", "b", "ab", "Ab", "ba", "", "\xE9"};
  auto randomWord = [&] { return std::string(words[rng() % std::size(words)]); };
  int nextId = 0;

  // Equal keys follow RecordID, reversed when the index is descending.
  auto check = [&](const char* index, auto less, bool descending = false) {
    std::vector<std::pair<int, Row>> expected(model.begin(), model.end());
    std::stable_sort(expected.begin(), expected.end(), [&](const auto& x, const auto& y) {
      if (less(x.second, y.second)) return true;
      if (less(y.second, x.second)) return false;
      return descending ? x.second.recordId > y.second.recordId : x.second.recordId < y.second.recordId;
    });
    t->SetIndexName(index);
    std::vector<int> ids;
    for (t->First(); !t->Eof(); t->Next()) {
      ids.push_back(t->FieldByName("id")->AsInteger());
      EXPECT_EQ(RecordIdOf(*t), model.at(ids.back()).recordId);
    }
    std::vector<int> expectedIds;
    for (const auto& [id, row] : expected) expectedIds.push_back(id);
    EXPECT_EQ(ids, expectedIds) << index;
  };
  auto byK = [](const Row& x, const Row& y) { return x.k < y.k; };
  auto byS = [](const Row& x, const Row& y) {
    const int c = CompareStringA(LOCALE_USER_DEFAULT, 0, x.s, y.s) - 2;
    return c != 0 ? c < 0 : x.k < y.k;
  };

  for (int step = 0; step < 600; ++step) {
    const unsigned op = rng() % 10;
    if (op < 5 || model.empty()) {
      const int id = nextId++;
      const Row row{static_cast<int>(rng() % 12), randomWord(), -1};
      t->SetIndexName(step % 2 ? "byK" : "byS");
      AppendRow(*t, {id, row.k, row.s.empty() ? Null() : Variant(row.s)});
      ASSERT_TRUE(t->Locate("id", id, {}));
      model[id] = {row.k, row.s, RecordIdOf(*t)};
    } else {
      auto it = model.begin();
      std::advance(it, static_cast<long>(rng() % model.size()));
      t->SetIndexName("byId");
      ASSERT_TRUE(t->FindKey({it->first}));
      if (op < 8) {
        t->Edit();
        it->second.k = static_cast<int>(rng() % 12);
        t->FieldByName("k")->SetAsInteger(it->second.k);
        if (op == 7) {
          it->second.s = randomWord();
          t->FieldByName("s")->SetValue(it->second.s.empty() ? Null() : Variant(it->second.s));
        }
        t->Post();
      } else {
        t->Delete();
        model.erase(it);
      }
    }
    if (step % 50 == 49) {
      check("byK", byK);
      // Null strings sort first, as the empty text does in the model.
      check("byS", byS);
      check("byKDesc", [](const Row& x, const Row& y) { return x.k > y.k; }, true);
      t->SetIndexName("byK");
      for (int k = 0; k < 12; ++k) {
        const Row* first = nullptr;
        int firstId = -1;
        for (const auto& [id, row] : model) {
          if (row.k == k && (first == nullptr || row.recordId < first->recordId)) {
            first = &row;
            firstId = id;
          }
        }
        EXPECT_EQ(t->FindKey({k}), first != nullptr) << k;
        if (first != nullptr) {
          EXPECT_EQ(t->FieldByName("id")->AsInteger(), firstId) << k;
        }
      }
    }
  }
}

// A failed switch of the active index keeps the previous one and the table open.
TEST(MemTableIndex, FailedSwitchRestoresPreviousIndex) {
  auto t = OpenTable({{"k", ftInteger}}, {{"byK", "k"}});
  for (int k : {3, 1, 2}) AppendRow(*t, {k});
  bool refuse = false;
  t->SetOnFilterRecord([&refuse](TDataSet*, bool& accept) {
    if (refuse) throw EDatabaseError("filter failed");
    accept = true;
  });
  t->SetFiltered(true);
  t->First();
  refuse = true;
  EXPECT_EQ(MessageOf([&] { t->SetIndexName("byK"); }), "filter failed");
  EXPECT_TRUE(t->Active());
  EXPECT_EQ(t->IndexName(), "");
  EXPECT_TRUE(t->CurIndex()->IsRowOrder());
  refuse = false;
  EXPECT_EQ(Column(*t, "k"), (std::vector<int>{3, 1, 2}));
  t->SetIndexName("byK");
  EXPECT_EQ(Column(*t, "k"), (std::vector<int>{1, 2, 3}));
}

// With index maintenance off, the other indexes drop their references and are reloaded from
// the store when used; none ever holds a deleted record.
TEST(MemTableIndex, NotMaintainedIndexesReload) {
  auto t = OpenTable({{"k", ftInteger}, {"s", ftString, 20}}, {{"byK", "k"}, {"byS", "s"}});
  t->SetIndexName("byK");
  for (int k : {5, 3, 8}) AppendRow(*t, {k, "v" + std::to_string(k)});
  t->SetEnableIndexes(false);
  AppendRow(*t, {1, "v1"});
  ASSERT_TRUE(t->Locate("k", 3, {}));
  t->Delete();
  ASSERT_TRUE(t->Locate("k", 8, {}));
  t->Delete();
  EXPECT_EQ(t->GetIndexes()->GetIndexByName("byS")->Count(), 0);
  t->SetEnableIndexes(true);
  EXPECT_EQ(Column(*t, "k"), (std::vector<int>{1, 5}));
  t->SetIndexName("byS");
  EXPECT_EQ(Column(*t, "k"), (std::vector<int>{1, 5}));
  EXPECT_TRUE(t->FindKey({"v5"}));
  EXPECT_FALSE(t->FindKey({"v8"}));
}

// An index that lost its references is not patched by later changes: it is reloaded whole
// from the store before it is read.
TEST(MemTableIndex, UnorderedIndexIsReloadedNotPatched) {
  auto t = OpenTable({{"k", ftInteger}, {"s", ftString, 4}}, {{"byK", "k"}, {"byS", "s"}});
  t->SetIndexName("byK");
  for (int k : {5, 3}) AppendRow(*t, {k, "v" + std::to_string(k)});
  t->SetEnableIndexes(false);
  AppendRow(*t, {1, "v1"});
  t->SetEnableIndexes(true);
  AppendRow(*t, {4, "v4"});  // byS holds nothing now; this change must not become its only entry
  t->SetIndexName("byS");
  EXPECT_EQ(Column(*t, "k"), (std::vector<int>{1, 3, 4, 5}));
  ASSERT_TRUE(t->FindKey({"v3"}));
  EXPECT_EQ(t->FieldByName("k")->AsInteger(), 3);
}

TEST(MemTableIndex, NonMaintainedOptionDropsReferences) {
  auto t = OpenTable({{"k", ftInteger}}, {{"nm", "k", {ixNonMaintained}}});
  for (int k : {2, 1}) AppendRow(*t, {k});
  TrwdIndex* nm = t->GetIndexes()->GetIndexByName("nm");
  EXPECT_EQ(nm->Count(), 0);
  t->SetIndexName("nm");  // reloaded when it becomes current
  EXPECT_EQ(Column(*t, "k"), (std::vector<int>{1, 2}));
}

// Locate over a field that starts no index: with AutoAddIndexes and more than 20 records an
// index "__MT__AUTO_..." is made, case-insensitive; without, the table is scanned.
TEST(MemTableIndex, AutoAddedIndexForLocate) {
  for (bool autoAdd : {false, true}) {
    auto t = OpenTable({{"n", ftInteger}, {"name", ftString, 10}}, {{"byN", "n"}});
    t->SetIndexName("byN");
    t->SetAutoAddIndexes(autoAdd);
    for (int i = 0; i < 25; ++i) AppendRow(*t, {i, "Name" + std::to_string(i)});
    const bool found = t->Locate("name", "NAME7", {});
    EXPECT_EQ(found, autoAdd);
    EXPECT_EQ(t->GetIndexes()->GetIndexByName("__MT__AUTO_name") != nullptr, autoAdd);
    if (found) {
      EXPECT_EQ(t->FieldByName("n")->AsInteger(), 7);
    }
    ASSERT_TRUE(t->Locate("name", "Name7", {}));
    EXPECT_EQ(t->FieldByName("n")->AsInteger(), 7);
  }
}

// Inserts and key edits over number indexes whose references carry key prefixes: floats with
// the special values and nulls, large integers at both ends, 32- and 16-bit ones at both ends
// and next to each other, descending too; every walk is in the order of the field comparison,
// equal keys by RecordID.
TEST(MemTableIndex, NumberKeysStayOrderedThroughInsertsAndEdits) {
  auto t = OpenTable({{"id", ftInteger}, {"x", ftFloat}, {"big", ftLargeint}, {"n", ftInteger}, {"s", ftSmallint},
                      {"w", ftWord}},
                     {{"byX", "x"},
                      {"byXDesc", "x", {ixDescending}},
                      {"byBig", "big"},
                      {"byN", "n"},
                      {"byNDesc", "n", {ixDescending}},
                      {"byS", "s"},
                      {"byW", "w"}});
  const double specials[] = {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::infinity(), -0.0, 0.0, 1e-300, -1e-300, 2.5};
  std::mt19937 rng(7);
  auto value = [&]() -> Variant {
    const unsigned pick = rng() % 12;
    if (pick < 8) return specials[pick];
    if (pick == 8) return Null();
    return static_cast<double>(static_cast<int>(rng() % 2001) - 1000) / 8;
  };
  auto big = [&]() -> Variant {
    const unsigned pick = rng() % 5;
    if (pick == 0) return static_cast<long long>(std::numeric_limits<std::int64_t>::min());
    if (pick == 1) return static_cast<long long>(std::numeric_limits<std::int64_t>::max());
    return static_cast<long long>(rng() % 7) - 3;
  };
  // Between low and high: one of the ends, null, or next to 0.
  auto narrow = [&](std::int64_t low, std::int64_t high) -> Variant {
    const unsigned pick = rng() % 6;
    if (pick == 0) return static_cast<int>(low);
    if (pick == 1) return static_cast<int>(high);
    if (pick == 2) return Null();
    return static_cast<int>(std::clamp<std::int64_t>(static_cast<int>(rng() % 9) - 4, low, high));
  };
  auto n = [&] { return narrow(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()); };
  auto s = [&] { return narrow(std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()); };
  auto w = [&] { return narrow(0, std::numeric_limits<std::uint16_t>::max()); };
  for (int id = 0; id < 400; ++id) {
    AppendRow(*t, {id, value(), big(), n(), s(), w()});
    if (id % 3 == 0) {
      ASSERT_TRUE(t->Locate("id", static_cast<int>(rng() % (id + 1)), {}));
      t->Edit();
      t->FieldByName("x")->SetValue(value());
      t->FieldByName("big")->SetValue(big());
      t->FieldByName("n")->SetValue(n());
      t->FieldByName("s")->SetValue(s());
      t->FieldByName("w")->SetValue(w());
      t->Post();
    }
  }
  for (const char* index : {"byX", "byXDesc", "byBig", "byN", "byNDesc", "byS", "byW"}) {
    t->SetIndexName(index);
    const TrwdIndex* i = t->CurIndex();
    for (int at = 1; at < i->Count(); ++at)
      ASSERT_LE(i->CompareRecords(nullptr, i->Reference(at - 1), i->Reference(at), false, true), 0)
          << index << " at " << at;
    EXPECT_EQ(i->Count(), 400) << index;
  }
}
