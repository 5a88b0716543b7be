// TrwdReferenceList: the references of one index in index order, reached by position.
//
// A counted B+ tree: leaves hold up to LeafMax references in order, inner nodes up to
// InnerMax children with the running totals of the entries below them, so that reading,
// inserting and erasing at a position all cost O(log n) and an insert moves at most one leaf's
// references. A one-sorted-array index moved half of itself per insert, which made random-key
// appends quadratic.
//
// Each node is one allocation with its arrays in place, and a parent tells how many entries a
// child holds: a descent goes from a parent's arrays straight to the child's key prefixes, and
// an insert into a large index touches a few cache lines of one small leaf. Beyond the caches
// those lines are what an insert costs.
//
// Invariants: every node but the root holds at least one entry (an empty list has no node);
// an inner node's totals are the running sums of its children's counts, and it keeps each
// child's first reference and prefix. The list does not own the records it refers to. The
// last leaf read is remembered (until the next change), so that walks in order cost O(1) a step.
#pragma once

#include <cstdint>
#include <vector>

struct TrwdRecord;

class TrwdReferenceList {
 public:
  static constexpr int LeafMax = 64;
  static constexpr int InnerMax = 64;

  TrwdReferenceList();
  ~TrwdReferenceList();
  TrwdReferenceList(const TrwdReferenceList&) = delete;
  TrwdReferenceList& operator=(const TrwdReferenceList&) = delete;

  int Count() const { return count_; }
  bool Empty() const { return count_ == 0; }
  // Position from 0 to Count() - 1; the range error otherwise.
  TrwdRecord* At(int Position) const {
    const auto inLeaf = static_cast<unsigned>(Position - finger_start_);
    if (inLeaf < finger_count_) return finger_items_[inLeaf];
    return Descend(Position);
  }
  // Position from 0 to Count(); the range error otherwise.
  void Insert(int Position, TrwdRecord* Record) { Insert(Position, Record, Record); }
  // The same, the key prefix taken from KeyValues (a record about to take those values).
  void Insert(int Position, TrwdRecord* Record, const TrwdRecord* KeyValues);
  void Erase(int Position);
  void PushBack(TrwdRecord* Record) { Insert(Count(), Record); }
  void Clear();
  // Replaces the contents by Records, in their order.
  void Assign(const std::vector<TrwdRecord*>& Records);
  std::vector<TrwdRecord*> ToVector() const;
  // The first position whose reference Before does not accept (Count() when it accepts all),
  // for a Before that accepts a leading run of the references and nothing after it. Descends
  // the tree, asking Before about O(log n) references.
  using Predicate = bool (*)(const void* Context, const TrwdRecord* Reference);
  int LowerBound(Predicate Before, const void* Context) const;
  // The same, with each reference's key prefix compared with Key first (UseKey): a prefix
  // below Key comes before, above it does not, and only an equal one asks Before.
  int LowerBound(Predicate Before, const void* Context, bool UseKey, std::uint64_t Key) const;
  // Inserts Record at that bound in the same descent and answers its position; the key prefix
  // taken from KeyValues, as Insert does.
  int InsertAtBound(Predicate Before, const void* Context, bool UseKey, std::uint64_t Key, TrwdRecord* Record,
                    const TrwdRecord* KeyValues);

  // Starts the reads of the nodes down to the leaf where a reference of key prefix Key would
  // go in, one level a step, so that the descents of several lists, stepped in turn, wait for
  // memory together instead of one after another. Reads only prefixes: where they tie on the
  // way down, it stops. A default one has nothing to do.
  class Prefetcher {
   public:
    Prefetcher() = default;
    Prefetcher(const TrwdReferenceList& List, std::uint64_t Key);
    // One level down, starting the reads of the node reached; false once there is no more.
    bool Step();

   private:
    const void* node_ = nullptr;
    int height_ = -1;  // node_'s; -1 when done
    int size_ = 0;     // node_'s entries, for a leaf
    std::uint64_t key_ = 0;
  };

  // Key prefixes: a 64-bit value per reference, in the order of the references' keys where
  // they differ (equal prefixes say nothing), kept beside the references so that a descent
  // reads records only where prefixes tie. KeyOf none: all prefixes 0. Set on an empty list.
  using KeyFunction = std::uint64_t (*)(const void* Context, const TrwdRecord* Reference);
  void SetKeyFunction(KeyFunction KeyOf, const void* Context) {
    key_of_ = KeyOf;
    key_context_ = Context;
  }
  bool HasKeys() const { return key_of_ != nullptr; }

  // The tree's own checks (tests): totals add up, first references and prefixes in step, no
  // empty node, node sizes within their bounds, leaves at one depth. Answers the depth.
  int CheckInvariants() const;

 private:
  struct Leaf;
  struct Inner;
  // A step of a descent: the inner node and the child taken.
  struct Step {
    Inner* node;
    int child;
  };
  static void Free(void* Node, int Height);
  // LowerBound's descent, its steps left in path_, and the leaf and the place in it.
  int Bound(Predicate Before, const void* Context, bool UseKey, std::uint64_t Key, Leaf*& Into, int& At) const;
  // Where an insert goes in the list. At either end a full node splits unevenly, the old
  // entries staying together, so that a list built in order (ascending or descending) has
  // full nodes and splits half as often.
  enum Place { kInside, kAtEnd, kAtFront };
  // The insert once the descent has reached the leaf.
  void InsertInto(Leaf* Into, int At, Place Where, std::uint64_t Key, TrwdRecord* Record);
  TrwdRecord* Descend(int Position) const;
  void Forget() const { finger_count_ = 0; }

  void* root_ = nullptr;  // none while empty; a Leaf at height 0, an Inner above
  int height_ = 0;        // inner levels above the leaves
  int count_ = 0;
  mutable std::vector<Step> path_;  // the last descent's steps; room for height_ + 1 of them
  // The prefixes between which the leaf of the last descent by key began and the next leaf
  // begins, as they were then: a hint for the descents ahead, never a position.
  mutable std::uint64_t recent_low_ = 0;
  mutable std::uint64_t recent_high_ = 0;
  mutable bool recent_first_ = false;  // that leaf was the first: any key below its end goes there
  KeyFunction key_of_ = nullptr;
  const void* key_context_ = nullptr;
  // The leaf last read: its references, their number and the position of the first.
  mutable TrwdRecord* const* finger_items_ = nullptr;
  mutable unsigned finger_count_ = 0;
  mutable int finger_start_ = 0;
};
