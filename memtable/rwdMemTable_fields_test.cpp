// Field values and record editing: states, read-only rules, nulls, auto-increment, default
// expressions, post, cancel and delete.
#include <gtest/gtest.h>

#include "memtable/rwdMemTable_testing.h"

using rwdtest::AppendRow;
using rwdtest::Column;
using rwdtest::MakeTable;
using rwdtest::MessageOf;
using rwdtest::OpenTable;

TEST(MemTableFields, WritesOutsideEditing) {
  auto t = OpenTable({{"n", ftInteger}, {"s", ftString, 10}}, {{"byS", "s"}});
  AppendRow(*t, {1, "x"});
  EXPECT_EQ(MessageOf([&] { t->FieldByName("n")->SetAsInteger(2); }), "Dataset is not in edit mode.");
  EXPECT_EQ(t->FieldByName("n")->AsInteger(), 1);
}

TEST(MemTableFields, ReadOnlyRules) {
  auto t = OpenTable({{"n", ftInteger}, {"s", ftString, 10}}, {{"byS", "s"}});
  AppendRow(*t, {1, "x"});
  t->FieldByName("s")->SetReadOnly(true);
  t->Edit();
  EXPECT_EQ(MessageOf([&] { t->FieldByName("s")->SetAsString("y"); }), "Field s is read only");
  t->Cancel();
  t->SetIndexName("byS");
  EXPECT_TRUE(t->FindKey({"x"}));  // key buffers accept the read-only field
  t->SetReadOnly(true);
  EXPECT_EQ(MessageOf([&] { t->Edit(); }), "Cannot modify a read-only dataset");
}

TEST(MemTableFields, NullsAndValues) {
  auto t =
      OpenTable({{"s", ftString, 10}, {"n", ftInteger}, {"f", ftFloat}, {"b", ftBoolean}, {"l", ftLargeint}});
  AppendRow(*t, {"abc", 7, 2.5, true, static_cast<long long>(1) << 40});
  AppendRow(*t, {Null(), Null(), Null(), Null(), Null()});
  t->First();
  EXPECT_EQ(t->FieldByName("s")->AsString(), "abc");
  EXPECT_EQ(t->FieldByName("n")->AsInteger(), 7);
  EXPECT_DOUBLE_EQ(t->FieldByName("f")->AsFloat(), 2.5);
  EXPECT_TRUE(t->FieldByName("b")->AsBoolean());
  EXPECT_EQ(t->FieldByName("l")->AsLargeInt(), std::int64_t{1} << 40);
  t->Next();
  for (const char* name : {"s", "n", "f", "b", "l"}) EXPECT_TRUE(t->FieldByName(name)->IsNull()) << name;
  t->Edit();
  t->FieldByName("s")->SetAsString("now");
  t->FieldByName("s")->Clear();
  t->Post();
  EXPECT_TRUE(t->FieldByName("s")->IsNull());
}

TEST(MemTableFields, TextLongerThanTheFieldIsCut) {
  auto t = OpenTable({{"s", ftString, 4}, {"n", ftInteger}});
  TrwdRecord* key = t->Common()->AllocRecord();
  t->PopulateField(key, t->FieldByName("s"), "abcdefgh");
  t->PopulateField(key, t->FieldByName("n"), 3);
  // The text keeps its terminator inside the slot and the next field is untouched.
  const int at = t->Common()->GetFieldOffsetByNo(1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(key->Data + at + 1)), "abcd");
  EXPECT_EQ(qd::LoadU32LE(key->Bytes(), t->Common()->GetFieldOffsetByNo(2) + 1), 3u);
  t->Common()->FreeRecord(key, true, false);
}

TEST(MemTableFields, AutoIncrement) {
  TrwdMemTable t(nullptr);
  t.FieldDefs()->Add("id", ftAutoInc);
  t.FieldDefs()->Add("s", ftString, 5);
  t.SetAutoIncMinValue(5);
  t.CreateTable();
  t.Open();
  for (const char* s : {"a", "b", "c"}) {
    t.Append();
    t.FieldByName("s")->SetAsString(s);
    t.Post();
  }
  t.Append();
  t.Cancel();
  t.Append();
  t.FieldByName("s")->SetAsString("d");
  t.Post();
  EXPECT_EQ(Column(t, "id"), (std::vector<int>{5, 6, 7, 8}));
}

