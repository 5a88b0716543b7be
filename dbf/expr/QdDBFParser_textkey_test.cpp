// Keys of text fields joined by "+": after its first (general) evaluation a parser reads such
// a key field by field. What it gives must be what the general evaluation gives for every
// record: key, hash, last value and key, widths; partial keys and keys from values still go
// the general way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dbf/expr/QdDBFParser.h"
#include "platform/db/DataSet.h"
#include "platform/db/Fields.h"

namespace {

using Text = std::optional<std::string>;

// A dataset of plain string fields over one current record of raw texts (nullopt: Null).
// With TrimCType on it hands texts over without their trailing blanks, as the DBF table does.
class TTextTable : public TDataSet, public TQdDBFExprHost {
 public:
  TTextTable() : TDataSet(nullptr) {}
  ~TTextTable() override { owned_.clear(); }

  TStringField* Add(const AnsiString& Name, int Size) {
    auto f = std::make_unique<TStringField>(nullptr);
    f->SetFieldName(Name);
    f->SetSize(Size);
    f->SetDataSet(this);
    owned_.push_back(std::move(f));
    return owned_.back().get();
  }

  std::map<TField*, std::optional<std::string>> record;
  bool trim_c_type = true;
  int trim_switches = 0;

  bool GetFieldData(TField* Field, qd::MutableBytes Buffer) override {
    const auto it = record.find(Field);
    if (it == record.end() || !it->second) return false;
    std::string text = *it->second;
    if (trim_c_type)
      while (!text.empty() && text.back() == ' ') text.pop_back();
    if (Buffer.empty()) return true;
    const std::size_t n = std::min(text.size(), Buffer.size() - 1);
    std::memcpy(Buffer.data(), text.data(), n);
    Buffer[n] = 0;
    return true;
  }

  int FieldLength(TField* Field) override { return Field->Size(); }
  int FieldDecimals(TField*) override { return 0; }
  int FieldDataSize(TField* Field) override { return Field->Size(); }
  bool TrimCType() const override { return trim_c_type; }
  void SetTrimCType(bool Value) override {
    trim_c_type = Value;
    ++trim_switches;
  }

 protected:
  TGetResult GetRecord(TRecordBuffer, TGetMode, bool) override { return grEOF; }
  void InternalClose() override {}
  void InternalHandleException() override {}
  void InternalInitFieldDefs() override {}
  void InternalOpen() override {}
  bool IsCursorOpen() override { return false; }

 private:
  std::vector<std::unique_ptr<TStringField>> owned_;
};

struct TKeyResult {
  AnsiString key;
  std::int32_t hash;
  AnsiString last_key;
  AnsiString last_value;
  int last_value_type;
  int width;
  bool operator==(const TKeyResult&) const = default;
};

TKeyResult Evaluate(TQdDBFExprParser& Parser, bool Partial) {
  Parser.SetPartialKey(Partial);
  TKeyResult r;
  Parser.EvaluateKey(r.key);
  Parser.SetPartialKey(false);
  r.hash = Parser.KeyHash();
  r.last_key = Parser.LastKey();
  r.last_value = Parser.LastValue().AsString();
  r.last_value_type = VarType(Parser.LastValue());
  r.width = Parser.Root() != nullptr ? Parser.Root()->DataSize : -1;
  return r;
}

}  // namespace

