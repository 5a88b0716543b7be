// Table creation and opening, checked again from the outside: the descriptor forms, what a
// created file holds for the reader, the validation of damaged long-form headers and the
// stored extended-type byte.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/table/QdDBFDataSet_testing.h"

using namespace qdtest;

class ReviewTest : public ::testing::Test {
 protected:
  FixedClock clock;
  ScratchFolder dir;
  std::string path = dir.Path("t.dbf");
};

// Definitions read from a file keep their type letter and extended type in both descriptor
// forms, so switching DbfVersion between the 32- and 48-byte forms and creating again works.
TEST_F(ReviewTest, DefinitionsReadFromAFileSurviveASwitchOfDescriptorForm) {
  const struct {
    std::uint8_t read_byte;
    xBaseVersion create_as;
  } rows[] = {{0x03, xBaseVII}, {0x03, xBaseV}, {0x04, xBaseIII}, {0x04, xVisualFoxPro}};
  for (const auto& r : rows) {
    const bool long_form = LongForm(r.read_byte);
    TableImage img;
    img.Version = r.read_byte;
    img.Descriptors = {long_form ? Desc48("NAME", 'C', 3) : Desc32("NAME", 'C', 3),
                       long_form ? Desc48("R", 'E', 0, 0, 0, dbftR8)
                                 : Desc32("R", 'E', 0, 0, 0, dbftR8)};
    img.RecordLength = 1 + 3 + 8;
    WriteBytes(path, img.Build());
    TQdSmartDBF t(nullptr);
    t.SetDBFFileName(path);
    t.Open();
    t.Close();

    t.SetDbfVersion(r.create_as);
    ASSERT_EQ(t.DBFFieldDefs()->Count(), 2);
    EXPECT_EQ(t.DBFFieldDefs()->Items(0)->field_type(), 'C') << int(r.read_byte);
    EXPECT_EQ(t.DBFFieldDefs()->Items(1)->field_type(), 'E') << int(r.read_byte);
    EXPECT_EQ(t.DBFFieldDefs()->Items(1)->extend_type(), dbftR8) << int(r.read_byte);
    t.SetDBFFileName(dir.Path("copy.dbf"));
    const std::string message = MessageOf([&] { t.CreateTable(); });
    EXPECT_EQ(message, "(no exception)") << int(r.read_byte);
    if (message != "(no exception)") continue;
    t.Open();
    EXPECT_EQ(t.FieldCount(), 2) << int(r.read_byte);
    EXPECT_EQ(t.RecordLength(), 12u) << int(r.read_byte);
    t.Close();
  }
}

// A created file opens with every field it was created with: a name whose first byte the
// reader takes for the end of the field list (0x0D) is refused instead of being written.
TEST_F(ReviewTest, ANameReadAsTheListTerminatorIsNotWritten) {
  const ByteVec original = {'k', 'e', 'e', 'p'};
  WriteBytes(path, original);
  TQdSmartDBF t(nullptr);
  t.SetDBFFileName(path);
  AddField(t.DBFFieldDefs(), "\rX", 'C', 2);
  AddField(t.DBFFieldDefs(), "B", 'C', 2);
  const std::string message = MessageOf([&] { t.CreateTable(); });
  if (message == "(no exception)") {
    t.Open();
    EXPECT_EQ(t.FieldCount(), 2) << "the file was written with a field list that ends early";
    t.Close();
  } else {
    EXPECT_EQ(ReadBytes(path), original) << message;
  }
}