TEST(MemTableFields, DefaultExpressions) {
  auto t = OpenTable({{"s", ftString, 5}, {"l", ftLargeint}});
  t->FieldByName("s")->SetDefaultExpression("ABC");
  t->FieldByName("l")->SetDefaultExpression("12");
  t->Append();
  EXPECT_EQ(t->FieldByName("s")->AsString(), "ABC");
  EXPECT_TRUE(t->FieldByName("l")->IsNull());
  t->Cancel();
}

TEST(MemTableFields, RefusedValueLeavesRecord) {
  auto t = OpenTable({{"n", ftInteger}});
  AppendRow(*t, {1});
  t->FieldByName("n")->OnValidate = [](TField* f) {
    if (!f->ValidatingBuffer().empty() && qd::LoadU32LE(f->ValidatingBuffer()) == 99)
      throw EDatabaseError("no 99");
  };
  t->Edit();
  EXPECT_THROW(t->FieldByName("n")->SetAsInteger(99), EDatabaseError);
  EXPECT_EQ(t->FieldByName("n")->AsInteger(), 1);
  t->Post();
  EXPECT_EQ(t->FieldByName("n")->AsInteger(), 1);
}

TEST(MemTableFields, CancelAndDelete) {
  auto t = OpenTable({{"n", ftInteger}}, {{"byN", "n"}});
  t->SetIndexName("byN");
  for (int n : {1, 2, 3}) AppendRow(*t, {n});
  ASSERT_TRUE(t->FindKey({2}));
  t->Edit();
  t->FieldByName("n")->SetAsInteger(20);
  t->Cancel();
  EXPECT_EQ(t->FieldByName("n")->AsInteger(), 2);
  EXPECT_FALSE(t->FindKey({20}));

  // Delete frees the record; the next append reuses its RecordID.
  ASSERT_TRUE(t->FindKey({2}));
  const TBookmark deleted = t->GetBookmark();
  t->Delete();
  EXPECT_EQ(t->RecordCount(), 2);
  AppendRow(*t, {4});
  ASSERT_TRUE(t->FindKey({4}));
  EXPECT_EQ(qd::LoadU32LE(t->GetBookmark(), 0), qd::LoadU32LE(deleted, 0));
  EXPECT_EQ(Column(*t, "n"), (std::vector<int>{1, 3, 4}));
}

// Wide strings, inline and out of line: values read back, are cut to the field's size, sort
// by the locale and are found by key.
TEST(MemTableFields, WideStrings) {
  for (TrwdPerformance performance : {mtpfFast, mtpfBalanced}) {
    TrwdMemTable t(nullptr);
    t.SetPerformance(performance);
    t.FieldDefs()->Add("w", ftWideString, 20);
    t.FieldDefs()->Add("n", ftInteger);
    t.IndexDefs()->Add("byW", "w", {});
    t.CreateTable();
    t.Open();
    ASSERT_EQ(t.Common()->IsVarLengthFieldNo(1), performance != mtpfFast);
    AppendRow(t, {"zeta", 1});
    AppendRow(t, {"Alpha", 2});
    AppendRow(t, {"a value longer than twenty", 3});
    AppendRow(t, {Null(), 4});
    t.SetIndexName("byW");
    EXPECT_EQ(Column(t, "n"), (std::vector<int>{4, 3, 2, 1})) << performance;
    ASSERT_TRUE(t.FindKey({"Alpha"})) << performance;
    EXPECT_EQ(t.FieldByName("n")->AsInteger(), 2);
    EXPECT_FALSE(t.FindKey({"alpha"}));
    ASSERT_TRUE(t.Locate("n", 3, {}));
    EXPECT_EQ(t.FieldByName("w")->AsString(), "a value longer than ");
  }
  TrwdVarLength buffer = WideStringToBuffer(u"ab\u00e9");
  EXPECT_EQ(GetVarLengthSize(buffer), 6u);
  EXPECT_EQ(VarLengthToWideString(buffer), u"ab\u00e9");
  FreeVarLength(buffer);
}

