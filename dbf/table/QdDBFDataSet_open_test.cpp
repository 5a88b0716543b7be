// Opening DBF files: the version byte, the field-type mapping, the open path's messages,
// damaged headers, field linking, and that reading leaves the file as it was.
#include <gtest/gtest.h>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/table/QdDBFDataSet_testing.h"

using namespace qdtest;

namespace {

}  // namespace

// Builds DBF images byte by byte, writes them to a scratch folder and opens them through the table
// class, then checks what the open derived from the header or which message it gave. Most tests
// describe the file in a TableImage, turn it into bytes with Build and hand those to OpenImage,
// which the fixture shares. All images go to the same path, so a table that was opened has to be
// closed, or its failed open rolled back, before the next image is written. The later tests go
// beyond the header to navigation, null bits, write-back and rollback.
class OpenTest : public ::testing::Test {
 protected:
  ScratchFolder dir;
  // Must stay declared after dir, because members are initialised in declaration order and this
  // initialiser calls dir.
  std::string path = dir.Path("t.dbf");

  // Writes the image and opens it read-only and exclusive (AccessMode 16).
  void OpenImage(TQdSmartDBF& t, const ByteVec& image) {
    WriteBytes(path, image);
    t.SetDBFFileName(path);
    t.Open();
  }
};

// The version byte decides the table version and whether a memo file is expected, except for 0x30,
// where the table flag settles the memo: flag 2 gives a Visual FoxPro memo, flag 0 gives none.
TEST_F(OpenTest, VersionByteSetsTableAndMemoVersion) {
  const struct {
    std::uint8_t byte;
    std::uint8_t flag;
    xBaseVersion table;
    xBaseVersion memo;
  } rows[] = {
      {0x03, 0, xBaseIII, xUnknown},      {0x07, 0, xClipper, xUnknown},
      {0x83, 0, xBaseIII, xBaseIII},      {0x04, 0, xBaseVII, xUnknown},
      {0x7B, 0, xBaseIV, xBaseIV},        {0x8B, 0, xBaseIV, xBaseIV},
      {0x8E, 0, xBaseIV, xBaseIV},        {0x8C, 0, xBaseVII, xBaseVII},
      {0xF5, 0, xFoxPro, xFoxPro},        {0x30, 2, xVisualFoxPro, xVisualFoxPro},
      {0x30, 0, xVisualFoxPro, xUnknown}, {0x31, 0, xVisualFoxPro, xUnknown},
  };
  for (const auto& r : rows) {
    TableImage img;
    img.Version = r.byte;
    img.Flag = r.flag;
    // Some version bytes use 48-byte field descriptors instead of 32-byte ones, so the descriptor
    // must be built in the form that the version byte calls for.
    img.Descriptors = {LongForm(r.byte) ? Desc48("name", 'C', 3) : Desc32("name", 'C', 3)};
    img.Records = {" abc", "*def"};
    TQdSmartDBF t(nullptr);
    // Preset on purpose: the version read from the file has to replace it, which the rows
    // expecting another version prove.
    t.SetDbfVersion(xBaseIII);
    OpenImage(t, img.Build());
    EXPECT_EQ(t.DbfVersion(), r.table) << std::hex << int(r.byte);
    EXPECT_EQ(t.LobVersion(), r.memo) << std::hex << int(r.byte);
    EXPECT_EQ(t.FoxTableFlag()->TableFlag(), r.flag);
    ASSERT_EQ(t.FieldCount(), 1);
    EXPECT_EQ(t.Fields()->Fields(0)->FieldName(), "NAME");
    // The second record is flagged deleted with '*', yet it counts, since the record count covers
    // the records in the file and not the visible ones.
    EXPECT_EQ(t.RecordCount(), 2);
    EXPECT_EQ(Text(t, 0), "abc");
    t.Close();
  }
}