// The open's checks hold for the 48-byte descriptors of dBASE V and VII as for the 32-byte ones,
// each refusal naming the file and leaving the table closed.
TEST_F(ReviewTest, DamagedLongFormHeadersAreRefusedNamingTheFile) {
  TableImage good;
  good.Version = 0x04;
  good.Descriptors = {Desc48("A", 'C', 3), Desc48("B", 'C', 2)};
  good.Records = {" abcde"};
  const ByteVec base = good.Build();  // 32 + 36 + 2 * 48 + 1 = 165 header bytes

  ByteVec unterminated_name = base;
  for (int i = 0; i < 32; ++i) unterminated_name[68 + i] = 'X';

  ByteVec no_terminator(base.begin(), base.begin() + 164);
  no_terminator[8] = 164;

  ByteVec nested;  // nine nested tables inside each other
  {
    TableImage n;
    n.Version = 0x8C;
    for (int i = 0; i < 10; ++i)
      n.Descriptors.push_back(Desc48("N" + std::to_string(i), 'E', 0, 0, 0, dbftDBFDataSet));
    n.RecordLength = 11;
    nested = n.Build();
  }

  const struct {
    const char* what;
    ByteVec image;
    std::string why;
  } rows[] = {
      {"record length 0", [&] { ByteVec b = base; b[10] = b[11] = 0; return b; }(),
       "record length is 0"},
      {"header length beyond the file", [&] { ByteVec b = base; b[8] = 0x00; b[9] = 0x10; return b; }(),
       "header length 4096 is beyond the end of the file"},
      {"header length inside the 36 extra bytes", [&] { ByteVec b = base; b[8] = 60; b[9] = 0; return b; }(),
       "header length 60 is too small"},
      {"fields wider than the record", [&] { ByteVec b = base; b[10] = 5; return b; }(),
       "field \"B\" overruns the record length 5"},
      {"a descriptor list without terminator", no_terminator, "the field list has no terminator"},
      {"a 32-character name without terminating zero", unterminated_name,
       "a field name has no terminating zero"},
      {"nested tables too deep", nested, "nested field lists are deeper than 8"},
  };
  for (const auto& r : rows) {
    WriteBytes(path, r.image);
    TQdSmartDBF t(nullptr);
    t.SetDBFFileName(path);
    EXPECT_EQ(MessageOf([&] { t.Open(); }),
              "TQdSmartDBF.InternalOpen: File \"" + path + "\" is damaged: " + r.why)
        << r.what;
    EXPECT_FALSE(t.Active()) << r.what;
    EXPECT_FALSE(t.Storage()->IsOpen()) << r.what;
  }
}

// In the 48-byte form too, an unknown letter is stepped over by its length byte and a nested
// list ends with a 48-byte terminator record, so the fields after both read their own bytes.
TEST_F(ReviewTest, LongFormUnknownLettersAndNestedListsKeepTheOffsets) {
  ByteVec end(48, 0);
  end[0] = 0x0D;
  TableImage img;
  img.Version = 0x8C;
  img.Descriptors = {Desc48("A", 'C', 2),
                     Desc48("Q", 'Q', 3),
                     Desc48("KIDS", 'E', 0, 0, 0, dbftDBFDataSet),
                     Desc48("K1", 'C', 4),
                     end,
                     Desc48("LAST_FIELD_WITH_A_LONG_NAME", 'C', 2)};
  img.Records = {" aa...0000000001bb"};
  WriteBytes(path, img.Build());
  TQdSmartDBF t(nullptr);
  t.SetDBFFileName(path);
  t.Open();
  TQdDBFFieldDefs* defs = t.DBFFieldDefs();
  ASSERT_EQ(defs->Count(), 4);
  EXPECT_EQ(defs->Items(2)->DBFFieldDefs()->Count(), 1);
  EXPECT_EQ(defs->Items(3)->Name(), "LAST_FIELD_WITH_A_LONG_NAME");
  EXPECT_EQ(defs->Items(3)->Offset(), 16u);
  EXPECT_EQ(defs->Items(3)->OffsetHD(), 68u + 5 * 48u);
  EXPECT_EQ(Text(t, 0), "aa");
  EXPECT_EQ(t.FieldByName("LAST_FIELD_WITH_A_LONG_NAME")->AsString(), "bb");
}

