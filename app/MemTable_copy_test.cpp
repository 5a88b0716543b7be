// The program's memory tables: their stored settings, and copies to and from a DBF table
// through the dataset interface alone (loaded with its structure, saved into a second file,
// merged by key into it).
#include <gtest/gtest.h>

#include "app/Inicio_testing.h"
#include "dbf/table/QdDBFDataSet.h"
#include "dbf/table/QdDBFDataSet_testing.h"
#include "memtable/rwdMemTable.h"

namespace {

void Define(TQdSmartDBF& t, const std::string& path) {
  t.SetDBFFileName(path);
  t.DBFFieldDefs()->Clear();
  const struct {
    const char* name;
    char type;
    std::uint8_t len, dec;
  } fields[] = {{"ID", 'N', 5, 0}, {"NOME", 'C', 10, 0}, {"VALOR", 'N', 12, 2}};
  for (const auto& f : fields) {
    TQdDBFFieldDef* d = t.DBFFieldDefs()->Add();
    d->SetName(f.name);
    d->Setfield_type(f.type);
    d->Setlen(f.len);
    d->Setdec(f.dec);
  }
  t.CreateTable();
  t.AccessMode()->SetAccessMode(2 | 16);  // read and write, exclusive
}

std::vector<AnsiString> Names(TDataSet& d) {
  std::vector<AnsiString> out;
  for (d.First(); !d.Eof(); d.Next()) out.push_back(d.FieldByName("NOME")->AsString());
  return out;
}

}  // namespace

TEST(MemTableDbfCopy, LoadSaveAndUpdateWithDbfTables) {
  qd::test::ScratchFolder dir;
  TQdSmartDBF source(nullptr);
  Define(source, dir.Path("a.dbf"));
  source.Open();
  for (auto [id, name, value] : {std::tuple{1, "UM", 1.25}, {2, "DOIS", 2.5}, {3, "TRES", 3.75}}) {
    source.Append();
    source.FieldByName("ID")->SetAsInteger(id);
    source.FieldByName("NOME")->SetAsString(name);
    source.FieldByName("VALOR")->SetAsFloat(value);
    source.Post();
  }
  source.Close();

  TrwdMemTable m(nullptr);
  m.LoadFromDataSet(&source, mtcpoStructure);
  EXPECT_FALSE(source.Active());  // closed again, as it was
  ASSERT_EQ(m.RecordCount(), 3);
  EXPECT_EQ(Names(m), (std::vector<AnsiString>{"UM        ", "DOIS      ", "TRES      "}));
  m.Last();
  EXPECT_EQ(m.FieldByName("VALOR")->AsFloat(), 3.75);

  TQdSmartDBF target(nullptr);
  Define(target, dir.Path("b.dbf"));
  m.SaveToDataSet(&target, 0);
  target.Open();
  EXPECT_EQ(target.RecordCount(), 3);
  EXPECT_EQ(Names(target), Names(m));
  target.Close();

  // A merge by key edits the record that has it and appends the one that does not.
  ASSERT_TRUE(m.Locate("ID", 2, {}));
  m.Edit();
  m.FieldByName("VALOR")->SetAsFloat(9.5);
  m.Post();
  m.Append();
  m.FieldByName("ID")->SetAsInteger(4);
  m.FieldByName("NOME")->SetAsString("QUATRO");
  m.Post();
  m.UpdateToDataSet(&target, "ID");
  target.Open();
  EXPECT_EQ(target.RecordCount(), 4);
  ASSERT_TRUE(target.Locate("ID", 2, {}));
  EXPECT_EQ(target.FieldByName("VALOR")->AsFloat(), 9.5);
}

// The program's three memory tables carry their stored settings.
TEST(ProgramMemoryTables, HaveTheirStoredSettings) {
  qd::testing::WindowHarness window;
  for (TrwdMemTable* m : {window.form->rwdEstrutTab, window.form->rwdAnexos, window.form->rwdTabelas}) {
    EXPECT_TRUE(m->DesignActivation()) << m->Name();
    EXPECT_FALSE(m->AttachedAutoRefresh()) << m->Name();
    EXPECT_EQ(m->AttachMaxCount(), 1) << m->Name();
    EXPECT_FALSE(m->AutoCalcFields()) << m->Name();
    EXPECT_FALSE(m->RecalcOnFetch()) << m->Name();
    EXPECT_EQ(m->SortOptions(), TrwdMemTableCompareOptions{}) << m->Name();
    EXPECT_EQ(m->FilterOptions(), TFilterOptions{}) << m->Name();
    EXPECT_FALSE(m->PersistentBackup()) << m->Name();
    EXPECT_EQ(m->ProgressFlags(), (TrwdProgressCodes{mtpcLoad, mtpcSave, mtpcCopy})) << m->Name();
    EXPECT_FALSE(m->LoadedCompletely()) << m->Name();
    EXPECT_FALSE(m->SavedCompletely()) << m->Name();
    EXPECT_EQ(m->Version(), "5.51") << m->Name();
    EXPECT_EQ(m->LocaleID(), 1024u) << m->Name();
  }
}
