// Test support for memo fields and nested tables: field definitions, a new table of them in a
// scratch folder, and the table opened for writing.
#pragma once

#include <initializer_list>
#include <string>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/table/QdDBFDataSet_testing.h"

namespace qdtest {

inline TQdDBFFieldDef* AddDef(TQdDBFFieldDefs* Defs, const char* Name, char Type, std::uint16_t Len = 0,
                              TQdDBFType Ext = dbftUndefined) {
  TQdDBFFieldDef* d = Defs->Add();
  d->SetName(Name);
  d->Setfield_type(Type);
  d->Setextend_type(Ext);
  d->Setlen(Len);
  return d;
}

struct FieldSpec {
  const char* name;
  char type;
  std::uint16_t len = 0;
  TQdDBFType ext = dbftUndefined;
};

inline void CreateWith(TQdSmartDBF& T, const std::string& Path, xBaseVersion V,
                       std::initializer_list<FieldSpec> Fields) {
  T.SetDBFFileName(Path);
  T.SetDbfVersion(V);
  for (const FieldSpec& f : Fields) AddDef(T.DBFFieldDefs(), f.name, f.type, f.len, f.ext);
  T.CreateTable();
}

// A table open read-write and exclusive, with its text fields read and written as strings.
struct MemoTable {
  TQdSmartDBF t{nullptr};
  explicit MemoTable(const std::string& Path) {
    t.SetDBFFileName(Path);
    t.AccessMode()->SetAccessMode(2 | 16);
    t.Open();
  }
  std::string Get(const char* Field) { return t.FieldByName(Field)->AsString(); }
  void Set(const char* Field, const std::string& Value) { t.FieldByName(Field)->SetAsString(Value); }
  // Appends one record with the field values and posts it.
  void AppendPosted(std::initializer_list<std::pair<const char*, std::string>> Values) {
    t.Append();
    for (const auto& [field, value] : Values) Set(field, value);
    t.Post();
  }
};

}  // namespace qdtest
