// Field values and record editing: states, read-only rules, nulls, auto-increment, default
// expressions, post, cancel and delete.
#include <gtest/gtest.h>

#include "memtable/rwdMemTable_testing.h"

using rwdtest::AppendRow;
using rwdtest::MakeTable;

namespace {

template <typename F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no exception)";
}

}  // namespace

TEST(MemTableFields, WritesOutsideEditing) {
  auto t = MakeTable({{"n", ftInteger}, {"s", ftString, 10}}, {{"byS", "s"}});
  t->Open();
  AppendRow(*t, {1, "x"});
  EXPECT_EQ(MessageOf([&] { t->FieldByName("n")->SetAsInteger(2); }), "Dataset is not in edit mode.");
  EXPECT_EQ(t->FieldByName("n")->AsInteger(), 1);
}

TEST(MemTableFields, ReadOnlyRules) {
  auto t = MakeTable({{"n", ftInteger}, {"s", ftString, 10}}, {{"byS", "s"}});
  t->Open();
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
      MakeTable({{"s", ftString, 10}, {"n", ftInteger}, {"f", ftFloat}, {"b", ftBoolean}, {"l", ftLargeint}});
  t->Open();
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
  auto t = MakeTable({{"s", ftString, 4}, {"n", ftInteger}});
  t->Open();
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
  std::vector<int> ids;
  for (t.First(); !t.Eof(); t.Next()) ids.push_back(t.FieldByName("id")->AsInteger());
  EXPECT_EQ(ids, (std::vector<int>{5, 6, 7, 8}));
}

TEST(MemTableFields, DefaultExpressions) {
  auto t = MakeTable({{"s", ftString, 5}, {"l", ftLargeint}});
  t->Open();
  t->FieldByName("s")->SetDefaultExpression("ABC");
  t->FieldByName("l")->SetDefaultExpression("12");
  t->Append();
  EXPECT_EQ(t->FieldByName("s")->AsString(), "ABC");
  EXPECT_TRUE(t->FieldByName("l")->IsNull());
  t->Cancel();
}

TEST(MemTableFields, RefusedValueLeavesRecord) {
  auto t = MakeTable({{"n", ftInteger}});
  t->Open();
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
  auto t = MakeTable({{"n", ftInteger}}, {{"byN", "n"}});
  t->Open();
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
  std::vector<int> seen;
  for (t->First(); !t->Eof(); t->Next()) seen.push_back(t->FieldByName("n")->AsInteger());
  EXPECT_EQ(seen, (std::vector<int>{1, 3, 4}));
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