// A wide string's native form is its stored one, a byte count and the units: read whole,
// and written with its count bounded by the bytes given and by the field's size.
TEST(MemTableFields, WideStringsNativeFormIsTheStoredOne) {
  for (TrwdPerformance performance : {mtpfFast, mtpfBalanced}) {
    auto t = MakeTable({{"w", ftWideString, 14}});
    t->SetPerformance(performance);
    t->Open();
    AppendRow(*t, {Variant(WideString(u"fourteen units"))});
    TField* w = t->FieldByName("w");
    std::vector<std::uint8_t> native(static_cast<std::size_t>(w->DataSize()));
    ASSERT_TRUE(w->GetData(native));
    EXPECT_EQ(qd::LoadU32LE(native, 0), 28u) << performance;
    EXPECT_EQ(StoredWideText(native), u"fourteen units");
    const auto counted = [](std::uint32_t count, std::u16string_view units) {
      std::vector<std::uint8_t> b(4 + units.size() * 2);
      qd::StoreLE<std::uint32_t>(b, 0, count);
      for (std::size_t i = 0; i < units.size(); ++i) qd::StoreLE<std::uint16_t>(b, 4 + i * 2, units[i]);
      return b;
    };
    const struct {
      std::vector<std::uint8_t> bytes;
      std::u16string expected;
    } cases[] = {
        {counted(4, u"ab"), u"ab"},
        {counted(400, u"abc"), u"abc"},                        // a count past the bytes
        {counted(5, u"abc"), u"ab"},                           // half a unit
        {counted(32, u"sixteen units..."), u"sixteen units."},  // cut to the field's size
    };
    for (const auto& c : cases) {
      t->Edit();
      w->SetData(c.bytes);
      t->Post();
      EXPECT_EQ(static_cast<TWideStringField*>(w)->Value16(), c.expected) << performance;
    }
  }
}

namespace {
// Reads a field as it stood before the first change since the last check point.
class VersionedTable : public TrwdMemTable {
 public:
  using TrwdMemTable::TrwdMemTable;
  Variant OldValue(TField* Field) { return GetStateFieldValue(dsOldValue, Field); }
};
}  // namespace

// One older version per record in mtvm1SinceCheckPoint, one per post in
// mtvmAllSinceCheckPoint; the old value is the state before the first change.
TEST(MemTableFields, VersionsOfEditedRecords) {
  for (TrwdVersioningMode mode : {mtvm1SinceCheckPoint, mtvmAllSinceCheckPoint}) {
    VersionedTable t(nullptr);
    t.FieldDefs()->Add("n", ftInteger);
    t.CreateTable();
    t.SetEnableVersioning(true);
    t.SetVersioningMode(mode);
    t.Open();
    AppendRow(t, {1});
    for (int n : {2, 3}) {
      t.Edit();
      t.FieldByName("n")->SetAsInteger(n);
      t.Post();
    }
    int versions = 0;
    for (const TrwdRecord* v = t.CurIndex()->Reference(0)->PrevRecordVersion; v != nullptr;
         v = v->PrevRecordVersion)
      ++versions;
    EXPECT_EQ(versions, mode == mtvm1SinceCheckPoint ? 1 : 2) << mode;
    EXPECT_EQ(t.FieldByName("n")->AsInteger(), 3);
    EXPECT_EQ(t.OldValue(t.FieldByName("n")).AsInteger(), 1) << mode;
  }
}

