// CreateTable: the bytes of new files for each version family, what creation refuses (and that a
// refusal leaves an existing file as it was), and a created file read by an independent reader.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/index/QdDBFNTX.h"
#include "dbf/table/QdDBFDataSet_testing.h"
#include "platform/testing/TestSupport.h"
#include "platform/os/Streams.h"

using namespace qdtest;

namespace {

// One field as the tests list it. Members left out keep their defaults, so {"ID", 'I'} passes
// length 0 and the size is left to creation: the dBASE VII case with ID expects a record of 23
// bytes, 1 + 10 + 8 + 4.
struct FieldRow {
  std::string name;
  char type;
  std::uint16_t len = 0;
  std::uint16_t dec = 0;
  bool nullable = false;
  // Matters for type 'E', which creation refuses both with dbftUndefined and with dbftGuid.
  TQdDBFType ext = dbftUndefined;
};

// Replaces the whole definition list, so one table can be defined again between creations. The
// Clear also drops a _NULLFLAGS definition that an earlier creation added.
void Define(TQdSmartDBF& t, const std::vector<FieldRow>& fields) {
  t.DBFFieldDefs()->Clear();
  for (const FieldRow& f : fields) {
    TQdDBFFieldDef* d = t.DBFFieldDefs()->Add();
    d->SetName(f.name);
    d->Setfield_type(f.type);
    d->Setextend_type(f.ext);
    d->Setlen(f.len);
    d->Setdec(f.dec);
    d->FieldFlag()->SetCanStoreNull(f.nullable);
  }
}

// Reads tokens split by whitespace as base 16, so "7C 05" gives the bytes 124 and 5. A token that
// does not start as a number makes std::stoul throw, which fails the test.
ByteVec Hex(const std::string& text) {
  ByteVec out;
  std::istringstream in(text);
  std::string tok;
  while (in >> tok) out.push_back(static_cast<std::uint8_t>(std::stoul(tok, nullptr, 16)));
  return out;
}

// A 32-byte descriptor as creation writes it: next value 1, step 1.
ByteVec Created32(const std::string& name, char type, std::uint8_t b16, std::uint8_t b17,
                  std::uint8_t flags = 0) {
  ByteVec d = Desc32(name, type, b16, b17, flags);
  // Bytes 19 to 22 hold the next value with the low byte first, so a single 1 at 19 is enough.
  // Byte 23 is the step.
  d[19] = 1;
  d[23] = 1;
  return d;
}

// The 48-byte counterpart of Created32. The next value 1 sits at byte 42 here, and no step byte is
// set.
ByteVec Created48(const std::string& name, char type, std::uint8_t len, std::uint8_t dec,
                  std::uint8_t flags = 0) {
  ByteVec d = Desc48(name, type, len, dec, flags);
  d[42] = 1;
  return d;
}

// Builds the first 32 header bytes; the 36 further bytes of version 0x04 are joined on by the
// caller. hl counts everything before the first record, including the 0x0D mark, and rl includes
// the deletion byte. Bytes 4 to 7, the record count, stay zero because a new table has no records.
ByteVec Header(std::uint8_t version, std::uint16_t hl, std::uint16_t rl, std::uint8_t flag = 0) {
  ByteVec h(32, 0);
  h[0] = version;
  // The year is stored less 1900, so 124, 5, 17 is 17 May 2024.
  h[1] = 124;
  h[2] = 5;
  h[3] = 17;
  // Both lengths go low byte first: a header length of 424 becomes 0xA8, 0x01, since 256 + 168 =
  // 424.
  h[8] = hl & 0xFF;
  h[9] = hl >> 8;
  h[10] = rl & 0xFF;
  h[11] = rl >> 8;
  h[28] = flag;
  return h;
}

// Appends the parts in the order given, so an expected file reads from header to end mark and a
// plain {0x0D, 0x1A} can stand as a part.
ByteVec Join(std::initializer_list<ByteVec> parts) {
  ByteVec out;
  for (const ByteVec& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

// Googletest builds a new fixture object for each test. No test uses clock by name, but the
// expected headers hold one constant date, so the date that creation stamps must be the same on
// every run.
class CreateTableTest : public ::testing::Test {
 protected:
  FixedClock clock;
  ScratchFolder dir;
  // Built from dir, and members are initialised in declaration order, so this must stay below dir.
  std::string path = dir.Path("t.dbf");
};

// Compares whole files, so a wrong length, a stray byte or a missing end mark fails as surely as a
// wrong field.
TEST_F(CreateTableTest, WritesTheExactBytesOfEachVersionFamily) {
  struct Case {
    const char* what;
    xBaseVersion version;
    std::vector<FieldRow> fields;
    ByteVec expected;
  };
  // The header lengths can be checked by hand. Two 32-byte descriptors give 32 + 64 + 1 = 97
  // (0x61), and the 0x1A end mark makes 98 bytes. dBASE VII gives 32 + 36 + 2 * 48 + 1 = 165.
  // Visual FoxPro gives 32 + 4 * 32 + 1 + 263 = 424, the fourth descriptor being _NULLFLAGS.
  // C(300) is stored as 44 and 1, since 256 + 44 = 300.
  const std::vector<Case> cases = {
      {"dBASE III, C(10) and N(8,2): the 98-byte file",
       xBaseIII,
       {{"NAME", 'C', 10}, {"VALUE", 'N', 8, 2}},
       Hex("03 7C 05 11 00 00 00 00 61 00 13 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
           "00 00 00 00 "
           "4E 41 4D 45 00 00 00 00 00 00 00 43 00 00 00 00 0A 00 00 01 00 00 00 01 00 00 00 00 "
           "00 00 00 00 "
           "56 41 4C 55 45 00 00 00 00 00 00 4E 00 00 00 00 08 02 00 01 00 00 00 01 00 00 00 00 "
           "00 00 00 00 "
           "0D 1A")},
      {"dBASE VII with the same two fields: header length 165",
       xBaseVII,
       {{"NAME", 'C', 10}, {"VALUE", 'N', 8, 2}},
       Join({Header(0x04, 165, 19), ByteVec(36, 0), Created48("NAME", 'C', 10, 0),
             Created48("VALUE", 'N', 8, 2), {0x0D, 0x1A}})},
      {"dBASE VII: 36 extra header bytes, 48-byte descriptors, next value at +42",
       xBaseVII,
       {{"NAME", 'C', 10}, {"VALUE", 'N', 8, 2}, {"ID", 'I'}},
       Join({Header(0x04, 213, 23), ByteVec(36, 0), Created48("NAME", 'C', 10, 0),
             Created48("VALUE", 'N', 8, 2), Created48("ID", 'I', 0, 0, 4), {0x0D, 0x1A}})},
      {"Visual FoxPro: nullable fields, _NULLFLAGS, the memo flag and the backlink",
       xVisualFoxPro,
       {{"A", 'C', 5, 0, true}, {"B", 'N', 4, 0, true}, {"MEMO", 'M'}},
       Join({Header(0x30, 424, 15, 2), Created32("A", 'C', 5, 0, 2), Created32("B", 'N', 4, 0, 2),
             Created32("MEMO", 'M', 0, 0), Created32("_NULLFLAGS", '0', 1, 0, 5), {0x0D},
             ByteVec(263, 0), {0x1A}})},
      {"a C(300) field keeps its length in bytes 16 and 17",
       xBaseIII,
       {{"LONGTEXT", 'C', 300}},
       Join({Header(0x03, 65, 301), Created32("LONGTEXT", 'C', 44, 1), {0x0D, 0x1A}})},
      {"a memo field under dBASE IV makes the version byte 0x8B",
       xBaseIV,
       {{"NOTE", 'M'}},
       Join({Header(0x8B, 65, 11), Created32("NOTE", 'M', 10, 0), {0x0D, 0x1A}})},
      {"a 12-character name is cut to 10 in the 32-byte form",
       xBaseIII,
       {{"ABCDEFGHIJKL", 'L'}},
       Join({Header(0x03, 65, 2), Created32("ABCDEFGHIJ", 'L', 1, 0), {0x0D, 0x1A}})},
      {"and kept whole in the 48-byte form",
       xBaseVII,
       {{"ABCDEFGHIJKL", 'D'}},
       Join({Header(0x04, 117, 9), ByteVec(36, 0), Created48("ABCDEFGHIJKL", 'D', 8, 0),
             {0x0D, 0x1A}})},
  };
  // All cases write to the same path, so every creation after the first replaces a file. The
  // 66-byte C(300) table follows a 425-byte one, which would show any old bytes left behind it.
  for (const Case& c : cases) {
    TQdSmartDBF t(nullptr);
    t.SetDBFFileName(path);
    t.SetDbfVersion(c.version);
    Define(t, c.fields);
    t.CreateTable();
    EXPECT_EQ(ReadBytes(path), c.expected) << c.what;
  }
}

// One bit is needed for each nullable field, rounded up to whole bytes: 8 fields still fit in 1
// byte and the ninth makes it 2.
TEST_F(CreateTableTest, NullFlagsCountNullableFieldsAndAreAddedOnce) {
  const struct {
    int nullable;
    std::uint16_t len;
  } rows[] = {{3, 1}, {8, 1}, {9, 2}};
  for (const auto& r : rows) {
    TQdSmartDBF t(nullptr);
    t.SetDBFFileName(path);
    t.SetDbfVersion(xVisualFoxPro);
    std::vector<FieldRow> fields;
    for (int i = 0; i < r.nullable; ++i) fields.push_back({"F" + std::to_string(i), 'L', 0, 0, true});
    Define(t, fields);
    t.CreateTable();
    t.CreateTable();  // a second creation reuses the definition it added
    // Stops the test on a wrong count, because the next line uses r.nullable as the index of the
    // added last definition.
    ASSERT_EQ(t.DBFFieldDefs()->Count(), r.nullable + 1) << r.nullable;
    TQdDBFFieldDef* nf = t.DBFFieldDefs()->Items(r.nullable);
    EXPECT_EQ(nf->Name(), "_NULLFLAGS");
    EXPECT_EQ(nf->len(), r.len) << r.nullable;
    // 5 is 1 (system column) plus 4 (binary).
    EXPECT_EQ(nf->FieldFlag()->FieldFlag(), 5);
  }
}

TEST_F(CreateTableTest, RefusesBeforeTouchingAnExistingFile) {
  // Four bytes that are no table at all: a refusal has to come without reading or changing what is
  // there.
  const ByteVec original = {'k', 'e', 'e', 'p'};
  struct Case {
    xBaseVersion version;
    std::vector<FieldRow> fields;
    std::string message;  // empty: check only that it raises
  };
  // Some rows sit on a limit. Record length 80001 is the deletion byte plus 2 * 40000. N with 256
  // is refused while C(300) is valid, because only C spreads its length over two bytes. Duplicates
  // are found without regard to case and after the cut to 10 characters, so ABCDEFGHIJ1 and
  // ABCDEFGHIJ2 clash.
  const std::vector<Case> cases = {
      {xBaseIII, {}, "TQdSmartDBF.CreateTable: You should define one field at least to create table!"},
      {xBaseIII, {{"A", 'Q', 1}}, "Field_type incarect!"},
      {xBaseIII, {{"A", 'c', 1}}, "Field_type incarect!"},
      {xBaseIII, {{"A", 'E', 0, 0, false, dbftUndefined}}, "Extend_type incarect!"},
      {xBaseIII, {{"A", 'E', 0, 0, false, dbftGuid}}, "Extend_type incarect!"},
      {xBaseIV, {{"A", 'B'}},
       "TQdSmartDBF.CreateTable: DBF Version must be greater then xBaseIV for field type \"B\" or \"G\"!"},
      {xBaseIII, {{"A", 'F', 5, 1}},
       "TQdSmartDBF.CreateTable: DBF Version must be greater then xBaseIII for field type \"F\"!"},
      {xBaseVII, {{"A", 'P'}},
       "TQdSmartDBF.CreateTable: DBF Version must be xFoxPro or greater for field type \"P\"!"},
      {xBaseVII, {{"A", 'T'}},
       "TQdSmartDBF.CreateTable: DBF Version must be xFoxPro or greater for field type \"T\"!"},
      {xBaseVII, {{"A", 'Y', 8, 4}},
       "TQdSmartDBF.CreateTable: DBF Version must be xFoxPro or greater for field type \"Y\"!"},
      {xBaseIV, {{"A", 'I'}},
       "TQdSmartDBF.CreateTable: DBF Version must be greater then xBaseVII for fields \"I\", \"+\", \"O\", \"@\"!"},
      // Accepted by the version rules of creation but refused by the open of the same file.
      {xFoxPro, {{"A", 'I'}},
       "TQdSmartDBF.HiddenInitFieldDefs: DBF Version must be greater then xBaseV for field type \"+\", \"I\", \"O\" and \"@\"!"},
      {xFoxPro, {{"A", 'T'}},
       "TQdSmartDBF.HiddenInitFieldDefs: DBF Version must be xVisualFoxPro or greater for field type \"T\"!"},
      {xBaseIII, {{"NAME", 'C', 4}, {"name", 'C', 4}}, "TQdSmartDBF.CreateTable: Duplicate field name \"NAME\"!"},
      {xBaseIII, {{"ABCDEFGHIJ1", 'C', 4}, {"ABCDEFGHIJ2", 'C', 4}},
       "TQdSmartDBF.CreateTable: Duplicate field name \"ABCDEFGHIJ\"!"},
      {xBaseIII, {{"A", 'N', 256}}, "TQdSmartDBF.CreateTable: Length and decimals of field \"A\" can not exceed 255!"},
      {xVisualFoxPro, {{"A", 'Y', 300, 4}}, "TQdSmartDBF.CreateTable: Length and decimals of field \"A\" can not exceed 255!"},
      {xBaseIII, {{"A", 'C', 40000}, {"B", 'C', 40000}}, "TQdSmartDBF.CreateTable: Record length 80001 exceeds 65535 bytes!"},
      {xBaseIII, {{"A", 'E', 40000, 0, false, dbftWideString}}, ""},
      {xBaseIII, {{"\rX", 'C', 2}, {"B", 'C', 2}},
       "TQdSmartDBF.CreateTable: Field name can not begin with character 13 (0x0D), which ends the "
       "field list!"},
  };
  for (const Case& c : cases) {
    // Written again for each case, so a case that wrongly creates a table cannot spoil the
    // comparison of the next one.
    WriteBytes(path, original);
    TQdSmartDBF t(nullptr);
    t.SetDBFFileName(path);
    t.SetDbfVersion(c.version);
    Define(t, c.fields);
    try {
      t.CreateTable();
      // ADD_FAILURE records the failure and goes on, whereas FAIL would return and leave the
      // remaining cases untried.
      ADD_FAILURE() << "created: " << c.message;
    } catch (const Exception& e) {
      if (!c.message.empty()) {
        EXPECT_EQ(e.Message(), c.message);
      }
    }
    EXPECT_EQ(ReadBytes(path), original) << c.message;
  }
}

// A creation changes the definitions and the table flag only when it writes the file, and then
// keeps each definition as the same object: the _NULLFLAGS moved last, the I field marked binary.
TEST_F(CreateTableTest, TheDefinitionsChangeOnlyWithTheFile) {
  const struct {
    bool refused;
    std::vector<std::string> names;  // in list order afterwards
    std::uint16_t null_flags_len;
    std::uint8_t null_flags_flags, i_flags, table_flag;
  } rows[] = {{true, {"_NULLFLAGS", "A", "I", "BAD"}, 3, 0, 0, 2},
              {false, {"A", "I", "_NULLFLAGS"}, 1, 5, 4, 0}};
  for (const auto& r : rows) {
    // Removed in each round so that the exists check at the end speaks of this creation and not of
    // an earlier one.
    std::filesystem::remove(path);
    TQdSmartDBF t(nullptr);
    t.SetDBFFileName(path);
    t.SetDbfVersion(xVisualFoxPro);
    t.FoxTableFlag()->SetHasGotMemo(true);  // left by an earlier open
    // _NULLFLAGS is deliberately first and too long, so that both its move to the end and its new
    // length can be seen.
    std::vector<FieldRow> fields = {{"_NULLFLAGS", '0', 3}, {"A", 'C', 1, 0, true}, {"I", 'I'}};
    if (r.refused) fields.push_back({"BAD", 'Q', 1});
    Define(t, fields);
    // Holds the addresses of the definitions before creation. They are only compared afterwards,
    // to show that no definition was replaced by a new object.
    std::vector<TQdDBFFieldDef*> before;
    for (int i = 0; i < t.DBFFieldDefs()->Count(); ++i)
      before.push_back(t.DBFFieldDefs()->Items(i));
    if (r.refused)
      EXPECT_THROW(t.CreateTable(), Exception);
    else
      t.CreateTable();
    TQdDBFFieldDefs* defs = t.DBFFieldDefs();
    // Must be an ASSERT: the loop below indexes r.names by the position in the list.
    ASSERT_EQ(defs->Count(), static_cast<int>(r.names.size())) << r.refused;
    for (int i = 0; i < defs->Count(); ++i) {
      EXPECT_EQ(defs->Items(i)->Name(), r.names[i]) << r.refused;
      EXPECT_NE(std::find(before.begin(), before.end(), defs->Items(i)), before.end())
          << r.names[i];
    }
    TQdDBFFieldDef* nf = defs->FindByName("_NULLFLAGS");
    EXPECT_EQ(nf->len(), r.null_flags_len) << r.refused;
    EXPECT_EQ(nf->FieldFlag()->FieldFlag(), r.null_flags_flags) << r.refused;
    EXPECT_EQ(defs->FindByName("I")->FieldFlag()->FieldFlag(), r.i_flags) << r.refused;
    EXPECT_EQ(t.FoxTableFlag()->TableFlag(), r.table_flag) << r.refused;
    EXPECT_EQ(std::filesystem::exists(path), !r.refused);
  }
}

// 2100 descriptors make 32 + 2100 * 32 + 1 = 67233 bytes of header. The record is only 2101 bytes
// long, so it is the header limit that is met here.
TEST_F(CreateTableTest, HeaderLongerThan16BitsIsRefused) {
  TQdSmartDBF t(nullptr);
  t.SetDBFFileName(path);
  std::vector<FieldRow> fields;
  for (int i = 0; i < 2100; ++i) fields.push_back({"F" + std::to_string(i), 'L'});
  Define(t, fields);
  try {
    t.CreateTable();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TQdSmartDBF.CreateTable: Header length 67233 exceeds 65535 bytes!");
  }
}

TEST_F(CreateTableTest, OpenTableAndUnwritableStorageAreRefused) {
  TQdSmartDBF t(nullptr);
  t.SetDBFFileName(path);
  Define(t, {{"A", 'C', 3}});
  t.CreateTable();
  t.Open();
  try {
    t.CreateTable();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TQdSmartDBF.CreateTable: Can not create table while dataset is open");
  }
  // Needed before the second half, which would otherwise meet the refusal for an open dataset
  // again and not the create error.
  t.Close();

  t.SetDBFFileName(dir.Path("no/such/folder/t.dbf"));
  try {
    t.CreateTable();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TQdSmartDBF.CreateTable: Create error");
  }
}

namespace {
// A stream that takes no bytes: every write fails.
class FullStream : public TMemoryStream {
 public:
  // Reports 0 bytes written whatever the size asked for, as a full device would.
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
};
}  // namespace

TEST_F(CreateTableTest, AFailedWriteIsReportedNotSwallowed) {
  // Declared before the table, so it is destroyed after the table that holds its address.
  FullStream full;
  TQdSmartDBF t(nullptr);
  t.SetStorageType(pstOuterStream);
  t.SetOuterStream(&full);
  Define(t, {{"A", 'C', 3}});
  try {
    t.CreateTable();
    FAIL();
  } catch (const Exception& e) {
    // rfind with position 0 can match only at the start, so this tests the prefix. The rest of the
    // text is not fixed; the next line asks only that there is some.
    EXPECT_EQ(e.Message().rfind("TQdSmartDBF: ", 0), 0u) << e.Message();
    EXPECT_GT(e.Message().size(), std::string("TQdSmartDBF: ").size());
  }
}

// The version byte does not tell all versions apart, so reads can differ from created. A dBASE IV
// table without a memo reads back as xBaseIII, and with a memo field as xBaseIV.
TEST_F(CreateTableTest, EveryCreatedVersionOpensWithItsFields) {
  const struct {
    xBaseVersion created;
    xBaseVersion reads;
    std::vector<FieldRow> fields;
  } rows[] = {
      {xUnknown, xBaseIII, {{"A", 'C', 3}}},
      {xClipper, xBaseIII, {{"A", 'C', 3}}},
      {xBaseIII, xBaseIII, {{"A", 'C', 3}, {"M", 'M'}}},
      {xBaseIV, xBaseIII, {{"A", 'F', 6, 2}}},
      {xBaseIV, xBaseIV, {{"A", 'F', 6, 2}, {"M", 'M'}}},
      {xBaseV, xBaseVII, {{"A", 'C', 3}, {"B", 'B'}}},
      {xBaseVII, xBaseVII, {{"A", 'I'}, {"B", '+'}, {"C", 'O'}, {"D", '@'}}},
      {xFoxPro, xBaseIII, {{"A", 'C', 3}}},
      {xFoxPro, xFoxPro, {{"A", 'P'}}},
      {xVisualFoxPro, xVisualFoxPro, {{"A", 'T'}, {"B", 'Y', 8, 4}, {"C", 'I'}, {"D", 'C', 2, 0, true}}},
  };
  for (const auto& r : rows) {
    TQdSmartDBF t(nullptr);
    t.SetDBFFileName(path);
    t.SetDbfVersion(r.created);
    Define(t, r.fields);
    t.CreateTable();
    // Counted after creation because that may add _NULLFLAGS: the Visual FoxPro row defines 4
    // fields and then has 5.
    const int defined = t.DBFFieldDefs()->Count();
    // Clears the version used for creation, so the one checked after Open does not simply repeat
    // that setting.
    t.SetDbfVersion(xUnknown);
    t.Open();
    EXPECT_EQ(t.DbfVersion(), r.reads) << int(r.created);
    EXPECT_EQ(t.FieldCount(), defined) << int(r.created);
    EXPECT_EQ(t.RecordCount(), 0);
    t.Close();
  }
}

TEST_F(CreateTableTest, IndependentReaderSeesTheCreatedTable) {
  const char* python = "/usr/bin/python3";
  // A missing reader fails the test and does not skip it, so the check cannot drop out unnoticed.
  ASSERT_TRUE(qd::test::Python3Imports("dbfread")) << "python3 with dbfread is not installed";
  TQdSmartDBF t(nullptr);
  t.SetDBFFileName(path);
  Define(t, {{"NAME", 'C', 10}, {"VALUE", 'N', 8, 2}, {"DAY", 'D'}, {"OK", 'L'}});
  t.CreateTable();
  // One record appended by hand: the write path is not part of creation.
  ByteVec bytes = ReadBytes(path);
  // Takes off the 0x1A end mark, so that the record starts right after the header; the mark is put
  // back behind it.
  bytes.pop_back();
  // 28 bytes without separators: a space for "not deleted", then 10, 8, 8 and 1 bytes in field
  // order. Each value must fill its field exactly or the following ones shift.
  const std::string rec = std::string(" ") + "Ana       " + "   12.50" + "20240517" + "T";
  bytes.insert(bytes.end(), rec.begin(), rec.end());
  bytes.push_back(0x1A);
  // The low byte of the record count, which has to agree with the one record added.
  bytes[4] = 1;
  WriteBytes(path, bytes);

  const std::string out = dir.Path("out.txt");
  const std::string cmd = std::string(python) +
                          " -c \"import dbfread,sys; t=dbfread.DBF(sys.argv[1]); "
                          "print([(f.name,f.type,f.length,f.decimal_count) for f in t.fields]); "
                          "print([dict(r) for r in t])\" " +
                          path + " > " + out;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const ByteVec text = ReadBytes(out);
  const std::string got(text.begin(), text.end());
  // DAY and OK were defined with length 0, so the 8 and 1 seen here are the sizes that creation
  // filled in.
  EXPECT_EQ(got,
            "[('NAME', 'C', 10, 0), ('VALUE', 'N', 8, 2), ('DAY', 'D', 8, 0), ('OK', 'L', 1, 0)]\n"
            "[{'NAME': 'Ana', 'VALUE': 12.5, 'DAY': datetime.date(2024, 5, 17), 'OK': True}]\n");
}

TEST_F(CreateTableTest, OemNamesAreWrittenAndReadInTheOemCodePage) {
  const AnsiString name = Win1252("AÇO");
  TQdSmartDBF t(nullptr);
  t.SetDBFFileName(path);
  t.SetOEM(true);
  Define(t, {{name, 'C', 3}});
  t.CreateTable();
  // The name starts at byte 32, right after the header, so byte 33 is its second character.
  EXPECT_EQ(ReadBytes(path)[33], 0x80);  // Ç in code page 850
  EXPECT_EQ(t.DBFFieldDefs()->Items(0)->Name(), name);  // the definition keeps its text
  t.Open();
  EXPECT_EQ(t.FieldDefs()->Items(0)->Name(), name);
  t.Close();
  // With OEM off the stored byte comes back untranslated, so the same file now gives 0x80 in the
  // middle of the name. This shows that the translation happens on reading as well as on writing.
  t.SetOEM(false);
  t.Open();
  EXPECT_EQ(t.FieldDefs()->Items(0)->Name(), AnsiString("A\x80O"));
}

// Settings made between BeginLoading and EndLoading are only remembered. CreateNow and Active take
// effect at EndLoading, creation first, since the open needs the file.
TEST_F(CreateTableTest, StoredCreateNowAndActiveApplyAfterLoading) {
  TQdDBFNTX t(nullptr);
  t.BeginLoading();
  t.SetDBFFileName(path);
  Define(t, {{"A", 'C', 2}});
  t.SetCreateNow(true);
  t.SetActive(true);
  t.SetIndexName("NONE");
  // Checked before EndLoading: neither setter may have touched the disk or opened the table yet.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(t.Active());
  t.EndLoading();
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(t.Active());
  EXPECT_TRUE(t.CreateNow());
  EXPECT_EQ(t.IndexName(), "");  // no index of that name: file order
  EXPECT_EQ(t.RecordCount(), 0);
  // The table's index kind is NTX: Add makes an NTX index.
  EXPECT_NE(dynamic_cast<TQdNTXIndex*>(t.Indexes()->Add("apolice")), nullptr);
}

// Here the table file is already complete when the index fails, so unlike a refusal the error
// leaves a new table on disk, though not an open one.
TEST_F(CreateTableTest, AnIndexFileThatIsNotWrittenIsReported) {
  TQdDBFNTX t(nullptr);
  t.SetDBFFileName(path);
  Define(t, {{"APOLICE", 'C', 8}});
  TQdDBFIndexBag* bag = t.DBFIndexDefs()->Add();
  // A folder that does not exist: the index file cannot be created.
  const AnsiString ntx = dir.Path("missing") + "/apolice.ntx";
  bag->SetIndexFileName(ntx);
  bag->Orders()->Add()->SetKeyExpresion("apolice");
  try {
    t.CreateTable();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TQdSmartDBF.CreateTable: Can not create index file \"" + ntx + "\"");
  }
  EXPECT_FALSE(t.Active());
  // Header, one descriptor, then the 0x0D and 0x1A marks: 66 bytes.
  EXPECT_EQ(ReadBytes(path).size(), 32u + 32 + 2);  // the table itself was written
}

TEST_F(CreateTableTest, VisualFoxProMemoFlagFollowsTheFields) {
  TQdSmartDBF t(nullptr);
  t.SetDBFFileName(path);
  t.SetDbfVersion(xVisualFoxPro);
  Define(t, {{"A", 'C', 2}, {"M", 'M'}});
  t.CreateTable();
  EXPECT_EQ(ReadBytes(path)[28], 2);
  // The same table object is used again, so the memo flag set by the first creation has to be
  // worked out anew and not carried over.
  Define(t, {{"A", 'C', 2}});
  t.CreateTable();
  EXPECT_EQ(ReadBytes(path)[28], 0);  // no memo field, no memo file claimed
  t.Open();
  EXPECT_EQ(t.LobVersion(), xUnknown);
}

// A creation that is refused late (the open of the index files would refuse the record
// length) or whose write fails part way (a file-size limit) leaves the existing table byte for
// byte and no temporary file; one that succeeds replaces the table and keeps its permissions.
TEST_F(CreateTableTest, ALateRefusalOrAFailedWriteLeavesTheExistingTable) {
  // 5566 bytes, the size of a one-field table with 500 records of 11 bytes, but filled with 'x'.
  // Only its bytes matter, as it is never opened.
  ByteVec original(32 + 32 + 1 + 500 * 11 + 1, 'x');
  std::vector<FieldRow> wide;
  // The record is 1 + 410 * 10 = 4101 bytes and the header 32 + 410 * 32 + 1 = 13153, both well
  // below 65535. The 16-bit limits therefore let it through and the later check has to refuse it.
  for (int i = 0; i < 410; ++i) wide.push_back({"F" + std::to_string(i), 'C', 10});
  // Counts the files in the folder whose names begin with "QdT". The check depends on that prefix:
  // if temporary files are named otherwise, this must change too or it will find nothing.
  const auto leftovers = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path("")))
      n += e.path().filename().string().rfind("QdT", 0) == 0;
    return n;
  };

  WriteBytes(path, original);
  {
    TQdDBFNTX t(nullptr);
    t.SetDBFFileName(path);
    Define(t, wide);
    EXPECT_EQ(MessageOf([&] { t.CreateTable(); }), "TQdSmartDBF.InternalOpen: BufferSize too small!");
  }
  EXPECT_EQ(ReadBytes(path), original);
  EXPECT_EQ(leftovers(), 0);

  // Runs in a child process because the file-size limit holds for a whole process and would also
  // hit the later writes of this test.
  const qd::test::TChildText child = qd::test::TextFromChild([&] {
    // The default action of SIGXFSZ ends the process. When it is ignored, a write past the limit
    // returns an error that CreateTable can report.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{200, 200};
    setrlimit(RLIMIT_FSIZE, &limit);
    TQdSmartDBF t(nullptr);
    t.SetDBFFileName(path);
    // Six fields need 32 + 6 * 32 + 1 + 1 = 226 bytes, just over the limit of 200, so the write
    // starts and then fails.
    Define(t, {{"A", 'C', 3}, {"B", 'C', 3}, {"C", 'C', 3}, {"D", 'C', 3}, {"E", 'C', 3},
               {"F", 'C', 3}});
    return MessageOf([&] { t.CreateTable(); });
  });
  // A child that died would leave no message to judge, so its exit code is checked first.
  ASSERT_EQ(child.Code, 0);
  EXPECT_EQ(child.Text.rfind("TQdSmartDBF: ", 0), 0u) << child.Text;
  EXPECT_EQ(ReadBytes(path), original);
  EXPECT_EQ(leftovers(), 0);

  // Sets mode 0640 on the old file, which the table that replaces it has to show afterwards.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read);
  TQdSmartDBF t(nullptr);
  t.SetDBFFileName(path);
  Define(t, {{"A", 'C', 3}});
  t.CreateTable();
  EXPECT_EQ(ReadBytes(path).size(), 32u + 32u + 1u + 1u);
  // The mask keeps the nine read, write and execute bits and leaves the special mode bits out of
  // the comparison.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
  EXPECT_EQ(leftovers(), 0);
}
