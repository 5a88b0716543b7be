// The memory table as a dataset: structure, open and close, numbers, counts and bookmarks.
#include <gtest/gtest.h>

#include "memtable/rwdMemTable_format_testing.h"
#include "memtable/rwdMemTable_testing.h"

using rwdtest::AppendRow;
using rwdtest::Column;
using rwdtest::MakeTable;
using rwdtest::MessageOf;
using rwdtest::OpenTable;

namespace {

std::unique_ptr<TrwdMemTable> ThreeRows() {
  auto t = OpenTable({{"n", ftInteger}, {"s", ftString, 8}}, {{"byS", "s"}});
  AppendRow(*t, {1, "c"});
  AppendRow(*t, {2, "a"});
  AppendRow(*t, {3, "b"});
  return t;
}

}  // namespace

TEST(MemTableDataSet, FieldDefinitionLimit) {
  for (int count : {256, 257}) {
    TrwdMemTable t(nullptr);
    for (int i = 0; i < count; ++i) t.FieldDefs()->Add("f" + std::to_string(i), ftInteger);
    if (count == 256) {
      EXPECT_NO_THROW(t.CreateTable());
      t.Open();
      EXPECT_EQ(t.FieldCount(), 256);
    } else {
      EXPECT_EQ(MessageOf([&] { t.CreateTable(); }),
                "Too many fielddefs. Please raise RWD_MAX_FIELDS value.");
    }
  }
}

// A record must stay below 64 KiB with its header; a larger layout is refused at open.
TEST(MemTableDataSet, RecordSizeLimit) {
  TrwdMemTable t(nullptr);
  t.FieldDefs()->Add("a", ftString, 40000);
  t.FieldDefs()->Add("b", ftString, 40000);
  t.CreateTable();
  EXPECT_THROW(t.Open(), ERangeError);
  EXPECT_FALSE(t.Active());
}

TEST(MemTableDataSet, ReopenedTableIsEmpty) {
  auto t = ThreeRows();
  EXPECT_EQ(t->RecordCount(), 3);
  t->Close();
  t->Open();
  EXPECT_EQ(t->RecordCount(), 0);
  EXPECT_TRUE(t->Eof());
}

TEST(MemTableDataSet, RecordNumbers) {
  auto t = OpenTable({{"n", ftInteger}});
  EXPECT_EQ(t->RecNo(), -1);
  for (int n : {1, 2, 3}) AppendRow(*t, {n});
  t->First();
  EXPECT_EQ(t->RecNo(), 1);
  t->SetRecNo(3);
  EXPECT_EQ(t->RecNo(), 3);
  EXPECT_EQ(t->FieldByName("n")->AsInteger(), 3);
  t->SetRecNo(4);  // beyond the last: nothing
  EXPECT_EQ(t->RecNo(), 3);
  t->SetRecNo(0);
  EXPECT_EQ(t->RecNo(), 3);
}

TEST(MemTableDataSet, RecordCounts) {
  auto t = ThreeRows();
  t->SetOnFilterRecord([](TDataSet* ds, bool& accept) { accept = ds->FieldByName("n")->AsInteger() != 2; });
  EXPECT_EQ(t->RecordCount(), 3);  // a handler alone filters nothing
  t->SetFiltered(true);
  EXPECT_EQ(t->RecordCount(), 2);
  EXPECT_EQ(Column(*t, "n"), (std::vector<int>{1, 3}));
  t->Close();
  EXPECT_EQ(MessageOf([&] { t->RecordCount(); }), "Cannot perform this operation on a closed dataset");
}

TEST(MemTableDataSet, NavigationInIndexOrder) {
  auto t = ThreeRows();
  t->SetIndexName("byS");
  std::string order;
  for (t->First(); !t->Eof(); t->Next()) order += t->FieldByName("s")->AsString();
  EXPECT_EQ(order, "abc");
  order.clear();
  for (t->Last(); !t->Bof(); t->Prior()) order += t->FieldByName("s")->AsString();
  EXPECT_EQ(order, "cba");
}

// A bookmark carries the record's identity; a deleted record's bookmark is invalid and is
// never followed, even when its slot has been reused.
TEST(MemTableDataSet, BookmarksCarryIdentity) {
  auto t = ThreeRows();
  t->First();
  const TBookmark first = t->GetBookmark();
  t->Next();
  const TBookmark second = t->GetBookmark();
  ASSERT_EQ(second.size(), 12u);
  EXPECT_TRUE(t->BookmarkValid(second));
  EXPECT_EQ(t->CompareBookmarks(first, second), -1);
  EXPECT_EQ(t->CompareBookmarks(second, first), 1);

  t->Delete();
  EXPECT_FALSE(t->BookmarkValid(second));
  EXPECT_EQ(t->CompareBookmarks(first, second), 0);
  AppendRow(*t, {4, "d"});  // takes the freed slot
  EXPECT_FALSE(t->BookmarkValid(second));
  t->First();
  t->GotoBookmark(second);  // not followed: the cursor stays
  EXPECT_EQ(t->FieldByName("n")->AsInteger(), 1);
  t->Last();
  t->GotoBookmark(first);
  EXPECT_EQ(t->FieldByName("n")->AsInteger(), 1);

  t->Close();
  t->Open();  // emptied: an old bookmark no longer matches the table instance
  AppendRow(*t, {1, "c"});
  EXPECT_FALSE(t->BookmarkValid(first));
}

