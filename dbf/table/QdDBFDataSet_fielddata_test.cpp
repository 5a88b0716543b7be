// Field values through the table: the null rules the application relies on, Visual FoxPro
// null bits, read-only fields and the version that decides decoding.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "dbf/table/QdDBFDataSet_tabletesting.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"

using namespace qdtest;

namespace {

class FieldDataTest : public ::testing::Test {
 protected:
  ScratchFolder dir;
  std::string path = dir.Path("f.dbf");
  TQdSmartDBF table{nullptr};

  void OpenImage(const ByteVec& image, std::uint32_t mode = 16) {
    WriteBytes(path, image);
    table.SetDBFFileName(path);
    table.AccessMode()->SetAccessMode(mode);
    table.Open();
  }
  TField* F(const char* name) { return table.FieldByName(name); }
};

}  // namespace

TEST_F(FieldDataTest, BlankTextIsAValueAndNonNumbersReadNull) {
  TableImage t;
  t.Descriptors = {Desc32("NAME", 'C', 5), Desc32("QTY", 'N', 5), Desc32("DAY", 'D', 8),
                   Desc32("OK", 'L', 1)};
  t.RecordLength = 1 + 5 + 5 + 8 + 1;
  t.Records = {std::string(" ") + "     " + "  abc" + "20240230" + "?",
               std::string(" ") + "AB   " + "   12" + "20240229" + "T",
               std::string(" ") + "     " + "     " + "        " + " "};
  OpenImage(t.Build());
  struct Row {
    const char* field;
    bool isNull;     // the null test
    bool valueNull;  // the value as a variant
  };
  const std::vector<std::vector<Row>> byRecord = {
      {{"NAME", false, false}, {"QTY", false, true}, {"DAY", false, true}, {"OK", false, true}},
      {{"NAME", false, false}, {"QTY", false, false}, {"DAY", false, false}, {"OK", false, false}},
      {{"NAME", false, false}, {"QTY", true, true}, {"DAY", true, true}, {"OK", true, true}},
  };
  table.First();
  for (const auto& rows : byRecord) {
    SCOPED_TRACE(table.RecNo());
    for (const Row& r : rows) {
      SCOPED_TRACE(r.field);
      EXPECT_EQ(F(r.field)->IsNull(), r.isNull);
      EXPECT_EQ(F(r.field)->AsVariant().IsNull(), r.valueNull);
    }
    table.Next();
  }
  table.First();
  EXPECT_EQ(F("NAME")->AsString(), "     ");
  table.Next();
  EXPECT_EQ(F("NAME")->AsString(), "AB   ");
  EXPECT_EQ(F("QTY")->AsInteger(), 12);
  EXPECT_EQ(F("DAY")->AsDateTime(), EncodeDate(2024, 2, 29));
  EXPECT_TRUE(F("OK")->AsBoolean());
  table.SetTrimCType(true);
  EXPECT_EQ(F("NAME")->AsString(), "AB");
  table.First();
  EXPECT_TRUE(F("NAME")->IsNull());
}

TEST_F(FieldDataTest, VisualFoxProNullBits) {
  TableImage t;
  t.Version = 0x30;
  t.Descriptors = {Desc32("QTY", 'N', 3, 0, 2), Desc32("NOTE", 'C', 2, 0, 2),
                   Desc32("_NULLFLAGS", '0', 1, 0, 1 | 4)};
  t.RecordLength = 1 + 3 + 2 + 1;
  t.Records = {std::string(" ") + "  5" + "ab" + std::string(1, '\x01'),
               std::string(" ") + "  7" + "cd" + std::string(1, '\x00')};
  OpenImage(t.Build(), 2 | 16);
  table.First();
  EXPECT_TRUE(F("QTY")->IsNull());
  EXPECT_FALSE(F("NOTE")->IsNull());
  table.Edit();
  F("QTY")->SetAsInteger(6);
  EXPECT_FALSE(F("QTY")->IsNull());
  F("NOTE")->Clear();
  EXPECT_TRUE(F("NOTE")->IsNull());
  table.Post();
  table.Close();
  const ByteVec file = ReadBytes(path);
  const std::size_t rec1 = 32 + 3 * 32 + 1 + 263;
  // Null writes set the bit and leave the stored bytes.
  EXPECT_EQ(std::string(file.begin() + rec1, file.begin() + rec1 + 7),
            std::string(" ") + "  6" + "ab" + "\x02");

  // A new record starts with every nullable field null.
  table.Open();
  table.Append();
  EXPECT_TRUE(F("QTY")->IsNull());
  EXPECT_TRUE(F("NOTE")->IsNull());
  table.Cancel();
}

TEST_F(FieldDataTest, ReadOnlyFieldsAndNumbersTooWide) {
  TableImage t;
  t.Descriptors = {Desc32("QTY", 'N', 3)};
  t.Records = {"   1"};
  OpenImage(t.Build(), 2 | 16);
  table.Edit();
  F("QTY")->SetReadOnly(true);
  EXPECT_EQ(MessageOf([&] { F("QTY")->SetAsInteger(2); }), "Field 'QTY' cannot be modified");
  F("QTY")->SetReadOnly(false);
  EXPECT_THROW(F("QTY")->SetAsInteger(1000), ERangeError);
  EXPECT_EQ(F("QTY")->AsInteger(), 1);
  table.Cancel();
}

