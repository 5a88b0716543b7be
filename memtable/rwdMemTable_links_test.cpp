// Versions and transactions, attached tables sharing one store, and master and detail links.
#include <gtest/gtest.h>

#include "memtable/rwdMemTable_testing.h"
#include "platform/db/DataSource.h"

using rwdtest::AppendRow;
using rwdtest::Column;
using rwdtest::MessageOf;
using rwdtest::OpenTable;

namespace {

// id, v: three records 1/10, 2/20, 3/30, versioning in the multi-version mode.
std::unique_ptr<TrwdMemTable> Versioned() {
  auto t = OpenTable({{"id", ftInteger}, {"v", ftInteger}});
  for (int i = 1; i <= 3; ++i) AppendRow(*t, {i, i * 10});
  t->SetEnableVersioning(true);
  t->SetVersioningMode(mtvmAllSinceCheckPoint);
  return t;
}

void SetV(TrwdMemTable& t, int id, int v) {
  ASSERT_TRUE(t.Locate("id", id, {}));
  t.Edit();
  t.FieldByName("v")->SetAsInteger(v);
  t.Post();
}

void Remove(TrwdMemTable& t, int id) {
  ASSERT_TRUE(t.Locate("id", id, {}));
  t.Delete();
}

std::vector<int> Values(TrwdMemTable& t) { return Column(t, "v"); }

// The length of the version chain of the record whose id is Id.
int VersionCount(TrwdMemTable& t, int id) {
  for (int slot = 0; slot < t.Common()->RecordCount(); ++slot) {
    const TrwdRecord* r = t.Common()->RecordByID(slot);
    if (r == nullptr) continue;
    const auto value = static_cast<std::int32_t>(
        qd::LoadU32LE(r->Bytes(), static_cast<std::size_t>(t.Common()->GetFieldOffsetByNo(1)) + 1));
    if (value != id) continue;
    int n = 0;
    for (const TrwdRecord* v = r->PrevRecordVersion; v != nullptr; v = v->PrevRecordVersion) ++n;
    return n;
  }
  return -1;
}

}  // namespace

TEST(MemTableVersions, RollbackRestoresEditsDeletesAndAppends) {
  auto t = Versioned();
  t->StartTransaction();
  SetV(*t, 1, 11);
  SetV(*t, 1, 12);
  Remove(*t, 2);
  AppendRow(*t, {4, 40});
  const std::int32_t appendedID = t->Common()->RecordCount() - 1;
  EXPECT_EQ(Values(*t), (std::vector<int>{12, 30, 40}));
  t->Rollback();
  EXPECT_EQ(t->GetTransactionLevel(), 0);
  EXPECT_EQ(Values(*t), (std::vector<int>{10, 20, 30}));
  ASSERT_TRUE(t->Locate("id", 2, {}));
  EXPECT_EQ(t->UpdateStatus(), usUnmodified);  // back with its earlier status
  // The appended record's RecordID is free again.
  AppendRow(*t, {5, 50});
  EXPECT_EQ(t->Common()->RecordCount() - 1, appendedID);
}

TEST(MemTableVersions, CommitKeepsChangesAndDropsTheChains) {
  auto t = Versioned();
  t->StartTransaction();
  SetV(*t, 1, 11);
  SetV(*t, 1, 12);
  Remove(*t, 2);
  EXPECT_EQ(VersionCount(*t, 1), 2);
  t->Commit();
  EXPECT_EQ(t->GetTransactionLevel(), 0);
  EXPECT_EQ(Values(*t), (std::vector<int>{12, 30}));  // the deleted record stays deleted and hidden
  EXPECT_EQ(VersionCount(*t, 1), 0);
  EXPECT_EQ(VersionCount(*t, 2), 0);
}

