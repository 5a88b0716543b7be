// The tree's inserts: from the root (the recursive insert with its page splits and, in the
// append mode of index builds, the filling of left siblings), and for keys in the index's
// order from the path of the previous key; pages taken from the free list or the end of the
// file and given back to the free list.
#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "dbf/index/QdDBFNTX_tree.h"
#include "platform/rtl/Exceptions.h"

using namespace qd::ntx;

TQdNTXTree::TQdNTXTree(TQdNTXIndex& Index)
    : index_(Index), geom_(Index.geom_), file_end_(Index.file_end_) {}

void TQdNTXTree::Insert(std::uint32_t RecNo, std::span<const std::uint8_t> FileKey,
                        bool AppendMode) {
  index_.CheckWritable();
  TCarry carry;
  carry.RecNo = RecNo;
  const std::size_t n = std::min<std::size_t>(FileKey.size(), geom_.KeySize);
  std::copy_n(FileKey.begin(), n, carry.Key.begin());
  std::fill(carry.Key.begin() + n, carry.Key.begin() + geom_.KeySize, std::uint8_t{0});
  carry.ProgramKey =
      index_.FromFileForm(std::span<const std::uint8_t>(carry.Key.data(), geom_.KeySize));
  carry.Search = index_.KeySearch(0);
  const std::uint32_t root = Root();
  ForgetPaths();
  InsertInto(root, 0, 0, carry, AppendMode, 1);
  if (!carry.Done) NewRoot(carry);
}

namespace {

// A key of a sorted batch as the page search compares it with a page's entries.
class TSortedKey {
 public:
  TSortedKey(TQdNTXIndex& Index, const TQdNTXIndex::TKeySearch& Search,
             std::span<const std::uint8_t> Key, std::uint32_t RecNo)
      : index_(Index), search_(Search), key_(Key), rec_no_(RecNo),
        // Byte order over keys of the key size: the page search's comparison without its
        // padding and translation steps.
        plain_(Search.Plain && Search.Translate == nullptr && Search.Len == Key.size()) {
    // A key of 8 to 16 bytes without a NUL meets no NUL common to both operands, so the
    // byte order is that of two big-endian words (the second overlapping the first).
    const std::size_t n = Key.size();
    if (plain_ && n >= 8 && n <= 16) {
      head_ = Word(Key.data());
      tail_ = Word(Key.data() + n - 8);
      words_ = qd::ZeroBytes(head_) == 0 && qd::ZeroBytes(tail_) == 0;
    }
  }

  // Whether the key does not sort after the entry (Key, Rec()); the record number is read
  // only for equal keys.
  template <class Rec>
  bool NotAfter(const std::uint8_t* EntryKey, Rec rec) const {
    int c;
    if (words_) {
      const std::uint64_t head = Word(EntryKey);
      if (head_ != head) {
        c = head_ < head ? -1 : 1;
      } else {
        const std::uint64_t tail = Word(EntryKey + key_.size() - 8);
        c = tail_ < tail ? -1 : (tail_ > tail ? 1 : 0);
      }
      if (search_.Desc) c = -c;
    } else if (plain_) {
      c = CompareKeyBytes(key_.data(), EntryKey, key_.size());
      if (search_.Desc) c = -c;
    } else {
      c = index_.SearchOrder(search_, key_, std::span<const std::uint8_t>(EntryKey, key_.size()));
    }
    return c < 0 || (c == 0 && rec() >= rec_no_);
  }

  // The slot the key takes in Page: the first entry it does not sort after.
  std::size_t SlotIn(const TNTXPageView& Page) const { return Halve(Page, 0, Page.Count()); }
  // The same, known to be From or later. Past a finger the next few entries are tried one by
  // one, since ascending keys mostly land a slot or two on: loads that do not wait for each
  // other, where each step of the halving waits for the last.
  std::size_t SlotFrom(const TNTXPageView& Page, std::size_t From) const {
    const std::size_t hi = Page.Count();
    std::size_t lo = std::min(From, hi);
    for (const std::size_t end = std::min(hi, lo + 4); lo < end; ++lo)
      if (NotAfterItem(Page, lo)) return lo;
    return Halve(Page, lo, hi);
  }