TEST_F(FieldDataTest, TheVersionCapturedAtOpenDecides) {
  TableImage t;
  t.Version = 0x04;
  t.Descriptors = {Desc48("N", 'I', 4), Desc48("D", 'O', 8)};
  t.RecordLength = 1 + 4 + 8;
  t.Records = {std::string(" ") + std::string("\x7F\xFF\xFF\xFB", 4) +
               std::string("\xBF\xF0\0\0\0\0\0\0", 8)};
  OpenImage(t.Build());
  table.First();
  EXPECT_EQ(F("N")->AsInteger(), -5);
  EXPECT_EQ(F("D")->AsFloat(), 1.0);
  table.SetDbfVersion(xVisualFoxPro);
  EXPECT_EQ(F("N")->AsInteger(), -5);
  EXPECT_EQ(F("D")->AsFloat(), 1.0);
}

TEST_F(FieldDataTest, VisualFoxProTypesThroughTheTable) {
  TableImage t;
  t.Version = 0x30;
  t.Descriptors = {Desc32("T", 'T', 8), Desc32("Y", 'Y', 8, 4), Desc32("B", 'B', 8),
                   Desc32("I", 'I', 4)};
  t.RecordLength = 1 + 8 + 8 + 8 + 4;
  ByteVec rec(29, 0);
  rec[0] = ' ';
  qd::StoreLE<std::int32_t>(rec, 1, 2460311);  // 2024-01-01
  qd::StoreLE<std::int32_t>(rec, 5, 3600000);  // 01:00
  qd::StoreLE<std::uint64_t>(rec, 9, std::bit_cast<std::uint64_t>(12.5));
  qd::StoreLE<std::uint64_t>(rec, 17, std::bit_cast<std::uint64_t>(-0.25));
  qd::StoreLE<std::int32_t>(rec, 25, -7);
  t.Records = {std::string(rec.begin(), rec.end())};
  OpenImage(t.Build());
  table.First();
  EXPECT_NEAR(F("T")->AsDateTime(), EncodeDate(2024, 1, 1) + 1.0 / 24, 1e-9);
  EXPECT_EQ(F("Y")->AsFloat(), 12.5);
  EXPECT_EQ(F("B")->AsFloat(), -0.25);
  EXPECT_EQ(F("I")->AsInteger(), -7);
}

TEST_F(FieldDataTest, OemTextIsTranslatedBothWays) {
  TableImage t;
  t.Descriptors = {Desc32("NAME", 'C', 3)};
  t.Records = {std::string(" ") +
               "\x87\x82"
               "a"};  // c-cedilla, e-acute in code page 850
  EXPECT_FALSE(table.TranslatesText()) << "a plain table's text passes untouched";
  table.SetOEM(true);
  EXPECT_TRUE(table.TranslatesText()) << "the string fields must call Translate";
  OpenImage(t.Build(), 2 | 16);
  table.First();
  EXPECT_EQ(F("NAME")->AsString(),
            "\xE7\xE9"
            "a");
  table.Edit();
  F("NAME")->SetAsString("\xE3o");  // a-tilde
  table.Post();
  table.Close();
  const ByteVec file = ReadBytes(path);
  EXPECT_EQ(file[32 + 32 + 1 + 1], 0xC6);  // a-tilde in code page 850
}

// FieldStoredText, the expression evaluator's read of a text field without a copy: the bytes
// a text read hands over with TrimCType off, from the record field access reads now (the
// current record, or an index build's record image); no answer for other fields.
TEST_F(FieldDataTest, StoredTextIsWhatATextReadHandsOver) {
  TableImage t;
  t.Descriptors = {Desc32("NAME", 'C', 5), Desc32("QTY", 'N', 5), Desc32("CODE", 'C', 3)};
  t.RecordLength = 1 + 5 + 5 + 3;
  t.Records = {std::string(" ") + "AB   " + "   12" + std::string("x\0y", 3),
               std::string(" ") + "     " + "    7" + "Z  "};
  OpenImage(t.Build());
  TQdDBFExprHost& host = table;
  const auto stored = [&](const char* Name) {
    std::span<const std::uint8_t> text;
    if (!host.FieldStoredText(F(Name), text)) return std::string("<none>");
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
  };
  // What GetFieldData hands a text buffer, untrimmed, before the zero end.
  const auto read = [&](const char* Name) {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(F(Name)->DataSize()), 0xEE);
    const bool trim = table.TrimCType();
    table.SetTrimCType(false);
    EXPECT_TRUE(table.GetFieldData(F(Name), buffer));
    table.SetTrimCType(trim);
    return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size() - 1);
  };
  for (const bool trim : {false, true}) {
    SCOPED_TRACE(trim);
    table.SetTrimCType(trim);
    table.First();
    EXPECT_EQ(stored("NAME"), "AB   ");
    EXPECT_EQ(stored("NAME"), read("NAME"));
    EXPECT_EQ(stored("CODE"), std::string("x\0y", 3));
    EXPECT_EQ(stored("CODE"), read("CODE"));
    EXPECT_EQ(stored("QTY"), "<none>");
    table.Next();
    EXPECT_EQ(stored("NAME"), "     ");
    EXPECT_EQ(stored("CODE"), "Z  ");
  }
  // An index build's record image stands for the current record while it is pointed at.
  const std::string image = std::string(" ") + "QRSTU" + "    1" + "VW ";
  table.HostSetExternalRecord(reinterpret_cast<const std::uint8_t*>(image.data()));
  EXPECT_EQ(stored("NAME"), "QRSTU");
  EXPECT_EQ(stored("CODE"), "VW ");
  EXPECT_EQ(stored("CODE"), read("CODE"));
  table.HostSetExternalRecord(nullptr);
  EXPECT_EQ(stored("NAME"), "     ");
  // No field, no answer.
  std::span<const std::uint8_t> none;
  EXPECT_FALSE(host.FieldStoredText(nullptr, none));
}