// A post or delete that fails while the indexes take the change leaves the table as it was:
// no record half stored, and every index reloaded from what the store holds.
TEST(MemTableFields, FailedChangeLeavesTableAsItWas) {
  for (bool versioning : {false, true}) {  // with versioning, a failed edit keeps no version either
    auto t = MakeTable({{"n", ftInteger}, {"s", ftString, 8}}, {{"byS", "s"}});
    t->SetEnableVersioning(versioning);
    t->Open();
    AppendRow(*t, {1, "b"});
    AppendRow(*t, {2, "a"});
    t->SetLocaleID(0x7FFF0FFF);  // a locale the platform does not know: string comparisons fail
    t->First();
    t->Edit();
    t->FieldByName("s")->SetAsString("z");
    EXPECT_THROW(t->Post(), EMemTableInvalidLocale);
    t->Cancel();
    EXPECT_EQ(t->GetIndexes()->GetIndexByName("byS")->Count(), 0);  // dropped, not half moved
    t->SetLocaleID(1024);
    t->SetIndexName("byS");  // ordered again, so that the insert below reaches it
    t->SetIndexName("");
    t->SetLocaleID(0x7FFF0FFF);
    t->Append();
    t->FieldByName("n")->SetAsInteger(3);
    t->FieldByName("s")->SetAsString("c");
    EXPECT_THROW(t->Post(), EMemTableInvalidLocale);
    t->Cancel();
    t->SetLocaleID(1024);
    EXPECT_EQ(t->RecordCount(), 2);
    EXPECT_EQ(Column(*t, "n"), (std::vector<int>{1, 2}));
    t->SetIndexName("byS");
    EXPECT_EQ(Column(*t, "n"), (std::vector<int>{2, 1}));
    EXPECT_FALSE(t->FindKey({"c"}));
    EXPECT_FALSE(t->FindKey({"z"}));
  }
}

// Delete removes the record the cursor shows, even when the current index was reloaded in
// another order since that record was fetched.
TEST(MemTableFields, DeleteActsOnTheActiveRecord) {
  auto t = OpenTable({{"n", ftInteger}});
  for (int n : {1, 2, 3}) AppendRow(*t, {n});
  t->First();
  t->Insert();  // row order 9, 1, 2, 3; RecordID order 1, 2, 3, 9
  t->FieldByName("n")->SetAsInteger(9);
  t->Post();
  ASSERT_EQ(Column(*t, "n"), (std::vector<int>{9, 1, 2, 3}));
  t->First();
  t->Next();
  t->Next();
  ASSERT_EQ(t->FieldByName("n")->AsInteger(), 2);
  t->GetIndexes()->MarkAllUnordered();
  t->Delete();
  EXPECT_EQ(t->RecordCount(), 3);
  EXPECT_EQ(Column(*t, "n"), (std::vector<int>{1, 3, 9}));
}

// What a handler hands back is copied only as far as the field's buffer reaches.
TEST(MemTableFields, OversizedHandlerOutputIsBounded) {
  TrwdMemTable t(nullptr);
  t.SetPerformance(mtpfSmall);
  t.FieldDefs()->Add("s", ftString, 20);
  t.CreateTable();
  t.OnDecompressField = [](TrwdCustomMemTable*, TField*, qd::Bytes, std::vector<std::uint8_t>& out) {
    out.assign(200, 'x');
  };
  t.Open();
  ASSERT_TRUE(t.Common()->IsVarLengthFieldNo(1));
  AppendRow(t, {"short"});
  t.First();
  EXPECT_EQ(t.FieldByName("s")->AsString(), std::string(20, 'x'));
}

TEST(MemTableFields, BlockReadSwitchesOnAndOff) {
  auto t = rwdtest::OpenTable({{"id", ftInteger}});
  for (int i = 1; i <= 3; ++i) rwdtest::AppendRow(*t, {i});
  t->First();
  t->SetBlockReadSize(10);
  EXPECT_EQ(t->State(), dsBlockRead);
  EXPECT_EQ(t->FieldByName("id")->AsInteger(), 2);  // the next block begins
  t->SetBlockReadSize(0);
  EXPECT_EQ(t->State(), dsBrowse);
  EXPECT_EQ(t->FieldByName("id")->AsInteger(), 2);
}