// Checks three views of one field: the platform definition (type, size, precision), the engine's
// own definition (len, dec, width) and the field object created from them.
TEST_F(OpenTest, FieldTypesMapToPlatformTypesAndSizes) {
  struct Row {
    std::uint8_t version;
    ByteVec desc;
    int type;
    int size;
    int precision;
    std::uint16_t len;
    std::uint16_t dec;
    // Bytes the field takes in a record, which can differ from len: an 'E' string of length 7 is 9
    // bytes wide, a fixed one of the same length is 8.
    std::uint32_t width;
  };
  // For character fields the decimals byte is the high byte of the length, so 44 with 1 gives 44 +
  // 1 * 256 = 300. Whole numbers change type between 9 and 10 digits: 999999999 still fits a
  // signed 32-bit integer, 9999999999 does not. The expected type is the numeric value of the
  // platform's field type.
  const Row rows[] = {
      {0x03, Desc32("C", 'C', 20), 1, 20, 0, 20, 0, 20},
      {0x03, Desc32("CL", 'C', 44, 1), 1, 300, 0, 300, 0, 300},
      {0x03, Desc32("N10", 'N', 10), 25, 0, 0, 10, 0, 10},
      {0x03, Desc32("N9", 'N', 9), 3, 0, 0, 9, 0, 9},
      {0x03, Desc32("N12", 'N', 12, 2), 6, 0, 2, 12, 2, 12},
      {0x03, Desc32("F", 'F', 8, 3), 6, 0, 3, 8, 3, 8},
      {0x03, Desc32("D", 'D', 8), 9, 0, 0, 8, 0, 8},
      {0x03, Desc32("L", 'L', 1), 5, 0, 0, 1, 0, 1},
      {0x83, Desc32("M", 'M', 10), 16, 0, 0, 10, 0, 10},
      {0x8B, Desc32("B", 'B', 10), 15, 0, 0, 10, 0, 10},
      {0x8B, Desc32("G", 'G', 10), 17, 0, 0, 10, 0, 10},
      {0xF5, Desc32("P", 'P', 10), 17, 0, 0, 10, 0, 10},
      {0x30, Desc32("CB", 'C', 4, 0, 4), 12, 4, 0, 4, 0, 4},
      {0x30, Desc32("M", 'M', 4), 16, 0, 0, 4, 0, 4},
      {0x30, Desc32("MB", 'M', 4, 0, 4), 15, 0, 0, 4, 0, 4},
      {0x30, Desc32("B", 'B', 8), 6, 0, 0, 34, 16, 8},
      {0x30, Desc32("G", 'G', 4), 19, 0, 0, 4, 0, 4},
      {0x30, Desc32("P", 'P', 4), 17, 0, 0, 4, 0, 4},
      {0x30, Desc32("T", 'T', 8), 11, 0, 0, 8, 0, 8},
      {0x30, Desc32("Y", 'Y', 8, 4), 7, 0, 0, 25, 4, 8},
      {0x30, Desc32("I", 'I', 4), 3, 0, 0, 11, 0, 4},
      {0x30, Desc32("IA", 'I', 4, 0, 8), 14, 0, 0, 11, 0, 4},
      {0x04, Desc48("AUTO", '+', 4), 14, 0, 0, 11, 0, 4},
      {0x04, Desc48("O", 'O', 8), 6, 0, 0, 21, 0, 8},
      {0x04, Desc48("AT", '@', 8), 11, 0, 0, 8, 0, 8},
      {0x04, Desc48("N48", 'N', 12, 2), 6, 0, 2, 12, 2, 12},
      {0x03, Desc32("Z", '0', 2), 12, 2, 0, 2, 0, 2},
      {0x03, Desc32("ES1", 'E', 0, 0, 0, dbftS1), 2, 0, 0, 4, 0, 1},
      {0x03, Desc32("EU2N", 'E', 0, 0, 0, dbftU2_N), 4, 0, 0, 6, 0, 3},
      {0x03, Desc32("ER8", 'E', 0, 0, 0, dbftR8), 6, 0, 0, 34, 16, 8},
      {0x03, Desc32("ECUR", 'E', 0, 0, 0, dbftCurrency_NB), 7, 0, 0, 25, 4, 8},
      {0x03, Desc32("EBCD", 'E', 0, 0, 0, dbftBCD), 8, 0, 0, 25, 4, 34},
      {0x03, Desc32("ESTR", 'E', 7, 0, 0, dbftString), 1, 7, 0, 7, 0, 9},
      {0x03, Desc32("EFIX", 'E', 7, 0, 0, dbftFixedChar), 23, 7, 0, 7, 0, 8},
      {0x03, Desc32("EWIDE", 'E', 3, 0, 0, dbftWideString), 24, 3, 0, 3, 0, 12},
      {0x03, Desc32("EDATE", 'E', 0, 0, 0, dbftDate_N), 9, 0, 0, 8, 0, 5},
      {0x03, Desc32("ETIME", 'E', 0, 0, 0, dbftTime), 10, 0, 0, 6, 0, 4},
      {0x03, Desc32("ED3", 'E', 0, 0, 0, dbftD3_NB), 11, 0, 0, 8, 0, 6},
      {0x83, Desc32("ECLOB", 'E', 0, 0, 0, dbftClob), 16, 0, 0, 10, 0, 10},
      {0x30, Desc32("EBLOB", 'E', 0, 0, 0, dbftBlob), 15, 0, 0, 10, 0, 10},
      {0x30, Desc32("EBLOBV", 'E', 0, 0, 0, dbftBlob), 15, 0, 0, 4, 0, 4},
  };
  // Counts rows from 1 through the pre-increment below, so it equals the array size on the last
  // row alone. The row that needs the memo flag must therefore stay last when rows are added.
  int i = 0;
  for (const Row& r : rows) {
    TableImage img;
    img.Version = r.version;
    // The last row is the same field in a file whose memo file is Visual FoxPro's.
    img.Flag = (++i == static_cast<int>(std::size(rows))) ? 2 : 0;
    img.Descriptors = {r.desc};
    // The images have no records to show the length, so it is given: one byte for the deletion
    // flag plus the field's width, for instance 1 + 4 = 5 for the integer field.
    img.RecordLength = 1 + static_cast<int>(r.width);
    TQdSmartDBF t(nullptr);
    // The name ends at the first zero byte of the descriptor; it serves only to label failures.
    const std::string name = AnsiString(r.desc.begin(), std::find(r.desc.begin(), r.desc.end(), 0));
    OpenImage(t, img.Build());
    ASSERT_EQ(t.FieldDefs()->Count(), 1) << name;
    TFieldDef* fd = t.FieldDefs()->Items(0);
    EXPECT_EQ(static_cast<int>(fd->DataType()), r.type) << name;
    EXPECT_EQ(fd->Size(), r.size) << name;
    EXPECT_EQ(fd->Precision(), r.precision) << name;
    TQdDBFFieldDef* d = t.DBFFieldDefs()->Items(0);
    EXPECT_EQ(d->len(), r.len) << name;
    EXPECT_EQ(d->dec(), r.dec) << name;
    EXPECT_EQ(d->Width(), r.width) << name;
    // Offset 0 of a record is the deletion flag, so the first field starts at 1.
    EXPECT_EQ(d->Offset(), 1u) << name;
    ASSERT_EQ(t.FieldCount(), 1) << name;
    EXPECT_EQ(static_cast<int>(t.Fields()->Fields(0)->DataType()), r.type) << name;
    t.Close();
  }
}

