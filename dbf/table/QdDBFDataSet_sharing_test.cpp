// What a table sees of its file under each sharing mode: a shared open reads every change that
// another handle or process makes; an open that nobody else may write (read through the
// proxy's block cache) reads its own changes and leaves the same bytes as a shared one.
#include <gtest/gtest.h>

#include "dbf/table/QdDBFDataSet_tabletesting.h"
#include "platform/testing/TestSupport.h"
#include "platform/os/SysFile.h"

using namespace qdtest;

namespace {

// The record that NumberedTable would hold for Number.
std::string NumberedRecord(int number, int recordLength = 100) {
  std::string r(static_cast<std::size_t>(recordLength), ' ');
  const std::string n = std::to_string(number);
  r.replace(1, n.size(), n);
  return r;
}

void SetNumber(TQdSmartDBF& t, const std::string& text) {
  t.Edit();
  t.Fields()->Fields(0)->SetAsString(text);
  t.Post();
}

}  // namespace

TEST(TableSharing, ASharedOpenSeesOtherHandlesAndProcesses) {
  for (std::uint32_t readerMode : {0u + 64u, 2u + 64u}) {
    SCOPED_TRACE(readerMode);
    ScratchFolder dir;
    const std::string path = dir.Path("s.dbf");
    WriteBytes(path, NumberedTable(5));
    TQdSmartDBF reader(nullptr);
    reader.SetDBFFileName(path);
    reader.AccessMode()->SetAccessMode(readerMode);
    reader.Open();
    reader.SetRecNo(3);
    ASSERT_EQ(CurrentNumber(reader), 3);

    // Another handle of this process edits record 3 and appends record 6.
    TQdSmartDBF writer(nullptr);
    writer.SetDBFFileName(path);
    writer.AccessMode()->SetAccessMode(2 + 64);
    writer.Open();
    writer.SetRecNo(3);
    SetNumber(writer, "33");
    writer.Append();
    writer.Fields()->Fields(0)->SetAsString("6");
    writer.Post();
    writer.Close();

    reader.Refresh();
    EXPECT_EQ(CurrentNumber(reader), 33);
    EXPECT_EQ(reader.RecordCount(), 6);

    // Another process appends record 7 and the end-of-file byte over the old one.
    const std::int64_t end = 32 + 32 + 1 + 6 * 100;  // header, one descriptor, terminator
    ASSERT_EQ(qd::test::InChild([&] {
                const int h = FileOpen(path, 2 | 64);
                if (h < 0) return 10;
                const std::string tail = NumberedRecord(7) + "\x1A";
                if (FileSeek(h, end, 0) != end) return 11;
                return FileWrite(h, tail.data(), static_cast<int>(tail.size())) ==
                               static_cast<int>(tail.size())
                           ? 0
                           : 12;
              }),
              0);
    EXPECT_EQ(reader.RecordCount(), 7);
    reader.Last();
    EXPECT_EQ(CurrentNumber(reader), 7);
    reader.SetRecNo(3);
    EXPECT_EQ(CurrentNumber(reader), 33);
  }
}

TEST(TableSharing, AnOpenNobodyElseMayWriteReadsItsOwnChangesAndWritesTheSameBytes) {
  ScratchFolder dir;
  std::vector<ByteVec> files;
  for (std::uint32_t mode : {2u + 64u, 2u + 16u, 2u + 32u}) {
    SCOPED_TRACE(mode);
    const std::string path = dir.Path("w" + std::to_string(mode) + ".dbf");
    WriteBytes(path, NumberedTable(120));  // three read-ahead blocks of 40 records
    TQdSmartDBF t(nullptr);
    t.SetDBFFileName(path);
    t.AccessMode()->SetAccessMode(mode);
    t.Open();
    std::vector<int> seen;
    for (t.First(); !t.Eof(); t.Next()) seen.push_back(CurrentNumber(t));
    ASSERT_EQ(seen.size(), 120u);
    t.SetRecNo(45);
    SetNumber(t, "4500");
    t.SetRecNo(2);
    SetNumber(t, "200");
    t.Append();
    t.Fields()->Fields(0)->SetAsString("121");
    t.Post();
    t.SetRecNo(45);
    EXPECT_EQ(CurrentNumber(t), 4500);
    t.First();
    t.Next();
    EXPECT_EQ(CurrentNumber(t), 200);
    t.Last();
    EXPECT_EQ(CurrentNumber(t), 121);
    EXPECT_EQ(t.RecordCount(), 121);
    t.Close();
    files.push_back(ReadBytes(path));
  }
  EXPECT_EQ(files[1], files[0]);
  EXPECT_EQ(files[2], files[0]);
}