TEST_F(FieldDataTest, StoredTextLeavesNullableFieldsToTheUsualRead) {
  TableImage t;
  t.Version = 0x30;
  t.Descriptors = {Desc32("NOTE", 'C', 2, 0, 2), Desc32("NAME", 'C', 2),
                   Desc32("_NULLFLAGS", '0', 1, 0, 1 | 4)};
  t.RecordLength = 1 + 2 + 2 + 1;
  t.Records = {std::string(" ") + "ab" + "cd" + std::string(1, '\x01')};
  OpenImage(t.Build(), 2 | 16);
  table.First();
  std::span<const std::uint8_t> text;
  TQdDBFExprHost& host = table;
  EXPECT_FALSE(host.FieldStoredText(F("NOTE"), text));
  ASSERT_TRUE(host.FieldStoredText(F("NAME"), text));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data()), text.size()), "cd");
  TQdSmartDBF::TStoredPlace place;
  EXPECT_FALSE(table.FieldStoredPlace(F("NOTE"), place));
  EXPECT_TRUE(table.FieldStoredPlace(F("NAME"), place));
  // Without a record there are no stored bytes: every field reads null.
  table.Close();
  t.Records.clear();
  OpenImage(t.Build(), 2 | 16);
  EXPECT_TRUE(table.StoredRecord().empty());
  EXPECT_TRUE(F("NAME")->IsNull());
}

// FieldStoredPlace and StoredRecord, a reader's way to decode a field once per stored value:
// every field it places reads its value from those bytes of the record field access reads now;
// memo references, null bits and calculated fields are left to the usual read.
TEST_F(FieldDataTest, StoredPlacesAreTheBytesEveryReadDecodes) {
  TableImage t;
  t.Descriptors = {Desc32("NAME", 'C', 5), Desc32("QTY", 'N', 5), Desc32("DAY", 'D', 8),
                   Desc32("OK", 'L', 1), Desc32("NOTE", 'M', 10)};
  t.RecordLength = 1 + 5 + 5 + 8 + 1 + 10;
  t.Records = {std::string(" ") + "AB   " + "   12" + "20240229" + "T" + "          ",
               std::string(" ") + std::string("x\0y  ", 5) + "  abc" + "        " + "?" + "          "};
  OpenImage(t.Build());
  struct Row {
    const char* field;
    std::size_t offset, width;
    bool plainText, blankText;  // blankText: a blank value is a text, not null
  } rows[] = {{"NAME", 1, 5, true, true},
              {"QTY", 6, 5, false, false},
              {"DAY", 11, 8, false, false},
              {"OK", 19, 1, false, false}};
  for (const bool trim : {false, true}) {
    SCOPED_TRACE(trim);
    table.SetTrimCType(trim);
    for (const Row& r : rows) {
      SCOPED_TRACE(r.field);
      TQdSmartDBF::TStoredPlace place;
      ASSERT_TRUE(table.FieldStoredPlace(F(r.field), place));
      EXPECT_EQ(place.Offset, r.offset);
      EXPECT_EQ(place.Width, r.width);
      EXPECT_EQ(place.PlainText, r.plainText && !trim);
      EXPECT_EQ(place.NullWhenBlank, !r.blankText || trim);
    }
    TQdSmartDBF::TStoredPlace none;
    EXPECT_FALSE(table.FieldStoredPlace(F("NOTE"), none));
    EXPECT_FALSE(table.FieldStoredPlace(nullptr, none));
    table.First();
    for (const std::string& image : t.Records) {
      const qd::Bytes record = table.StoredRecord();
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data()), record.size()), image);
      table.Next();
    }
  }
  // An index build's record image stands for the current record while it is pointed at.
  const std::string image = std::string(" ") + "QRSTU" + "    1" + "20240101" + "F" + "          ";
  table.HostSetExternalRecord(reinterpret_cast<const std::uint8_t*>(image.data()));
  EXPECT_EQ(table.StoredRecord().data(), reinterpret_cast<const std::uint8_t*>(image.data()));
  table.HostSetExternalRecord(nullptr);
}
