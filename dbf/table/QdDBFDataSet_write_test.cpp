// The write path: append, edit, post and delete on disk, with the keys of a small index, the
// header count, autoincrement values and the locks of the write path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <set>

#include "dbf/table/QdDBFDataSet_tabletesting.h"
#include "platform/os/FileLock.h"
#include "platform/testing/TestSupport.h"
#include "platform/os/SysFile.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"

using namespace qdtest;

namespace {

using Log = std::vector<std::string>;


// NAME C(5), QTY N(3,0): header 97 bytes, records of 9.
constexpr std::size_t kHL = 32 + 2 * 32 + 1, kRL = 1 + 5 + 3;

// With headerCount at 0 or more, only byte 4 is overwritten, the low byte of the count the header
// keeps there, so a value must fit in 0 to 255. It lets a test make the header disagree with the
// records that follow it; a negative value keeps the count that Build wrote.
ByteVec TwoFieldTable(const std::vector<std::string>& records, int headerCount = -1) {
  TableImage t;
  t.Descriptors = {Desc32("NAME", 'C', 5), Desc32("QTY", 'N', 3)};
  t.RecordLength = kRL;
  t.Records = records;
  ByteVec img = t.Build();
  if (headerCount >= 0) img[4] = static_cast<std::uint8_t>(headerCount);
  return img;
}

// Records count from 1, so record 3 starts at 97 + 2 * 9 = 115. The caller must pass n of at least
// 1 and a file that holds the whole record, since the range is not checked. The string starts with
// the deletion flag, and encrypted bytes come back as stored.
std::string RecordOnDisk(const ByteVec& file, std::uint32_t n) {
  const std::size_t at = kHL + (n - 1) * kRL;
  return std::string(file.begin() + static_cast<std::ptrdiff_t>(at),
                     file.begin() + static_cast<std::ptrdiff_t>(at + kRL));
}

// The fixture holds one table on a file in its own folder. The order of the members matters: path
// is built from dir, and the table is destroyed before the folder object it works in.
class WriteTest : public ::testing::Test {
 protected:
  ScratchFolder dir;
  std::string path = dir.Path("t.dbf");
  TIndexedTable table;
  TFakeIndex* index = nullptr;

  // Opens the image and brings the fake index to the state of one already built. The index has to
  // be added before Open, and its log is cleared last, so a test sees only the calls its own
  // changes cause.
  void OpenWith(const ByteVec& image, std::uint32_t accessMode = 2 | 64, bool withIndex = true) {
    WriteBytes(path, image);
    table.SetDBFFileName(path);
    table.AccessMode()->SetAccessMode(accessMode);
    if (withIndex) {
      index = table.AddIndex("BYNAME");
      // The key is read through the table's field at the moment of the call. That is what lets a
      // post get the new key from the edited buffer and the old one from the stored record, by
      // evaluating the same index twice.
      index->Key = [this] { return table.FieldByName("NAME")->AsString(); };
    }
    table.Open();
    if (index != nullptr) {
      table.First();
      // The fake index does not read the file, so its pairs of key and record number are collected
      // by a walk over the table.
      for (; !table.Eof(); table.Next()) index->Keys.emplace(index->EvaluteKey(), table.RecNo());
      table.First();
      index->Log.clear();
    }
  }
  // The state is not dsEdit here, so Post goes through InternalAddRecord and not through the edit
  // path.
  void AppendRow(const std::string& name, int qty) {
    table.Append();
    table.FieldByName("NAME")->SetAsString(name);
    table.FieldByName("QTY")->SetAsInteger(qty);
    table.Post();
  }
};

}  // namespace