// Each row pairs a field type with a version too old for it and expects the whole message. The
// same letter is accepted by the mapping test under a newer version, so the refusal comes from the
// pairing and not from the letter.
TEST_F(OpenTest, VersionChecksOfTheOpenPath) {
  const struct {
    std::uint8_t version;
    char type;
    const char* message;
  } rows[] = {
      {0xF5, 'T', "TQdSmartDBF.HiddenInitFieldDefs: DBF Version must be xVisualFoxPro or greater for field type \"T\"!"},
      {0xF5, 'Y', "TQdSmartDBF.HiddenInitFieldDefs: DBF Version must be xVisualFoxPro or greater for field type \"Y\"!"},
      {0x83, 'P', "TQdSmartDBF.HiddenInitFieldDefs: DBF Version must be xFoxPro or greater for field type \"P\"!"},
      {0x03, 'B', "TQdSmartDBF.HiddenInitFieldDefs: DBF Version must be greater then xBaseIII for field type \"B\" and \"G\"!"},
      {0x07, 'G', "TQdSmartDBF.HiddenInitFieldDefs: DBF Version must be greater then xBaseIII for field type \"B\" and \"G\"!"},
      {0xF5, 'I', "TQdSmartDBF.HiddenInitFieldDefs: DBF Version must be greater then xBaseV for field type \"+\", \"I\", \"O\" and \"@\"!"},
      {0x8B, '+', "TQdSmartDBF.HiddenInitFieldDefs: DBF Version must be greater then xBaseV for field type \"+\", \"I\", \"O\" and \"@\"!"},
      {0x03, 'O', "TQdSmartDBF.HiddenInitFieldDefs: DBF Version must be greater then xBaseV for field type \"+\", \"I\", \"O\" and \"@\"!"},
      {0x03, '@', "TQdSmartDBF.HiddenInitFieldDefs: DBF Version must be greater then xBaseV for field type \"+\", \"I\", \"O\" and \"@\"!"},
  };
  for (const auto& r : rows) {
    TableImage img;
    img.Version = r.version;
    img.Descriptors = {Desc32("F", r.type, 8)};
    // Wide enough for the flag byte and the field, so the version is the only thing to object to.
    img.RecordLength = 11;
    TQdSmartDBF t(nullptr);
    EXPECT_EQ(MessageOf([&] { OpenImage(t, img.Build()); }), r.message) << r.type;
    // A refused open must leave the dataset inactive and the file closed, or the next row could
    // not rely on rewriting the same path.
    EXPECT_FALSE(t.Active());
    EXPECT_FALSE(t.Storage()->IsOpen());
  }
}