 private:
  bool NotAfterItem(const TNTXPageView& Page, std::size_t I) const {
    const std::span<const std::uint8_t> item = Page.Item(I);
    return NotAfter(item.data() + 8, [&] { return qd::LoadU32LE(item, 4); });
  }
  // The first entry of lo..hi the key does not sort after, by halving.
  std::size_t Halve(const TNTXPageView& Page, std::size_t lo, std::size_t hi) const {
    while (lo < hi) {
      const std::size_t mid = (lo + hi) / 2;
      if (NotAfterItem(Page, mid))
        hi = mid;
      else
        lo = mid + 1;
    }
    return lo;
  }

  TQdNTXIndex& index_;
  const TQdNTXIndex::TKeySearch& search_;
  std::span<const std::uint8_t> key_;
  static std::uint64_t Word(const std::uint8_t* P) { return qd::LoadU64BE(qd::Bytes(P, 8)); }

  std::uint32_t rec_no_;
  bool plain_;
  bool words_ = false;
  std::uint64_t head_ = 0, tail_ = 0;
};

}  // namespace

std::span<const std::uint8_t> TQdNTXTree::SortedProgramKeySlow(
    std::span<const std::uint8_t> FileKey, AnsiString& Scratch) {
  const std::size_t ks = geom_.KeySize;
  insert_path_.Prepare(ks);
  if (tracked_ != nullptr) tracked_->Prepare(ks);
  // The comparison settings hold for a whole batch: asked once after each ForgetPaths.
  if (!sorted_search_valid_ || sorted_key_size_ != ks) {
    sorted_search_ = index_.KeySearch(0);
    sorted_key_size_ = ks;
    sorted_search_valid_ = true;
  }
  if (FileKey.size() == ks && sorted_search_.Translate == nullptr) return FileKey;
  Scratch.assign(reinterpret_cast<const char*>(FileKey.data()), std::min(FileKey.size(), ks));
  Scratch.resize(ks, '\0');
  if (sorted_search_.Translate != nullptr) Scratch = index_.FromFileForm(index_.AsBytes(Scratch));
  return index_.AsBytes(Scratch);
}

std::size_t TQdNTXTree::DescendPath(TInsertPath& Path, std::span<const std::uint8_t> Key,
                                     std::uint32_t RecNo, std::size_t Stop,
                                     std::optional<TPageRef>& Leaf) {
  const TSortedKey key(index_, sorted_search_, Key, RecNo);
  const std::size_t ks = geom_.KeySize;
  // The pages of a path have nested key ranges: the deepest one holding the key is where the
  // descent from the root would arrive too. The upper bound is asked first: ascending keys
  // mostly leave a page's range upwards.
  //
  // A key past the upper bound of the level below the one it starts at is past that page's
  // slot on the path (the bound is the entry there), so its search there starts after it.
  // The page is as the path found it: a separator it took, or a split of its own, cut the
  // path back to it or above.
  std::size_t start = 0, from = 0;
  bool pastHi = false;
  for (std::size_t d = Path.Levels.size(); d-- > 0;) {
    const TInsertPath::TLevel& l = Path.Levels[d];
    if (l.HasHi && !key.NotAfter(Path.Hi(d, ks), [&] { return l.HiRec; })) {
      pastHi = true;
      continue;
    }
    if (l.HasLo && key.NotAfter(Path.Lo(d, ks), [&] { return l.LoRec; })) {
      pastHi = false;
      continue;
    }
    start = d;
    if (pastHi) from = Path.Levels[d].Pos + std::size_t{1};
    break;
  }
  if (Path.Levels.empty()) Path.Levels.push_back({Root(), 0, false, false, 0, 0});
  Path.Levels.resize(start + 1);

  for (std::size_t d = start;; ++d) {
    if (d >= static_cast<std::size_t>(kMaxDepth)) Damaged("tree deeper than possible (a cycle)");
    if (d == Stop) return d;
    auto p = Fetch(Path.Levels[d].Offset);
    const std::size_t lo = d == start && from > 0 ? key.SlotFrom(p.View(), from) : key.SlotIn(p.View());
    Path.Levels[d].Pos = static_cast<std::uint16_t>(lo);
    const std::uint32_t child = p->Child(lo);
    if (child == 0) {
      Leaf.emplace(std::move(p));
      return d;
    }
    // The child's range: the entries on either side of the slot, else the page's own bounds.
    const std::size_t count = p->Count();
    TInsertPath::TLevel next = Path.Levels[d];
    next.Offset = child;
    next.Pos = 0;
    if (lo > 0) {
      next.HasLo = true;
      next.LoRec = p->RecNo(lo - 1);
      qd::CopyBytes(Path.Lo(d + 1, ks), p->Key(lo - 1).data(), ks);
    } else {
      qd::CopyBytes(Path.Lo(d + 1, ks), Path.Lo(d, ks), ks);
    }
    if (lo < count) {
      next.HasHi = true;
      next.HiRec = p->RecNo(lo);
      qd::CopyBytes(Path.Hi(d + 1, ks), p->Key(lo).data(), ks);
    } else {
      qd::CopyBytes(Path.Hi(d + 1, ks), Path.Hi(d, ks), ks);
    }
    Path.Levels.push_back(next);
  }
}