TEST_F(WriteTest, AppendWritesRecordHeaderAndKeyInOrder) {
  OpenWith(TwoFieldTable({" AAA    1", " BBB    2"}));
  AppendRow("CCC", 3);
  // FUnLock comes after EndUpdate because the lock belongs to a TIndexLocks object, which lets go
  // only when InternalAddRecord returns. The bracket has already ended inside the loop over the
  // indexes.
  EXPECT_EQ(index->Log, (Log{"FLock", "BeginUpdate", "AddKey CCC   3", "EndUpdate", "FUnLock"}));
  EXPECT_EQ(table.RecNo(), 3);
  EXPECT_EQ(table.FieldByName("NAME")->AsString(), "CCC  ");
  table.Close();
  const ByteVec file = ReadBytes(path);
  // The file is read after Close because the append wrote record 3 at offset 115, over the
  // end-of-file byte, and only the close writes that byte again, now at 97 + 27 = 124.
  EXPECT_EQ(RecordOnDisk(file, 3), " CCC    3");
  EXPECT_EQ(qd::LoadU32LE(file, 4), 3u);
  EXPECT_EQ(file.size(), kHL + 3 * kRL + 1);
  EXPECT_EQ(file.back(), 0x1A);
  // The header's date bytes are left as they were.
  EXPECT_EQ(file[1], 124);
  EXPECT_EQ(file[2], 5);
  EXPECT_EQ(file[3], 17);
}

TEST_F(WriteTest, ExclusiveAccessSkipsTheUpdateBracket) {
  // With these flags SharedBrackets is false: the bracket makes no BeginUpdate call and ends with
  // WriteChanges, which leaves no entry in the expected log. The file lock of the index is still
  // asked for and released.
  OpenWith(TwoFieldTable({" AAA    1"}), 2 | 16);
  AppendRow("BBB", 2);
  EXPECT_EQ(index->Log, (Log{"FLock", "AddKey BBB   2", "FUnLock"}));
}

// Deny-read sets the exclusive and deny-write bits but lets others write: it brackets every
// change, as a shared open does (80 and 96 follow the same rule, but no file opens with them).
TEST(WriteBrackets, OnlyExclusiveAndDenyWriteSkipTheBracket) {
  // 48 is 16 + 32, so testing either bit alone would take this mode for one that skips the
  // bracket. BeginUpdate in the expected log shows that the combination is told apart.
  for (std::uint32_t mode : {2u | 48u}) {
    SCOPED_TRACE(mode);
    ScratchFolder dir;
    const std::string path = dir.Path("t.dbf");
    WriteBytes(path, TwoFieldTable({" AAA    1"}));
    TIndexedTable table;
    table.SetDBFFileName(path);
    table.AccessMode()->SetAccessMode(mode);
    TFakeIndex* index = table.AddIndex("BYNAME");
    index->Key = [&] { return table.FieldByName("NAME")->AsString(); };
    table.Open();
    table.Append();
    table.FieldByName("NAME")->SetAsString("BBB");
    table.Post();
    EXPECT_EQ(index->Log, (Log{"FLock", "BeginUpdate", "AddKey BBB   2", "EndUpdate", "FUnLock"}));
  }
}

TEST_F(WriteTest, AppendCountsRecordsFromTheFileSize) {
  struct Row {
    const char* name;
    std::vector<std::string> records;
    int headerCount;
    std::uint32_t want;
  };
  // The second row has 7 records and a header that says 5. The append must become record 8, from
  // the file size; trusting the header would make it record 6 and overwrite a live row. The header
  // count is then set to 8, which repairs it. In the empty table the new record is number 1, at
  // offset 97.
  const std::vector<Row> rows = {
      {"empty table", {}, 0, 1},
      {"stale header count",
       {" A      1", " B      2", " C      3", " D      4", " E      5", " F      6", " G      7"},
       5,
       8},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ScratchFolder d;
    const std::string p = d.Path("c.dbf");
    WriteBytes(p, TwoFieldTable(r.records, r.headerCount));
    TQdSmartDBF t(nullptr);
    t.SetDBFFileName(p);
    t.AccessMode()->SetAccessMode(2 | 16);
    t.Open();
    t.Append();
    t.FieldByName("NAME")->SetAsString("NEW");
    t.Post();
    EXPECT_EQ(t.RecNo(), static_cast<int>(r.want));
    t.Close();
    const ByteVec file = ReadBytes(p);
    EXPECT_EQ(qd::LoadU32LE(file, 4), r.want);
    // QTY was never set, so its three bytes still hold the blanks that InternalInitRecord put
    // there.
    EXPECT_EQ(RecordOnDisk(file, r.want), " NEW     ");
    EXPECT_EQ(file.size(), kHL + r.want * kRL + 1);
    EXPECT_EQ(file.back(), 0x1A);
  }
}

