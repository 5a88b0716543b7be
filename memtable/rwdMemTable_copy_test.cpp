// Copying between a memory table and other datasets: the platform's test dataset and another
// memory table stand for "any dataset".
#include <gtest/gtest.h>

#include "memtable/rwdMemTable_testing.h"
#include "platform/db/DataSet_testing.h"

using rwdtest::AppendRow;
using rwdtest::Column;
using rwdtest::MessageOf;
using rwdtest::OpenTable;

namespace {

std::unique_ptr<TrwdMemTable> Numbers(int rows) {
  auto t = OpenTable({{"id", ftInteger}, {"name", ftString, 10}, {"x", ftFloat}});
  for (int i = 1; i <= rows; ++i) AppendRow(*t, {i, AnsiString("n") += std::to_string(i), i / 3.0});
  return t;
}

}  // namespace

TEST(MemTableCopy, LoadMapsFieldsByNameAndCopiesValuesAsValues) {
  auto source = Numbers(3);
  // Other order, one field the source lacks; the source's "x" lacks here.
  auto t = OpenTable({{"name", ftString, 10}, {"extra", ftInteger}, {"id", ftInteger}, {"x", ftFloat}});
  t->LoadFromDataSet(source.get(), 0);
  EXPECT_EQ(Column(*t, "id"), (std::vector<int>{1, 2, 3}));
  t->First();
  EXPECT_EQ(t->FieldByName("name")->AsString(), "n1");
  EXPECT_TRUE(t->FieldByName("extra")->IsNull());
  EXPECT_EQ(t->FieldByName("x")->AsFloat(), 1 / 3.0);  // not through its text
  EXPECT_TRUE(t->LoadedCompletely());
  // Without append the table is emptied first; with it the records are added.
  t->LoadFromDataSet(source.get(), 0);
  EXPECT_EQ(t->RecordCount(), 3);
  t->LoadFromDataSet(source.get(), mtcpoAppend);
  EXPECT_EQ(t->RecordCount(), 6);
  EXPECT_EQ(MessageOf([&] { t->LoadFromDataSet(source.get(), mtcpoAppend | mtcpoStructure); }),
            "Cannot both append and copy structure.");
  EXPECT_EQ(t->RecordCount(), 6);
  // The source is back where it was.
  EXPECT_TRUE(source->Active());
}

TEST(MemTableCopy, StructureFromAnotherDataSet) {
  qd::testing::MockDataSet source({{"ID", ftInteger, 0, false}, {"NAME", ftString, 10, false}, {"V", ftVariant, 0, false}});
  source.AddRowInts({7, 8});
  TrwdMemTable t(nullptr);
  t.LoadFromDataSet(&source, mtcpoStructure);
  ASSERT_EQ(t.FieldDefs()->Count(), 2);  // the variant field has no place in a memory table
  EXPECT_EQ(t.FieldDefs()->Items(1)->Name(), "NAME");
  EXPECT_EQ(t.FieldDefs()->Items(1)->Size(), 10);
  EXPECT_EQ(Column(t, "ID"), (std::vector<int>{7, 8}));
  EXPECT_TRUE(t.FieldByName("NAME")->IsNull());
  EXPECT_FALSE(source.Active());  // closed again, as it was
}

TEST(MemTableCopy, LimitProgressAndRecordEvents) {
  auto source = Numbers(250);
  auto t = OpenTable({{"id", ftInteger}});
  std::vector<int> progress;
  t->OnProgress = [&progress](TrwdCustomMemTable*, int p, TrwdProgressCode c) {
    if (c == mtpcCopy) progress.push_back(p);
  };
  t->LoadFromDataSet(source.get(), 0);
  EXPECT_EQ(progress, (std::vector<int>{0, 40, 80, 100}));
  EXPECT_TRUE(t->LoadedCompletely());
  t->OnProgress = nullptr;
  auto ten = Numbers(10);
  t->SetLoadLimit(10);
  t->LoadFromDataSet(ten.get(), 0);
  EXPECT_EQ(t->RecordCount(), 10);
  EXPECT_FALSE(t->LoadedCompletely());  // the source still stands on its tenth record
  t->SetLoadLimit(-1);
  t->OnLoadRecord = [](TDataSet* d, bool& accept) { accept = d->FieldByName("id")->AsInteger() % 2 == 0; };
  t->LoadFromDataSet(ten.get(), 0);
  EXPECT_EQ(Column(*t, "id"), (std::vector<int>{2, 4, 6, 8, 10}));
}

