// Saving and loading through a stream format (the tests' own), the persistent file with and
// without backup, refused loads from damaged bytes, and the delta handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "memtable/rwdMemTable_format_testing.h"
#include "memtable/rwdMemTable_testing.h"
#include "platform/testing/TestSupport.h"
#include "platform/os/SysFile.h"

using rwdtest::AppendRow;
using rwdtest::Column;
using rwdtest::Contents;
using rwdtest::MessageOf;
using rwdtest::OpenTable;
using rwdtest::TestStreamFormat;

namespace {

// The second record holds nulls in both the string and the memo field, so a comparison of whole
// contents also covers nulls, in a blob field as well as a plain one.
std::unique_ptr<TrwdMemTable> Sample() {
  auto t = OpenTable({{"id", ftInteger}, {"name", ftString, 10}, {"memo", ftMemo}});
  AppendRow(*t, {1, "um", "first memo"});
  AppendRow(*t, {2, Null(), Null()});
  AppendRow(*t, {3, "tres", "third"});
  return t;
}

// A scratch folder of the platform's tests, and the names of the files in it.
class ScratchFolder : public qd::test::ScratchFolder {
 public:
  AnsiString File(const char* name) const { return qd::test::ScratchFolder::Path(name); }
  // Sorted because a directory is listed in no particular order, and the tests compare the result
  // with a fixed list.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// A format whose save fails at one of its steps.
class FailingFormat : public TestStreamFormat {
 public:
  using TestStreamFormat::TestStreamFormat;
  // Chooses the step that fails: true raises while the fields are being determined, before the
  // base class has built its field map; false lets that step succeed, so the save fails later, in
  // SaveRecords.
  bool failFields = false;
  void DetermineSaveFields(TrwdCustomMemTable* Table) override {
    if (failFields) throw EMemTableError("no fields today");
    TestStreamFormat::DetermineSaveFields(Table);
  }
  void SaveRecords(TrwdCustomMemTable*) override { throw EMemTableError("disk full"); }
};

}  // namespace

TEST(MemTablePersist, RoundTripThroughAStreamIgnoringTheFilter) {
  auto t = Sample();
  // The filter leaves one of the three records in view. The save must still write all three, and
  // afterwards put the filter and the controls back as they were.
  t->SetFilter("id = 2");
  t->SetFiltered(true);
  TestStreamFormat format(nullptr);
  TMemoryStream stream;
  stream.WriteBuffer("old bytes", 9);  // emptied first
  t->SaveToStreamViaFormat(stream, &format);
  EXPECT_TRUE(t->Filtered());
  EXPECT_EQ(Column(*t, "id"), (std::vector<int>{2}));
  EXPECT_FALSE(t->ControlsDisabled());
  auto u = OpenTable({{"id", ftInteger}, {"name", ftString, 10}, {"memo", ftMemo}});
  // The stream is not rewound between the save and this load, so the two calls have to see to its
  // position themselves.
  u->LoadFromStreamViaFormat(stream, &format);
  // The filter comes off so that the comparison covers all of the saved records and not just id 2.
  t->SetFiltered(false);
  EXPECT_EQ(Contents(*u), Contents(*t));
  EXPECT_EQ(MessageOf([&] { u->SaveToStreamViaFormat(stream, nullptr); }), "No format specified.");
  TMemoryStream noFields;
  // The length is given explicitly because the literal contains zero bytes: 4 letters and 6 zeros
  // make 10, while a string length would stop at 4.
  noFields.WriteBuffer("RWDT\0\0\0\0\0\0", 10);
  EXPECT_EQ(MessageOf([&] { u->LoadFromStreamViaFormat(noFields, &format); }),
            "Couldnt determine field count for load.");
  // The refused load has neither emptied the table nor added to it.
  EXPECT_EQ(u->RecordCount(), 3);
}

TEST(MemTablePersist, FlagsChooseTheFieldsAndAppend) {
  auto t = Sample();
  t->FieldByName("name")->SetVisible(false);
  TestStreamFormat format(nullptr);
  format.SetFlags(TrwdCustomStreamFormat::sfInvisible, 2);  // invisible fields load but do not save
  format.SetFlags(TrwdCustomStreamFormat::sfBlobs, 0);
  format.DetermineSaveFields(t.get());
  // One entry for each field, with -1 for a field left out: name is invisible, memo is a blob, and
  // so only id, at index 0, is saved.
  EXPECT_EQ(format.SaveFieldMap(), (std::vector<int>{0, -1, -1}));
  ScratchFolder dir;
  const AnsiString file = dir.File("t.dat");
  format.SetFlags(TrwdCustomStreamFormat::sfAppend, 1);
  t->SaveToFileViaFormat(file, &format);
  const auto once = std::filesystem::file_size(file.c_str());
  t->SaveToFileViaFormat(file, &format);  // kept, and written after
  // Appending repeats the whole output, so a second save of the unchanged table gives exactly
  // twice the size.
  EXPECT_EQ(std::filesystem::file_size(file.c_str()), 2 * once);
}

TEST(MemTablePersist, FailedSavesGiveBackTheTableAndLeaveTheFile) {
  auto t = Sample();
  t->SetFilter("id > 1");
  t->SetFiltered(true);
  ScratchFolder dir;
  const AnsiString file = dir.File("t.dat");
  TestStreamFormat good(nullptr);
  t->SetPersistentFile(file);
  t->SetPersistentFormat(&good);
  t->SetPersistent(true);
  // Writes the good file whose size is the reference for the failed save further down.
  t->SavePersistent();
  const auto saved = std::filesystem::file_size(file.c_str());
  FailingFormat bad(nullptr);
  for (bool failFields : {false, true}) {
    bad.failFields = failFields;
    TMemoryStream stream;
    EXPECT_THROW(t->SaveToStreamViaFormat(stream, &bad), EMemTableError) << failFields;
    EXPECT_TRUE(t->Filtered());
    EXPECT_FALSE(t->ControlsDisabled());
    EXPECT_EQ(Column(*t, "id"), (std::vector<int>{2, 3}));
  }
  // A failed persistent save raises, keeps the old file and leaves no temporary file.
  t->Close();
  // A table saves its persistent file once per opening, and SavePersistent has used that up for
  // the first one. Only after a new opening does Close try to save again.
  t->Open();
  AppendRow(*t, {9, "nove", Null()});
  t->SetPersistentFormat(&bad);
  EXPECT_THROW(t->Close(), EMemTableError);
  EXPECT_TRUE(t->Active());  // nothing lost
  EXPECT_EQ(std::filesystem::file_size(file.c_str()), saved);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"t.dat"}));
  // bad is declared after t and so is destroyed before it; with persistence off, t no longer has a
  // persistent save to run through that format.
  t->SetPersistent(false);
}