TEST(MemTableDataSet, CursorStaysOnRecordAcrossIndexSwitch) {
  auto t = ThreeRows();
  t->First();
  t->Next();  // n = 2, s = "a"
  t->SetIndexName("byS");
  EXPECT_EQ(t->FieldByName("n")->AsInteger(), 2);
  EXPECT_EQ(t->RecNo(), 1);
  t->SetIndexName("");
  EXPECT_EQ(t->FieldByName("n")->AsInteger(), 2);
  EXPECT_EQ(t->RecNo(), 2);
  // Under a filter that lets the record through, it stays current too.
  t->SetOnFilterRecord([](TDataSet* ds, bool& accept) { accept = ds->FieldByName("n")->AsInteger() != 1; });
  t->SetFiltered(true);
  t->Last();  // n = 3, s = "b"
  t->SetIndexName("byS");
  EXPECT_EQ(t->FieldByName("n")->AsInteger(), 3);
  EXPECT_EQ(t->RecNo(), 2);
}

TEST(MemTableDataSet, Version) {
  TrwdMemTable t(nullptr);
  EXPECT_EQ(t.Version(), "5.51");
}

TEST(MemTableDataSet, DesignActivation) {
  for (bool activation : {true, false}) {
    auto t = MakeTable({{"n", ftInteger}});
    t->SetDesignActivation(activation);
    t->BeginLoading();
    t->SetActive(true);  // the stored Active of the form
    t->EndLoading();
    EXPECT_EQ(t->Active(), activation);
  }
}

// Calculated fields live in the calculated-fields area, after the fixed fields.
TEST(MemTableDataSet, CalculatedFields) {
  auto t = MakeTable({{"n", ftInteger}});
  auto* twice = new TIntegerField(t.get());
  twice->SetFieldName("twice");
  twice->SetFieldKind(fkCalculated);
  twice->SetDataSet(t.get());
  t->OnCalcFields = [](TDataSet* ds) {
    ds->FieldByName("twice")->SetAsInteger(ds->FieldByName("n")->AsInteger() * 2);
  };
  t->Open();
  EXPECT_EQ(t->Common()->CalcFieldsOffset(), 5);
  EXPECT_EQ(t->Common()->BookmarkOffset(), 5 + 5);
  for (int n : {3, 1, 2}) AppendRow(*t, {n});
  EXPECT_EQ(Column(*t, "twice"), (std::vector<int>{6, 2, 4}));
  EXPECT_EQ(t->Lookup("n", 2, "twice").AsInteger(), 4);
  // An index over a calculated field recomputes it for every record compared.
  t->AddIndex("byTwice", "twice", {});
  EXPECT_TRUE(t->RecalcOnIndex());
  t->SetIndexName("byTwice");
  EXPECT_EQ(Column(*t, "n"), (std::vector<int>{1, 2, 3}));
}

namespace {
class NotifiedTable : public TrwdMemTable {
 public:
  using TrwdMemTable::Notification;
  using TrwdMemTable::TrwdMemTable;
};
}  // namespace

// What a table refers to and goes away, destroyed or only taken off the form that owns both,
// is forgotten; the table itself going away closes it.
TEST(MemTableDataSet, ComponentsThatGoAwayAreForgotten) {
  for (const bool destroy : {true, false}) {
    SCOPED_TRACE(destroy);
    TComponent form(nullptr);
    auto* t = new NotifiedTable(&form);
    t->FieldDefs()->Add("id", ftInteger);
    t->CreateTable();
    auto* source = new TDataSource(&form);
    auto* format = new rwdtest::TestStreamFormat(&form);
    auto* handler = new TrwdCustomDeltaHandler(&form);
    auto* owner = new TrwdMemTable(&form);
    owner->FieldDefs()->Add("id", ftInteger);
    owner->CreateTable();
    owner->SetAttachMaxCount(2);
    auto* attached = new TrwdMemTable(&form);
    attached->SetAttachedTo(owner);
    t->SetMasterSource(source);
    t->SetFormFormat(format);
    t->SetPersistentFormat(format);
    t->SetDeltaHandler(handler);
    const auto goAway = [&](TComponent* c) {
      if (!destroy) form.RemoveComponent(c);
      delete c;
    };
    goAway(source);
    EXPECT_EQ(t->MasterSource(), nullptr);
    goAway(format);
    EXPECT_EQ(t->FormFormat(), nullptr);
    EXPECT_EQ(t->PersistentFormat(), nullptr);
    if (!destroy) {
      form.RemoveComponent(handler);
      EXPECT_EQ(handler->Table(), nullptr);  // its table reference is cleared too
    }
    goAway(handler);
    EXPECT_EQ(t->DeltaHandler(), nullptr);
    if (!destroy) {
      form.RemoveComponent(owner);
      EXPECT_EQ(attached->AttachedTo(), nullptr);
      EXPECT_NE(attached->Common(), owner->Common());
    }
    goAway(owner);
    EXPECT_EQ(attached->AttachedTo(), nullptr);
    attached->Open();  // a store of its own
    AppendRow(*attached, {1});
    EXPECT_EQ(attached->RecordCount(), 1);
    t->Open();
    t->Notification(t, opRemove);
    EXPECT_FALSE(t->Active());
  }
}