inline std::span<const std::uint8_t> TQdNTXTree::SortedCarry(std::uint32_t RecNo,
                                                      std::span<const std::uint8_t> FileKey,
                                                      TCarry& Carry) {
  Carry.RecNo = RecNo;
  const std::size_t ks = geom_.KeySize;
  const std::size_t n = std::min<std::size_t>(FileKey.size(), ks);
  std::copy_n(FileKey.begin(), n, Carry.Key.begin());
  std::fill(Carry.Key.begin() + n, Carry.Key.begin() + ks, std::uint8_t{0});
  return SortedProgramKey(std::span<const std::uint8_t>(Carry.Key.data(), ks), Carry.ProgramKey);
}

inline std::size_t TQdNTXTree::SlotIn(const TNTXPageView& Page, std::span<const std::uint8_t> Key,
                               std::uint32_t RecNo) {
  return TSortedKey(index_, sorted_search_, Key, RecNo).SlotIn(Page);
}

void TQdNTXTree::InsertSorted(std::uint32_t RecNo, std::span<const std::uint8_t> FileKey) {
  if (!writable_batch_) index_.CheckWritable();
  TCarry carry;
  const auto key = SortedCarry(RecNo, FileKey, carry);
  std::optional<TPageRef> leaf;
  const std::size_t d = DescendPath(insert_path_, key, RecNo, SIZE_MAX, leaf);
  sorted_leaf_depth_ = d;
  if (PlaceOrSplit(std::move(*leaf), insert_path_.Levels[d].Pos, carry)) return;
  std::array<TStep, kMaxDepth + 1> steps;
  for (std::size_t i = 0; i < d; ++i)
    steps[i] = {insert_path_.Levels[i].Offset, insert_path_.Levels[i].Pos};
  CarryUp(std::span<const TStep>(steps.data(), d), carry);
}

bool TQdNTXTree::InsertSortedAt(std::uint32_t RecNo, std::span<const std::uint8_t> FileKey,
                                std::span<const TStep> Steps) {
  if (!writable_batch_) index_.CheckWritable();
  TCarry carry;
  const auto key = SortedCarry(RecNo, FileKey, carry);
  const std::size_t leaf = Steps.size() - 1;
  auto p = Fetch(Steps[leaf].Offset, true, true);
  const std::size_t lo = SlotIn(p.View(), key, RecNo);
  if (p->Child(lo) != 0) return false;
  sorted_leaf_depth_ = leaf;
  if (!PlaceOrSplit(std::move(p), lo, carry)) CarryUp(Steps.first(leaf), carry);
  return true;
}

void TQdNTXTree::CarryUp(std::span<const TStep> Above, TCarry& Carry) {
  // The leaf split: the separator goes up through the pages above it at their slots, as the
  // recursive insert would carry it. Every page that split has a narrower range now, so the
  // paths keep only the levels above the highest of them; the page above that one gained an
  // entry and is searched again by the next descent that starts there.
  ++split_epoch_;
  last_split_ = {};
  const std::uint32_t leaf = Carry.Child;
  for (std::size_t d = Above.size(); d-- > 0;)
    if (PlaceOrSplit(Fetch(Above[d].Offset), Above[d].Pos, Carry)) {
      if (d + 1 == Above.size()) last_split_ = {leaf, Above[d].Offset, Above[d].Pos};
      TrimPaths(d + 1);
      return;
    }
  TrimPaths(0);
  NewRoot(Carry);
}

