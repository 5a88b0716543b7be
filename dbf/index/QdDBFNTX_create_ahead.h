// The descents a build makes ahead of its inserts, private to the builder.
//
// The leaves of a sorted batch lie scattered over the whole tree, each a wait for memory. While
// the index's cache holds every page (TQdNTXBuffers::HoldsEveryPage), the descent for a key is
// made kAhead keys before its insert, and asks for its leaf's cache entry; a key later the
// leaf's lines are asked for; the insert then takes the descent over while no page has split
// and no run has been dropped since (the inner pages as it found them, still cached), or
// after one leaf split that its parent absorbed, when the descent's leaf is another one (its
// slot in that parent moved up), and descends again otherwise, so the tree is the plain
// sorted insert's. Once the cache is past
// the bytes it holds, the batches go in by the plain descent.
//
// Ownership: borrows the index's tree for one batch and keeps its own path there, tracked so
// that the tree's splits cut it back as they cut the tree's own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "dbf/index/QdDBFNTX_tree.h"

class TQdNTXDescentAhead {
 public:
  // Far enough for a leaf to arrive meanwhile, near enough that mostly no split comes between.
  static constexpr std::size_t kAhead = 4;

  explicit TQdNTXDescentAhead(TQdNTXTree& Tree);
  ~TQdNTXDescentAhead() { tree_.TrackPath(nullptr); }
  TQdNTXDescentAhead(const TQdNTXDescentAhead&) = delete;
  TQdNTXDescentAhead& operator=(const TQdNTXDescentAhead&) = delete;

  // The descent for the key of batch position I, made when the cache held every page as the
  // batch began (a run dropped since keeps the insert from taking it over).
  void Descend(std::size_t I, std::uint32_t RecNo, std::span<const std::uint8_t> FileKey);
  // Asks for the lines of the leaf that the descent for position I arrived at.
  void PrefetchLeaf(std::size_t I) const {
    const TDescent& early = At(I);
    if (!on_ || !early.Valid) return;
    tree_.Cache().PrefetchPage(early.Steps[early.Leaf].Offset);
  }
  // Inserts the key of position I; true when its descent made ahead was taken over.
  bool Insert(std::size_t I, std::uint32_t RecNo, std::span<const std::uint8_t> FileKey) {
    TDescent& early = At(I);
    if (on_ && early.Valid && early.Epoch + 1 == tree_.SplitEpoch()) Follow(early);
    if (on_ && early.Valid && early.Epoch == tree_.SplitEpoch() &&
        early.Drops == tree_.Cache().Drops() &&
        tree_.InsertSortedAt(RecNo, FileKey,
                             std::span<const qd::ntx::TStep>(early.Steps.data(), early.Leaf + 1)))
      return true;
    tree_.InsertSorted(RecNo, FileKey);
    return false;
  }

 private:
  struct TDescent {
    std::array<qd::ntx::TStep, qd::ntx::kMaxDepth + 1> Steps;  // root first, the leaf last
    std::size_t Leaf = 0;                                      // the leaf's level
    std::uint64_t Epoch = 0;       // the tree's splits when the descent was made
    std::uint64_t Drops = 0;       // the cache's dropped runs then
    bool Valid = false;
  };
  TDescent& At(std::size_t I) { return early_[I % early_.size()]; }
  // Brings a descent up to date over the one split made since, where that split left its
  // pages as they were but for the parent's slots: a leaf other than the one that split
  // still holds the key's range, and a slot above the separator's moved up by one.
  void Follow(TDescent& Early) const {
    const TQdNTXTree::TLeafSplit& split = tree_.LastSplit();
    if (split.Leaf == 0 || Early.Leaf == 0 || Early.Steps[Early.Leaf].Offset == split.Leaf)
      return;
    qd::ntx::TStep& parent = Early.Steps[Early.Leaf - 1];
    if (parent.Offset == split.Parent && parent.Pos > split.Slot) ++parent.Pos;
    Early.Epoch = tree_.SplitEpoch();
  }
  const TDescent& At(std::size_t I) const { return early_[I % early_.size()]; }

  TQdNTXTree& tree_;
  qd::ntx::TInsertPath path_;
  std::array<TDescent, kAhead + 1> early_;
  bool on_;  // the cache held every page when the batch began
};