TEST(QdDBFParserTextKey, JoinedTextFieldsGiveTheKeysOfTheGeneralEvaluation) {
  TTextTable table;
  TStringField* apolice = table.Add("APOLICE", 10);
  TStringField* item = table.Add("ITEM", 4);
  TStringField* name = table.Add("NAME", 5);
  const struct {
    Text apolice, item, name;
    const char* key;
  } records[] = {
      {"1000000001", "1   ", "ab   ", "10000000011   ab   "},
      {"12", "2", "xyz", "12        2   xyz  "},      // short texts are filled with blanks
      {"1000000002", std::nullopt, "n", "1000000002    n    "},  // Null: blanks
      {std::nullopt, std::nullopt, std::nullopt, "                   "},
      {"  lead", "99  ", "\xC9t\xE9  ", "  lead    99  \xC9t\xE9  "},
      {"1000000003", std::string("4\0x", 3), "", "10000000034   \x20\x20\x20\x20\x20"},
  };
  for (const char* text : {"apolice+item+name", "apolice+(item+name)"}) {
    SCOPED_TRACE(text);
    TQdDBFExprParser warm(&table);
    warm.SetKeyMode(true);
    warm.ParseIndexText(text, {}, ExtendedSyntax);
    for (const auto& r : records) {
      table.record = {{apolice, r.apolice}, {item, r.item}, {name, r.name}};
      // A fresh parser evaluates its first key the general way.
      for (const bool partial : {false, true}) {
        TQdDBFExprParser fresh(&table);
        fresh.SetKeyMode(true);
        fresh.ParseIndexText(text, {}, ExtendedSyntax);
        const TKeyResult expected = Evaluate(fresh, partial);
        EXPECT_EQ(Evaluate(warm, partial), expected) << r.key << " partial " << partial;
        if (!partial) {
          EXPECT_EQ(expected.key, r.key);
        }
      }
      EXPECT_TRUE(table.trim_c_type);  // the table's setting is back after every key
    }
    // Keys from supplied values are not read from the record.
    TQdDBFExprParser fresh(&table);
    fresh.SetKeyMode(true);
    fresh.ParseIndexText(text, {}, ExtendedSyntax);
    AnsiString a, b;
    fresh.EvaluateKeyFromValues("APOLICE;ITEM", Variant("77"), ' ', a);
    warm.EvaluateKeyFromValues("APOLICE;ITEM", Variant("77"), ' ', b);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.substr(0, 2), "77");
  }
}

TEST(QdDBFParserTextKey, AReparsedTextIsPlannedAgain) {
  TTextTable table;
  TStringField* apolice = table.Add("APOLICE", 10);
  TStringField* item = table.Add("ITEM", 4);
  table.record = {{apolice, Text("1000000001")}, {item, Text("7")}};
  TQdDBFExprParser parser(&table);
  parser.SetKeyMode(true);
  AnsiString key;
  parser.ParseIndexText("apolice+item", {}, ExtendedSyntax);
  parser.EvaluateKey(key);
  parser.EvaluateKey(key);
  EXPECT_EQ(key, "10000000017   ");
  // The same parser on another text: no trace of the first tree's fields.
  parser.ParseIndexText("item+apolice", {}, ExtendedSyntax);
  parser.EvaluateKey(key);
  EXPECT_EQ(key, "7   1000000001");
  parser.EvaluateKey(key);
  EXPECT_EQ(key, "7   1000000001");
  parser.ParseIndexText("upper(item)+apolice", {}, ExtendedSyntax);
  table.record[item] = Text("x");
  parser.EvaluateKey(key);
  parser.EvaluateKey(key);
  EXPECT_EQ(key, "X   1000000001");
}

// The last value of a key read field by field is that key until the parser evaluates again,
// whichever way: a later plain evaluation's value replaces it.
TEST(QdDBFParserTextKey, TheLastValueFollowsTheLatestEvaluation) {
  TTextTable table;
  TStringField* apolice = table.Add("APOLICE", 10);
  TStringField* item = table.Add("ITEM", 4);
  TQdDBFExprParser parser(&table);
  parser.SetKeyMode(true);
  parser.ParseIndexText("apolice+item", {}, ExtendedSyntax);
  table.record = {{apolice, Text("1")}, {item, Text("2")}};
  AnsiString key;
  parser.EvaluateKey(key);  // the general way, which plans the text key
  table.record = {{apolice, Text("3")}, {item, Text("4")}};
  parser.EvaluateKey(key);
  EXPECT_EQ(key, "3         4   ");
  EXPECT_EQ(parser.LastValue().AsString(), key);
  table.record = {{apolice, Text("5")}, {item, Text("6")}};
  parser.EvaluateKey(key);
  EXPECT_EQ(parser.LastKey(), "5         6   ");
  EXPECT_EQ(parser.LastValue().AsString(), "5         6   ");
  EXPECT_EQ(VarType(parser.LastValue()), varString);
  // A plain evaluation (TrimCType on: trailing blanks of each field dropped).
  table.record = {{apolice, Text("7 ")}, {item, Text("8 ")}};
  const Variant value = parser.Evaluate();
  EXPECT_EQ(parser.LastValue().AsString(), value.AsString());
  EXPECT_NE(parser.LastValue().AsString(), parser.LastKey());
}

