// Keys copied straight from the record's bytes (TQdRecordKeyPlan) over real tables: for each
// layout and key the copy serves, every record's key, hash and last value are those of the
// general evaluation, and so is an index built with them; keys the table changes before they
// are read (a translation, a cipher, a null bit), other field types and functions are left to
// the general evaluation.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dbf/expr/QdDBFParser.h"
#include "dbf/index/QdDBFNTX.h"
#include "dbf/table/QdDBFDataSet_index_testing.h"
#include "dbf/table/QdDBFDataSet_testing.h"

using namespace qdtest;

namespace {

using Runs = std::vector<TQdRecordKeyRun>;

// COD C5, APOLICE C10, ITEM C4, VALOR N6, INICIO D8, NOTE C21, UF C2: offsets 1, 6, 16, 20, 26,
// 34, 55; 57 bytes a record.
std::vector<ByteVec> RiskDescriptors() {
  return {Desc32("COD", 'C', 5),    Desc32("APOLICE", 'C', 10), Desc32("ITEM", 'C', 4),
          Desc32("VALOR", 'N', 6),  Desc32("INICIO", 'D', 8),   Desc32("NOTE", 'C', 21),
          Desc32("UF", 'C', 2)};
}

std::string Fit(const std::string& Text, std::size_t Width) {
  std::string t = Text.substr(0, Width);
  t.resize(Width, ' ');
  return t;
}

std::string Risk(char Flag, const std::string& Cod, const std::string& Apolice,
                 const std::string& Item, const std::string& Valor, const std::string& Inicio,
                 const std::string& Note, const std::string& Uf) {
  return std::string(1, Flag) + Fit(Cod, 5) + Fit(Apolice, 10) + Fit(Item, 4) + Fit(Valor, 6) +
         Fit(Inicio, 8) + Fit(Note, 21) + Fit(Uf, 2);
}

std::vector<std::string> RiskRecords() {
  const std::string z(1, '\0');
  return {
      Risk(' ', "05231", "1000000001", "1", "100", "20240101", "a note that is longer", "SP"),
      Risk(' ', "", "", "", "", "", "", ""),  // blank
      Risk(' ', "99999", "9999999999", "9999", "999999", "20241231",
           "zzzzzzzzzzzzzzzzzzzzz", "ZZ"),  // full
      Risk(' ', "\xC9t\xE9\x80\xFF", "\xA0\xFE\x7F\x81\xE7\xE3", "\xC7\xD5", "1", "20240229",
           "\xE1\xE9\xED\xF3\xFA", "\xAA\xBA"),  // above 127
      Risk(' ', "05" + z + "31", "10" + z + "0000000", z + "abc", "2", "", "note" + z + "x",
           "S" + z),  // zero bytes inside fields
      Risk(z[0], z + z + z + z + z, "", "", "", "", "", z + z),
      Risk('*', "05232", "1000000002", "2", "3", "20240102", "deleted", "RJ"),
  };
}

// VFP with a nullable NOTE C2: NOTE, NAME C2, CITY C3, _NULLFLAGS; offsets 1, 3, 5, 8.
std::vector<ByteVec> NullableDescriptors() {
  return {Desc32("NOTE", 'C', 2, 0, 2), Desc32("NAME", 'C', 2), Desc32("CITY", 'C', 3),
          Desc32("_NULLFLAGS", '0', 1, 0, 1 | 4)};
}

std::vector<std::string> NullableRecords() {
  return {std::string(" ab" "cd" "efg") + '\x01', std::string(" ab" "cd" "efg") + '\x00',
          std::string(" \xE9\xE0" "  " "\x80\x81\x82") + '\x00'};
}

struct TKeyCase {
  const char* key;
  Runs runs;  // empty: not copied
};

std::vector<TKeyCase> RiskKeys() {
  return {
      {"apolice+item", {{6, 14}}},
      {"APOLICE + ITEM", {{6, 14}}},
      {"item+apolice", {{16, 4}, {6, 10}}},
      {"cod+item", {{1, 5}, {16, 4}}},
      {"cod+apolice+item", {{1, 19}}},
      {"cod+(apolice+item)", {{1, 19}}},
      {"apolice", {{6, 10}}},
      {"note", {{34, 21}}},
      {"uf", {{55, 2}}},
      {"note+uf", {{34, 23}}},
      {"cod+cod", {{1, 5}, {1, 5}}},
      {"valor", {}},
      {"inicio", {}},
      {"apolice+dtos(inicio)", {}},
      {"upper(apolice)+item", {}},
      {"apolice+str(valor,6)", {}},
      {"apolice+'x'", {}},
      {"trim(apolice)+item", {}},
  };
}

std::vector<TKeyCase> NullableKeys() {
  return {{"name+city", {{3, 5}}}, {"name", {{3, 2}}}, {"note+name", {}}, {"note", {}}};
}

// The table's settings that decide whether its stored bytes are the key's.
enum TSetting { Plain, Trimmed, Translated, Ciphered };

// On disk each byte of record n is the plain byte plus n.
void Shift(std::string& Bytes, int By) {
  for (char& c : Bytes) c = static_cast<char>(static_cast<unsigned char>(c) + By);
}

struct TKeyResult {
  AnsiString key;
  std::int32_t hash = 0;
  AnsiString last_key;
  AnsiString last_value;
  int last_value_type = 0;
  bool operator==(const TKeyResult&) const = default;
};

TKeyResult KeyOf(TQdDBFExprParser& Parser) {
  TKeyResult r;
  Parser.EvaluateKey(r.key);
  r.hash = Parser.KeyHash();
  r.last_key = Parser.LastKey();
  r.last_value = Parser.LastValue().IsNull() ? AnsiString("(null)") : Parser.LastValue().AsString();
  r.last_value_type = VarType(Parser.LastValue());
  return r;
}

std::unique_ptr<TQdDBFExprParser> KeyParser(TDataSet& Table, const char* Key) {
  auto parser = std::make_unique<TQdDBFExprParser>(&Table);
  parser->SetKeyMode(true);
  parser->ParseIndexText(Key, {}, ExtendedSyntax);
  return parser;
}

// Opens Records as a table with Setting in force.
void OpenTable(NtxTable& Table, ScratchFolder& Dir, std::uint8_t Version,
               const std::vector<ByteVec>& Descriptors, std::vector<std::string> Records,
               TSetting Setting) {
  TableImage image;
  image.Version = Version;
  image.Descriptors = Descriptors;
  if (Setting == Ciphered) {
    for (std::size_t i = 0; i < Records.size(); ++i) Shift(Records[i], static_cast<int>(i + 1));
    Table.SetOnDecrypt([](TObject*, std::uint32_t n, std::uint8_t* b, std::int32_t size) {
      for (std::int32_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(b[i] - n);
    });
    Table.Crypt()->SetCryptMethod(cmXOR);
    Table.Crypt()->SetActive(true);
  }
  image.Records = Records;
  WriteBytes(Dir.Path("k.dbf"), image.Build());
  Table.SetDBFFileName(Dir.Path("k.dbf"));
  Table.AccessMode()->SetAccessMode(16);
  Table.SetOEM(Setting == Translated);
  Table.SetTrimCType(Setting == Trimmed);
  Table.Open();
}

struct TFixture {
  const char* name;
  std::uint8_t version;
  std::vector<ByteVec> descriptors;
  std::vector<std::string> records;
  std::vector<TKeyCase> keys;
};

std::vector<TFixture> Fixtures() {
  return {{"risks", 0x03, RiskDescriptors(), RiskRecords(), RiskKeys()},
          {"nullable", 0x30, NullableDescriptors(), NullableRecords(), NullableKeys()}};
}

}  // namespace

TEST(RecordKeyTest, KeysCopiedFromTheRecordAreThoseOfTheGeneralEvaluation) {
  for (const TFixture& f : Fixtures()) {
    for (const TSetting setting : {Plain, Trimmed, Translated, Ciphered}) {
      SCOPED_TRACE(std::string(f.name) + " setting " + std::to_string(setting));
      ScratchFolder dir;
      NtxTable table;
      OpenTable(table, dir, f.version, f.descriptors, f.records, setting);
      for (const TKeyCase& c : f.keys) {
        SCOPED_TRACE(c.key);
        table.First();
        const auto warm = KeyParser(table, c.key);
        KeyOf(*warm);  // the general way, which makes the plan
        const TQdRecordKeyPlan* plan = warm->RecordKeyPlan();
        const bool copies = setting == Plain || setting == Trimmed;
        if (copies && !c.runs.empty()) {
          ASSERT_NE(plan, nullptr);
          EXPECT_EQ(Runs(plan->Runs().begin(), plan->Runs().end()), c.runs);
        } else {
          EXPECT_EQ(plan, nullptr);
        }
        // Twice over the records, so that the first one is read through the plan too.
        for (int pass = 0; pass < 2; ++pass) {
          table.First();
          for (int guard = 0; !table.Eof() && guard < 20; ++guard) {
            SCOPED_TRACE(table.RecNo());
            const auto general = KeyParser(table, c.key);
            EXPECT_EQ(KeyOf(*warm), KeyOf(*general));
            table.Next();
          }
        }
      }
    }
  }
}

// A plan made while the table stores its bytes as they are is not used once the table
// translates its texts or ciphers its records, and serves again when it stops.
TEST(RecordKeyTest, APlanIsLeftWhileTheTableChangesItsStoredBytes) {
  ScratchFolder dir;
  NtxTable table;
  OpenTable(table, dir, 0x03, RiskDescriptors(), RiskRecords(), Plain);
  table.First();
  table.Next();
  table.Next();
  table.Next();  // the record of bytes above 127
  const auto warm = KeyParser(table, "apolice+item");
  const TKeyResult plain = KeyOf(*warm);
  ASSERT_NE(warm->RecordKeyPlan(), nullptr);
  EXPECT_EQ(KeyOf(*warm), plain);

  table.SetOEM(true);
  EXPECT_EQ(warm->RecordKeyPlan(), nullptr);
  const TKeyResult translated = KeyOf(*warm);
  EXPECT_EQ(translated, KeyOf(*KeyParser(table, "apolice+item")));
  EXPECT_NE(translated.key, plain.key);
  table.SetOEM(false);
  EXPECT_NE(warm->RecordKeyPlan(), nullptr);
  EXPECT_EQ(KeyOf(*warm), plain);

  table.SetOnDecrypt([](TObject*, std::uint32_t, std::uint8_t*, std::int32_t) {});
  table.Crypt()->SetActive(true);
  EXPECT_EQ(warm->RecordKeyPlan(), nullptr);
  EXPECT_EQ(KeyOf(*warm), plain);
}

// An index built with keys copied from the records is, byte for byte, the index built with
// keys of the general evaluation (given by the key event, record by record).
TEST(RecordKeyTest, AnIndexBuiltFromTheRecordsBytesIsTheGeneralOne) {
  for (const char* key : {"apolice+item", "item+apolice", "cod+apolice+item", "note+uf", "uf"}) {
    SCOPED_TRACE(key);
    ScratchFolder dir;
    NtxTable table;
    OpenTable(table, dir, 0x03, RiskDescriptors(), RiskRecords(), Plain);
    // The same index built twice: its header is the same whichever way its keys come.
    auto* index = static_cast<TQdNTXIndex*>(table.Indexes()->Add("BYKEY"));
    index->SetKeyExpresion(key);
    index->SetNTXFileName(dir.Path("bykey.ntx"));
    qd::ntx::BuildIndex(*index, false, qd::ntx::kPreSorterBlockSize, false);
    const ByteVec copied = ReadBytes(dir.Path("bykey.ntx"));
    index->OnEvaluteKey = [&](TObject*, AnsiString& Key) {
      KeyParser(table, key)->EvaluateKey(Key);
    };
    qd::ntx::BuildIndex(*index, false, qd::ntx::kPreSorterBlockSize, false);
    const ByteVec general = ReadBytes(dir.Path("bykey.ntx"));
    ASSERT_GT(copied.size(), 1024u);
    EXPECT_EQ(copied, general);
  }
}
