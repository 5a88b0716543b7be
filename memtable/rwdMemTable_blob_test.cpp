// Blob fields through blob streams: round trips, null and empty values, the compression
// events, refusals, and what post and cancel do with a written value.
#include <gtest/gtest.h>

#include "memtable/rwdMemTable_testing.h"

using rwdtest::MessageOf;
using rwdtest::OpenTable;

namespace {

std::unique_ptr<TrwdMemTable> MemoTable() { return OpenTable({{"id", ftInteger}, {"memo", ftMemo}, {"data", ftBlob}}); }

void AppendMemo(TrwdMemTable& t, int id, const Variant& memo) {
  t.Append();
  t.FieldByName("id")->SetAsInteger(id);
  if (!memo.IsNull()) t.FieldByName("memo")->SetAsString(memo.AsString());
  t.Post();
}

std::string ReadAll(TStream& s) {
  std::string out(static_cast<std::size_t>(s.Size()), '\0');
  if (!out.empty()) s.ReadBuffer(out.data(), static_cast<std::int64_t>(out.size()));
  return out;
}

}  // namespace

TEST(MemTableBlob, ValuesRoundTripThroughPostEditAndCancel) {
  auto t = MemoTable();
  const std::string big(70000, 'x');
  AppendMemo(*t, 1, "first");
  AppendMemo(*t, 2, Null());
  AppendMemo(*t, 3, AnsiString(big));
  t->First();
  EXPECT_EQ(t->FieldByName("memo")->AsString(), "first");
  {
    auto s = t->CreateBlobStream(t->FieldByName("memo"), bmRead);  // browse state, position 0
    EXPECT_EQ(s->Position(), 0);
    EXPECT_EQ(ReadAll(*s), "first");
  }
  t->Next();
  EXPECT_TRUE(t->FieldByName("memo")->IsNull());
  t->Next();
  EXPECT_EQ(t->FieldByName("memo")->AsString(), big);
  // An edit posted keeps the new value; a cancelled one the old.
  t->First();
  t->Edit();
  t->FieldByName("memo")->SetAsString("second");
  t->Post();
  EXPECT_EQ(t->FieldByName("memo")->AsString(), "second");
  t->Edit();
  t->FieldByName("memo")->SetAsString("dropped");
  EXPECT_EQ(t->FieldByName("memo")->AsString(), "dropped");
  t->Cancel();
  EXPECT_EQ(t->FieldByName("memo")->AsString(), "second");
  // The other records kept theirs.
  t->Last();
  EXPECT_EQ(t->FieldByName("memo")->AsString().size(), big.size());
}

TEST(MemTableBlob, WriteStreamsNullsAndReadWriteWithoutWrite) {
  auto t = MemoTable();
  AppendMemo(*t, 1, "value");
  t->First();
  t->Edit();
  TField* memo = t->FieldByName("memo");
  {
    auto s = t->CreateBlobStream(memo, bmWrite);  // starts empty and makes the field null
    EXPECT_EQ(s->Size(), 0);
    EXPECT_TRUE(memo->IsNull());
  }
  EXPECT_TRUE(memo->IsNull());  // released after writing nothing: still null
  t->Post();
  EXPECT_TRUE(memo->IsNull());
  t->Edit();
  memo->SetAsString("again");
  t->Post();
  t->Edit();
  { auto s = t->CreateBlobStream(memo, bmReadWrite); }  // no write: the record is untouched
  EXPECT_EQ(memo->AsString(), "again");
  {
    auto s = t->CreateBlobStream(memo, bmRead);
    s->WriteBuffer("zz", 2);  // a reading stream changes itself, not the record
  }
  EXPECT_EQ(memo->AsString(), "again");
  t->Post();
  EXPECT_EQ(memo->AsString(), "again");
}

TEST(MemTableBlob, CompressionEventsSeeEveryValue) {
  auto t = MemoTable();
  int packed = 0, unpacked = 0;
  // A reversible packing: every byte plus one.
  t->OnCompressBlobStream = [&packed](TrwdCustomMemTable*, TStream& plain, TStream& out) {
    ++packed;
    std::string bytes = ReadAll(plain);
    for (char& c : bytes) c = static_cast<char>(c + 1);
    out.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  };
  t->OnDecompressBlobStream = [&unpacked](TrwdCustomMemTable*, TStream& in, TStream& plain) {
    ++unpacked;
    std::string bytes = ReadAll(in);
    for (char& c : bytes) c = static_cast<char>(c - 1);
    plain.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  };
  AppendMemo(*t, 1, "HAL");
  EXPECT_EQ(packed, 1);
  t->First();
  EXPECT_EQ(t->FieldByName("memo")->AsString(), "HAL");
  EXPECT_GE(unpacked, 1);
  // What the store holds is the packed form.
  t->OnDecompressBlobStream = nullptr;
  EXPECT_EQ(t->FieldByName("memo")->AsString(), "IBM");
}

TEST(MemTableBlob, RefusedStreamsChangeNothing) {
  auto t = MemoTable();
  AppendMemo(*t, 1, "kept");
  t->First();
  TField* memo = t->FieldByName("memo");
  EXPECT_EQ(MessageOf([&] { t->CreateBlobStream(memo, bmWrite); }), "Dataset is not in edit mode.");
  t->Edit();
  memo->SetReadOnly(true);
  EXPECT_EQ(MessageOf([&] { t->CreateBlobStream(memo, bmWrite); }), "Field memo is read only");
  memo->SetReadOnly(false);
  t->Cancel();
  EXPECT_EQ(memo->AsString(), "kept");
  EXPECT_THROW(t->CreateBlobStream(t->FieldByName("id"), bmRead), EInvalidCast);
}

TEST(MemTableBlob, CloseBlobClearsAnInsertedValueAndFreesIt) {
  auto t = MemoTable();
  t->Append();
  t->FieldByName("memo")->SetAsString("abandoned");
  t->CloseBlob(t->FieldByName("memo"));
  EXPECT_TRUE(t->FieldByName("memo")->IsNull());
  t->Cancel();
  AppendMemo(*t, 1, "stays");
  t->First();
  t->Edit();
  t->CloseBlob(t->FieldByName("memo"));  // a stored record being edited keeps its value
  EXPECT_EQ(t->FieldByName("memo")->AsString(), "stays");
  t->Cancel();
  t->CloseBlob(t->FieldByName("memo"));  // in browse state the buffer lets go; the store keeps it
  t->Refresh();
  EXPECT_EQ(t->FieldByName("memo")->AsString(), "stays");
}
