// The built-in collation weight tables of the index engine: one 256-byte table per collation
// type from cltClipper501Rus to cltHungarian852Collation, each the sort order of its
// language over the bytes of the OEM code page the type names.
//
// Invariants: every table is a permutation of 0..255 that maps the blank (32) to 32 and 255
// to 255; every Latin table keeps the digits and the ASCII punctuation below 'A' at their own
// values and sorts a letter with a diacritic right after its base letter. The tables are
// built once, on first use, and live for the whole run; callers only read them.
#pragma once

#include <cstdint>

#include "dbf/index/QdDBFIndex.h"

// The table of a built-in type, or none for cltNone, cltCustom and any other value.
const std::uint8_t* QdCollationTable(TQdCollationTypes Type);
