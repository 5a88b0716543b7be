// Small helpers for the memory table tests: a table defined from a compact description.
#pragma once

#include <initializer_list>
#include <memory>
#include <utility>

#include "memtable/rwdMemTable.h"

namespace rwdtest {

struct FieldSpec {
  const char* Name;
  TFieldType Type;
  int Size = 0;
};

struct IndexSpec {
  const char* Name;
  const char* Fields;
  TIndexOptions Options = {};
};

// A closed table with the given definitions, its structure created.
inline std::unique_ptr<TrwdMemTable> MakeTable(std::initializer_list<FieldSpec> Fields,
                                               std::initializer_list<IndexSpec> Indexes = {}) {
  auto table = std::make_unique<TrwdMemTable>(nullptr);
  for (const FieldSpec& f : Fields) table->FieldDefs()->Add(f.Name, f.Type, f.Size);
  for (const IndexSpec& i : Indexes) table->IndexDefs()->Add(i.Name, i.Fields, i.Options);
  table->CreateTable();
  return table;
}

// Appends one record with the values in field order (Null() leaves a field null).
inline void AppendRow(TDataSet& Table, std::initializer_list<Variant> Values) {
  Table.Append();
  int i = 0;
  for (const Variant& v : Values) Table.Fields()->Fields(i++)->SetValue(v);
  Table.Post();
}

}  // namespace rwdtest
