// The record store: layout, numbering and reuse of IDs, the unique-counter limit, settings.
#include <gtest/gtest.h>

#include "memtable/rwdMemTable_testing.h"

using rwdtest::MessageOf;

// Reaches the store's counter, which only a very long-lived store would bring to its limit.
struct TrwdCommonTestAccess {
  static void SetUniqueCounter(TrwdCommon& store, std::int32_t value) { store.unique_counter_ = value; }
};

namespace {

// The definitions have no owner and are numbered from 1 in list order, which is the field number
// the store's offset and flag queries take.
std::unique_ptr<TFieldDefs> Defs(std::initializer_list<rwdtest::FieldSpec> fields) {
  auto defs = std::make_unique<TFieldDefs>(nullptr);
  for (const auto& f : fields) defs->Add(f.Name, f.Type, f.Size);
  return defs;
}

}  // namespace

// Fields are packed without gaps, each a null flag byte plus its value: 1 + 4 for the integer, 1 +
// 10 + 1 for the string with its terminator, 1 + 8 for the float.
TEST(MemTableStore, LayoutOffsets) {
  TrwdCommon store(nullptr);
  auto defs = Defs({{"i", ftInteger}, {"s", ftString, 10}, {"f", ftFloat}});
  store.LayoutFieldDefs(*defs, 0);
  EXPECT_EQ(store.GetFieldOffsetByNo(1), 0);
  EXPECT_EQ(store.GetFieldOffsetByNo(2), 5);
  EXPECT_EQ(store.GetFieldOffsetByNo(3), 17);
  EXPECT_EQ(store.CalcFieldsOffset(), 26);
  // With a calculated-fields size of 0 that area is empty, so the bookmark slots start at the same
  // offset.
  EXPECT_EQ(store.BookmarkOffset(), 26);
  // One bookmark slot of 8 bytes, the default AttachMaxCount being 1, ends the fixed part at 34.
  // No var-length field follows, so the data area ends there too.
  EXPECT_EQ(store.VarLengthOffset(), 34);
  EXPECT_EQ(store.FixedPartSize(), 34);
  EXPECT_EQ(store.DataSize(), 34);
}

TEST(MemTableStore, LayoutThroughTheTable) {
  auto t = rwdtest::OpenTable({{"i", ftInteger}, {"s", ftString, 10}, {"f", ftFloat}});
  const TrwdCommon& store = *t->Common();
  EXPECT_EQ(store.GetFieldOffsetByNo(2), 5);
  EXPECT_EQ(store.BookmarkOffset(), 26);
  EXPECT_EQ(store.FixedPartSize(), 34);
}

// Strings of 13 bytes or more go out of line unless Performance is mtpfFast.
TEST(MemTableStore, VarLengthRule) {
  struct Case {
    int size;
    TrwdPerformance performance;
    bool varLength;
  };
  const Case cases[] = {
      {12, mtpfFast, false}, {12, mtpfBalanced, false}, {12, mtpfSmall, false},
      {13, mtpfFast, false}, {13, mtpfBalanced, true},  {13, mtpfSmall, true},
  };
  for (const Case& c : cases) {
    TrwdCommon store(nullptr);
    store.SetPerformance(c.performance);
    auto defs = Defs({{"s", ftString, c.size}, {"i", ftInteger}});
    store.LayoutFieldDefs(*defs, 0);
    EXPECT_EQ(store.IsVarLengthFieldNo(1), c.varLength) << c.size << " " << c.performance;
    if (c.varLength) {
      // The string leaves the fixed part, so its slot is the first behind the bookmark slots and
      // the integer defined after it moves up to offset 0.
      EXPECT_EQ(store.GetFieldOffsetByNo(1), store.VarLengthOffset());
      EXPECT_EQ(store.GetFieldOffsetByNo(2), 0);
      EXPECT_EQ((store.GetFieldFlags(1) & rwdFieldCompressed) != 0, c.performance == mtpfSmall);
    } else {
      EXPECT_EQ(store.GetFieldOffsetByNo(1), 0);
      EXPECT_EQ(store.GetFieldOffsetByNo(2), c.size + 2);  // null flag + text + terminator
    }
  }
}

