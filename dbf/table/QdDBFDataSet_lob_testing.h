// Test support for memo fields and nested tables: field definitions, a new table of them in a
// scratch folder, and the table opened for writing.
#pragma once

#include <initializer_list>
#include <string>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/table/QdDBFDataSet_testing.h"

namespace qdtest {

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
  for (const FieldSpec& f : Fields) AddField(T.DBFFieldDefs(), f.name, f.type, f.len, 0, f.ext);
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