TEST(MemTableCopy, AutoIncrementTakesTheSourceValuesOnlyIntoAnEmptyTable) {
  auto source = OpenTable({{"n", ftInteger}, {"k", ftInteger}});
  AppendRow(*source, {1, 50});
  AppendRow(*source, {2, 60});
  auto t = OpenTable({{"n", ftAutoInc}, {"k", ftInteger}});
  t->LoadFromDataSet(source.get(), 0);
  EXPECT_EQ(Column(*t, "n"), (std::vector<int>{1, 2}));
  t->LoadFromDataSet(source.get(), mtcpoAppend);
  EXPECT_EQ(Column(*t, "n"), (std::vector<int>{1, 2, 3, 4}));  // its own numbering
}

TEST(MemTableCopy, IgnoreErrorsDropsARecordThatCannotBePosted) {
  auto source = OpenTable({{"id", ftInteger}});
  for (int id : {1, 2, 2, 3}) AppendRow(*source, {id});
  auto t = OpenTable({{"id", ftInteger}}, {{"u", "id", {ixUnique}}});
  EXPECT_THROW(t->LoadFromDataSet(source.get(), mtcpoDontDisableIndexes), EMemTableDupKey);
  t->LoadFromDataSet(source.get(), mtcpoDontDisableIndexes | mtcpoIgnoreErrors);
  EXPECT_EQ(t->RecordCount(), 3);
  EXPECT_EQ(t->State(), dsBrowse);
  const int copied = t->CopyRecords(source.get(), t.get(), 0, true, false);
  EXPECT_EQ(copied, 0);  // every one a duplicate now, none counted
}

