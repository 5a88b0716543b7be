// Small helpers for the memory table tests: a table defined from a compact description, rows
// appended from values, a column read in the current order and the message of a failure.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "memtable/rwdMemTable.h"
#include "platform/testing/TestSupport.h"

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

// The same, opened.
inline std::unique_ptr<TrwdMemTable> OpenTable(std::initializer_list<FieldSpec> Fields,
                                               std::initializer_list<IndexSpec> Indexes = {}) {
  auto table = MakeTable(Fields, Indexes);
  table->Open();
  return table;
}

// Appends one record with the values in field order (Null() leaves a field null).
inline void AppendRow(TDataSet& Table, std::initializer_list<Variant> Values) {
  Table.Append();
  int i = 0;
  for (const Variant& v : Values) Table.Fields()->Fields(i++)->SetValue(v);
  Table.Post();
}

// The integer values of a field from the first record to the last, in the current order.
inline std::vector<int> Column(TDataSet& Table, const char* Field) {
  std::vector<int> values;
  for (Table.First(); !Table.Eof(); Table.Next()) values.push_back(Table.FieldByName(Field)->AsInteger());
  return values;
}

using qd::test::MessageOf;

}  // namespace rwdtest