// Runs one table object through a chain of failures, so it also shows that a failed open leaves
// the object usable for the next one. The order of the steps matters, as later checks depend on
// the state left by earlier ones.
TEST_F(OpenTest, MessagesOfTheOpenPath) {
  TQdSmartDBF t(nullptr);
  t.SetDBFFileName(dir.Path("missing.dbf"));
  EXPECT_EQ(MessageOf([&] { t.Open(); }),
            "TQdSmartDBF.InternalOpen: Open error \"" + dir.Path("missing.dbf") + "\"");

  TableImage img;
  img.Version = 0x05;
  img.Descriptors = {Desc32("A", 'C', 3)};
  EXPECT_EQ(MessageOf([&] { OpenImage(t, img.Build()); }),
            "TQdSmartDBF.InternalOpen: File \"" + path + "\" is not DBF file");
  // The version is reset when the byte is not recognised, rather than keeping a value from before.
  EXPECT_EQ(t.DbfVersion(), xUnknown);
  EXPECT_FALSE(t.Storage()->IsOpen());

  EXPECT_EQ(MessageOf([&] { t.InitFieldDefs(); }),
            "TQdSmartDBF.InternalInitFieldDefs: Can not define fields while DataSet is closed!");

  // BufferSize 4096 holds no record of 5000 bytes and exactly one of 4096.
  img.Version = 0x03;
  // The length is split into low and high byte: 0x87 + 0x13 * 256 = 135 + 4864 = 4999, and the
  // deletion flag makes the record 5000 bytes.
  img.Descriptors = {Desc32("A", 'C', 0x87, 0x13)};  // C(4999)
  img.RecordLength = 5000;
  EXPECT_EQ(MessageOf([&] { OpenImage(t, img.Build()); }),
            "TQdSmartDBF.InternalOpen: BufferSize too small!");
  // Here 0xFF + 0x0F * 256 = 255 + 3840 = 4095, which with the flag byte fills the 4096-byte
  // buffer exactly; the limit is inclusive.
  img.Descriptors = {Desc32("A", 'C', 0xFF, 0x0F)};  // C(4095)
  img.RecordLength = 4096;
  OpenImage(t, img.Build());
  EXPECT_TRUE(t.Active());
  t.Close();

  // The open inside the lambda succeeds and only the setter throws, so the table is still active
  // for the memo lock check that follows.
  EXPECT_EQ(MessageOf([&] {
              t.Open();
              t.SetLockProtocol(lpDB4Lock);
            }),
            "TQdSmartDBF.SetLockProtocol: Can't change lock protocol while dataset is active!");
  EXPECT_EQ(MessageOf([&] { t.SetLobLockProtocol(lpDB4Lock); }),
            "TQdSmartDBF.SetLobLockProtocol: Can't change lock protocol while dataset is active!");
  t.Close();
  t.SetLockProtocol(lpFoxLock);
  EXPECT_EQ(t.LockProtocol(), lpFoxLock);
}