TEST(MemTableVersions, NestedLevels) {
  // Two starts and one rollback undo only what came after the second start.
  auto t = Versioned();
  t->StartTransaction();
  SetV(*t, 1, 11);
  t->StartTransaction();
  SetV(*t, 2, 21);
  SetV(*t, 1, 111);
  AppendRow(*t, {4, 40});
  t->Rollback();
  EXPECT_EQ(t->GetTransactionLevel(), 1);
  EXPECT_EQ(Values(*t), (std::vector<int>{11, 20, 30}));
  t->Rollback();
  EXPECT_EQ(Values(*t), (std::vector<int>{10, 20, 30}));

  // An inner commit hands its changes to the outer level: the outer rollback still undoes them.
  t->StartTransaction();
  SetV(*t, 3, 31);
  t->StartTransaction();
  SetV(*t, 3, 32);
  SetV(*t, 3, 33);
  Remove(*t, 1);
  t->Commit();
  EXPECT_EQ(Values(*t), (std::vector<int>{20, 33}));
  EXPECT_GE(VersionCount(*t, 3), 3);  // the inner commit freed nothing
  t->Rollback();
  EXPECT_EQ(Values(*t), (std::vector<int>{10, 20, 30}));
  // Outside a transaction commit and rollback do nothing.
  t->Commit();
  t->Rollback();
  EXPECT_EQ(Values(*t), (std::vector<int>{10, 20, 30}));
}

TEST(MemTableVersions, TransactionsNeedMultiVersionVersioning) {
  auto t = OpenTable({{"id", ftInteger}});
  const std::string message = "Transactioning requires multiversion versioning.";
  EXPECT_EQ(MessageOf([&] { t->StartTransaction(); }), message);
  t->SetEnableVersioning(true);
  EXPECT_EQ(MessageOf([&] { t->StartTransaction(); }), message);  // mode 1
  // Mode 1 keeps the state at the last checkpoint only.
  AppendRow(*t, {1});
  t->First();
  for (int v : {2, 3}) {
    t->Edit();
    t->FieldByName("id")->SetAsInteger(v);
    t->Post();
  }
  EXPECT_EQ(VersionCount(*t, 3), 1);
}

TEST(MemTableVersions, RollbackWithoutAVersionKeepsTheRecord) {
  // Versioning switched off inside a transaction: the change made then has no version.
  auto t = Versioned();
  t->StartTransaction();
  t->SetEnableVersioning(false);
  SetV(*t, 1, 11);
  t->SetEnableVersioning(true);
  t->Rollback();
  EXPECT_EQ(Values(*t), (std::vector<int>{11, 20, 30}));
}

TEST(MemTableAttach, TablesShareOneStore) {
  auto owner = rwdtest::MakeTable({{"id", ftInteger}, {"name", ftString, 10}});
  TrwdMemTable other(nullptr);
  EXPECT_EQ(MessageOf([&] { other.SetAttachedTo(&other); }), "Cant attach memorytable to it self.");
  owner->SetAttachMaxCount(2);
  owner->Open();
  AppendRow(*owner, {2, "b"});
  AppendRow(*owner, {1, "a"});
  other.SetAttachedTo(owner.get());
  EXPECT_EQ(other.Common(), owner->Common());
  other.IndexDefs()->Add("byid", "id", {});
  other.Open();
  other.CreateIndexes();
  other.UpdateIndexes();
  other.SetIndexName("byid");
  EXPECT_EQ(Column(other, "id"), (std::vector<int>{1, 2}));
  other.SetFilter("id = 1");
  other.SetFiltered(true);
  EXPECT_EQ(Column(other, "id"), (std::vector<int>{1}));
  EXPECT_EQ(Column(*owner, "id"), (std::vector<int>{2, 1}));  // its own order and no filter
  AppendRow(*owner, {3, "c"});
  other.SetFiltered(false);
  EXPECT_EQ(Column(other, "id"), (std::vector<int>{1, 2, 3}));
  // GotoCurrent goes to the very record, not to a neighbour.
  ASSERT_TRUE(owner->Locate("id", 2, {}));
  other.GotoCurrent(owner.get());
  EXPECT_EQ(other.FieldByName("name")->AsString(), "b");
  // A third table cannot attach to an attachment, and the check comes before it leaves its store.
  auto third = OpenTable({{"x", ftInteger}});
  AppendRow(*third, {7});
  EXPECT_EQ(MessageOf([&] { third->SetAttachedTo(&other); }), "Cant attach to another table which itself is an attachment.");
  EXPECT_TRUE(third->Active());
  EXPECT_EQ(third->RecordCount(), 1);
  EXPECT_EQ(MessageOf([&] { other.SetStandalone(true); }), "Table must be closed for this operation.");
  // Closing the owner closes the attached table and leaves both empty.
  owner->Close();
  EXPECT_FALSE(other.Active());
  owner->Open();
  EXPECT_EQ(owner->RecordCount(), 0);
  other.Close();
  EXPECT_EQ(MessageOf([&] { other.SetStandalone(true); }), "Table is attached to another table.");
  // Detaching gives it a store of its own.
  other.SetAttachedTo(nullptr);
  EXPECT_NE(other.Common(), owner->Common());
}