namespace {

// The table handing its texts over as stored bytes (FieldStoredText), as the DBF table does
// for its plain text fields: the raw record text, which GetFieldData hands over with
// TrimCType off. Null texts and the refused fields are not handed over.
class TStoredTextTable : public TTextTable {
 public:
  bool translates = false;
  std::vector<TField*> refused;
  int stored_reads = 0;

  bool TranslatesText() const override { return translates; }
  bool FieldStoredText(TField* Field, std::span<const std::uint8_t>& Text) override {
    if (std::find(refused.begin(), refused.end(), Field) != refused.end()) return false;
    const auto it = record.find(Field);
    if (it == record.end() || !it->second) return false;
    Text = {reinterpret_cast<const std::uint8_t*>(it->second->data()), it->second->size()};
    ++stored_reads;
    return true;
  }
};

}  // namespace

// The key read from the stored bytes is the key of the general evaluation: cut at a zero
// byte and at the field's size, padded, Null fields and refused ones read the usual way, and
// translated texts too; EvaluateKey() hands over the same key as its last key.
TEST(QdDBFParserTextKey, StoredBytesGiveTheKeysOfTheGeneralEvaluation) {
  const struct {
    Text apolice, item;
    const char* key;
  } records[] = {
      {"1000000001", "1   ", "10000000011   "},
      {"12", "2", "12        2   "},
      {std::string("10\0" "00", 5), "7", "10        7   "},     // cut at the zero byte
      {"100000000199", "12345", "10000000011234"},              // cut at the field's size
      {std::nullopt, "9", "          9   "},                   // Null: blanks
      {"", std::string("\0abc", 4), "              "},
      {"\xC9t\xE9", "\x80\xFF", "\xC9t\xE9       \x80\xFF  "},
  };
  for (const int variant : {0, 1, 2}) {  // 0 stored, 1 second field refused, 2 translating
    SCOPED_TRACE(variant);
    TStoredTextTable table;
    TStringField* apolice = table.Add("APOLICE", 10);
    TStringField* item = table.Add("ITEM", 4);
    if (variant == 1) table.refused = {item};
    table.translates = variant == 2;
    TQdDBFExprParser warm(&table);
    warm.SetKeyMode(true);
    warm.ParseIndexText("apolice+item", {}, ExtendedSyntax);
    for (const auto& r : records) {
      table.record = {{apolice, r.apolice}, {item, r.item}};
      TQdDBFExprParser fresh(&table);
      fresh.SetKeyMode(true);
      fresh.ParseIndexText("apolice+item", {}, ExtendedSyntax);
      const TKeyResult expected = Evaluate(fresh, false);
      EXPECT_EQ(expected.key, AnsiString(r.key, 14));
      EXPECT_EQ(Evaluate(warm, false), expected) << r.key;
      const AnsiString& handed = warm.EvaluateKey();
      EXPECT_EQ(handed, expected.key);
      EXPECT_EQ(&handed, &warm.LastKey());
      EXPECT_EQ(warm.KeyHash(), expected.hash);
      EXPECT_EQ(warm.LastValue().AsString(), expected.key);
      EXPECT_TRUE(table.trim_c_type);
    }
    if (variant == 2) {
      EXPECT_EQ(table.stored_reads, 0);  // translated texts are read through the field
    } else {
      EXPECT_GT(table.stored_reads, 0);
    }
  }
}

// Stored texts of every length up to 20 bytes, with no zero byte or one at every place, over
// fields of sizes around them: the key is the general evaluation's each time.
TEST(QdDBFParserTextKey, StoredBytesAreCutAtTheirFirstZeroByteWhateverTheLength) {
  for (const int size : {1, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 20}) {
    TStoredTextTable table;
    TStringField* a = table.Add("A", size);
    TStringField* b = table.Add("B", 2);
    TQdDBFExprParser warm(&table);
    warm.SetKeyMode(true);
    warm.ParseIndexText("a+b", {}, ExtendedSyntax);
    for (std::size_t length = 0; length <= 20; ++length) {
      for (std::size_t zero = 0; zero <= length; ++zero) {  // zero == length: none
        std::string text(length, 'x');
        for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i);
        if (zero < length) text[zero] = '\0';
        if (zero + 1 < length) text[zero + 1] = '\0';  // a second zero changes nothing
        table.record = {{a, text}, {b, Text("q")}};
        TQdDBFExprParser fresh(&table);
        fresh.SetKeyMode(true);
        fresh.ParseIndexText("a+b", {}, ExtendedSyntax);
        AnsiString expected, key;
        fresh.EvaluateKey(expected);
        warm.EvaluateKey(key);
        ASSERT_EQ(key, expected) << "size " << size << " length " << length << " zero " << zero;
        const std::size_t cut = std::min<std::size_t>({zero, length, std::size_t(size)});
        ASSERT_EQ(expected, text.substr(0, cut) + std::string(size - cut, ' ') + "q ");
      }
    }
    EXPECT_GT(table.stored_reads, 0);
  }
}