TEST(MemTableCopy, SaveToDataSetWritesEveryRecord) {
  auto t = Numbers(5);
  auto destination = OpenTable({{"x", ftFloat}, {"id", ftInteger}});
  t->SetSaveLimit(3);
  t->SaveToDataSet(destination.get(), 0);
  EXPECT_EQ(Column(*destination, "id"), (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(t->SavedCompletely());
  t->SetSaveLimit(-1);
  t->SaveToDataSet(destination.get(), 0);
  EXPECT_EQ(destination->RecordCount(), 8);
  EXPECT_TRUE(t->SavedCompletely());
}

TEST(MemTableCopy, UpdateToDataSetEditsAndAppendsByKey) {
  auto t = Numbers(3);
  // The destination's fields in another order: values land by the destination's positions.
  auto destination = OpenTable({{"x", ftFloat}, {"name", ftString, 10}, {"id", ftInteger}});
  AppendRow(*destination, {9.5, "old", 2});
  t->UpdateToDataSet(destination.get(), "id", mtufEdit);
  EXPECT_EQ(Column(*destination, "id"), (std::vector<int>{2}));
  destination->First();
  EXPECT_EQ(destination->FieldByName("name")->AsString(), "n2");
  EXPECT_EQ(destination->FieldByName("x")->AsFloat(), 2 / 3.0);
  auto empty = OpenTable({{"id", ftInteger}});
  t->UpdateToDataSet(empty.get(), "id", mtufEdit);  // nothing to edit, nothing appended
  EXPECT_EQ(empty->RecordCount(), 0);
  t->UpdateToDataSet(destination.get(), "id");
  EXPECT_EQ(Column(*destination, "id"), (std::vector<int>{2, 1, 3}));
}

namespace {

// A field made by hand, as a form would hold it.
TField* AddField(TDataSet& D, TFieldType Type, const char* Name, TFieldKind Kind, int Size = 0) {
  TField* f = CreateFieldOfType(Type, &D);
  f->SetSize(Size);
  f->SetFieldName(Name);
  f->SetFieldKind(Kind);
  f->SetDataSet(&D);
  return f;
}

std::vector<std::string> FieldNames(TDataSet& D) {
  std::vector<std::string> names;
  for (int i = 0; i < D.FieldCount(); ++i) names.push_back(D.Fields()->Fields(i)->FieldName());
  return names;
}

}  // namespace

// Calculated and lookup fields have no definitions: the copy options make them anew, like
// the source's, and put them where the source has them.
TEST(MemTableCopy, StructureRecreatesLookupAndCalculatedFields) {
  TrwdMemTable codes(nullptr);
  TrwdMemTable source(nullptr);
  AddField(source, ftInteger, "id", fkData);
  auto* total = static_cast<TBCDField*>(AddField(source, ftBCD, "total", fkCalculated, 2));
  total->SetPrecision(12);
  AddField(source, ftString, "name", fkData, 10);
  TField* label = AddField(source, ftString, "label", fkLookup, 8);
  label->SetKeyFields("id");
  label->SetLookupDataSet(&codes);
  label->SetLookupKeyFields("code");
  label->SetLookupResultField("text");
  const struct {
    std::uint16_t options;
    std::vector<std::string> fields;
  } cases[] = {
      {0, {"id", "name"}},
      {mtcpoLookup, {"id", "name", "label"}},
      {mtcpoCalculated, {"id", "name", "total"}},
      {mtcpoLookup | mtcpoCalculated, {"id", "name", "total", "label"}},
      {mtcpoLookup | mtcpoCalculated | mtcpoFieldIndex, {"id", "total", "name", "label"}},
      {mtcpoCalculated | mtcpoFieldIndex, {"id", "total", "name"}},
  };
  for (const auto& c : cases) {
    TrwdMemTable t(nullptr);
    t.CreateTableAs(&source, c.options);
    EXPECT_EQ(FieldNames(t), c.fields) << c.options;
  }
  TrwdMemTable t(nullptr);
  t.CreateTableAs(&source, mtcpoLookup | mtcpoCalculated);
  TField* copied = t.FieldByName("label");
  EXPECT_EQ(copied->FieldKind(), fkLookup);
  EXPECT_EQ(copied->Size(), 8);
  EXPECT_EQ(copied->KeyFields(), "id");
  EXPECT_EQ(copied->LookupDataSet(), &codes);
  EXPECT_EQ(copied->LookupKeyFields(), "code");
  EXPECT_EQ(copied->LookupResultField(), "text");
  auto* bcd = dynamic_cast<TBCDField*>(t.FieldByName("total"));
  ASSERT_NE(bcd, nullptr);
  EXPECT_EQ(bcd->FieldKind(), fkCalculated);
  EXPECT_EQ(bcd->Precision(), 12);
  EXPECT_EQ(bcd->Size(), 2);
  // The calculated field it made works in the new table: loaded records get their value.
  source.Open();
  for (int id : {4, 5}) {
    source.Append();
    source.FieldByName("id")->SetAsInteger(id);
    source.Post();
  }
  TrwdMemTable loaded(nullptr);
  loaded.OnCalcFields = [](TDataSet* ds) {
    ds->FieldByName("total")->SetAsFloat(ds->FieldByName("id")->AsInteger() * 1.5);
  };
  loaded.LoadFromDataSet(&source, mtcpoStructure | mtcpoCalculated | mtcpoFieldIndex);
  EXPECT_EQ(FieldNames(loaded), (std::vector<std::string>{"id", "total", "name"}));
  EXPECT_EQ(Column(loaded, "id"), (std::vector<int>{4, 5}));
  loaded.Last();
  EXPECT_DOUBLE_EQ(loaded.FieldByName("total")->AsFloat(), 7.5);
}