TEST(MemTablePersist, PersistentFileWithAndWithoutBackup) {
  ScratchFolder dir;
  const AnsiString file = dir.File("rules.dat");
  TestStreamFormat format(nullptr);
  // Made but not opened, because the persistent settings must be in place before Open, which is
  // what loads the file.
  auto t = rwdtest::MakeTable({{"id", ftInteger}, {"name", ftString, 10}});
  t->SetPersistentFile(file);
  t->SetPersistentFormat(&format);
  t->SetPersistent(true);
  int saves = 0;
  // The comparison adds 1 for a save to a file and 0 for any other storage type.
  t->OnSave = [&saves](TDataSet*, TrwdMemTableStorageType type, TStream*) { saves += type == mtstFile; };
  // No file exists yet, which is not an error: the table opens and takes its first record.
  t->Open();
  AppendRow(*t, {1, "a"});
  t->Close();
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"rules.dat"}));
  t->Open();  // loads the file
  EXPECT_EQ(Column(*t, "id"), (std::vector<int>{1}));
  AppendRow(*t, {2, "b"});
  t->SetPersistentBackup(true);
  t->SetPersistentBackupExt(".bak");
  t->SavePersistent();
  // If this call saved again, the backup would be replaced by the file just written, with ids 1
  // and 2, and the check of rules.bak below would fail.
  t->SavePersistent();  // once per opening
  EXPECT_EQ(saves, 2);
  t->Close();
  EXPECT_EQ(saves, 2);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"rules.bak", "rules.dat"}));
  // With persistence off, Open does not load the file, so the records seen below come from the
  // explicit loads alone.
  t->SetPersistent(false);
  t->Open();
  t->LoadFromFileViaFormat(dir.File("rules.bak"), &format);
  EXPECT_EQ(Column(*t, "id"), (std::vector<int>{1}));
  t->LoadFromFileViaFormat(file, &format);
  // Loading adds to the records present: 1 from the backup, then 1 and 2 from the current file.
  EXPECT_EQ(Column(*t, "id"), (std::vector<int>{1, 1, 2}));
}