void TQdNTXTree::TrimPaths(std::size_t Levels) {
  for (TInsertPath* p : {&insert_path_, tracked_})
    if (p != nullptr && p->Levels.size() > Levels) p->Levels.resize(Levels);
}

void TQdNTXTree::ForgetPaths() {
  TrimPaths(0);
  sorted_search_valid_ = false;
  ++split_epoch_;
  last_split_ = {};
}

void TQdNTXTree::NewRoot(TCarry& Carry) {
  // The root was split: a new root holds the separator over both halves.
  const std::uint32_t top = AddNewPage();
  auto r = Fetch(top);
  r->SetCount(0);
  PlaceInPage(r.View(), 0, Carry);
  r.Changed();
  qd::StoreLE<std::uint32_t>(Header(), hRoot, top);
}

void TQdNTXTree::PlaceInPage(TNTXPageView& Page, std::size_t Pos, TCarry& Carry) {
  Page.OpenAt(Pos);
  Page.PutItem(Pos, Carry.Child, Carry.RecNo,
               std::span<const std::uint8_t>(Carry.Key.data(), geom_.KeySize));
  if (Carry.Child != 0) {
    // The page the descent went through now holds the upper half.
    Page.SetChild(Pos + 1, Carry.Right);
    Carry.Right = 0;
  }
}

bool TQdNTXTree::InsertInto(std::uint32_t Offset, std::uint32_t Parent, std::size_t ParentPos,
                             TCarry& Carry, bool AppendMode, int Depth) {
  if (Depth > kMaxDepth) Damaged("tree deeper than possible (a cycle)");
  std::size_t pos = 0;
  std::uint32_t child = 0;
  // A leaf stays fetched for the placing below; an inner page is let go before its child is
  // fetched, so that a descent holds one page at a time.
  std::optional<TPageRef> leaf;
  {
    auto p = Fetch(Offset);
    const std::size_t n = p->Count();
    if (AppendMode || n == 0) {
      pos = n;
    } else {
      std::size_t lo = 0, hi = n;
      while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        const int c =
            index_.SearchOrder(Carry.Search, index_.AsBytes(Carry.ProgramKey), p->Key(mid));
        if (c < 0 || (c == 0 && p->RecNo(mid) >= Carry.RecNo))
          hi = mid;
        else
          lo = mid + 1;
      }
      pos = lo;
    }
    child = p->Child(pos);
    if (child == 0 && !AppendMode) leaf.emplace(std::move(p));
  }
  if (child != 0) {
    InsertInto(child, Offset, pos, Carry, AppendMode, Depth + 1);
    if (Carry.Done) return true;
  }
  if (AppendMode && Parent != 0 && ParentPos > 0 && Fetch(Offset)->Count() == geom_.MaxItems)
    FillLeftSibling(Parent, ParentPos, Offset, pos);

  return PlaceOrSplit(leaf ? std::move(*leaf) : Fetch(Offset), pos, Carry);
}

bool TQdNTXTree::PlaceOrSplit(TPageRef p, std::size_t pos, TCarry& Carry) {
  const std::uint32_t Offset = p.Offset();
  const std::size_t n = p->Count();
  if (n < geom_.MaxItems) {
    PlaceInPage(p.View(), pos, Carry);
    p.Changed();
    Carry.Done = true;
    return true;
  }

  // Split: the new page starts as a copy; P keeps the lower half, N the rest.
  const std::size_t half = geom_.Half;
  const std::uint32_t right = AddNewPage();
  auto q = Fetch(right);
  std::memcpy(q->Bytes().data(), p->Bytes().data(), kPageSize);
  p->SetCount(static_cast<std::uint16_t>(half));
  q->RotateDown(half);
  q->SetCount(static_cast<std::uint16_t>(n - half));
  if (pos < half)
    PlaceInPage(p.View(), pos, Carry);
  else
    PlaceInPage(q.View(), pos - half, Carry);

  std::array<std::uint8_t, 1024> sepKey{};
  std::uint32_t sepRec = 0;
  if (p->Count() >= q->Count()) {
    const std::size_t last = p->Count() - 1u;
    sepRec = p->RecNo(last);
    std::copy_n(p->Key(last).begin(), geom_.KeySize, sepKey.begin());
    p->SetCount(static_cast<std::uint16_t>(last));
  } else {
    sepRec = q->RecNo(0);
    std::copy_n(q->Key(0).begin(), geom_.KeySize, sepKey.begin());
    q->CloseAt(0);
  }
  Carry.Key = sepKey;
  Carry.RecNo = sepRec;
  Carry.Child = Offset;
  Carry.Right = right;
  const std::uint32_t use = p.Buffer()->UseCounter() / 2;
  p.Buffer()->SetUseCounter(use);
  q.Buffer()->SetUseCounter(use);
  p.Changed();
  q.Changed();
  return false;
}

