// A small fake table for the expression engine's tests and fuzz target: fields whose values
// the test sets directly, and the DBF facts (length, decimals, data size, TrimCType) that a
// DBF table gives its parser. With TrimCType on, a text field reads without its trailing
// blanks and an all-blank one reads as Null, as a DBF character field does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "dbf/expr/QdDBFParser.h"
#include "platform/db/DataSet.h"

namespace qdtest {

class TFakeTable;

class TFakeField : public TField {
 public:
  TFakeField(TFakeTable* Table, TFieldType Type, int Size) : TField(nullptr), table_(Table) {
    SetDataType(Type);
    SetSize(Size);
  }
  Variant value = Null();
  int length = 0;
  int decimals = 0;
  int data_size = 0;
  void Clear() override { value = Null(); }

 protected:
  Variant GetAsVariant() const override;
  bool GetIsNull() const override { return GetAsVariant().IsNull(); }
  void SetVarValue(const Variant& Value) override { value = Value; }

 private:
  TFakeTable* table_;
};

class TFakeTable : public TDataSet, public TQdDBFExprHost {
 public:
  TFakeTable() : TDataSet(nullptr) {}
  ~TFakeTable() override { owned_.clear(); }

  // A field with its DBF length and decimals; the data size is the length, 8 for dates,
  // 1 for logicals.
  TFakeField* Add(const AnsiString& Name, TFieldType Type, int Length, int Decimals = 0) {
    auto f = std::make_unique<TFakeField>(this, Type, Type == ftString ? Length : 0);
    f->SetFieldName(Name);
    f->length = Length;
    f->decimals = Decimals;
    f->data_size = Type == ftDate ? 8 : Type == ftBoolean ? 1 : Length;
    f->SetDataSet(this);
    owned_.push_back(std::move(f));
    return owned_.back().get();
  }
  TFakeField* Get(const AnsiString& Name) { return static_cast<TFakeField*>(FieldByName(Name)); }

  int FieldLength(TField* Field) override { return static_cast<TFakeField*>(Field)->length; }
  int FieldDecimals(TField* Field) override { return static_cast<TFakeField*>(Field)->decimals; }
  int FieldDataSize(TField* Field) override { return static_cast<TFakeField*>(Field)->data_size; }
  bool TrimCType() const override { return trim_c_type_; }
  void SetTrimCType(bool Value) override { trim_c_type_ = Value; }

 protected:
  TGetResult GetRecord(TRecordBuffer, TGetMode, bool) override { return grEOF; }
  void InternalClose() override {}
  void InternalHandleException() override {}
  void InternalInitFieldDefs() override {}
  void InternalOpen() override {}
  bool IsCursorOpen() override { return false; }

 private:
  bool trim_c_type_ = false;
  std::vector<std::unique_ptr<TFakeField>> owned_;
};

inline Variant TFakeField::GetAsVariant() const {
  if (table_->TrimCType() && DataType() == ftString && VarIsStr(value)) {
    AnsiString s = value.AsString();
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s.empty() ? Null() : Variant(s);
  }
  return value;
}

// The fields most tests use: C name(10), C code(3), N qty(10,2), N price(10,2), N n5(5),
// N n82(8,2), N big(12) as a 64-bit integer, D born, L flag, M memo, T stamp, N a(5), N b(5),
// C apolice(10), C item(4).
inline void AddStandardFields(TFakeTable& t) {
  t.Add("A", ftInteger, 5);
  t.Add("B", ftInteger, 5);
  t.Add("APOLICE", ftString, 10);
  t.Add("ITEM", ftString, 4);
  t.Add("NAME", ftString, 10);
  t.Add("CODE", ftString, 3);
  t.Add("QTY", ftFloat, 10, 2);
  t.Add("PRICE", ftFloat, 10, 2);
  t.Add("N5", ftInteger, 5);
  t.Add("N82", ftFloat, 8, 2);
  t.Add("BIG", ftLargeint, 12);
  t.Add("BORN", ftDate, 8);
  t.Add("FLAG", ftBoolean, 1);
  t.Add("MEMO", ftMemo, 10);
  t.Add("STAMP", ftDateTime, 8);
}

}  // namespace qdtest