TEST(MemTablePersist, DamagedPersistentFileRefusesTheOpenAndIsNotOverwritten) {
  ScratchFolder dir;
  const AnsiString file = dir.File("rules.dat");
  { std::ofstream(file.c_str()) << "RWDT\x01"; }
  TestStreamFormat format(nullptr);
  auto t = rwdtest::MakeTable({{"id", ftInteger}});
  t->SetPersistentFile(file);
  t->SetPersistentFormat(&format);
  t->SetPersistent(true);
  EXPECT_EQ(MessageOf([&] { t->Open(); }), "Damaged stream");
  EXPECT_FALSE(t->Active());
  // Still the five bytes written above, so the failed open was not followed by a save of an empty
  // table.
  EXPECT_EQ(std::filesystem::file_size(file.c_str()), 5u);
}

TEST(MemTablePersist, HostileBytesLeaveTheTableAsItWas) {
  // A valid stream, then every cut of it and a few damaged bytes.
  auto t = Sample();
  TestStreamFormat format(nullptr);
  TMemoryStream stream;
  t->SaveToStreamViaFormat(stream, &format);
  std::vector<std::uint8_t> bytes(stream.Memory(), stream.Memory() + stream.Size());
  // The range takes in both ends: a cut of 0 is an empty stream, and the last one is the whole
  // valid stream.
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) rwdtest::FuzzLoad(bytes.data(), cut);
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    // A fresh copy for each position, so that exactly one byte is wrong in each load.
    std::vector<std::uint8_t> damaged = bytes;
    // Flipping all eight bits guarantees a different value, for example 0x01 becomes 0xFE.
    damaged[at] ^= 0xFF;
    rwdtest::FuzzLoad(damaged.data(), damaged.size());
  }
}

namespace {

class CountingHandler : public TrwdCustomDeltaHandler {
 public:
  using TrwdCustomDeltaHandler::TrwdCustomDeltaHandler;
  std::vector<int> statuses;
  int retries = 0;
  void UnmodifiedRecord(bool&, TUpdateStatus&) override { statuses.push_back(usUnmodified); }
  void ModifyRecord(bool& retry, TUpdateStatus&) override {
    statuses.push_back(usModified);
    // The counter is tested before it grows: calls one and two see 0 and 1 and ask for a retry,
    // the third sees 2 and does not, so one modified record yields three entries.
    if (retries++ < 2) retry = true;
  }
  void InsertRecord(bool&, TUpdateStatus&) override { statuses.push_back(usInserted); }
  void DeleteRecord(bool&, TUpdateStatus&) override { statuses.push_back(usDeleted); }
};

}  // namespace

