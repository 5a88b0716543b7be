// What the write path does when something goes wrong around it: another program changed the
// record being posted, an index cannot write what an operation changed, the writer is killed
// before it closes, or a session writes nothing at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>

#include <map>
#include <string>
#include <vector>

#include "dbf/index/QdDBFNTX.h"
#include "dbf/table/QdDBFDataSet_index_testing.h"
#include "dbf/table/QdDBFDataSet_tabletesting.h"
#include "platform/testing/TestSupport.h"
#include "platform/rtl/Exceptions.h"

using namespace qdtest;

namespace {

constexpr const char* kChanged = "TQdSmartDBF.InternalPost: Record was changed by another user.";

// NAME C(4), CODE C(2).
ByteVec NamesTable(const std::vector<std::string>& records) {
  TableImage image;
  image.Descriptors = {Desc32("NAME", 'C', 4), Desc32("CODE", 'C', 2)};
  image.Records = records;
  return image.Build();
}

// A table over Path with the NTX index Ntx on NAME open (the index is made when missing).
struct TNtxHandle {
  NtxTable table;
  TQdNTXIndex* index = nullptr;
  TNtxHandle(const std::string& Path, const std::string& Ntx, std::uint32_t Mode, bool Build) {
    table.SetDBFFileName(Path);
    table.AccessMode()->SetAccessMode(Mode);
    table.Open();
    index = static_cast<TQdNTXIndex*>(table.Indexes()->Add("BYNAME"));
    index->SetKeyExpresion("NAME");
    index->SetNTXFileName(Ntx);
    if (Build)
      qd::ntx::BuildIndex(*index, false, qd::ntx::kPreSorterBlockSize, false);
    else
      index->Open();
    index->SetActive(true);
  }
  void SetName(int RecNo, const std::string& Name) {
    table.SetRecNo(RecNo);
    table.Edit();
    table.FieldByName("NAME")->SetAsString(Name);
    table.Post();
  }
};

// The record numbers of a walk in index order, and those of each key, by a fresh reader.
struct TIndexView {
  std::vector<int> walk;
  std::map<std::string, std::vector<int>> byKey;
};
TIndexView ReadIndex(const std::string& Path, const std::string& Ntx) {
  TIndexView v;
  TNtxHandle h(Path, Ntx, 0 | 64, false);
  v.walk = RecNos(h.table);
  h.index->First();
  for (int guard = 0; h.index->GetCurrentRec() != 0 && guard < 1000; ++guard) {
    v.byKey[h.index->GetCurrentKey()].push_back(static_cast<int>(h.index->GetCurrentRec()));
    if (h.index->Next() != grOK) break;
  }
  return v;
}

}  // namespace

