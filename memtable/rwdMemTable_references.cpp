// The counted B+ tree behind an index's references.
#include "memtable/rwdMemTable_references.h"

#include <algorithm>

#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/Exceptions.h"

struct TrwdReferenceList::Node {
  bool Leaf = true;
  std::vector<TrwdRecord*> Items;                // a leaf's references
  std::vector<std::uint64_t> Keys;               // their key prefixes, beside them
  std::vector<std::unique_ptr<Node>> Children;   // an inner node's children
  std::vector<int> Ends;                         // Ends[i]: entries in children 0..i
  std::vector<TrwdRecord*> Firsts;               // Firsts[i]: the first reference of child i
  std::vector<std::uint64_t> FirstKeys;          // and its key prefix

  TrwdRecord* First() const { return Leaf ? Items.front() : Firsts.front(); }
  std::uint64_t FirstKey() const { return Leaf ? Keys.front() : FirstKeys.front(); }
  int Total() const { return Leaf ? static_cast<int>(Items.size()) : (Ends.empty() ? 0 : Ends.back()); }
  int Size() const { return Leaf ? static_cast<int>(Items.size()) : static_cast<int>(Children.size()); }
  int Start(int Child) const { return Child == 0 ? 0 : Ends[static_cast<std::size_t>(Child - 1)]; }
  void Recount() {
    Ends.resize(Children.size());
    Firsts.resize(Children.size());
    FirstKeys.resize(Children.size());
    int sum = 0;
    for (std::size_t i = 0; i < Children.size(); ++i) {
      Ends[i] = sum += Children[i]->Total();
      Firsts[i] = Children[i]->First();
      FirstKeys[i] = Children[i]->FirstKey();
    }
  }
  // The child holding Position (0 <= Position < Total()).
  int ChildAt(int Position) const {
    return static_cast<int>(std::upper_bound(Ends.begin(), Ends.end(), Position) - Ends.begin());
  }
};

namespace {

constexpr int kLeafFill = TrwdReferenceList::LeafMax * 3 / 4;
constexpr int kInnerFill = TrwdReferenceList::InnerMax * 3 / 4;

}  // namespace

TrwdReferenceList::TrwdReferenceList() : root_(std::make_unique<Node>()) {}
TrwdReferenceList::~TrwdReferenceList() = default;

int TrwdReferenceList::Count() const { return root_->Total(); }

TrwdRecord* TrwdReferenceList::Descend(int Position) const {
  qd::CheckIndex(Position, static_cast<std::size_t>(Count()));
  const Node* n = root_.get();
  int start = 0;
  while (!n->Leaf) {
    const int child = n->ChildAt(Position - start);
    start += n->Start(child);
    n = n->Children[static_cast<std::size_t>(child)].get();
  }
  finger_items_ = n->Items.data();
  finger_count_ = static_cast<unsigned>(n->Items.size());
  finger_start_ = start;
  return n->Items[static_cast<std::size_t>(Position - start)];
}

std::unique_ptr<TrwdReferenceList::Node> TrwdReferenceList::InsertInto(Node& N, int Position,
                                                                        TrwdRecord* Record, std::uint64_t Key) {
  if (N.Leaf) {
    N.Items.insert(N.Items.begin() + Position, Record);
    N.Keys.insert(N.Keys.begin() + Position, Key);
    if (N.Size() <= LeafMax) return nullptr;
    auto sibling = std::make_unique<Node>();
    const auto half = static_cast<std::ptrdiff_t>(N.Size() / 2);
    sibling->Items.assign(N.Items.begin() + half, N.Items.end());
    sibling->Keys.assign(N.Keys.begin() + half, N.Keys.end());
    N.Items.erase(N.Items.begin() + half, N.Items.end());
    N.Keys.erase(N.Keys.begin() + half, N.Keys.end());
    return sibling;
  }
  // A position at a boundary goes to the end of the child before it.
  int child = Position == 0 ? 0 : N.ChildAt(Position - 1);
  const int at = Position - N.Start(child);
  std::unique_ptr<Node> split = InsertInto(*N.Children[static_cast<std::size_t>(child)], at, Record, Key);
  if (split == nullptr) {
    for (std::size_t i = static_cast<std::size_t>(child); i < N.Ends.size(); ++i) ++N.Ends[i];
    if (at == 0) {
      N.Firsts[static_cast<std::size_t>(child)] = Record;
      N.FirstKeys[static_cast<std::size_t>(child)] = Key;
    }
    return nullptr;
  }
  N.Children.insert(N.Children.begin() + child + 1, std::move(split));
  if (N.Size() <= InnerMax) {
    N.Recount();
    return nullptr;
  }
  auto sibling = std::make_unique<Node>();
  sibling->Leaf = false;
  const auto half = N.Children.begin() + N.Size() / 2;
  sibling->Children.assign(std::make_move_iterator(half), std::make_move_iterator(N.Children.end()));
  N.Children.erase(half, N.Children.end());
  N.Recount();
  sibling->Recount();
  return sibling;
}