TEST(MemTablePersist, DeltaHandlerResolvesEachRecordByItsOldestVersion) {
  auto t = OpenTable({{"id", ftInteger}});
  AppendRow(*t, {1});
  AppendRow(*t, {2});
  AppendRow(*t, {3});
  // Switched on after the first three records, which therefore count as the unchanged starting
  // point; only later changes are tracked as a delta.
  t->SetEnableVersioning(true);
  AppendRow(*t, {4});  // inserted, then deleted: resolved as unchanged
  ASSERT_TRUE(t->Locate("id", 4, {}));
  t->Delete();
  ASSERT_TRUE(t->Locate("id", 1, {}));
  t->Edit();
  t->FieldByName("id")->SetAsInteger(10);
  t->Post();
  ASSERT_TRUE(t->Locate("id", 2, {}));
  t->Delete();
  AppendRow(*t, {5});
  CountingHandler handler(nullptr);
  EXPECT_EQ(MessageOf([&] { handler.Resolve(); }), "Delta handler is not assigned to any memorytables.");
  t->SetDeltaHandler(&handler);
  handler.Resolve();
  // By RecordID: 10 (modified, retried twice), 2 deleted, 3 unchanged, 4 unchanged, 5 inserted.
  EXPECT_EQ(handler.statuses, (std::vector<int>{usModified, usModified, usModified, usDeleted, usUnmodified,
                                                usUnmodified, usInserted}));
  // The handler is destroyed before the table, being declared later, so it is detached first.
  // Clearing the table's side clears the handler's Table too.
  t->SetDeltaHandler(nullptr);
  EXPECT_EQ(handler.Table(), nullptr);
}

namespace {

// Keeps the binary properties that an object defines, to write and read them back.
class BinaryFiler : public TFiler {
 public:
  struct Property {
    AnsiString name;
    std::function<void(TStream&)> read, write;
    bool hasData;
  };
  std::vector<Property> properties;
  void DefineProperty(const AnsiString&, std::function<void(TReader&)>, std::function<void(TWriter&)>,
                      bool) override {}
  void DefineBinaryProperty(const AnsiString& Name, std::function<void(TStream&)> ReadData,
                            std::function<void(TStream&)> WriteData, bool HasData) override {
    // Kept even when HasData is false, so that a test can look at the flag itself.
    properties.push_back({Name, std::move(ReadData), std::move(WriteData), HasData});
  }
};

// Makes DefineProperties public, so that a test can call it directly with its own filer.
class TableWithFiler : public TrwdMemTable {
 public:
  using TrwdMemTable::TrwdMemTable;
  using TrwdMemTable::DefineProperties;
};

}  // namespace

TEST(MemTablePersist, DataStoredWithTheFormComesBackAtOpen) {
  TestStreamFormat format(nullptr);
  TableWithFiler t(nullptr);
  t.FieldDefs()->Add("id", ftInteger);
  t.CreateTable();
  t.Open();
  AppendRow(t, {4});
  AppendRow(t, {5});
  t.SetFormFormat(&format);
  BinaryFiler writer;
  t.DefineProperties(&writer);
  ASSERT_EQ(writer.properties.size(), 1u);
  EXPECT_EQ(writer.properties[0].name, "Data");
  EXPECT_FALSE(writer.properties[0].hasData);  // only with StoreDataOnForm
  t.SetStoreDataOnForm(true);
  // DefineProperties adds to the list, so without this, index 0 would still be the earlier entry
  // without data.
  writer.properties.clear();
  t.DefineProperties(&writer);
  ASSERT_TRUE(writer.properties[0].hasData);
  TMemoryStream stored;
  writer.properties[0].write(stored);

  TableWithFiler u(nullptr);
  u.FieldDefs()->Add("id", ftInteger);
  u.CreateTable();
  u.SetFormFormat(&format);
  u.SetStoreDataOnForm(true);
  BinaryFiler reader;
  u.DefineProperties(&reader);
  // Writing left the position at the end of the stream.
  stored.SetPosition(0);
  // The table is still closed here, so the data has to be held until Open turns it into records.
  reader.properties[0].read(stored);
  u.Open();
  EXPECT_EQ(Column(u, "id"), (std::vector<int>{4, 5}));
  u.Close();
  u.Open();
  EXPECT_EQ(u.RecordCount(), 0);  // loaded once
}
