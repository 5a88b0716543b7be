// The tree's removal of keys in the two styles: dksClipper keeps every page but the root at
// least half full by borrowing from and merging with a sibling; dksApolloHalcyon only frees
// pages that become empty and leaves a child reference of 0 behind, which every walk reads as
// an empty subtree.
#include <algorithm>
#include <cstring>

#include "dbf/index/QdDBFNTX_tree.h"

using namespace qd::ntx;

void TQdNTXTree::Delete(std::span<const std::uint8_t> Key, std::uint32_t RecNo) {
  if (index_.DeleteKeyStyle() == dksClipper)
    DeleteClipper(Root(), 0, 0, Key, RecNo, 1);
  else
    DeleteApollo(Root(), Key, RecNo, 1);
}

// ---- dksClipper ----------------------------------------------------------------------------

TQdNTXTree::TDeleteSlot TQdNTXTree::DeleteSlot(std::uint32_t Offset, std::size_t I, std::size_t Count,
                                               std::span<const std::uint8_t> Key) {
  TDeleteSlot slot;
  auto p = Fetch(Offset);
  if (I < Count) {
    slot.Order = index_.CompareKeys(Key, p->Key(I), 0);
    slot.RecNo = p->RecNo(I);
  }
  slot.Child = p->Child(I);
  return slot;
}

bool TQdNTXTree::DeleteClipper(std::uint32_t Offset, std::uint32_t Parent, std::size_t ParentPos,
                                std::span<const std::uint8_t> Key, std::uint32_t RecNo, int Depth) {
  if (Depth > kMaxDepth) Damaged("tree deeper than possible (a cycle)");
  bool removed = false;
  const std::size_t n = Fetch(Offset)->Count();
  for (std::size_t i = 0; i <= n && !removed; ++i) {
    const auto [c, rec, child] = DeleteSlot(Offset, i, n, Key);
    if (c > 0) continue;
    if (child != 0) removed = DeleteClipper(child, Offset, i, Key, RecNo, Depth + 1);
    if (removed) break;
    if (i < n && c == 0 && rec == RecNo) {
      if (child == 0) {
        auto p = Fetch(Offset);
        p->CloseAt(i);
        p.Changed();
      } else {
        ReplaceByPredecessor(Offset, i, Depth);
      }
      removed = true;
      break;
    }
    if (c < 0) break;  // every later entry comes after the sought one
  }
  if (removed && Parent != 0) Rebalance(Offset, Parent, ParentPos);
  return removed;
}

void TQdNTXTree::ReplaceByPredecessor(std::uint32_t Offset, std::size_t Item, int Depth) {
  const std::uint32_t child = Fetch(Offset)->Child(Item);
  // The greatest entry to the left: down the right-most slots to a leaf.
  std::uint32_t leaf = child;
  for (int d = Depth;; ++d) {
    if (d > kMaxDepth) Damaged("tree deeper than possible (a cycle)");
    auto p = Fetch(leaf);
    const std::uint32_t next = p->Child(p->Count());
    if (next == 0) break;
    leaf = next;
  }
  std::array<std::uint8_t, 1024> key{};
  std::uint32_t rec = 0;
  {
    auto l = Fetch(leaf);
    if (l->Count() == 0) Damaged("empty leaf inside the tree");
    const std::size_t last = l->Count() - 1u;
    rec = l->RecNo(last);
    std::copy_n(l->Key(last).begin(), geom_.KeySize, key.begin());
  }
  {
    auto p = Fetch(Offset);
    p->SetRecNo(Item, rec);
    std::copy_n(key.begin(), geom_.KeySize, p->Key(Item).begin());
    p.Changed();
  }
  const AnsiString programKey =
      index_.FromFileForm(std::span<const std::uint8_t>(key.data(), geom_.KeySize));
  if (!DeleteClipper(child, Offset, Item, index_.AsBytes(programKey), rec, Depth + 1))
    Damaged("entries out of order");
}