TEST_F(WriteTest, PostTouchesOnlyIndexesWhoseKeyChanged) {
  OpenWith(TwoFieldTable({" AAA    1", " BBB    2"}));
  // This edit leaves NAME alone, so the old and new keys are equal and the post does not even ask
  // for the index lock. The record itself is written all the same.
  table.Edit();
  table.FieldByName("QTY")->SetAsInteger(9);
  table.Post();
  EXPECT_TRUE(index->Log.empty());
  EXPECT_EQ(RecordOnDisk(ReadBytes(path), 1), " AAA    9");

  table.Edit();
  table.FieldByName("NAME")->SetAsString("ZZZ");
  table.Post();
  // The old key goes and the new one comes within a single bracket. The old key AAA is evaluated
  // from the stored record, not from the buffer, which already holds ZZZ.
  EXPECT_EQ(index->Log, (Log{"FLock", "BeginUpdate", "DeleteKey AAA   1", "AddKey ZZZ   1",
                             "EndUpdate", "FUnLock"}));
  EXPECT_EQ(RecordOnDisk(ReadBytes(path), 1), " ZZZ    9");
  EXPECT_EQ(table.RecNo(), 1);
}

TEST_F(WriteTest, ARefusedIndexLockLeavesFileAndIndexInStep) {
  OpenWith(TwoFieldTable({" AAA    1"}));
  const ByteVec before = ReadBytes(path);
  // In both paths the index lock comes before the first write. A refusal therefore has nothing to
  // undo, and the file can be compared byte for byte.
  index->RefuseLock = true;
  table.Append();
  table.FieldByName("NAME")->SetAsString("BBB");
  EXPECT_EQ(MessageOf([&] { table.Post(); }),
            "TQdSmartDBF.InternalAddRecord: Can not add key to index file (FLock is false).");
  // A failed Post leaves the table in its insert or edit state, so the pending record has to be
  // dropped before the next step.
  table.Cancel();
  EXPECT_EQ(ReadBytes(path), before);

  table.First();
  table.Edit();
  table.FieldByName("NAME")->SetAsString("CCC");
  EXPECT_EQ(MessageOf([&] { table.Post(); }),
            "TDBFDataSet.InternalPost: Can not Delete/add key to index file (FLock is false).");
  table.Cancel();
  EXPECT_EQ(ReadBytes(path), before);
  EXPECT_EQ(index->Keys.size(), 1u);
  // The edit had already locked record 1, and the append the header, when the index refused. Both
  // are released by the scope objects as the exception passes through.
  EXPECT_TRUE(table.LockState().LockedRecords().empty());
  EXPECT_FALSE(table.LockState().HeaderLocked());
}

TEST_F(WriteTest, DeleteRewritesTheRecordAsOnDiskWithItsFlag) {
  OpenWith(TwoFieldTable({" AAA    1", " BBB    2", " CCC    3"}));
  table.SetRecNo(2);
  table.Edit();
  table.FieldByName("NAME")->SetAsString("XXX");  // never posted
  // The deletion reads the stored record again and changes only its first byte, so the XXX in the
  // buffer never reaches the file.
  table.Delete();
  EXPECT_EQ(RecordOnDisk(ReadBytes(path), 2), "*BBB    2");
  // Deleting only sets a flag: the record keeps its place and its key, so the index is neither
  // locked nor changed and still holds three pairs.
  EXPECT_TRUE(index->Log.empty());
  EXPECT_EQ(index->Keys.size(), 3u);
  table.SetSetDeleted(true);
  table.First();
  table.Next();
  EXPECT_EQ(table.FieldByName("NAME")->AsString(), "CCC  ");
}

TEST_F(WriteTest, AUniqueActiveIndexPositionsOnTheHolderOfTheKey) {
  OpenWith(TwoFieldTable({" AAA    1", " BBB    2"}));
  index->Unique = true;
  index->SetActive(true);
  // The row is written as record 3, but the seek for AAA in the unique index finds record 1.
  // InternalAddRecord then positions on that holder, which the QTY of 1 confirms.
  AppendRow("AAA", 5);
  EXPECT_EQ(table.RecNo(), 1);
  EXPECT_EQ(table.FieldByName("QTY")->AsInteger(), 1);
}