TEST_F(OpenTest, DamagedHeadersAreRefusedNamingTheFile) {
  TableImage good;
  good.Descriptors = {Desc32("A", 'C', 3), Desc32("B", 'C', 2)};
  good.Records = {" abcde"};
  const ByteVec base = good.Build();

  // The name occupies the first 11 bytes of a descriptor, and the first descriptor starts at 32;
  // filling all 11 leaves no room for a zero.
  ByteVec unterminated_name = base;
  for (int i = 0; i < 11; ++i) unterminated_name[32 + i] = 'X';

  ByteVec no_terminator(base.begin(), base.begin() + 96);  // two descriptors, then the end
  // The header length is lowered to match the cut file, so that the missing terminator is the only
  // damage.
  no_terminator[8] = 96;

  ByteVec nested;  // nine nested tables inside each other
  {
    TableImage n;
    // A nested-table descriptor opens a new list, and the descriptor after it is read inside that
    // list. With no terminators in between, ten in a row go past the limit of 8 levels.
    for (int i = 0; i < 10; ++i) n.Descriptors.push_back(Desc32("N" + std::to_string(i), 'E', 0, 0, 0, dbftDBFDataSet));
    n.RecordLength = 11;
    nested = n.Build();
  }

  // Bytes 8 and 9 hold the header length and 10 and 11 the record length, low byte first, so 0xFF,
  // 0x7F reads as 32767. With record length 5, A covers bytes 1 to 3 and B would need 4 and 5, one
  // past the last byte, 4. Header length 80 ends inside the second descriptor, before the
  // terminator at 96. Each lambda alters its own copy of the good image.
  const struct {
    const char* what;
    ByteVec image;
    const char* why;
  } rows[] = {
      {"a file shorter than a header", ByteVec(base.begin(), base.begin() + 20), "the header is incomplete"},
      {"record length 0", [&] { ByteVec b = base; b[10] = b[11] = 0; return b; }(), "record length is 0"},
      {"header length beyond the file", [&] { ByteVec b = base; b[8] = 0xFF; b[9] = 0x7F; return b; }(),
       "header length 32767 is beyond the end of the file"},
      {"header length without room for a terminator", [&] { ByteVec b = base; b[8] = 32; return b; }(),
       "header length 32 is too small"},
      {"fields wider than the record", [&] { ByteVec b = base; b[10] = 5; return b; }(),
       "field \"B\" overruns the record length 5"},
      {"a descriptor list without terminator", no_terminator, "the field list has no terminator"},
      {"a terminator beyond the header length", [&] { ByteVec b = base; b[8] = 80; return b; }(),
       "the field list has no terminator"},
      {"a name without terminating zero", unterminated_name, "a field name has no terminating zero"},
      {"nested tables too deep", nested, "nested field lists are deeper than 8"},
  };
  for (const auto& r : rows) {
    TQdSmartDBF t(nullptr);
    EXPECT_EQ(MessageOf([&] { OpenImage(t, r.image); }),
              "TQdSmartDBF.InternalOpen: File \"" + path + "\" is damaged: " + r.why)
        << r.what;
    EXPECT_FALSE(t.Active()) << r.what;
    EXPECT_FALSE(t.Storage()->IsOpen()) << r.what;
  }
}

// Both names become "A" once upper-cased, so linking a field to its bytes by name would make the
// two read the same ones.
TEST_F(OpenTest, FieldsWithTheSameNameReadTheirOwnBytes) {
  TableImage img;
  img.Descriptors = {Desc32("a", 'C', 2), Desc32("A", 'C', 3)};
  img.Records = {" xxyyy"};
  TQdSmartDBF t(nullptr);
  OpenImage(t, img.Build());
  ASSERT_EQ(t.FieldCount(), 2);
  EXPECT_EQ(Text(t, 0), "xx");
  EXPECT_EQ(Text(t, 1), "yyy");
}