void TQdNTXTree::Rebalance(std::uint32_t Offset, std::uint32_t Parent, std::size_t Pos) {
  const std::size_t half = geom_.Half;
  auto p = Fetch(Offset);
  if (p->Count() >= half) return;
  auto parent = Fetch(Parent);
  const bool parentIsRoot = Parent == Root();
  auto copyItem = [this](TNTXPageView& to, std::size_t ti, const TNTXPageView& from,
                         std::size_t fi) {
    std::memcpy(to.Item(ti).data(), from.Item(fi).data(), geom_.ItemSize);
  };

  if (Pos > 0) {
    const std::uint32_t left = parent->Child(Pos - 1);
    if (left == 0) return;
    auto l = Fetch(left);
    const std::size_t lc = l->Count();
    if (lc <= half) {
      // L, the separator and P become L.
      const std::size_t pc = p->Count();
      l->OpenAt(lc);
      l->PutItem(lc, l->Child(lc + 1), parent->RecNo(Pos - 1), parent->Key(Pos - 1));
      parent->SetChild(Pos, left);
      parent->CloseAt(Pos - 1);
      for (std::size_t j = 0; j <= pc; ++j) copyItem(l.View(), lc + 1 + j, p.View(), j);
      l->SetCount(static_cast<std::uint16_t>(lc + 1 + pc));
      l.Changed();
      parent.Changed();
      p.Changed();
      FreePage(Offset);
      // Only the root may run out of items here; an inner page left empty (half one) is
      // mended by its own parent's rebalancing.
      if (parentIsRoot && parent->Count() == 0) {
        qd::StoreLE<std::uint32_t>(Header(), hRoot, left);
        FreePage(Parent);
      }
      return;
    }
    // Borrow k entries from the left through the separator.
    const std::size_t k = (lc - half + 1) / 2;
    for (std::size_t t = 0; t < k; ++t) p->OpenAt(0);
    p->PutItem(k - 1, l->Child(lc), parent->RecNo(Pos - 1), parent->Key(Pos - 1));
    for (std::size_t j = 0; j + 1 < k; ++j) copyItem(p.View(), j, l.View(), lc - (k - 1) + j);
    parent->SetRecNo(Pos - 1, l->RecNo(lc - k));
    std::copy_n(l->Key(lc - k).begin(), geom_.KeySize, parent->Key(Pos - 1).begin());
    l->SetCount(static_cast<std::uint16_t>(lc - k));
    l.Changed();
    parent.Changed();
    p.Changed();
    return;
  }

  if (parent->Count() == 0) return;
  const std::uint32_t rightOff = parent->Child(1);
  if (rightOff == 0) return;
  auto r = Fetch(rightOff);
  const std::size_t rc = r->Count();
  const std::size_t pc = p->Count();
  if (rc > half) {
    // Borrow k entries from the right through the separator.
    const std::size_t k = (rc - half + 1) / 2;
    p->OpenAt(pc);
    p->PutItem(pc, p->Child(pc + 1), parent->RecNo(0), parent->Key(0));
    for (std::size_t j = 0; j + 1 < k; ++j) {
      const std::size_t at = p->Count();
      p->OpenAt(at);
      copyItem(p.View(), at, r.View(), j);
    }
    p->SetChild(p->Count(), r->Child(k - 1));
    parent->SetRecNo(0, r->RecNo(k - 1));
    std::copy_n(r->Key(k - 1).begin(), geom_.KeySize, parent->Key(0).begin());
    r->RotateDown(k);
    r->SetCount(static_cast<std::uint16_t>(rc - k));
    r.Changed();
    parent.Changed();
    p.Changed();
    return;
  }
  // P, the separator and R become P.
  p->OpenAt(pc);
  p->PutItem(pc, p->Child(pc + 1), parent->RecNo(0), parent->Key(0));
  parent->SetChild(1, Offset);
  parent->CloseAt(0);
  for (std::size_t j = 0; j <= rc; ++j) copyItem(p.View(), pc + 1 + j, r.View(), j);
  p->SetCount(static_cast<std::uint16_t>(pc + 1 + rc));
  p.Changed();
  parent.Changed();
  r.Changed();
  FreePage(rightOff);
  if (parentIsRoot && parent->Count() == 0) {
    qd::StoreLE<std::uint32_t>(Header(), hRoot, Offset);
    FreePage(Parent);
  }
}

// ---- dksApolloHalcyon --------------------------------------------------------------------

void TQdNTXTree::PruneEmptyChild(std::uint32_t Offset, std::size_t Slot) {
  auto p = Fetch(Offset);
  const std::uint32_t child = p->Child(Slot);
  if (child == 0) return;
  {
    auto c = Fetch(child);
    if (c->Count() != 0 || c->Child(0) != 0) return;
  }
  FreePage(child);
  p->SetChild(Slot, 0);
  p.Changed();
}

bool TQdNTXTree::DeleteApollo(std::uint32_t Offset, std::span<const std::uint8_t> Key,
                               std::uint32_t RecNo, int Depth) {
  if (Depth > kMaxDepth) Damaged("tree deeper than possible (a cycle)");
  const std::size_t n = Fetch(Offset)->Count();
  for (std::size_t i = 0; i <= n; ++i) {
    const auto [c, rec, child] = DeleteSlot(Offset, i, n, Key);
    if (c > 0) continue;
    if (child != 0 && DeleteApollo(child, Key, RecNo, Depth + 1)) {
      PruneEmptyChild(Offset, i);
      return true;
    }
    if (i < n && c == 0 && rec == RecNo) {
      TQdNTXIndex::TPath path;
      if (child != 0 && index_.DescendLast(path, child)) {
        // The predecessor leaves its page and takes this entry's place.
        std::uint32_t predRec = 0;
        std::vector<std::uint8_t> predKey;
        index_.EntryAt(path, predRec, &predKey);
        {
          auto p = Fetch(Offset);
          p->SetRecNo(i, predRec);
          std::copy(predKey.begin(), predKey.end(), p->Key(i).begin());
          p.Changed();
        }
        {
          // Its left subtree takes the place of its right one, which is empty.
          auto q = Fetch(path.back().Offset);
          const std::size_t at = path.back().Pos;
          q->SetChild(at + 1, q->Child(at));
          q->CloseAt(at);
          q.Changed();
        }
        // Pages left empty on the way down are freed, deepest first.
        for (std::size_t level = path.size(); level-- > 1;)
          PruneEmptyChild(path[level - 1].Offset, path[level - 1].Pos);
        PruneEmptyChild(Offset, i);
      } else {
        // Nothing lies to the left: the entry goes with its empty subtree.
        std::uint32_t below = 0;
        {
          auto p = Fetch(Offset);
          below = p->Child(i);
          p->CloseAt(i);
          p.Changed();
        }
        if (below != 0) {
          bool empty = false;
          {
            auto b = Fetch(below);
            empty = b->Count() == 0 && b->Child(0) == 0;
          }
          if (empty) FreePage(below);
        }
      }
      return true;
    }
    if (c < 0) break;
  }
  return false;
}
