// The record loop's values (RecordValues) against the fields' own reads: whatever the order and
// the mix of reads, each record gives the values the fields give, for texts taken from their
// stored bytes, numbers kept per stored form, forms that share a hash, and translated texts.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "app/Inicio_run.h"
#include "dbf/table/QdDBFDataSet_testing.h"
#include "platform/db/Fields.h"

using namespace qdtest;

namespace {

using Random = std::mt19937;

std::string Pick(Random& g, std::initializer_list<const char*> from) { return from.begin()[g() % from.size()]; }

struct Column {
  const char* name;
  char type;
  std::uint8_t len, dec;
  std::string (*cell)(Random&);  // the text before it is aligned to the width
};

// CODE few values, some with a zero byte; NAME one text per record; TIPO one digit or blank; COB
// about thirty forms, some not numbers; PREMIO money, some blank; WIDE wider than any kept form;
// DAY dates, some blank; OK logicals.
const Column kColumns[] = {
    {"CODE", 'C', 3, 0,
     [](Random& g) {
       std::string s = Pick(g, {"ABC", "   ", "A  ", "abc"});
       if (g() % 8 == 0) s[1] = '\0';
       return s;
     }},
    {"NAME", 'C', 12, 0,
     [](Random& g) {
       std::string s;
       for (int i = 0; i < 12; ++i) s += static_cast<char>(g() % 5 == 0 ? ' ' : 'A' + g() % 26);
       return s;
     }},
    {"TIPO", 'N', 1, 0, [](Random& g) { return Pick(g, {"1", "2", "3", " ", "4", "x"}); }},
    {"COB", 'N', 4, 0,
     [](Random& g) {
       const unsigned v = g() % 34;
       return v < 30 ? std::to_string(v * 10) : Pick(g, {"    ", "ab  ", " -12", "1.5 "});
     }},
    {"PREMIO", 'N', 12, 2,
     [](Random& g) {
       return g() % 20 == 0 ? std::string() : std::to_string(g() % 1000000) + "." + std::to_string(10 + g() % 90);
     }},
    {"WIDE", 'C', 30, 0, [](Random& g) { return std::string(g() % 30, static_cast<char>('a' + g() % 3)); }},
    {"DAY", 'D', 8, 0,
     [](Random& g) {
       return g() % 10 == 0 ? std::string() : "2023" + Pick(g, {"01", "02", "12"}) + Pick(g, {"05", "28", "31"});
     }},
    {"OK", 'L', 1, 0, [](Random& g) { return Pick(g, {"T", "F", " ", "?"}); }},
};

std::string Cell(Random& g, const Column& c) {
  std::string s = c.cell(g);
  if (c.type == 'N' && s.size() < c.len) s.insert(0, c.len - s.size(), ' ');
  s.resize(c.len, ' ');
  return s;
}

class RecordValuesTest : public ::testing::TestWithParam<std::tuple<bool, bool>> {
 protected:
  ScratchFolder dir;
  std::string path = dir.Path("values.dbf");
  TQdSmartDBF table{nullptr};

  void Write(Random& g, int records) {
    TableImage t;
    int length = 1;
    for (const Column& c : kColumns) {
      t.Descriptors.push_back(Desc32(c.name, c.type, c.len, c.dec));
      length += c.len;
    }
    t.RecordLength = length;
    for (int r = 0; r < records; ++r) {
      std::string record = " ";
      for (const Column& c : kColumns) record += Cell(g, c);
      t.Records.push_back(record);
    }
    WriteBytes(path, t.Build());
  }
};

}  // namespace

TEST_P(RecordValuesTest, EveryReadGivesWhatTheFieldGives) {
  Random g(20270103);
  Write(g, 250);
  const auto [oem, trim] = GetParam();
  table.SetOEM(oem);  // translated texts are read through the field
  table.SetDBFFileName(path);
  table.AccessMode()->SetAccessMode(16);
  table.SetTrimCType(trim);  // trimmed texts are Null when blank
  table.Open();
  validation::RecordValues values;
  values.Start(&table);
  int record = 0;
  for (table.First(); !table.Eof(); table.Next(), values.Next(), ++record) {
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < table.FieldCount(); ++i) {
        const int at = static_cast<int>(g() % static_cast<unsigned>(table.FieldCount()));
        TField* f = table.Fields()->Fields(at);
        SCOPED_TRACE(testing::Message() << "record " << record << ", field " << f->FieldName());
        const bool number = f->DataType() != ftString && f->DataType() != ftDate && f->DataType() != ftBoolean;
        const unsigned read = g() % (number ? 4 : 2);  // numbers only as numbers
        switch (read) {
          case 0: EXPECT_EQ(values.IsNull(at), f->IsNull()); break;
          case 1: EXPECT_EQ(values.Text(at), f->IsNull() ? AnsiString() : f->AsString()); break;
          case 2: EXPECT_EQ(values.IntOrZero(at), f->IsNull() ? 0 : f->AsInteger()); break;
          default: EXPECT_EQ(values.FloatOrZero(at), f->IsNull() ? 0.0 : f->AsFloat()); break;
        }
      }
    }
  }
  EXPECT_EQ(record, 250);
}

INSTANTIATE_TEST_SUITE_P(PlainTranslatedAndTrimmed, RecordValuesTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()));