// Handle A reads a record, handle B changes its key and posts, then A changes and posts (or
// deletes) the same record: A's operation is refused and writes nothing, B's change stands,
// and the index holds one key per record; Cancel and a fresh read let A go on.
TEST(SharedWrite, AnOperationOnARecordChangedByAnotherHandleIsRefusedAndWritesNothing) {
  const struct {
    const char* what;
    bool del;
  } cases[] = {{"post", false}, {"delete", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder dir;
    const std::string path = dir.Path("t.dbf"), ntx = dir.Path("n.ntx");
    WriteBytes(path, NamesTable({" AAAA01", " BBBB02", " CCCC03"}));
    {
      TNtxHandle build(path, ntx, 2 | 16, true);
    }
    TNtxHandle a(path, ntx, 2 | 64, false), b(path, ntx, 2 | 64, false);
    a.table.SetRecNo(2);
    ASSERT_EQ(a.table.FieldByName("NAME")->AsString(), "BBBB");
    b.SetName(2, "DDDD");
    if (c.del) {
      EXPECT_EQ(MessageOf([&] { a.table.Delete(); }), kChanged);
    } else {
      a.table.Edit();
      a.table.FieldByName("NAME")->SetAsString("EEEE");
      EXPECT_EQ(MessageOf([&] { a.table.Post(); }), kChanged);
      EXPECT_EQ(a.table.State(), dsEdit);
      a.table.Cancel();
    }
    const ByteVec file = ReadBytes(path);
    EXPECT_EQ(std::string(file.begin() + 97 + 7, file.begin() + 97 + 14), " DDDD02");
    const TIndexView v = ReadIndex(path, ntx);
    EXPECT_EQ(v.walk, (std::vector<int>{1, 3, 2}));
    EXPECT_EQ(v.byKey, (std::map<std::string, std::vector<int>>{
                           {"AAAA", {1}}, {"CCCC", {3}}, {"DDDD", {2}}}));
    // A fresh read of the record lets A change it.
    a.table.Refresh();
    a.SetName(2, "FFFF");
    const TIndexView after = ReadIndex(path, ntx);
    EXPECT_EQ(after.byKey, (std::map<std::string, std::vector<int>>{
                               {"AAAA", {1}}, {"CCCC", {3}}, {"FFFF", {2}}}));
  }
}

namespace {

// A fake index whose writes of a bracket's changes fail.
class TFailingIndex : public TFakeIndex {
 public:
  using TFakeIndex::TFakeIndex;
  void EndUpdate() override { throw Exception("index write failed"); }
  void WriteChanges() override { throw Exception("index write failed"); }
};

class TFailingTable : public TIndexedTable {
 public:
  TFailingIndex* AddFailing() {
    auto* ix = static_cast<TFailingIndex*>(
        indexes_->AddItem(std::make_unique<TFailingIndex>(indexes_.get())));
    ix->SetName("FAILS");
    ix->Key = [this] { return FieldByName("NAME")->AsString(); };
    return ix;
  }
};

}  // namespace

// Whether the index is bracketed per operation (shared) or stays in the bracket of its open,
// an append or a post whose index changes cannot be written raises that error.
TEST(IndexWriteFailure, AnAppendOrPostWhoseIndexWriteFailsRaisesIt) {
  for (std::uint32_t mode : {2u | 64u, 2u | 16u, 2u | 32u}) {
    for (bool append : {true, false}) {
      SCOPED_TRACE(std::to_string(mode) + (append ? " append" : " post"));
      ScratchFolder dir;
      const std::string path = dir.Path("t.dbf");
      WriteBytes(path, NamesTable({" AAAA01"}));
      TFailingTable t;
      t.SetDBFFileName(path);
      t.AccessMode()->SetAccessMode(mode);
      t.AddFailing();
      t.Open();
      if (append) {
        t.Append();
      } else {
        t.First();
        t.Edit();
      }
      t.FieldByName("NAME")->SetAsString("BBBB");
      EXPECT_EQ(MessageOf([&] { t.Post(); }), "index write failed");
    }
  }
}

// A writer under exclusive or deny-write access that is killed before it closes leaves an
// index that holds every key it added, in order, one per record.
TEST(IndexWriteFailure, AKilledExclusiveWriterLeavesTheKeysOfItsOperations) {
  for (std::uint32_t mode : {2u | 16u, 2u | 32u}) {
    SCOPED_TRACE(mode);
    ScratchFolder dir;
    const std::string path = dir.Path("t.dbf"), ntx = dir.Path("n.ntx");
    WriteBytes(path, NamesTable({" MMMM01"}));
    {
      TNtxHandle build(path, ntx, 2 | 16, true);
    }
    ASSERT_EQ(qd::test::InChild([&] {
                TNtxHandle w(path, ntx, mode, false);
                const char* names[] = {"ZZZZ", "AAAA", "QQQQ", "BBBB"};
                for (const char* n : names) {
                  w.table.Append();
                  w.table.FieldByName("NAME")->SetAsString(n);
                  w.table.Post();
                }
                w.SetName(1, "CCCC");
                return 0;  // the child ends without closing anything
              }),
              0);
    const TIndexView v = ReadIndex(path, ntx);
    EXPECT_EQ(v.walk, (std::vector<int>{3, 5, 1, 4, 2}));
    EXPECT_EQ(v.byKey, (std::map<std::string, std::vector<int>>{{"AAAA", {3}},
                                                                 {"BBBB", {5}},
                                                                 {"CCCC", {1}},
                                                                 {"QQQQ", {4}},
                                                                 {"ZZZZ", {2}}}));
  }
}

// Only a session that wrote records puts the end-of-file mark back: a refused read-write open
// and a read-write session that only read leave a file without the mark as it was.
TEST(EndOfFileMark, ASessionThatWroteNothingLeavesTheFileAsItWas) {
  const struct {
    const char* what;
    std::int32_t bufferSize;
    bool refused;
  } cases[] = {{"refused open", 4, true}, {"session that only read", 4096, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder dir;
    const std::string path = dir.Path("t.dbf");
    ByteVec image = NamesTable({" AAAA01", " BBBB02"});
    image.pop_back();
    WriteBytes(path, image);
    TQdSmartDBF t(nullptr);
    t.SetDBFFileName(path);
    t.AccessMode()->SetAccessMode(2 | 64);
    t.SetBufferSize(c.bufferSize);
    if (c.refused) {
      EXPECT_EQ(MessageOf([&] { t.Open(); }), "TQdSmartDBF.InternalOpen: BufferSize too small!");
    } else {
      t.Open();
      for (t.First(); !t.Eof(); t.Next()) {
      }
      t.Close();
    }
    EXPECT_EQ(ReadBytes(path), image);
  }
}

// A build that cannot complete (a file-size limit in a child) raises, and leaves the old index
// file as it was (a new index: no file), with no temporary file beside it.
TEST(IndexBuildFailure, AFailedBuildLeavesTheOldFileAndNoTemporaryOne) {
  const struct {
    const char* what;
    bool existing;
    bool reindex;
  } cases[] = {{"CreateNow of a new index", false, false},
               {"CreateNow over an open index", true, false},
               {"Reindex", true, true}};
  for (const auto& c : cases) {
    for (std::uint32_t mode : {2u | 64u, 2u | 16u}) {
      SCOPED_TRACE(std::string(c.what) + " " + std::to_string(mode));
      ScratchFolder dir;
      const std::string path = dir.Path("t.dbf"), ntx = dir.Path("n.ntx");
      std::vector<std::string> records;
      for (int i = 0; i < 3000; ++i) {
        char r[8];
        std::snprintf(r, sizeof r, " %04d%02d", (i * 7919) % 10000, i % 100);
        records.push_back(r);
      }
      WriteBytes(path, NamesTable({" OLD 01"}));
      if (c.existing) {
        TNtxHandle build(path, ntx, 2 | 16, true);
      }
      WriteBytes(path, NamesTable(records));
      const ByteVec before = c.existing ? ReadBytes(ntx) : ByteVec{};
      const qd::test::TChildText child = qd::test::TextFromChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        NtxTable table;
        table.SetDBFFileName(path);
        table.AccessMode()->SetAccessMode(mode);
        table.Open();
        auto* index = static_cast<TQdNTXIndex*>(table.Indexes()->Add("BYNAME"));
        index->SetKeyExpresion("NAME");
        index->SetNTXFileName(ntx);
        if (c.existing) index->Open();
        const rlimit limit{8 * 1024, 8 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string message = MessageOf([&] {
          if (c.reindex)
            index->Reindex(false);
          else
            index->SetCreateNow(true);
        });
        if (index->IsOpen() != c.existing) message += " / open: " + std::to_string(index->IsOpen());
        return message;
      });
      ASSERT_EQ(child.Code, 0);
      EXPECT_EQ(child.Text, "TQdNTXIndex: Can not write NTX file \"" + ntx + "\"");
      EXPECT_EQ(std::filesystem::exists(ntx), c.existing);
      if (c.existing) {
        EXPECT_EQ(ReadBytes(ntx), before);
      }
      int temps = 0;
      for (const auto& e : std::filesystem::directory_iterator(dir.Path("")))
        temps += e.path().filename().string().rfind("QdT", 0) == 0;
      EXPECT_EQ(temps, 0);
    }
  }
}