// A seek's texts written straight into the key: for every key of text fields joined by "+",
// full or partial, with fewer, as many or more texts than fields, short, long and empty ones,
// what the general evaluation from their variants gives (key, hash, last value and key, the
// nodes' widths); any other key is left to the general way.
TEST(QdDBFParserTextKey, TextsOfASeekGiveTheKeysOfTheGeneralEvaluation) {
  TTextTable table;
  table.Add("APOLICE", 10);
  table.Add("ITEM", 4);
  table.Add("NAME", 5);
  const std::vector<std::vector<std::string>> seeks = {
      {"1000000001", "7"},          {"12"},          {"10000000017   "},
      {"123456789012345", "xyzzy"}, {"", ""},        {"\xC9t\xE9", "1", "n", "extra"},
      {std::string("1\0" "2", 3)},
  };
  const auto widths = [](const TQdDBFExprParser& p) {
    std::vector<int> w;
    const auto walk = [&w](const auto& self, const TDBFExprNode* n) -> void {
      if (n == nullptr) return;
      w.insert(w.end(), {n->Width, n->DataSize, n->Decimals});
      self(self, n->Left);
      self(self, n->Right);
    };
    walk(walk, p.Root());
    return w;
  };
  for (const char* text : {"apolice+item", "apolice+(item+name)", "item+apolice", "apolice", "apolice+apolice"}) {
    SCOPED_TRACE(text);
    TQdDBFExprParser direct(&table);
    direct.SetKeyMode(true);
    direct.ParseIndexText(text, {}, ExtendedSyntax);
    for (const auto& seek : seeks) {
      std::vector<Variant> values;
      std::vector<std::string_view> texts;
      for (const std::string& s : seek) {
        values.emplace_back(AnsiString(s));
        texts.emplace_back(s);
      }
      for (const bool partial : {false, true}) {
        TQdDBFExprParser general(&table);
        general.SetKeyMode(true);
        general.ParseIndexText(text, {}, ExtendedSyntax);
        general.SetPartialKey(partial || seek.size() < static_cast<std::size_t>(general.CountOwnKeyFields()));
        AnsiString expected;
        general.EvaluateKeyFromOwnValues(VarArrayOf(values), ' ', expected);
        AnsiString key = "stale";
        bool partialKey = !partial;
        ASSERT_EQ(direct.TextKeyFromOwnValues(texts, partial, key, partialKey), general.CountOwnKeyFields());
        EXPECT_FALSE(direct.PartialKey());
        EXPECT_EQ(partialKey, partial || seek.size() < static_cast<std::size_t>(general.CountOwnKeyFields()));
        EXPECT_EQ(key, expected) << seek[0] << " partial " << partial;
        EXPECT_EQ(direct.LastKey(), general.LastKey());
        EXPECT_EQ(direct.KeyHash(), general.KeyHash());
        EXPECT_FALSE(direct.KeyOverflow());
        EXPECT_EQ(direct.LastValue().AsString(), general.LastValue().AsString());
        EXPECT_EQ(VarType(direct.LastValue()), VarType(general.LastValue()));
        EXPECT_EQ(direct.LastKeyType(), general.LastKeyType());
        EXPECT_EQ(widths(direct), widths(general));
      }
    }
  }
  for (const char* text : {"upper(apolice)+item", "apolice+'x'", "trim(apolice)", "'x'+item"}) {
    TQdDBFExprParser parser(&table);
    parser.SetKeyMode(true);
    parser.ParseIndexText(text, {}, ExtendedSyntax);
    const std::string_view texts[] = {"1", "2"};
    AnsiString key = "untouched";
    bool partial = false;
    EXPECT_EQ(parser.TextKeyFromOwnValues(texts, false, key, partial), -1) << text;
    EXPECT_EQ(key, "untouched");
  }
}