// An attached table makes the fields of the other table that it lacks, with their kind and
// properties, calculated ones among them.
TEST(MemTableAttach, AttachingMakesTheOtherTablesFields) {
  auto owner = rwdtest::MakeTable({{"id", ftInteger}, {"name", ftString, 10}});
  owner->FieldByName("name")->SetDisplayLabel("Name");
  auto* twice = CreateFieldOfType(ftInteger, owner.get());
  twice->SetFieldName("twice");
  twice->SetFieldKind(fkCalculated);
  twice->SetDataSet(owner.get());
  owner->SetAttachMaxCount(2);
  owner->Open();
  AppendRow(*owner, {3, "c"});
  TrwdMemTable other(nullptr);
  auto* own = CreateFieldOfType(ftInteger, &other);
  own->SetFieldName("id");
  own->SetDataSet(&other);
  other.SetAttachedTo(owner.get());
  ASSERT_EQ(other.FieldCount(), 3);
  EXPECT_EQ(other.Fields()->Fields(0), own);  // a field it has is kept
  EXPECT_EQ(other.FieldByName("name")->DisplayLabel(), "Name");
  EXPECT_EQ(other.FieldByName("twice")->FieldKind(), fkCalculated);
  other.OnCalcFields = [](TDataSet* ds) {
    ds->FieldByName("twice")->SetAsInteger(ds->FieldByName("id")->AsInteger() * 2);
  };
  other.Open();
  EXPECT_EQ(other.FieldByName("name")->AsString(), "c");
  EXPECT_EQ(Column(other, "twice"), (std::vector<int>{6}));
}

TEST(MemTableAttach, DestroyingTheOwnerDetachesTheOthers) {
  TrwdMemTable other(nullptr);
  {
    auto owner = rwdtest::MakeTable({{"id", ftInteger}});
    owner->SetAttachMaxCount(2);
    other.SetAttachedTo(owner.get());
    other.Open();
    AppendRow(other, {1});
    EXPECT_EQ(owner->RecordCount(), 1);
  }
  EXPECT_EQ(other.AttachedTo(), nullptr);
  EXPECT_FALSE(other.Active());
  other.Open();
  AppendRow(other, {5});
  EXPECT_EQ(Column(other, "id"), (std::vector<int>{5}));
}

TEST(MemTableMasterDetail, DetailFollowsTheMasterAndFillsItsKey) {
  auto master = OpenTable({{"ID", ftInteger}, {"name", ftString, 10}});
  AppendRow(*master, {1, "one"});
  AppendRow(*master, {2, "two"});
  auto detail = OpenTable({{"MasterID", ftInteger}, {"line", ftInteger}});
  for (auto [m, l] : {std::pair{1, 1}, {2, 1}, {1, 2}, {2, 2}, {2, 3}}) AppendRow(*detail, {m, l});
  TDataSource source(nullptr);
  source.SetDataSet(master.get());
  detail->SetMasterSource(&source);
  detail->SetDetailFields("MasterID");
  detail->SetMasterFields("ID");
  master->First();
  EXPECT_EQ(Column(*detail, "line"), (std::vector<int>{1, 2}));
  master->Next();
  EXPECT_EQ(Column(*detail, "line"), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(detail->RecordCount(), 3);
  // Appending in the detail fills MasterID from the master.
  detail->Append();
  detail->FieldByName("line")->SetAsInteger(4);
  detail->Post();
  EXPECT_EQ(detail->FieldByName("MasterID")->AsInteger(), 2);
  EXPECT_EQ(Column(*detail, "line"), (std::vector<int>{1, 2, 3, 4}));
  master->First();
  EXPECT_EQ(Column(*detail, "line"), (std::vector<int>{1, 2}));
  // A link back to itself is refused.
  TDataSource self(nullptr);
  self.SetDataSet(detail.get());
  EXPECT_EQ(MessageOf([&] { detail->SetMasterSource(&self); }), "Selfreferencing master/detail relations not allowed.");
  // With the master closed the detail shows everything.
  master->Close();
  EXPECT_EQ(detail->RecordCount(), 6);
  detail->SetMasterSource(nullptr);
}