TEST(MemTableStore, LayoutRefusals) {
  TrwdCommon store(nullptr);
  auto none = Defs({});
  EXPECT_EQ(MessageOf([&] { store.LayoutFieldDefs(*none, 0); }), "There must be at least one field");
  auto variant = Defs({{"v", ftVariant}});
  EXPECT_EQ(MessageOf([&] { store.LayoutFieldDefs(*variant, 0); }),
            "Fielddef v (v) Datatype 32 not supported.");
  // A negative size of a sized type would overlap the fields that follow.
  for (TFieldType type : {ftString, ftFixedChar, ftBytes, ftVarBytes, ftWideString}) {
    auto negative = Defs({{"x", type, -5}, {"i", ftInteger}});
    EXPECT_THROW(store.LayoutFieldDefs(*negative, 0), ERangeError) << type;
  }
  auto ignored = Defs({{"i", ftInteger, -5}});  // the size of a fixed-width type does not count
  EXPECT_NO_THROW(store.LayoutFieldDefs(*ignored, 0));
  // The same refusal has to reach a caller of Open and leave the table closed.
  TrwdMemTable empty(nullptr);
  EXPECT_EQ(MessageOf([&] { empty.Open(); }), "There must be at least one field");
  EXPECT_FALSE(empty.Active());
}

// Freed IDs are reused last freed first; unique IDs never.
TEST(MemTableStore, RecordIdReuse) {
  TrwdCommon store(nullptr);
  auto defs = Defs({{"i", ftInteger}});
  store.LayoutFieldDefs(*defs, 0);
  std::vector<TrwdRecord*> records;
  for (int i = 0; i < 3; ++i) {
    records.push_back(store.AllocRecord());
    store.AppendRecord(records.back());
  }
  EXPECT_EQ(records[2]->RecordID, 2);
  // Freeing 1 and then 2 makes 2 the ID freed last, so the next record appended takes slot 2 and
  // slot 1 stays empty.
  store.DeleteAndFreeRecord(records[1]);
  store.DeleteAndFreeRecord(records[2]);
  EXPECT_EQ(store.RecordCount(), 3);  // empty slots count
  TrwdRecord* again = store.AllocRecord();
  store.AppendRecord(again);
  EXPECT_EQ(again->RecordID, 2);
  // The first three records used up the unique IDs 0, 1 and 2, so the new one gets 3 although its
  // slot is reused.
  EXPECT_EQ(again->UniqueRecordID, 3);
  EXPECT_EQ(store.RecordByID(1), nullptr);
  EXPECT_EQ(store.FindStoredRecord(2, 2), nullptr);  // the old occupant's identity is gone
  EXPECT_EQ(store.FindStoredRecord(2, 3), again);
}

// The limit is checked before a record is numbered: a refused record is not stored, on
// either path of numbering.
TEST(MemTableStore, UniqueCounterLimit) {
  TrwdCommon store(nullptr);
  auto defs = Defs({{"i", ftInteger}});
  store.LayoutFieldDefs(*defs, 0);
  TrwdRecord* first = store.AllocRecord();
  store.AppendRecord(first);
  // One number is left below the limit: the next record is accepted with 2147483599 and brings the
  // counter to the limit.
  TrwdCommonTestAccess::SetUniqueCounter(store, TrwdCommon::UniqueLimit - 1);
  TrwdRecord* last = store.AllocRecord();
  store.AppendRecord(last);
  EXPECT_EQ(last->UniqueRecordID, TrwdCommon::UniqueLimit - 1);

  TrwdRecord* refused = store.AllocRecord();
  EXPECT_EQ(MessageOf([&] { store.AppendRecord(refused); }),
            "Bookmark counter is out of range. Please close and reopen table.");
  EXPECT_EQ(refused->RecordID, -1);
  EXPECT_EQ(store.RecordCount(), 2);
  store.DeleteAndFreeRecord(first);  // now a free ID is waiting
  // With slot 0 free the append would reuse that slot instead of growing the list. It has to
  // refuse here as well, and slot 0 must stay empty.
  EXPECT_THROW(store.AppendRecord(refused), EMemTableFatalError);
  EXPECT_EQ(store.RecordByID(0), nullptr);
  // The refused record never entered the store's list, so the test still owns it and frees it
  // itself.
  store.FreeRecord(refused, true, true);
}

