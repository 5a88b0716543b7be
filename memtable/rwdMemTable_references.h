// TrwdReferenceList: the references of one index in index order, reached by position.
//
// A counted B+ tree: leaves hold up to LeafMax references in order, inner nodes up to
// InnerMax children with the running totals of the entries below them, so that reading,
// inserting and erasing at a position all cost O(log n) and an insert moves at most one leaf's
// references. A one-sorted-array index moved half of itself per insert, which made random-key
// appends quadratic.
//
// Invariants: every node but the root holds at least one entry; an inner node's totals are the
// running sums of its children's counts. The list does not own the records it refers to. The
// last leaf read is remembered (until the next change), so that walks in order cost O(1) a step.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct TrwdRecord;

class TrwdReferenceList {
 public:
  static constexpr int LeafMax = 256;
  static constexpr int InnerMax = 64;

  TrwdReferenceList();
  ~TrwdReferenceList();
  TrwdReferenceList(const TrwdReferenceList&) = delete;
  TrwdReferenceList& operator=(const TrwdReferenceList&) = delete;

  int Count() const;
  bool Empty() const { return Count() == 0; }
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

  // Key prefixes: a 64-bit value per reference, in the order of the references' keys where
  // they differ (equal prefixes say nothing), kept beside the references so that a descent
  // reads records only where prefixes tie. KeyOf none: all prefixes 0. Set on an empty list.
  using KeyFunction = std::uint64_t (*)(const void* Context, const TrwdRecord* Reference);
  void SetKeyFunction(KeyFunction KeyOf, const void* Context) {
    key_of_ = KeyOf;
    key_context_ = Context;
  }
  bool HasKeys() const { return key_of_ != nullptr; }

  // The tree's own checks (tests): totals add up, no empty node below the root, node sizes
  // within their bounds. Answers the depth.
  int CheckInvariants() const;

 private:
  struct Node;
  std::unique_ptr<Node> InsertInto(Node& N, int Position, TrwdRecord* Record, std::uint64_t Key);
  void EraseFrom(Node& N, int Position);
  TrwdRecord* Descend(int Position) const;
  void Forget() const { finger_count_ = 0; }

  std::unique_ptr<Node> root_;
  KeyFunction key_of_ = nullptr;
  const void* key_context_ = nullptr;
  // The leaf last read: its references, their number and the position of the first.
  mutable TrwdRecord* const* finger_items_ = nullptr;
  mutable unsigned finger_count_ = 0;
  mutable int finger_start_ = 0;
};
