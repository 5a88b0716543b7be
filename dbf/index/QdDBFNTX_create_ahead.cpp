// The descents a build makes ahead of its inserts (QdDBFNTX_create_ahead.h).
#include "dbf/index/QdDBFNTX_create_ahead.h"

#include <optional>

using namespace qd::ntx;

TQdNTXDescentAhead::TQdNTXDescentAhead(TQdNTXTree& Tree)
    : tree_(Tree), on_(Tree.Cache().HoldsEveryPage()) {
  tree_.TrackPath(&path_);
}

void TQdNTXDescentAhead::Descend(std::size_t I, std::uint32_t RecNo,
                                 std::span<const std::uint8_t> FileKey) {
  if (!on_) return;
  TDescent& out = At(I);
  out.Valid = false;
  TQdNTXBuffers& cache = tree_.Cache();
  try {
    AnsiString scratch;
    const auto key = tree_.SortedProgramKey(FileKey, scratch);
    std::optional<TQdNTXTree::TPageRef> leaf;
    const std::size_t d = tree_.DescendPath(path_, key, RecNo, tree_.LeafDepth(), leaf);
    for (std::size_t i = 0; i <= d; ++i)
      out.Steps[i] = {path_.Levels[i].Offset, path_.Levels[i].Pos};
    out.Leaf = d;
    out.Epoch = tree_.SplitEpoch();
    out.Drops = cache.Drops();
    out.Valid = true;
    // The leaf's own lines are asked for by PrefetchLeaf a key later, once the cache's entry
    // for its run, asked for now, has arrived.
    if (!leaf) cache.PrefetchRunEntry(out.Steps[d].Offset);
  } catch (...) {
    // The insert descends again and meets the same failure where the plain insert would.
    path_.Levels.clear();
  }
}
