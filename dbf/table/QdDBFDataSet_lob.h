// The reference a memo field keeps in the record, as the table's memo and nested-table code
// reads it (QdDBFDataSet_lob.cpp, QdDBFDataSet_nested.cpp).
#pragma once

#include <cstdint>

#include "dbf/table/QdDBFDataSet.h"

// What a field's value is in the memo file and where the record keeps its reference.
struct TQdSmartDBF::TLobRef {
  bool Valid = false;   // the field has a memo layout
  bool Text = false;    // OEM-translated text
  bool Nested = false;  // a nested table's image
  qd::lob::TLobForm Form = qd::lob::TLobForm::Block;
  enum { Decimal, Plain, Marked } Store = Decimal;
  std::uint32_t FoxType = 0;
  bool Present = false;
  std::uint32_t Value = 0;
};