void TrwdReferenceList::Insert(int Position, TrwdRecord* Record, const TrwdRecord* KeyValues) {
  qd::CheckIndex(Position, static_cast<std::size_t>(Count()) + 1);
  Forget();
  const std::uint64_t key = key_of_ != nullptr ? key_of_(key_context_, KeyValues) : 0;
  std::unique_ptr<Node> split = InsertInto(*root_, Position, Record, key);
  if (split == nullptr) return;
  auto root = std::make_unique<Node>();
  root->Leaf = false;
  root->Children.push_back(std::move(root_));
  root->Children.push_back(std::move(split));
  root->Recount();
  root_ = std::move(root);
}

void TrwdReferenceList::EraseFrom(Node& N, int Position) {
  if (N.Leaf) {
    N.Items.erase(N.Items.begin() + Position);
    N.Keys.erase(N.Keys.begin() + Position);
    return;
  }
  const int child = N.ChildAt(Position);
  Node& c = *N.Children[static_cast<std::size_t>(child)];
  EraseFrom(c, Position - N.Start(child));
  const int limit = c.Leaf ? LeafMax : InnerMax;
  if (c.Total() == 0) {
    N.Children.erase(N.Children.begin() + child);
  } else if (c.Size() < limit / 4 && N.Size() > 1) {
    // An underfull node joins a neighbour when both fit in one.
    const int left = child + 1 < N.Size() ? child : child - 1;
    Node& a = *N.Children[static_cast<std::size_t>(left)];
    Node& b = *N.Children[static_cast<std::size_t>(left + 1)];
    if (a.Size() + b.Size() <= limit) {
      if (a.Leaf) {
        a.Items.insert(a.Items.end(), b.Items.begin(), b.Items.end());
        a.Keys.insert(a.Keys.end(), b.Keys.begin(), b.Keys.end());
      } else {
        for (auto& grand : b.Children) a.Children.push_back(std::move(grand));
        a.Recount();
      }
      N.Children.erase(N.Children.begin() + left + 1);
    }
  }
  N.Recount();
}

void TrwdReferenceList::Erase(int Position) {
  qd::CheckIndex(Position, static_cast<std::size_t>(Count()));
  Forget();
  EraseFrom(*root_, Position);
  while (!root_->Leaf && root_->Size() == 1) {
    std::unique_ptr<Node> only = std::move(root_->Children.front());
    root_ = std::move(only);
  }
  if (!root_->Leaf && root_->Size() == 0) root_ = std::make_unique<Node>();
}

void TrwdReferenceList::Clear() {
  Forget();
  root_ = std::make_unique<Node>();
}