namespace qdtest {

// What one compilation and evaluation of a fuzz text gives, to compare two of them: whether it
// compiled, the key's width and decimals once compiled and once evaluated, and the text of an
// exception that is not one of the engine's.
struct TFuzzOutcome {
  bool compiled = false;
  int width = -1, decimals = -1;
  int evaluated_width = -1, evaluated_decimals = -1;
  std::string foreign;
  bool operator==(const TFuzzOutcome&) const = default;
};

// The first byte chooses the mode (filter or index text, key mode, partial keys, filter
// options, parser options: bit 7 makes a filter text a default for the field A, or with bit 0
// an aggregate); the text is compiled and evaluated over a small table of its own in every way
// the engine offers. Errors of the system are expected.
inline TFuzzOutcome CompileAndEvaluate(std::uint8_t mode, const AnsiString& text) {
  TFakeTable table;
  AddStandardFields(table);
  table.Get("NAME")->value = Variant("abc");
  table.Get("A")->value = Variant(-5);
  table.Get("B")->value = Variant(0);
  table.Get("QTY")->value = Variant(2.5);
  table.Get("BIG")->value = Variant(static_cast<long long>(INT64_MIN));
  table.Get("BORN")->value = Variant::FromDateTime(45356.0);
  table.Get("STAMP")->value = Variant::FromDateTime(45356.25);
  table.Get("FLAG")->value = Variant(true);
  table.SetTrimCType((mode & 0x40) != 0);

  TFilterOptions options;
  if (mode & 0x04) options.Include(foCaseInsensitive);
  if (mode & 0x08) options.Include(foNoPartialCompare);
  TQdDBFExprParser parser(&table);
  parser.SetKeyMode((mode & 0x01) != 0);
  parser.SetPartialKey((mode & 0x02) != 0);
  TFuzzOutcome out;
  try {
    TQdParserOptions parserOptions = (mode & 0x20) ? 0 : ExtendedSyntax;
    if (mode & 0x80) parserOptions |= (mode & 0x01) ? AggregateExpr : DefaultExpr;
    if (mode & 0x10)
      parser.ParseFilterText(text, options, parserOptions, "A");
    else
      parser.ParseIndexText(text, options, parserOptions);
    out.compiled = true;
    out.width = parser.KeyWidth();
    out.decimals = parser.KeyDecimals();
    int count = 0;
    parser.CountKeyFields("NAME;A;APOLICE", count);
    parser.GetKeyFieldNames();
    parser.Evaluate();
    AnsiString key;
    parser.EvaluateKey(key);
    parser.EvaluateKeyFromValues("NAME;A", VarArrayOf({Variant("x"), Variant("7")}), '*', key);
    parser.EvaluateKeyFromValues("BORN", Variant(45356.5), ' ', key);
    out.evaluated_width = parser.KeyWidth();
    out.evaluated_decimals = parser.KeyDecimals();
  } catch (const Exception&) {
  } catch (const std::exception& e) {
    out.foreign = e.what();
  } catch (...) {
    out.foreign = "(not a std::exception)";
  }
  return out;
}

// One run of the fuzz target over Data (the mode byte, then the text; see CompileAndEvaluate):
// "" when the run keeps the properties, else the one it breaks. Evaluation raises only the
// engine's exceptions, and compiling the same text again gives the same key width and
// decimals, before and after evaluation. A crash is a fault too.
inline std::string FuzzExpression(const std::uint8_t* Data, std::size_t Size) {
  const std::uint8_t mode = Size > 0 ? Data[0] : 0;
  const AnsiString text = Size > 0 ? AnsiString(reinterpret_cast<const char*>(Data) + 1, Size - 1)
                                   : AnsiString();
  const TFuzzOutcome first = CompileAndEvaluate(mode, text);
  if (!first.foreign.empty()) return "an exception that is not the engine's: " + first.foreign;
  const TFuzzOutcome again = CompileAndEvaluate(mode, text);
  if (!(again == first))
    return "compiled again, the key is " + std::to_string(again.width) + "," +
           std::to_string(again.decimals) + " then " + std::to_string(again.evaluated_width) +
           "," + std::to_string(again.evaluated_decimals) + " against " +
           std::to_string(first.width) + "," + std::to_string(first.decimals) + " then " +
           std::to_string(first.evaluated_width) + "," + std::to_string(first.evaluated_decimals);
  return "";
}

}  // namespace qdtest