TEST(MemTableStore, EmptyingDrawsNewInstanceId) {
  TrwdCommon store(nullptr);
  const std::uint32_t before = store.TableInstanceID();
  EXPECT_LE(before, 1073741824u);
  store.ClearRecords();
  EXPECT_NE(store.TableInstanceID(), before);
}

TEST(MemTableStore, LocaleParts) {
  TrwdCommon store(nullptr);
  EXPECT_EQ(store.LocaleID(), 1024u);
  EXPECT_EQ(store.LanguageID(), 0);
  EXPECT_EQ(store.SubLanguageID(), 1);
  EXPECT_EQ(store.SortID(), 0);
  store.SetLanguageID(22);
  // The sub-language counts in steps of 1024 with the language added: 1 * 1024 + 22 = 1046. A
  // sub-language of 64 would give 65536, which is refused.
  EXPECT_EQ(store.LocaleID(), 1046u);
  EXPECT_THROW(store.SetSubLanguageID(64), ERangeError);  // inner part 65536 or more
  EXPECT_EQ(store.LocaleID(), 1046u);
}

TEST(MemTableStore, AttachMaxCountRefusals) {
  auto t = rwdtest::MakeTable({{"i", ftInteger}});
  EXPECT_EQ(MessageOf([&] { t->SetAttachMaxCount(0); }), "Invalid argument.");
  EXPECT_EQ(t->AttachMaxCount(), 1);
  t->Open();
  EXPECT_EQ(MessageOf([&] { t->SetAttachMaxCount(2); }), "Table must be closed for this operation.");
  t->Close();
  t->SetAttachMaxCount(2);
  t->Open();
  EXPECT_EQ(t->Common()->BookmarkSlotsSize(), 16);
}

// Var-length values survive post, fetch and an edit of another field, in every mode.
TEST(MemTableStore, VarLengthValuesRoundTrip) {
  // At size 30 the string stays inside the record under mtpfFast, goes out of line under
  // mtpfBalanced, and is also flagged for compression under mtpfSmall.
  for (TrwdPerformance performance : {mtpfFast, mtpfBalanced, mtpfSmall}) {
    auto t = std::make_unique<TrwdMemTable>(nullptr);
    t->SetPerformance(performance);
    t->FieldDefs()->Add("name", ftString, 30);
    t->FieldDefs()->Add("n", ftInteger);
    t->IndexDefs()->Add("byName", "name", {});
    t->CreateTable();
    t->Open();
    rwdtest::AppendRow(*t, {"a fairly long text value", 1});
    rwdtest::AppendRow(*t, {"short", 2});
    rwdtest::AppendRow(*t, {Null(), 3});
    t->SetIndexName("byName");
    ASSERT_TRUE(t->FindKey({"short"})) << performance;
    // Only n changes here, so the post must carry the untouched name over to the stored record; a
    // lost buffer would show in the names read next.
    t->Edit();
    t->FieldByName("n")->SetAsInteger(20);
    t->Post();
    std::vector<std::string> names;
    for (t->First(); !t->Eof(); t->Next())
      names.push_back(t->FieldByName("name")->IsNull() ? "<null>" : t->FieldByName("name")->AsString());
    const std::vector<std::string> expected{"<null>", "a fairly long text value", "short"};
    EXPECT_EQ(names, expected) << performance;
    ASSERT_TRUE(t->FindKey({"short"}));
    EXPECT_EQ(t->FieldByName("n")->AsInteger(), 20);
    t->Edit();
    // The new text has exactly 30 characters, the full field size. It is also the index key, so
    // the post must move the index entry: the new key is found and the old one is gone.
    t->FieldByName("name")->SetAsString("renamed and longer than before");
    t->Post();
    EXPECT_TRUE(t->FindKey({"renamed and longer than before"})) << performance;
    EXPECT_FALSE(t->FindKey({"short"}));
  }
}