// Every extended type's ordinal is written at byte 35 of the 48-byte form and read back as the
// same TQdDBFType with the same width.
TEST_F(ReviewTest, ExtendedTypeOrdinalsRoundTripInTheLongForm) {
  for (int ordinal = dbftS1; ordinal <= dbftDBFDataSet_NB; ++ordinal) {
    const auto ext = static_cast<TQdDBFType>(ordinal);
    TQdSmartDBF t(nullptr);
    t.SetDBFFileName(path);
    t.SetDbfVersion(xBaseVII);
    TQdDBFFieldDef* d = AddField(t.DBFFieldDefs(), "E", 'E', 5, 0, ext);
    if (qd::dbf::IsNestedType('E', ext)) AddField(d->DBFFieldDefs(), "CHILD", 'C', 3);
    const std::uint32_t width = d->FieldSize();
    t.CreateTable();
    EXPECT_EQ(ReadBytes(path)[68 + 35], ordinal) << ordinal;
    t.Open();
    ASSERT_EQ(t.DBFFieldDefs()->Count(), 1) << ordinal;
    EXPECT_EQ(t.DBFFieldDefs()->Items(0)->extend_type(), ext) << ordinal;
    EXPECT_EQ(t.DBFFieldDefs()->Items(0)->Width(), width) << ordinal;
    t.Close();
  }
}

// Only the low seven bits of the extended-type byte select the type.
TEST_F(ReviewTest, TheHighBitOfTheExtendedTypeByteIsIgnored) {
  TableImage img;
  img.Descriptors = {Desc32("R", 'E', 0, 0, 0, 0x80 | dbftR8), Desc32("C", 'C', 1)};
  img.Records = {std::string(" ") + std::string(8, '\0') + "z"};
  WriteBytes(path, img.Build());
  TQdSmartDBF t(nullptr);
  t.SetDBFFileName(path);
  t.Open();
  ASSERT_EQ(t.FieldDefs()->Count(), 2);
  EXPECT_EQ(t.DBFFieldDefs()->Items(0)->extend_type(), dbftR8);
  EXPECT_EQ(t.FieldDefs()->Items(0)->DataType(), ftFloat);
  EXPECT_EQ(t.DBFFieldDefs()->Items(1)->Offset(), 9u);
  EXPECT_EQ(Text(t, 1), "z");
}

// A refused creation leaves the definitions as they were: an existing _NULLFLAGS keeps its
// place, and nothing is added.
TEST_F(ReviewTest, ARefusedCreationLeavesTheDefinitionsAsTheyWere) {
  TQdSmartDBF t(nullptr);
  t.SetDBFFileName(path);
  t.SetDbfVersion(xVisualFoxPro);
  TQdDBFFieldDefs* defs = t.DBFFieldDefs();
  AddField(defs, "_NULLFLAGS", '0', 3);
  AddField(defs, "A", 'C', 1)->FieldFlag()->SetCanStoreNull(true);
  AddField(defs, "BAD", 'Q', 1);
  EXPECT_EQ(MessageOf([&] { t.CreateTable(); }), "Field_type incarect!");
  ASSERT_EQ(defs->Count(), 3);
  EXPECT_EQ(defs->Items(0)->Name(), "_NULLFLAGS");
  EXPECT_EQ(defs->Items(0)->len(), 3);
  EXPECT_EQ(defs->Items(1)->Name(), "A");
  EXPECT_FALSE(std::filesystem::exists(path));
}

// SetDbfVersion is allowed while open: the definitions read from the file keep describing
// their fields in the other descriptor form.
TEST_F(ReviewTest, SwitchingTheVersionWhileOpenKeepsTheFieldWidths) {
  TableImage img;
  img.Descriptors = {Desc32("NAME", 'C', 3)};
  img.Records = {" abc"};
  WriteBytes(path, img.Build());
  TQdSmartDBF t(nullptr);
  t.SetDBFFileName(path);
  t.Open();
  t.SetDbfVersion(xBaseVII);
  int size = -1;
  EXPECT_EQ(MessageOf([&] { size = t.FieldDataSize(t.Fields()->Fields(0)); }), "(no exception)");
  EXPECT_EQ(size, 3);
  EXPECT_EQ(Text(t, 0), "abc");
}

