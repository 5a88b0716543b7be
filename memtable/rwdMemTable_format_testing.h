// A stream format for the tests (the system has none of its own): the stand-in for the
// component a program would supply, exercising the engine's save and load frameworks.
//
// Bytes: "RWDT", u16 field count, per field a u8 name length and the name; then u32 record
// count and per record and field a u8 present flag and, when present, a u32 length and the
// field's text. Every read is bounded; damaged bytes raise EMemTableError("Damaged stream").
// FuzzLoad loads any bytes into a small table and checks that a refused load leaves it as it
// was.
#pragma once

#include <cstring>
#include <stdexcept>
#include <vector>

#include "memtable/rwdMemTable.h"

namespace rwdtest {

class TestStreamFormat : public TrwdCustomStreamFormat {
 public:
  using TrwdCustomStreamFormat::TrwdCustomStreamFormat;

  void SaveDefinitions(TrwdCustomMemTable* Table) override {
    TStream& s = *WorkStream();
    s.WriteBuffer("RWDT", 4);
    std::vector<TField*> fields = Saved(Table);
    Put16(s, static_cast<std::uint16_t>(fields.size()));
    for (TField* f : fields) {
      const AnsiString& name = f->FieldName();
      const auto n = static_cast<std::uint8_t>(name.size());
      s.WriteBuffer(&n, 1);
      s.WriteBuffer(name.data(), n);
    }
  }

  void SaveRecords(TrwdCustomMemTable* Table) override {
    TStream& s = *WorkStream();
    const std::vector<TField*> fields = Saved(Table);
    std::vector<std::vector<std::uint8_t>> rows;
    Put32(s, static_cast<std::uint32_t>(Table->RecordCount()));
    for (Table->First(); !Table->Eof(); Table->Next()) {
      for (TField* f : fields) {
        const std::uint8_t present = f->IsNull() ? 0 : 1;
        s.WriteBuffer(&present, 1);
        if (present == 0) continue;
        const AnsiString text = f->AsString();
        Put32(s, static_cast<std::uint32_t>(text.size()));
        if (!text.empty()) s.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
      }
    }
  }

  void GetFieldNames(TrwdCustomMemTable* Table, std::vector<AnsiString>& Names, int Situation) override {
    if (Situation == 0) {
      TrwdCustomStreamFormat::GetFieldNames(Table, Names, Situation);
      return;
    }
    Names = names_;
  }

  void MapLoadField(TrwdCustomMemTable* Table, const AnsiString& Name, int, int, int& Position, int) override {
    if (TField* f = Table->FindField(Name); f != nullptr) Position = Table->Fields()->IndexOf(f);
  }

  void LoadDefinitions(TrwdCustomMemTable*) override {
    TStream& s = *WorkStream();
    char magic[4];
    Read(s, magic, 4);
    if (std::memcmp(magic, "RWDT", 4) != 0) Damaged();
    const std::uint16_t count = Get16(s);
    names_.clear();
    for (std::uint16_t i = 0; i < count; ++i) {
      std::uint8_t n = 0;
      Read(s, &n, 1);
      AnsiString name(n, '\0');
      Read(s, name.data(), n);
      names_.push_back(name);
    }
  }

  void LoadRecords(TrwdCustomMemTable* Table) override {
    TStream& s = *WorkStream();
    const std::uint32_t count = Get32(s);
    if (count > s.Size()) Damaged();  // each record takes a byte at least
    for (std::uint32_t r = 0; r < count; ++r) {
      Table->Append();
      for (std::size_t i = 0; i < names_.size(); ++i) {
        std::uint8_t present = 0;
        Read(s, &present, 1);
        if (present > 1) Damaged();
        AnsiString text;
        if (present == 1) {
          const std::uint32_t n = Get32(s);
          if (n > s.Size() - s.Position()) Damaged();
          text.assign(n, '\0');
          Read(s, text.data(), n);
        }
        const int position = LoadFieldMap()[i];
        if (position < 0) continue;
        TField* f = Table->Fields()->Fields(position);
        if (present == 1)
          f->SetAsString(text);
        else
          f->Clear();
      }
      Table->Post();
    }
  }

 private:
  [[noreturn]] static void Damaged() { throw EMemTableError("Damaged stream"); }
  static void Read(TStream& s, void* into, std::int64_t n) {
    if (n > 0 && s.Read(into, n) != n) Damaged();
  }
  static std::uint16_t Get16(TStream& s) {
    std::uint8_t b[2];
    Read(s, b, 2);
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
  }
  static std::uint32_t Get32(TStream& s) {
    std::uint8_t b[4];
    Read(s, b, 4);
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  }
  static void Put16(TStream& s, std::uint16_t v) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    s.WriteBuffer(b, 2);
  }
  static void Put32(TStream& s, std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    s.WriteBuffer(b, 4);
  }
  std::vector<TField*> Saved(TrwdCustomMemTable* Table) const {
    std::vector<TField*> fields;
    for (int position : SaveFieldMap())
      if (position >= 0) fields.push_back(Table->Fields()->Fields(position));
    return fields;
  }

  std::vector<AnsiString> names_;
};

// The contents of a table in its present order, as text.
inline std::vector<AnsiString> Contents(TDataSet& Table) {
  std::vector<AnsiString> rows;
  for (Table.First(); !Table.Eof(); Table.Next()) {
    AnsiString row;
    for (int i = 0; i < Table.FieldCount(); ++i) {
      TField* f = Table.Fields()->Fields(i);
      row += f->IsNull() ? AnsiString("<null>") : f->AsString();
      row += "|";
    }
    rows.push_back(row);
  }
  return rows;
}

// Any bytes loaded into a table of two records with a unique index: either they load, or the
// engine's error (or the platform's conversion error) comes and the table is as it was.
inline void FuzzLoad(const std::uint8_t* Data, std::size_t Size) {
  TrwdMemTable table(nullptr);
  table.FieldDefs()->Add("id", ftInteger);
  table.FieldDefs()->Add("name", ftString, 8);
  table.FieldDefs()->Add("memo", ftMemo);
  table.IndexDefs()->Add("byid", "id", {ixUnique});
  table.CreateTable();
  table.Open();
  table.SetIndexName("byid");
  for (int i = 1; i <= 2; ++i) {
    table.Append();
    table.FieldByName("id")->SetAsInteger(i * 1000);
    table.FieldByName("name")->SetAsString("keep");
    table.FieldByName("memo")->SetAsString("memo");
    table.Post();
  }
  const std::vector<AnsiString> before = Contents(table);
  TestStreamFormat format(nullptr);
  TMemoryStream stream;
  if (Size > 0) stream.WriteBuffer(Data, static_cast<std::int64_t>(Size));
  try {
    table.LoadFromStreamViaFormat(stream, &format);
  } catch (const Exception&) {
    if (Contents(table) != before) throw std::logic_error("a refused load changed the table");
    if (table.State() != dsBrowse) throw std::logic_error("a refused load left the table editing");
    return;
  }
  if (table.RecordCount() < 2) throw std::logic_error("a load lost records");
}

}  // namespace rwdtest