// Letters and 'E' subtypes the engine does not know stay in its own definition list but get no
// dataset field. Their lengths still move the offset: B starts at 1 + 2 + 3 + 4 = 10, and it is
// dataset field 1 although it is definition 3.
TEST_F(OpenTest, UnknownLettersAreSteppedOverByTheirLength) {
  TableImage img;
  img.Descriptors = {Desc32("A", 'C', 2), Desc32("Q", 'Q', 3), Desc32("E", 'E', 4, 0, 0, 100),
                     Desc32("B", 'C', 2)};
  img.Records = {" aa...----bb"};
  TQdSmartDBF t(nullptr);
  OpenImage(t, img.Build());
  ASSERT_EQ(t.FieldCount(), 2);
  EXPECT_EQ(t.DBFFieldDefs()->Count(), 4);
  EXPECT_EQ(t.DBFFieldDefs()->Items(3)->Offset(), 10u);
  EXPECT_EQ(Text(t, 0), "aa");
  EXPECT_EQ(Text(t, 1), "bb");
}

TEST_F(OpenTest, NamesAreTrimmedAndUpperCased) {
  TableImage img;
  img.Descriptors = {Desc32("cod_seg", 'C', 1), Desc32("  lead", 'C', 1)};
  img.Records = {" xy"};
  TQdSmartDBF t(nullptr);
  OpenImage(t, img.Build());
  EXPECT_EQ(t.FieldDefs()->Items(0)->Name(), "COD_SEG");
  EXPECT_EQ(t.FieldDefs()->Items(1)->Name(), "LEAD");
  EXPECT_EQ(t.FieldByName("cod_seg")->AsString(), "x");
}

// Bits are handed out to nullable fields only, in field order: C gets mask 1, X is skipped with
// index -1, and N gets mask 2. The flags field starts at 1 + 2 + 1 + 3 = 7. The first record sets
// C's bit, so C is null although its bytes hold "ab"; the second sets N's bit, and C reads
// normally.
TEST_F(OpenTest, VisualFoxProNullBitsBelongToTheNullableFields) {
  TableImage img;
  img.Version = 0x30;
  img.Descriptors = {Desc32("C", 'C', 2, 0, 2), Desc32("X", 'C', 1), Desc32("N", 'N', 3, 0, 2),
                     Desc32("_NULLFLAGS", '0', 1, 0, 5)};
  img.Records = {" ab-123\x01", " ab-123\x02"};
  TQdSmartDBF t(nullptr);
  OpenImage(t, img.Build());
  TQdDBFFieldDefs* defs = t.DBFFieldDefs();
  EXPECT_EQ(defs->Items(0)->NullIndex(), 0);
  EXPECT_EQ(defs->Items(0)->NullMask(), 1);
  EXPECT_EQ(defs->Items(1)->NullIndex(), -1);
  EXPECT_EQ(defs->Items(2)->NullMask(), 2);
  EXPECT_EQ(defs->NullFlagsOffset(), 7u);
  EXPECT_EQ(defs->NullFlagsWidth(), 1u);
  EXPECT_TRUE(t.Fields()->Fields(0)->IsNull());
  t.Next();
  EXPECT_FALSE(t.Fields()->Fields(0)->IsNull());
  EXPECT_EQ(Text(t, 0), "ab");
}

TEST_F(OpenTest, WalksRecordsInFileOrderAndHidesDeletedOnes) {
  TableImage img;
  img.Descriptors = {Desc32("A", 'C', 1)};
  img.Records = {" 1", "*2", " 3"};
  for (bool hide : {false, true}) {
    TQdSmartDBF t(nullptr);
    t.SetSetDeleted(hide);
    OpenImage(t, img.Build());
    std::string seen;
    for (; !t.Eof(); t.Next()) seen += Text(t, 0);
    EXPECT_EQ(seen, hide ? "13" : "123");
    // Hiding deleted records changes the walk but not the count.
    EXPECT_EQ(t.RecordCount(), 3);
    t.SetRecNo(2);
    EXPECT_EQ(t.RecNo(), hide ? 3 : 2);  // a hidden record cannot become current
  }
}

