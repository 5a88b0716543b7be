// Building an NTX index from its table: the body of TQdNTXIndex::CreateIndex, CreateNow and
// Reindex.
//
// A build reads the table's file itself, in blocks of the table's BufferSize, bypassing the
// table's record buffers; each whole record slot is one record, deleted or not. The table's
// field access is pointed at the record in the read buffer while its key is evaluated. Keys
// are collected in batches of PreSorterBlockSize div (key size + 8): in an array sorted once
// (TQdNTXKeyBatch) wherever that gives the red-black presorter's order, in that presorter
// otherwise; each full batch, and the last one, is sorted and inserted in key order through
// the ordinary page insert, so the tree is the one that adding the keys one by one would give.
//
// Invariants on return, also when the build raises: the table's record pointer is its own
// again, the index's update and creation flags are as they were, the read buffer is returned,
// and the index file is either the complete index or a valid empty one (header and an empty
// root page); a build refused before it touched the file leaves the file as it was.
//
// Ownership: the build borrows the index and its table for its duration and owns its read
// buffer, its parsers and its presorter.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>

#include "dbf/index/QdDBFIndex.h"
#include "dbf/index/QdDBFNTX_page.h"

class TDataSet;
class TQdDBFExprParser;
class TQdNTXIndex;

namespace qd::ntx {

// The presorter batch size of a build.
inline constexpr std::uint32_t kPreSorterBlockSize = 65536;

// What a build reports as it goes, for tests and measurements.
struct TBuildProbe {
  TBuildProbe() = default;
  TBuildProbe(std::function<void(std::uint32_t Keys)> Batch) : OnBatch(std::move(Batch)) {}
  // Called with the number of keys of each presorter batch, once it is sorted.
  std::function<void(std::uint32_t Keys)> OnBatch;
  // Called after each batch with the number of its keys whose insert took over a descent
  // made ahead of it.
  std::function<void(std::uint32_t Keys)> OnAhead;
};

// The parsers of any build over Table, in key mode: the key's (none when the index's
// OnEvaluteKey gives the keys) and the FOR condition's (none without one).
void CompileBuildExpressions(TQdNTXIndex& Index, TDataSet* Table,
                             std::unique_ptr<TQdDBFExprParser>& Key,
                             std::unique_ptr<TQdDBFExprParser>& Condition);
// Whether the current record passes a build's FOR condition. The FOR event is not consulted:
// a build decides by the expression alone.
bool ConditionAccepts(TQdDBFExprParser& Condition);

// The key and FOR settings of a new index over its table, from its OnCreateIndex event when
// set, else from its key expression (a blank key of KeyLength bytes, KeyParser's decimals)
// and texts; checked for what a header holds (CheckNewIndexHeader, Who naming the operation),
// with the page geometry they give.
struct TNewIndexKey {
  TIndexAttributes Attributes;
  TGeometry Geometry;
};
TNewIndexKey NewIndexKey(TQdNTXIndex& Index, const char* Who, std::size_t KeyLength,
                         TQdDBFExprParser* KeyParser);
// Writes Key into a new header: the signature, the key's geometry and decimals, the key and
// FOR texts, and the unique and descending bytes.
void WriteNewIndexKey(TQdNTXIndex& Index, const TNewIndexKey& Key, std::span<std::uint8_t> Header);

// Keys per presorter batch: PreSorterBlockSize div (KeySize + 8), at least one.
std::uint32_t PresorterCapacity(std::uint32_t PreSorterBlockSize, std::uint16_t KeySize);

// Builds Index over its open table. Rebuild: the index is open and keeps its file, key
// geometry, expressions and flags (Reindex); otherwise the file is made anew from the
// index's settings. Activate: the index becomes the table's active order.
void BuildIndex(TQdNTXIndex& Index, bool Activate, std::uint32_t PreSorterBlockSize,
                bool Rebuild, const TBuildProbe* Probe = nullptr);

}  // namespace qd::ntx