void TQdNTXTree::FillLeftSibling(std::uint32_t Parent, std::size_t ParentPos, std::uint32_t Offset,
                                  std::size_t& Pos) {
  auto parent = Fetch(Parent);
  const std::uint32_t left = parent->Child(ParentPos - 1);
  if (left == 0) return;
  auto l = Fetch(left);
  auto p = Fetch(Offset);
  std::size_t moved = 0;
  while (l->Count() < geom_.MaxItems && p->Count() > 0) {
    const std::size_t lc = l->Count();
    const std::uint32_t oldRight = l->Child(lc);
    l->OpenAt(lc);
    l->PutItem(lc, oldRight, parent->RecNo(ParentPos - 1), parent->Key(ParentPos - 1));
    l->SetChild(lc + 1, p->Child(0));
    parent->SetRecNo(ParentPos - 1, p->RecNo(0));
    std::copy_n(p->Key(0).begin(), geom_.KeySize, parent->Key(ParentPos - 1).begin());
    p->CloseAt(0);
    ++moved;
  }
  if (moved == 0) return;
  Pos = Pos >= moved ? Pos - moved : 0;
  parent.Changed();
  l.Changed();
  p.Changed();
}

// ---- pages in and out of use ---------------------------------------------------------------

bool TQdNTXTree::FreePageUsable(std::uint32_t Offset) {
  if (Offset % kPageSize != 0 || Offset < kPageSize || !PageEndsBy(Offset, file_end_) ||
      Offset == Root())
    return false;
  std::uint8_t* mem = nullptr;
  TQdNTXNode* node = Cache().GetNTXBuffer(index_.Stream(), Offset, true, mem);
  TPageRef ref(&Cache(), node, geom_);
  if (ref->Check(file_end_) != nullptr || ref->Count() != 0) return false;
  const std::uint32_t next = ref->Child(0);
  if (next == Offset) return false;
  node->SetChecked(true);
  return true;
}

std::uint32_t TQdNTXTree::AddNewPage() {
  // Emptying the file for a build takes its first page before the build's bracket opens.
  if (!index_.create_process_) index_.CheckWritable();
  auto h = Header();
  if (const std::uint32_t free = qd::LoadU32LE(h, hFreeList); free != 0) {
    if (FreePageUsable(free)) {
      auto p = Fetch(free);
      qd::StoreLE<std::uint32_t>(h, hFreeList, p->Child(0));
      p->SetCount(0);
      p->SetChild(0, 0);
      p.Changed();
      return free;
    }
    // A damaged free list is left behind; the file grows instead.
    qd::StoreLE<std::uint32_t>(h, hFreeList, 0);
  }
  const std::uint32_t offset = (file_end_ + kPageSize - 1) / kPageSize * kPageSize;
  if (offset > 0xFFFFFFFFu - kPageSize) Damaged("file full");
  auto p = Fetch(offset, false);
  p->InitFresh();
  p.Changed();
  file_end_ = offset + kPageSize;
  return offset;
}

void TQdNTXTree::FreePage(std::uint32_t Offset) {
  index_.CheckWritable();
  auto h = Header();
  auto p = Fetch(Offset);
  p->MakeFree(qd::LoadU32LE(h, hFreeList));
  qd::StoreLE<std::uint32_t>(h, hFreeList, Offset);
  p.Changed();
}