// Compares whole files byte for byte, so a changed header would fail as well as a changed record.
TEST_F(OpenTest, ReadOnlyOpenLeavesTheFileAsItWas) {
  TableImage img;
  img.Descriptors = {Desc32("A", 'C', 1)};
  img.Records = {" 1", " 2"};
  ByteVec image = img.Build();
  image.pop_back();  // no end-of-file mark: a read-only open must not add one
  TQdSmartDBF t(nullptr);
  OpenImage(t, image);
  while (!t.Eof()) t.Next();
  t.Close();
  EXPECT_EQ(ReadBytes(path), image);

  // So does a read-write session that only reads; one that writes a record restores it.
  t.AccessMode()->SetAccessMode(2);
  t.Open();
  while (!t.Eof()) t.Next();
  t.Close();
  EXPECT_EQ(ReadBytes(path), image);
  t.Open();
  t.Edit();
  t.Fields()->Fields(0)->SetAsString("3");
  t.Post();
  t.Close();
  ByteVec marked = image;
  // The image ends in two records of 2 bytes without an end mark, so the first record's field is
  // third from the end. This index must be taken before the mark is appended, which would shift it
  // by one.
  marked[marked.size() - 3] = '3';  // record 1's field
  marked.push_back(0x1A);
  EXPECT_EQ(ReadBytes(path), marked);
}

TEST_F(OpenTest, NestedTableDescriptorsFormTheirOwnList) {
  // A whole 32-byte block starting with the terminator byte closes the inner list, so the
  // descriptors after it stay on the 32-byte grid.
  ByteVec end(32, 0);
  end[0] = 0x0D;
  TableImage img;
  img.Version = 0x83;
  img.Descriptors = {Desc32("KIDS", 'E', 0, 0, 0, dbftDBFDataSet), Desc32("K1", 'C', 4), end,
                     Desc32("AFTER", 'C', 2)};
  img.Records = {" 0000000001zz"};
  TQdSmartDBF t(nullptr);
  OpenImage(t, img.Build());
  TQdDBFFieldDefs* defs = t.DBFFieldDefs();
  ASSERT_EQ(defs->Count(), 2);
  ASSERT_EQ(defs->Items(0)->DBFFieldDefs()->Count(), 1);
  EXPECT_EQ(defs->FindByName("k1"), defs->Items(0)->DBFFieldDefs()->Items(0));
  EXPECT_EQ(defs->Items(1)->Name(), "AFTER");
  // The nested table takes 10 bytes of the outer record, from 1 to 10; the width of its inner
  // field K1 does not count towards the outer offsets.
  EXPECT_EQ(defs->Items(1)->Offset(), 11u);
  EXPECT_EQ(defs->Items(1)->OffsetHD(), 32u + 3 * 32u);  // its own place, after the nested list
  EXPECT_EQ(t.FieldDefs()->Count(), 2);
}

// The index is opened as part of opening the table, so its failure has to undo everything done
// before it, including the fields already created.
TEST_F(OpenTest, AnIndexThatDoesNotOpenRollsTheOpenBack) {
  TableImage img;
  img.Descriptors = {Desc32("A", 'C', 1)};
  img.Records = {" 1"};
  TQdDBFNTX t(nullptr);
  // A plain index of no kind: its Open answers False.
  auto* index = static_cast<TIndex*>(t.Indexes()->AddItem(std::make_unique<TIndex>(t.Indexes())));
  index->SetName("BROKEN");
  EXPECT_EQ(MessageOf([&] { OpenImage(t, img.Build()); }),
            "TQdSmartDBF.InternalOpen: Can not open index \"BROKEN\"");
  EXPECT_FALSE(t.Active());
  EXPECT_FALSE(t.Storage()->IsOpen());
  EXPECT_EQ(t.FieldCount(), 0);

  t.Indexes()->Clear();
  t.Open();  // without it the table opens and runs in file order
  EXPECT_EQ(Text(t, 0), "1");
}