void TrwdReferenceList::Assign(const std::vector<TrwdRecord*>& Records) {
  Forget();
  std::vector<std::unique_ptr<Node>> level;
  for (std::size_t at = 0; at < Records.size(); at += kLeafFill) {
    auto leaf = std::make_unique<Node>();
    const std::size_t end = std::min(Records.size(), at + kLeafFill);
    leaf->Items.assign(Records.begin() + static_cast<std::ptrdiff_t>(at),
                       Records.begin() + static_cast<std::ptrdiff_t>(end));
    leaf->Keys.resize(leaf->Items.size(), 0);
    if (key_of_ != nullptr)
      for (std::size_t i = 0; i < leaf->Items.size(); ++i) leaf->Keys[i] = key_of_(key_context_, leaf->Items[i]);
    level.push_back(std::move(leaf));
  }
  while (level.size() > 1) {
    std::vector<std::unique_ptr<Node>> up;
    for (std::size_t at = 0; at < level.size(); at += kInnerFill) {
      auto inner = std::make_unique<Node>();
      inner->Leaf = false;
      const std::size_t end = std::min(level.size(), at + kInnerFill);
      for (std::size_t i = at; i < end; ++i) inner->Children.push_back(std::move(level[i]));
      inner->Recount();
      up.push_back(std::move(inner));
    }
    level = std::move(up);
  }
  root_ = level.empty() ? std::make_unique<Node>() : std::move(level.front());
}

std::vector<TrwdRecord*> TrwdReferenceList::ToVector() const {
  std::vector<TrwdRecord*> out;
  out.reserve(static_cast<std::size_t>(Count()));
  std::vector<const Node*> stack{root_.get()};
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    if (n->Leaf) {
      out.insert(out.end(), n->Items.begin(), n->Items.end());
    } else {
      for (auto it = n->Children.rbegin(); it != n->Children.rend(); ++it) stack.push_back(it->get());
    }
  }
  return out;
}

int TrwdReferenceList::LowerBound(Predicate Before, const void* Context) const {
  return LowerBound(Before, Context, false, 0);
}

int TrwdReferenceList::LowerBound(Predicate Before, const void* Context, bool UseKey, std::uint64_t Key) const {
  // A reference whose key prefix is below Key comes before, one above it does not; only equal
  // prefixes need Before (and so the record itself).
  const auto before = [&](std::uint64_t refKey, const TrwdRecord* r) {
    if (UseKey && refKey != Key) return refKey < Key;
    return Before(Context, r);
  };
  const Node* n = root_.get();
  int start = 0;
  while (!n->Leaf) {
    // The last child whose first reference comes before; the bound lies in it or at its end.
    int lo = 0, hi = n->Size();
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      if (before(n->FirstKeys[static_cast<std::size_t>(mid)], n->Firsts[static_cast<std::size_t>(mid)]))
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo == 0) return start;
    const int child = lo - 1;
    start += n->Start(child);
    n = n->Children[static_cast<std::size_t>(child)].get();
  }
  int lo = 0, hi = n->Size();
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (before(n->Keys[static_cast<std::size_t>(mid)], n->Items[static_cast<std::size_t>(mid)]))
      lo = mid + 1;
    else
      hi = mid;
  }
  return start + lo;
}

int TrwdReferenceList::CheckInvariants() const {
  struct Checker {
    static int Depth(const Node& n, bool root) {
      if (!root && n.Total() == 0) throw ERangeError("empty node");
      if (n.Size() > (n.Leaf ? LeafMax : InnerMax)) throw ERangeError("node too large");
      if (n.Leaf) {
        if (n.Keys.size() != n.Items.size()) throw ERangeError("keys out of step");
        return 1;
      }
      if (n.Ends.size() != n.Children.size() || n.Firsts.size() != n.Children.size() ||
          n.FirstKeys.size() != n.Children.size())
        throw ERangeError("totals missing");
      int sum = 0;
      int depth = -1;
      for (std::size_t i = 0; i < n.Children.size(); ++i) {
        sum += n.Children[i]->Total();
        if (n.Ends[i] != sum) throw ERangeError("totals do not add up");
        if (n.Firsts[i] != n.Children[i]->First()) throw ERangeError("first reference out of step");
        const int d = Depth(*n.Children[i], false);
        if (depth >= 0 && d != depth) throw ERangeError("leaves at different depths");
        depth = d;
      }
      return depth + 1;
    }
  };
  return Checker::Depth(*root_, true);
}