TEST_F(WriteTest, FastPostRecordLeavesTheReadAheadWhereItWas) {
  OpenWith(TwoFieldTable({" AAA    1", " BBB    2", " CCC    3"}), 2 | 16, false);
  table.SetRecNo(2);
  // With fast post the reposition after the write is left out, so the read-ahead buffer is not
  // reloaded. The post copies the record into its slot there instead, which keeps the buffer in
  // step with the file.
  table.SetFastPostRecord(true);
  const int position = table.ReadAheadPosition();
  table.Edit();
  table.FieldByName("QTY")->SetAsInteger(7);
  table.Post();
  EXPECT_EQ(table.ReadAheadPosition(), position);
  EXPECT_EQ(table.FieldByName("QTY")->AsInteger(), 7);
}

TEST_F(WriteTest, AnEditThatFailsTheFilterMovesOn) {
  OpenWith(TwoFieldTable({" AAA    1", " BBB    2", " CCC    3"}), 2 | 16, false);
  table.SetOnFilterRecord(
      [](TDataSet* ds, bool& accept) { accept = ds->FieldByName("QTY")->AsInteger() < 5; });
  table.SetFiltered(true);
  struct Row {
    int recNo;
    int wantRecNo;  // 0: no record
  };
  // The rows share one table and each leaves a QTY of 9 behind, so their order matters. Record 2
  // fails the filter and the cursor goes on to 3. When 3 fails too, no record follows, and the
  // search turns back past 2 to record 1. When that one fails, no record is left.
  for (const Row& r : std::vector<Row>{{2, 3}, {3, 1}, {1, 0}}) {
    SCOPED_TRACE(r.recNo);
    table.SetFiltered(false);
    table.SetRecNo(r.recNo);
    table.SetFiltered(true);
    table.Edit();
    table.FieldByName("QTY")->SetAsInteger(9);
    table.Post();
    if (r.wantRecNo == 0)
      EXPECT_TRUE(table.IsEmpty());
    else
      EXPECT_EQ(table.RecNo(), r.wantRecNo);
  }
}

TEST_F(WriteTest, AReadOnlyTableReportsTheFailedWrite) {
  OpenWith(TwoFieldTable({" AAA    1"}), 0 | 16, false);
  table.Edit();
  table.FieldByName("QTY")->SetAsInteger(2);
  const std::string m = MessageOf([&] { table.Post(); });
  // The rest of the message is the system's own text and varies, so only the prefix is compared,
  // and the length check makes sure that some cause follows it.
  EXPECT_EQ(m.rfind("TQdSmartDBF: ", 0), 0u) << m;
  EXPECT_GT(m.size(), std::string("TQdSmartDBF: ").size());
  table.Cancel();
  table.Close();
  EXPECT_EQ(RecordOnDisk(ReadBytes(path), 1), " AAA    1");
}

