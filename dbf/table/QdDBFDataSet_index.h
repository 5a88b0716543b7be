// Choosing an index of a table for a ";"-separated field list, shared by SetRange and by
// Locate and Lookup. Field names match whole (case ignored), as the key parser counts them.
#pragma once

#include "dbf/index/QdDBFIndex.h"
#include "platform/rtl/AnsiString.h"

namespace qd::dbf {

// The number of names in a field list: an empty name between two separators counts, a
// trailing separator adds none, an empty list has none.
int CountFieldNames(const AnsiString& FieldNames);

// The first index whose leading key fields cover most of FieldNames, Covered its count;
// none and 0 when no index covers a name. With AllRecords an index that may leave records
// out (unique, or with a FOR condition) is passed over.
TIndex* BestCoveringIndex(TIndexes* Indexes, const AnsiString& FieldNames, bool AllRecords,
                          int& Covered);

}  // namespace qd::dbf
