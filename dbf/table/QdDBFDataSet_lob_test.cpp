// Memo fields of a table: every memo kind read back as written, the files byte for byte, the
// release of replaced dBASE IV values at post, writes that cannot happen, files of other
// programs read here and files written here read by an independent reader, and the pack.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/table/QdDBFDataSet_lob_testing.h"
#include "dbf/table/QdDBFDataSet_testing.h"
#include "platform/testing/TestSupport.h"
#include "platform/os/SysFile.h"
#include "platform/rtl/Bytes.h"

using namespace qdtest;

namespace {

// The table object ends with the call, so the tests open the new files afresh.
void Create(const std::string& path, xBaseVersion v, std::initializer_list<FieldSpec> fields) {
  TQdSmartDBF t(nullptr);
  CreateWith(t, path, v, fields);
}

using Table = MemoTable;

// As 7 is odd, the bytes run through all 256 values before they repeat, so the 1500-byte value
// also contains zeros and the end-mark byte 1A.
std::string Binary(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

// Two digits make a byte and blanks are skipped: "54 68" gives two bytes. A single digit at the
// end is ignored.
ByteVec Hex(const std::string& hex) {
  ByteVec out;
  for (std::size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// Runs a shell command with both its outputs sent to a file. A command that fails returns its text
// behind "(failed) ", so the comparison in the test shows what went wrong.
std::string Output(const std::string& cmd, const std::string& file) {
  if (std::system((cmd + " > " + file + " 2>&1").c_str()) != 0) { const ByteVec b = ReadBytes(file); return "(failed) " + std::string(b.begin(), b.end()); }
  const ByteVec b = ReadBytes(file);
  return std::string(b.begin(), b.end());
}

}  // namespace

TEST(LobTableTest, EveryMemoKindReadsBackWhatWasWritten) {
  // Each row pairs a table version with a field letter, and for E fields a kind, so that the
  // different reference stores and value forms are all written and read.
  const struct {
    xBaseVersion version;
    FieldSpec field;
    bool binary;
  } rows[] = {
      {xBaseIII, {"V", 'M'}, false},
      {xBaseIV, {"V", 'M'}, false},
      {xBaseVII, {"V", 'B'}, true},
      {xBaseVII, {"V", 'G'}, true},
      {xBaseVII, {"V", 'E', 0, dbftClob}, false},
      {xBaseVII, {"V", 'E', 0, dbftBlob_NB}, true},
      {xFoxPro, {"V", 'M'}, false},
      {xFoxPro, {"V", 'P'}, true},
      {xFoxPro, {"V", 'G'}, true},
      {xFoxPro, {"V", 'E', 0, dbftFmtMemo_NB}, false},
      {xVisualFoxPro, {"V", 'M'}, false},
      {xVisualFoxPro, {"V", 'E', 0, dbftGraphic}, true},
      {xBaseIII, {"V", 'E', 0, dbftBlob}, true},
      {xBaseIII, {"V", 'E', 0, dbftClob_NB}, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(int(r.version)) + " " + r.field.type + " " + std::to_string(int(r.field.ext)));
    ScratchFolder dir;
    const std::string path = dir.Path("k.dbf");
    Create(path, r.version, {{"ID", 'C', 3}, r.field});
    // The first value needs more than one 512-byte block and its replacement just one, so
    // leftovers of the longer value would show.
    const std::string first = r.binary ? Binary(1500) : std::string(700, 'a') + "end";
    const std::string second = r.binary ? Binary(40) : "second value";
    {
      // The table closes at the end of this block; the reads after it come from the files and not
      // from anything kept in memory.
      Table t(path);
      // The second record's "x" shows that replacing the first record's value leaves its neighbour
      // alone.
      for (const std::string& v : {first, std::string("x")}) {
        t.t.Append();
        t.Set("ID", "r");
        t.Set("V", v);
        t.t.Post();
      }
      t.t.First();
      t.t.Edit();
      t.Set("V", second);
      t.t.Post();
      EXPECT_EQ(t.Get("V"), second);
    }
    Table t(path);
    EXPECT_EQ(t.Get("V"), second);
    t.t.Next();
    EXPECT_EQ(t.Get("V"), "x");
    // An empty value clears the reference.
    t.t.Edit();
    t.Set("V", "");
    t.t.Post();
    EXPECT_TRUE(t.t.FieldByName("V")->IsNull());
  }
}

TEST(LobTableTest, ANewDBase3MemoFileIsByteExact) {
  ScratchFolder dir;
  const std::string path = dir.Path("d3.dbf");
  Create(path, xBaseIII, {{"OBS", 'M'}});
  // A new dBASE III memo file has just these twelve bytes, less than a block. The first value
  // still goes to block 1 at offset 512.
  EXPECT_EQ(ReadBytes(dir.Path("d3.dbt")), Hex("54 68 69 73 20 69 73 20 4C 6F 62 21"));
  {
    Table t(path);
    t.t.Append();
    t.Set("OBS", "first");
    t.t.Post();
    t.t.Append();
    t.Set("OBS", "second");
    t.t.Post();
  }
  ByteVec memo = ReadBytes(dir.Path("d3.dbt"));
  ByteVec expect = Hex("54 68 69 73 20 69 73 20 4C 6F 62 21");
  // The gap up to block 1 is filled with zeros. "first" and its two end marks take 7 bytes, then
  // zeros again up to block 2 at 1024. The last value is not padded, so the file ends right after
  // its marks.
  expect.resize(512, 0);
  for (char c : std::string("first\x1A\x1A")) expect.push_back(static_cast<std::uint8_t>(c));
  expect.resize(1024, 0);
  for (char c : std::string("second\x1A\x1A")) expect.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(memo, expect);
  const ByteVec table = ReadBytes(path);
  // Bytes 8 and 9 hold the header's length, where the records begin. A record is a deletion mark
  // and ten bytes of reference, 11 in all, so the first reference starts at 1 and the second at
  // 12.
  const std::size_t hl = qd::LoadU16LE(table, 8);
  EXPECT_EQ(std::string(table.begin() + hl + 1, table.begin() + hl + 11), "         1");
  EXPECT_EQ(std::string(table.begin() + hl + 12, table.begin() + hl + 22), "         2");
}

TEST(LobTableTest, DBase4ReplacedValueIsReleasedAtPostNotOnCancel) {
  ScratchFolder dir;
  const std::string path = dir.Path("d4.dbf");
  Create(path, xBaseIV, {{"OBS", 'M'}});
  const std::string memo = dir.Path("d4.dbt");
  Table t(path);
  t.t.Append();
  // With its 8-byte block header the value takes 608 bytes, which is two blocks of 512.
  t.Set("OBS", std::string(600, 'o'));  // blocks 1 and 2
  t.t.Post();
  EXPECT_EQ(qd::LoadU32LE(ReadBytes(memo), 0), 3u);

  t.t.Edit();
  t.Set("OBS", "short");  // block 3
  t.t.Cancel();
  ByteVec bytes = ReadBytes(memo);
  // The cancelled value keeps block 3, so the next free block is now 4. Cancel gives nothing back
  // to the file.
  EXPECT_EQ(qd::LoadU32LE(bytes, 0), 4u);
  // Read as a little-endian number, this is the mark FF FF 08 00 at the start of a block in use. A
  // released block has the next free block there instead.
  EXPECT_EQ(qd::LoadU32LE(bytes, 512), 0x0008FFFFu);  // the record's value is still whole
  EXPECT_EQ(t.Get("OBS"), std::string(600, 'o'));

  t.t.Edit();
  t.Set("OBS", "short");  // block 4
  bytes = ReadBytes(memo);
  EXPECT_EQ(qd::LoadU32LE(bytes, 512), 0x0008FFFFu);  // not released before the post
  t.t.Post();
  bytes = ReadBytes(memo);
  EXPECT_EQ(qd::LoadU32LE(bytes, 0), 1u);    // the released run heads the chain
  // The new value took block 4, so the old head, the end of the file, was 5.
  EXPECT_EQ(qd::LoadU32LE(bytes, 512), 5u);  // chained to the old head
  EXPECT_EQ(qd::LoadU32LE(bytes, 516), 2u);  // two blocks
  EXPECT_EQ(t.Get("OBS"), "short");

  // The next value takes the released run.
  t.t.Append();
  t.Set("OBS", "reuse");
  t.t.Post();
  bytes = ReadBytes(memo);
  // "reuse" fits into block 1 of the two-block run. What is left is block 2, at offset 1024: it
  // becomes the head, still points to 5 and counts one block.
  EXPECT_EQ(qd::LoadU32LE(bytes, 0), 2u);
  EXPECT_EQ(qd::LoadU32LE(bytes, 1024), 5u);
  EXPECT_EQ(qd::LoadU32LE(bytes, 1028), 1u);
}

TEST(LobTableTest, AMemoWriteThatCannotHappenRaises) {
  ScratchFolder dir;
  const std::string path = dir.Path("w.dbf");
  Create(path, xBaseIII, {{"ID", 'C', 2}, {"OBS", 'M'}});
  // The temporary table closes at the end of the statement, so the bytes read next are the
  // finished file.
  Table(path).AppendPosted({{"ID", "a"}, {"OBS", "kept"}});
  const ByteVec before = ReadBytes(path);
  std::remove(dir.Path("w.dbt").c_str());
  Table t(path);
  EXPECT_EQ(t.Get("OBS"), "");  // no memo file: values read as empty
  t.t.Edit();
  // Through the field the value goes when its stream is released, which cannot raise: the
  // post does.
  t.Set("OBS", "lost");
  // The post raises the message that was noted when the field's stream was released. The table
  // stays in edit state, so the next write below can follow.
  EXPECT_EQ(MessageOf([&] { t.t.Post(); }), "TQdSmartDBF.WriteLobField: Memo file is not open!");
  // The explicit commit raises at once.
  std::unique_ptr<TStream> s = t.t.CreateBlobStream(t.t.FieldByName("OBS"), bmWrite);
  auto* dbt = dynamic_cast<TQdDBTStream*>(s.get());
  ASSERT_NE(dbt, nullptr);
  dbt->Write("x", 1);
  EXPECT_EQ(MessageOf([&] { dbt->Commit(); }), "TQdSmartDBF.WriteLobField: Memo file is not open!");
  // Without this the stream would try to write again when it is released, which here happens after
  // the table has been closed.
  dbt->SetModified(false);
  t.t.Cancel();
  t.t.Close();
  // Neither failed write reached the table file: the record still has its old reference.
  EXPECT_EQ(ReadBytes(path), before);
}

TEST(LobTableTest, FieldsWithoutAMemoLayoutAndVersionsWithoutAMemoFile) {
  ScratchFolder dir;
  const std::string path = dir.Path("n.dbf");
  Create(path, xBaseIII, {{"ID", 'C', 2}, {"OBS", 'M'}});
  {
    Table t(path);
    t.AppendPosted({{"OBS", "value"}});
    // A character field has no memo layout, so both directions refuse it: the stream here and the
    // direct write below, each with its own message.
    EXPECT_EQ(MessageOf([&] { t.t.CreateBlobStream(t.t.FieldByName("ID"), bmRead); }),
              "TQdSmartDBF: Lob stream create error!");
    TMemoryStream value;
    value.Write("x", 1);
    t.t.Edit();
    EXPECT_EQ(MessageOf([&] { t.t.WriteLobField(value, t.t.FieldByName("ID")); }),
              "TQdSmartDBF: Lob stream save error!");
    t.t.Cancel();
  }
  // The same table under the version byte 0x8E: its memo values read as empty.
  ByteVec img = ReadBytes(path);
  // This version byte has no memo layout, so the memo file is not opened. The reference is still
  // in the record, yet the value reads as empty instead of raising.
  img[0] = 0x8E;
  WriteBytes(path, img);
  Table t(path);
  EXPECT_EQ(t.Get("OBS"), "");
}

TEST(LobTableTest, ADamagedMemoFileRaisesTheReadBlockError) {
  ScratchFolder dir;
  const std::string path = dir.Path("x.dbf");
  Create(path, xFoxPro, {{"OBS", 'M'}});
  Table(path).AppendPosted({{"OBS", "value"}});
  ByteVec memo = ReadBytes(dir.Path("x.fpt"));
  // The value is at block 1, offset 512. Its type is a big-endian 32-bit number, so byte 3 is the
  // low one and the type becomes 7.
  memo[512 + 3] = 7;  // a block type no writer uses
  WriteBytes(dir.Path("x.fpt"), memo);
  Table t(path);
  // Opening the table succeeds; the damage is reported when the value is read.
  EXPECT_EQ(MessageOf([&] { t.Get("OBS"); }), "TQdSmartDBF: Lob stream read block error!");
}

// Memo files as other xBase programs write them, by hand from the format.
TEST(LobInterchangeTest, HandMadeMemoFilesAreRead) {
  ScratchFolder dir;
  // Builds a table image with one field and one record, so the rows below differ in version, flag,
  // descriptor and reference.
  const auto table = [&](std::uint8_t version, std::uint8_t flag, const ByteVec& desc,
                         const std::string& record) {
    TableImage img;
    img.Version = version;
    img.Flag = flag;
    img.Descriptors = {desc};
    img.Records = {record};
    return img.Build();
  };
  // dBASE III: the value at block 1, ended by 1A 1A.
  ByteVec d3 = Hex("00 00 00 02");  // the next free block, as some writers keep it
  d3.resize(512, 0);
  for (std::uint8_t c : Hex("48 65 6C 6C 6F 2C 20 64 42 41 53 45 20 49 49 49 1A 1A")) d3.push_back(c);
  // dBASE IV with 64-byte blocks (header 512 bytes = blocks 0-7): the value at block 8.
  ByteVec d4(512, 0);
  // The value fills block 8, bytes 512 to 575, so the next free block is 9, which is also the
  // file's length of 576 divided by 64.
  d4[0] = 9;
  d4[20] = 64;
  // The length 12 hex is 18: the 8 bytes of block header and the 10 of text. The count includes
  // the header, unlike in the FoxPro block below.
  for (std::uint8_t c : Hex("FF FF 08 00 12 00 00 00 64 42 41 53 45 20 49 56 20 21")) d4.push_back(c);
  d4.resize(576, 0);
  // FoxPro with 64-byte blocks: a text value at block 8.
  ByteVec fpt = Hex("00 00 00 09 00 00 00 40");
  fpt.resize(512, 0);
  // Type 1, then the length 7, which counts the text alone.
  for (std::uint8_t c : Hex("00 00 00 01 00 00 00 07 46 6F 78 50 72 6F 21")) fpt.push_back(c);
  fpt.resize(576, 0);
  // Each record starts with its deletion mark. Three rows have the reference as ten characters of
  // text; the last has a 4-byte little-endian number, whose zero bytes make the explicit string
  // length necessary.
  const struct {
    const char* name;
    const char* memo;
    ByteVec dbf, dbt;
    std::string text;
  } rows[] = {
      {"a.dbf", "a.dbt", table(0x83, 0, Desc32("OBS", 'M', 10), "          1"), d3, "Hello, dBASE III"},
      {"b.dbf", "b.dbt", table(0x8B, 0, Desc32("OBS", 'M', 10), "          8"), d4, "dBASE IV !"},
      {"c.dbf", "c.fpt", table(0xF5, 0, Desc32("OBS", 'M', 10), "          8"), fpt, "FoxPro!"},
      {"d.dbf", "d.fpt", table(0x30, 2, Desc32("OBS", 'M', 4), std::string(" \x08\0\0\0", 5)), fpt,
       "FoxPro!"},
  };
  for (const auto& r : rows) {
    WriteBytes(dir.Path(r.name), r.dbf);
    WriteBytes(dir.Path(r.memo), r.dbt);
    Table t(dir.Path(r.name));
    EXPECT_EQ(t.Get("OBS"), r.text) << r.name;
    // A value written here into the other program's file reads back beside the old one.
    t.t.Append();
    t.Set("OBS", "added here");
    t.t.Post();
    EXPECT_EQ(t.Get("OBS"), "added here") << r.name;
    t.t.First();
    EXPECT_EQ(t.Get("OBS"), r.text) << r.name;
  }
}

TEST(LobInterchangeTest, AnIndependentReaderReadsTheMemosWrittenHere) {
  // Without the Python modules the test fails rather than being skipped.
  ASSERT_TRUE(qd::test::Python3Imports("dbf, dbfread"))
      << "python3-dbf and python3-dbfread are not installed";
  // Each layout with the readers that know it. python3-dbf has no dBASE IV memo files, and
  // python3-dbfread takes a dBASE IV block's length for the data's alone, not the block's.
  const char* const dbf_reader =
      "/usr/bin/python3 -c \"import sys, dbf\n"
      "t = dbf.Table(sys.argv[1]); t.open()\n"
      "for r in t: print(repr(str(r.obs).strip()[:5]), len(str(r.obs).strip()))\n"
      "t.close()\" ";
  const char* const dbfread_reader =
      "/usr/bin/python3 -c \"import sys, dbfread\n"
      "for r in dbfread.DBF(sys.argv[1]): v = r['OBS'] or ''; print(repr(v[:5]), len(v))\" ";
  const struct {
    xBaseVersion version;
    const char* reader;
  } rows[] = {{xBaseIII, dbf_reader}, {xFoxPro, dbf_reader}, {xBaseIII, dbfread_reader},
              {xFoxPro, dbfread_reader}};
  ScratchFolder dir;
  for (const auto& r : rows) {
    // Two rows share a version and so a file name; Create has to start the table anew for the
    // second reader, as three records are expected each time.
    const std::string path = dir.Path("p" + std::to_string(int(r.version)) + ".dbf");
    Create(path, r.version, {{"ID", 'C', 4}, {"OBS", 'M'}});
    {
      Table t(path);
      // A value of 1003 characters spans blocks, one of 9 fits in a single block, and the empty
      // one is never set, so its record has no reference.
      for (const std::string& s : {std::string(1000, 'L') + "ong", std::string("short one"), std::string()}) {
        t.t.Append();
        t.Set("ID", "r" + std::to_string(s.size()));
        if (!s.empty()) t.Set("OBS", s);
        t.t.Post();
      }
      t.t.First();
      t.t.Edit();
      t.Set("OBS", "replaced");
      t.t.Post();
    }
    // Each line has a value's first five characters and its length. "replaced" gives 8, which
    // shows that the reader finds the new value and not the 1003 characters it replaced.
    EXPECT_EQ(Output(r.reader + path, dir.Path("out.txt")), "'repla' 8\n'short' 9\n'' 0\n")
        << int(r.version) << " " << r.reader;
  }
}

TEST(LobPackTest, PackReplacesTheMemoFileInOneStep) {
  ScratchFolder dir;
  const std::string path = dir.Path("k.dbf");
  const std::string memo = dir.Path("k.dbt");
  Create(path, xBaseIV, {{"OBS", 'M'}});
  Table t(path);
  for (const char* v : {"one", "two", "three"}) {
    t.t.Append();
    // Each value takes 903 or 905 bytes and a block header, so two blocks.
    t.Set("OBS", std::string(900, v[0]) + v);
    t.t.Post();
  }
  t.t.First();
  t.t.Edit();
  // The short value goes to a new block and the post releases the old two. They remain part of the
  // file, which gives the pack something to drop.
  t.Set("OBS", "small");
  t.t.Post();
  const std::size_t before = ReadBytes(memo).size();

  // The pack operation: every live value into a new file, then the new file in place.
  const std::string packed = dir.Path("k.pk");
  t.t.CreatePackLobHandler();
  t.t.OpenPackLobFile(packed);
  // From here on a value is read from the old memo file and written to the pack file.
  t.t.SetLobPackMode(true);
  for (t.t.First(); !t.t.Eof(); t.t.Next()) {
    // The value is fetched before the edit, while the record still refers to the old file. The
    // post then leaves the record with a reference into the new one, so the table is usable again
    // only after the files are swapped.
    const std::string v = t.Get("OBS");
    t.t.Edit();
    t.Set("OBS", v);
    t.t.Post();
  }
  t.t.PackLobHandlerClose(memo, packed);
  t.t.FreePackLobHandler();
  EXPECT_LT(ReadBytes(memo).size(), before);
  EXPECT_FALSE(std::filesystem::exists(packed));
  t.t.First();
  EXPECT_EQ(t.Get("OBS"), "small");
  t.t.Next();
  EXPECT_EQ(t.Get("OBS"), std::string(900, 't') + "two");

  // A replace that fails keeps the old file and says why.
  const ByteVec kept = ReadBytes(memo);
  // The pack file named here does not exist, so the rename fails with code 2, no such file.
  const std::string message = MessageOf([&] { t.t.PackLobHandlerClose(memo, dir.Path("none.pk")); });
  EXPECT_EQ(message.rfind("TQdSmartDBF.PackLobHandlerClose: Can not rename file \"" + dir.Path("none.pk") +
                              "\" to \"" + memo + "\" !\r\n####> OS info\r\nError code: 2\r\nError message: ",
                          0),
            0u)
      << message;
  EXPECT_EQ(ReadBytes(memo), kept);
  // The old file was opened again before the exception, so the current record still reads its
  // value.
  EXPECT_EQ(t.Get("OBS"), std::string(900, 't') + "two");
}

TEST(LobTableTest, NewMemoFilesOfEachLayoutAndTheHeadersBlockSizeRules) {
  ScratchFolder dir;
  // The first number is the next free block, 1: little-endian in the dBASE files and big-endian in
  // the FoxPro ones, which also show their block size here as 02 00, that is 512.
  const struct {
    xBaseVersion version;
    const char* memo;
    const char* head;  // the first 8 bytes
    std::size_t size;
  } rows[] = {
      {xBaseIV, "m4.dbt", "01 00 00 00 00 00 00 00", 512},
      {xBaseVII, "m7.dbt", "01 00 00 00 00 00 00 00", 512},
      {xFoxPro, "mf.fpt", "00 00 00 01 00 00 02 00", 512},
      {xVisualFoxPro, "mv.fpt", "00 00 00 01 00 00 02 00", 512},
  };
  for (const auto& r : rows) {
    const std::string path = dir.Path(std::string(r.memo).substr(0, 2) + ".dbf");
    Create(path, r.version, {{"OBS", 'M'}});
    const ByteVec memo = ReadBytes(dir.Path(r.memo));
    ASSERT_EQ(memo.size(), r.size) << r.memo;
    EXPECT_EQ(ByteVec(memo.begin(), memo.begin() + 8), Hex(r.head)) << r.memo;
    if (r.version != xFoxPro && r.version != xVisualFoxPro) {
      // The dBASE headers keep their block size at offset 20 as a little-endian 16-bit number.
      EXPECT_EQ(qd::LoadU16LE(memo, 20), 512u);
    }
    // A block size set while the table is open does not change where values go.
    Table t(path);
    t.t.SetLobBlockSize(1024);
    t.AppendPosted({{"OBS", "at block one"}});
    // The header's 512 decides: the value lies at 512 and is padded to a whole block, so the file
    // ends at 1024. With blocks of 1024 bytes it would have started there.
    EXPECT_EQ(ReadBytes(dir.Path(r.memo)).size(), 1024u) << r.memo;
    EXPECT_EQ(t.Get("OBS"), "at block one");
  }
}

TEST(LobTableTest, AnOemTableStoresMemoTextOnceTranslated) {
  ScratchFolder dir;
  const std::string path = dir.Path("o.dbf");
  Create(path, xFoxPro, {{"OBS", 'M'}, {"PIC", 'P'}});
  const std::string text = "caf\xE9 cr\xE8me";  // Windows-1252
  const std::string binary = "\xE9\xE8\x01";
  {
    TQdSmartDBF t(nullptr);
    t.SetDBFFileName(path);
    // Set before the table is opened, so that both the write and the read back translate the text.
    t.SetOEM(true);
    t.AccessMode()->SetAccessMode(2 | 16);
    t.Open();
    t.Append();
    t.FieldByName("OBS")->SetAsString(text);
    t.FieldByName("PIC")->SetAsString(binary);
    t.Post();
    EXPECT_EQ(t.FieldByName("OBS")->AsString(), text);
    EXPECT_EQ(t.FieldByName("PIC")->AsString(), binary);
  }
  const ByteVec memo = ReadBytes(dir.Path("o.fpt"));
  // Block 1 starts at 512 and its header takes 8 bytes, so the text starts at 520. Its first three
  // letters are plain ASCII and stay the same; the accented ones change.
  const std::string stored(memo.begin() + 520, memo.begin() + 520 + static_cast<std::ptrdiff_t>(text.size()));
  EXPECT_NE(stored, text);  // the text is stored in the OEM code page
  EXPECT_EQ(stored.substr(0, 3), "caf");
  // The picture is in block 2: 1024 and the 8-byte header make 1032.
  EXPECT_EQ(std::string(memo.begin() + 1032, memo.begin() + 1035), binary);  // binary values as they are
}

TEST(LobTableTest, AWriteTheFileRefusesRaisesAndLeavesTheMemoFileAsItWas) {
  for (xBaseVersion v : {xBaseIII, xBaseIV, xFoxPro}) {
    SCOPED_TRACE(int(v));
    ScratchFolder dir;
    const std::string path = dir.Path("f.dbf");
    Create(path, v, {{"OBS", 'M'}});
    Table(path).AppendPosted({{"OBS", "kept"}});
    const std::string memo = dir.Path(v == xFoxPro ? "f.fpt" : "f.dbt");
    const ByteVec before = ReadBytes(memo);
    // A child process does this, because the file size limit set below holds for a whole process
    // and would hit the other tests.
    const qd::test::TChildText child = qd::test::TextFromChild([&] {
      // By default this signal ends the process. Ignored, it lets the write return with EFBIG,
      // which the table turns into its message.
      signal(SIGXFSZ, SIG_IGN);
      Table t(path);
      t.t.Edit();
      std::unique_ptr<TStream> s = t.t.CreateBlobStream(t.t.FieldByName("OBS"), bmWrite);
      auto* dbt = dynamic_cast<TQdDBTStream*>(s.get());
      const std::string big(3000, 'b');
      dbt->Write(big.data(), static_cast<std::int64_t>(big.size()));
      // Leaves room for 100 bytes past the present end, too few for the 3000-byte value.
      const rlimit lim{static_cast<rlim_t>(before.size() + 100), static_cast<rlim_t>(before.size() + 100)};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(90);
      const std::string message = MessageOf([&] { dbt->Commit(); });
      // Keeps the stream from writing a second time when it is released.
      dbt->SetModified(false);
      // The reference is stored only after a successful write, so the record still leads to
      // "kept".
      return message + " / " + t.Get("OBS");
    });
    ASSERT_EQ(child.Code, 0);
    EXPECT_EQ(child.Text, "TQdSmartDBF: " + SysErrorMessage(EFBIG) + " / kept");
    // The files must match byte for byte, so neither part of the new value nor a changed header
    // may stay behind.
    EXPECT_EQ(ReadBytes(memo), before);
  }
}