TEST_F(WriteTest, AHeldHeaderLockMakesTheAppendFail) {
  OpenWith(TwoFieldTable({" AAA    1"}), 2 | 64, false);
  // The lock protocol and the number of tries are set while the table is closed, so it is opened a
  // second time with them.
  table.Close();
  table.SetLockProtocol(lpClipperLock);
  table.SetWaitBusyRes(5);
  table.Open();
  // Two pipes keep the processes in step: the child reports on ready once it has tried the lock,
  // and holds it until a byte arrives on release.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int h = FileOpen(path, 2 | 64);
    // This must be the byte the table itself locks for its header under lpClipperLock, otherwise
    // the append below would not be refused. An n tells the parent that the open or the lock
    // failed.
    const char ok = h >= 0 && LockFile(h, 1000000000, 1) ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    char c;
    (void)!read(release[0], &c, 1);
    // _exit ends the child without running destructors or the test framework's own shutdown, so
    // the table and folder copied by the fork are left to the parent. The lock goes with the
    // process.
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  const ByteVec before = ReadBytes(path);
  table.Append();
  table.FieldByName("NAME")->SetAsString("BBB");
  EXPECT_EQ(MessageOf([&] { table.Post(); }),
            "TQdSmartDBF.InternalAddRecord: Can not lock DBF header.");
  EXPECT_EQ(ReadBytes(path), before);
  (void)!write(release[1], "x", 1);
  int status = 0;
  // Waiting for the child makes sure its lock is gone before the second try. The refused record is
  // still pending, so the same Post can simply be repeated.
  waitpid(pid, &status, 0);
  table.Post();
  EXPECT_EQ(table.RecNo(), 2);
  EXPECT_FALSE(table.LockState().HeaderLocked());
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

TEST(WriteLocks, TheHeaderLockIsTriedWaitBusyResTimes) {
  // The stream is declared before the table so that it outlives it; the table works on it through
  // a pointer.
  TCountingStream stream;
  stream.SetBytes(TwoFieldTable({" AAA    1"}));
  TQdSmartDBF table(nullptr);
  table.SetStorageType(pstOuterStream);
  table.SetOuterStream(&stream);
  table.SetLockProtocol(lpClipperLock);
  table.SetWaitBusyRes(7);
  table.AccessMode()->SetAccessMode(2 | 64);
  int tries = 0;
  // The handler is set before Open and refuses every request, so a count of exactly 7 also shows
  // that opening asks for no lock and that the append gives up at the header.
  table.OnOuterStreamLock = [&](TObject*, TProxyStreamType, TStream*, bool& success) {
    ++tries;
    success = false;
  };
  table.Open();
  table.Append();
  EXPECT_EQ(MessageOf([&] { table.Post(); }),
            "TQdSmartDBF.InternalAddRecord: Can not lock DBF header.");
  EXPECT_EQ(tries, 7);
}

namespace {

// One autoincrement field: dBASE VII '+' (48-byte descriptor, step always 1) or Visual
// FoxPro I with the AutoIncrement flag and a step byte.
ByteVec AutoIncTable(bool vfp, std::uint8_t step) {
  TableImage t;
  if (vfp) {
    t.Version = 0x30;
    ByteVec d = Desc32("ID", 'I', 4, 0, 8);
    d[19] = 1;  // next value
    d[23] = step;
    t.Descriptors = {d, Desc32("NAME", 'C', 3)};
  } else {
    t.Version = 0x04;
    ByteVec d = Desc48("ID", '+', 4);
    // Only the low byte of the little-endian next value is set, which makes it 1. This form gets
    // no step, since NextAutoIncValue always advances it by 1.
    d[42] = 1;
    t.Descriptors = {d, Desc48("NAME", 'C', 3)};
  }
  t.RecordLength = 1 + 4 + 3;
  return t.Build();
}

}  // namespace

TEST(WriteAutoInc, ValuesComeFromTheDescriptorAndAdvanceIt) {
  struct Row {
    const char* name;
    bool vfp;
    std::uint8_t step;
    std::vector<int> want;
    std::uint32_t nextAfter;
  };
  // The value handed out is the one stored, and the descriptor then moves on by the step. With
  // step 5 the stored number goes 1, 6, 11, 16: three appends get the first three and 16 stays for
  // the next.
  const std::vector<Row> rows = {
      {"dBASE VII +", false, 0, {1, 2}, 3},
      {"VFP step 5", true, 5, {1, 6, 11}, 16},
      {"VFP step 0 counts as 1", true, 0, {1, 2, 3}, 4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ScratchFolder d;
    const std::string p = d.Path("a.dbf");
    WriteBytes(p, AutoIncTable(r.vfp, r.step));
    TQdSmartDBF t(nullptr);
    t.SetDBFFileName(p);
    t.AccessMode()->SetAccessMode(2 | 16);
    t.Open();
    std::vector<int> got;
    for (std::size_t i = 0; i < r.want.size(); ++i) {
      t.Append();
      t.FieldByName("ID")->SetAsInteger(99);  // ignored: the append assigns it
      t.FieldByName("NAME")->SetAsString("x");
      t.Post();
      got.push_back(t.FieldByName("ID")->AsInteger());
    }
    EXPECT_EQ(got, r.want);
    t.Close();
    const ByteVec file = ReadBytes(p);
    // The ID field comes first, so its descriptor directly follows the fixed part of the header:
    // 32 bytes in the short form, 68 in the long one.
    const std::size_t next_at = r.vfp ? 32 + 19 : 68 + 42;
    EXPECT_EQ(qd::LoadU32LE(file, next_at), r.nextAfter);
  }
}

namespace {

// The output of a command, or "" when it cannot run.
std::string RunCommand(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    // A line longer than the buffer arrives in pieces, which the loop joins again. Only standard
    // output is collected.
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
  }
  return out;
}

}  // namespace

TEST(WriteBlackBox, AnIndependentReaderReadsWhatTheEngineWrote) {
  const std::string python = "/usr/bin/python3";
  ASSERT_TRUE(qd::test::Python3Imports("dbfread")) << "python3-dbfread is not installed";
  ScratchFolder dir;
  const std::string path = dir.Path("b.dbf");
  {
    TQdSmartDBF t(nullptr);
    t.SetDBFFileName(path);
    const struct {
      const char* name;
      char type;
      std::uint16_t len, dec;
    } defs[] = {{"NAME", 'C', 5, 0}, {"AMT", 'N', 8, 2}, {"DAY", 'D', 8, 0}, {"OK", 'L', 1, 0}};
    for (const auto& d : defs) {
      TQdDBFFieldDef* f = t.DBFFieldDefs()->Add();
      f->SetName(d.name);
      f->Setfield_type(d.type);
      f->Setlen(d.len);
      f->Setdec(d.dec);
    }
    t.CreateTable();
    t.AccessMode()->SetAccessMode(2 | 16);
    t.Open();
    const auto add = [&t](const char* name, double amt, TDateTime day, bool ok) {
      t.Append();
      t.FieldByName("NAME")->SetAsString(name);
      t.FieldByName("AMT")->SetAsFloat(amt);
      t.FieldByName("DAY")->SetAsDateTime(day);
      t.FieldByName("OK")->SetAsBoolean(ok);
      t.Post();
    };
    add("ana", -12.5, EncodeDate(2024, 2, 29), true);
    add("bia", 3.14159, EncodeDate(1999, 12, 31), false);
    add("gone", 1, EncodeDate(2000, 1, 1), true);
    // After a post the cursor stands on the record just added, so this flags the row named gone.
    t.Delete();
    t.First();
    t.Edit();
    // 99999.99 takes exactly the 8 characters of AMT, the widest positive value with two decimals
    // that fits. It replaces the -12.5 written before.
    t.FieldByName("AMT")->SetAsFloat(99999.99);
    t.Post();
    t.Close();
  }
  const std::string script =
      "import dbfread, sys\n"
      "t = dbfread.DBF(sys.argv[1], load=True)\n"
      "for r in t.records: print(r['NAME'], r['AMT'], r['DAY'], r['OK'])\n"
      "print('deleted', [r['NAME'] for r in t.deleted])\n";
  WriteBytes(dir.Path("read.py"), ByteVec(script.begin(), script.end()));
  EXPECT_EQ(RunCommand(python + " " + dir.Path("read.py") + " " + path),
            "ana 99999.99 2024-02-29 True\n"
            "bia 3.14 1999-12-31 False\n"
            "deleted ['gone']\n");
}

TEST(WriteCrypt, RecordsAreEncipheredWithTheirNumberOnDiskAndReadBackPlain) {
  ScratchFolder dir;
  const std::string path = dir.Path("e.dbf");
  // The table starts empty because rows already in the file would be plain, and reading them would
  // garble them.
  WriteBytes(path, TwoFieldTable({}));
  TQdSmartDBF t(nullptr);
  t.SetDBFFileName(path);
  t.AccessMode()->SetAccessMode(2 | 16);
  // A toy cipher of the test's own: every byte after the flag XOR the record number.
  const auto xr = [](TObject*, std::uint32_t context, std::uint8_t* buff, std::int32_t size) {
    for (std::int32_t i = 1; i < size; ++i) buff[i] ^= static_cast<std::uint8_t>(context);
  };
  // XOR undoes itself, so one function serves both ways, provided the same record number is passed
  // on writing and on reading.
  t.SetOnEncrypt(xr);
  t.SetOnDecrypt(xr);
  t.Crypt()->SetActive(true);
  t.Open();
  for (const char* name : {"ana", "bia", "cid"}) {
    t.Append();
    t.FieldByName("NAME")->SetAsString(name);
    t.FieldByName("QTY")->SetAsInteger(7);
    t.Post();
  }
  t.SetRecNo(2);
  // The deletion has to decipher the stored record, set the flag and encipher it again under the
  // same number. A missed or doubled pass would spoil record 2 in the checks below.
  t.Delete();
  t.First();
  std::vector<std::string> seen;
  for (; !t.Eof(); t.Next()) seen.push_back(t.FieldByName("NAME")->AsString());
  EXPECT_EQ(seen, (std::vector<std::string>{"ana  ", "bia  ", "cid  "}));
  t.Close();
  const ByteVec file = ReadBytes(path);
  for (std::uint32_t n = 1; n <= 3; ++n) {
    std::string plain = RecordOnDisk(file, n);
    // Undoes the cipher by hand: an a (0x61) in record 1 is stored as 0x60. The flag at index 0 is
    // skipped, as it was never enciphered.
    for (std::size_t i = 1; i < plain.size(); ++i) plain[i] = static_cast<char>(plain[i] ^ n);
    EXPECT_EQ(plain.substr(1), std::string(n == 1 ? "ana" : n == 2 ? "bia" : "cid") + "    7");
    EXPECT_EQ(plain[0], n == 2 ? '*' : ' ');
  }
}

// Random appends, edits and deletions against a model of the file and of the index's pairs.
TEST_F(WriteTest, RandomChangesKeepFileAndIndexInStep) {
  OpenWith(TwoFieldTable({}));
  // The fixed seed makes each run take the same steps, so a failure can be repeated.
  std::mt19937 rng(7);
  const char* names[] = {"AAA", "BBB", "CCC", "DD", "E"};
  std::vector<std::string> model;  // record images, flag included
  const auto pad = [](std::string s, std::size_t n) {
    s.resize(n, ' ');
    return s;
  };
  for (int step = 0; step < 120; ++step) {
    const int op = model.empty() ? 0 : static_cast<int>(rng() % 3);
    const std::string name = names[rng() % 5];
    // Staying below 1000 keeps the number within the three digits of QTY; the padding below, 3
    // minus its length, relies on that. 42 becomes one blank and 42.
    const int qty = static_cast<int>(rng() % 1000);
    if (op == 0) {
      AppendRow(name, qty);
      model.push_back(
          " " + pad(name, 5) +
          pad(std::string(3 - std::to_string(qty).size(), ' ') + std::to_string(qty), 3));
    } else {
      const auto n = static_cast<int>(1 + rng() % model.size());
      table.SetRecNo(n);
      ASSERT_EQ(table.RecNo(), n);
      if (op == 1) {
        table.Edit();
        table.FieldByName("NAME")->SetAsString(name);
        table.Post();
        // Only the five bytes of NAME change. An edit of a deleted record keeps its flag, so a
        // star set earlier stays in the model.
        model[n - 1].replace(1, 5, pad(name, 5));
      } else {
        table.Delete();
        model[n - 1][0] = '*';
      }
    }
    // Deleted records are expected in the index too. Pairing each key with its record number keeps
    // rows with the same name apart.
    std::set<TFakeIndex::Entry> want;
    for (std::size_t i = 0; i < model.size(); ++i)
      want.emplace(model[i].substr(1, 5), static_cast<std::uint32_t>(i + 1));
    ASSERT_EQ(index->Keys, want) << "step " << step;
  }
  table.Close();
  const ByteVec file = ReadBytes(path);
  ASSERT_EQ(file.size(), kHL + model.size() * kRL + 1);
  EXPECT_EQ(qd::LoadU32LE(file, 4), model.size());
  for (std::size_t i = 0; i < model.size(); ++i)
    EXPECT_EQ(RecordOnDisk(file, static_cast<std::uint32_t>(i + 1)), model[i]) << i + 1;
}