// Files created under each version that the independent readers know are read by both with
// the fields, types, lengths and decimals they were created with.
TEST_F(ReviewTest, IndependentReadersSeeTheFieldsOfEachCreatedVersion) {
  ASSERT_TRUE(qd::test::Python3Imports("dbfread, dbf"))
      << "python3 with dbfread and dbf is not installed";
  const struct {
    xBaseVersion version;
    bool with_f, with_y;
    const char* dbfread;
    const char* dbf;
  } rows[] = {
      {xBaseIII, false, false,
       "[('NAME', 'C', 10, 0), ('VALUE', 'N', 8, 2), ('DAY', 'D', 8, 0), ('OK', 'L', 1, 0)]",
       "['name C(10)', 'value N(8,2)', 'day D', 'ok L']"},
      {xClipper, false, false,
       "[('NAME', 'C', 10, 0), ('VALUE', 'N', 8, 2), ('DAY', 'D', 8, 0), ('OK', 'L', 1, 0)]",
       "['name C(10)', 'value N(8,2)', 'day D', 'ok L']"},
      {xBaseIV, true, false,
       "[('NAME', 'C', 10, 0), ('VALUE', 'N', 8, 2), ('DAY', 'D', 8, 0), ('OK', 'L', 1, 0), ('FL', 'F', 6, 1)]",
       "['name C(10)', 'value N(8,2)', 'day D', 'ok L', 'fl F(6,1)']"},
      {xFoxPro, true, false,
       "[('NAME', 'C', 10, 0), ('VALUE', 'N', 8, 2), ('DAY', 'D', 8, 0), ('OK', 'L', 1, 0), ('FL', 'F', 6, 1)]",
       "['name C(10)', 'value N(8,2)', 'day D', 'ok L', 'fl F(6,1)']"},
      {xVisualFoxPro, true, true,
       "[('NAME', 'C', 10, 0), ('VALUE', 'N', 8, 2), ('DAY', 'D', 8, 0), ('OK', 'L', 1, 0), ('FL', 'F', 6, 1), "
       "('CUR', 'Y', 8, 4), ('_NULLFLAGS', '0', 1, 0)]",
       "['name C(10) null', 'value N(8,2)', 'day D', 'ok L', 'fl F(6,1)', 'cur Y']"},
  };
  const std::string out = dir.Path("out.txt");
  for (const auto& r : rows) {
    TQdSmartDBF t(nullptr);
    t.SetDBFFileName(path);
    t.SetDbfVersion(r.version);
    AddField(t.DBFFieldDefs(), "NAME", 'C', 10)->FieldFlag()->SetCanStoreNull(r.version == xVisualFoxPro);
    AddField(t.DBFFieldDefs(), "VALUE", 'N', 8, 2);
    AddField(t.DBFFieldDefs(), "DAY", 'D');
    AddField(t.DBFFieldDefs(), "OK", 'L');
    if (r.with_f) AddField(t.DBFFieldDefs(), "FL", 'F', 6, 1);
    if (r.with_y) AddField(t.DBFFieldDefs(), "CUR", 'Y', 8, 4);
    t.CreateTable();
    const std::string cmd =
        "/usr/bin/python3 -c \"import sys, dbfread, dbf\n"
        "r = dbfread.DBF(sys.argv[1])\n"
        "print([(f.name, f.type, f.length, f.decimal_count) for f in r.fields])\n"
        "t = dbf.Table(sys.argv[1]); t.open(); print(t.structure()); print(len(t)); t.close()\" " +
        path + " > " + out + " 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << int(r.version);
    const ByteVec text = ReadBytes(out);
    EXPECT_EQ(std::string(text.begin(), text.end()),
              std::string(r.dbfread) + "\n" + r.dbf + "\n0\n")
        << int(r.version);
  }
}
