// The page-level tree of one NTX index, private to the NTX unit: pages fetched from the
// index's cache, the descent to a key's place, the insert with its page splits (from the
// root, or from the path of the previous key for keys that arrive in the index's order), the
// removal in the two delete styles, and pages taken into and out of use. The index (its
// changes and walks) and the builder (its sorted batches) share it.
//
// The tree changes pages only inside the index's update bracket (CheckWritable); the index
// rolls back a change that does not complete. A sorted insert starts from the deepest page of
// the previous key's path whose key range holds the key, which is where the descent from the
// root would arrive, so the tree is the same as the plain insert's (a key that left the range
// of that page's child on the path upwards is searched for there from the next slot on, the
// page being as the path found it). The paths it keeps are
// cut back at every split (every path tracked, TrackPath), and dropped by ForgetPaths, which
// whoever changes the tree otherwise calls first.
//
// Ownership: the tree belongs to its index and borrows the index's cache, geometry, header
// and file end; a TPageRef locks its page's run in the cache until it goes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "dbf/index/QdDBFNTX.h"

namespace qd::ntx {

// A page fetched from the cache, released when the reference goes.
class TPageRef {
 public:
  TPageRef(TQdNTXBuffers* Cache, TQdNTXNode* Node, const TGeometry& G)
      : cache_(Cache), node_(Node), view_(Node->Memory(), G) {}
  ~TPageRef() {
    if (node_ != nullptr) cache_->ReleaseNTXBuffer(node_->Buffer());
  }
  TPageRef(TPageRef&& o) noexcept : cache_(o.cache_), node_(o.node_), view_(o.view_) {
    o.node_ = nullptr;
  }
  TPageRef(const TPageRef&) = delete;
  TPageRef& operator=(const TPageRef&) = delete;
  TPageRef& operator=(TPageRef&&) = delete;
  TNTXPageView* operator->() { return &view_; }
  TNTXPageView& View() { return view_; }
  // Called once a change to the page is complete, so the page goes out in the file's form.
  void Changed() {
    view_.ClearRightmost();
    node_->SetChanged(true);
  }
  std::uint32_t Offset() const { return node_->Offset(); }
  TQdNTXBuffer* Buffer() const { return node_->Buffer(); }

 private:
  TQdNTXBuffers* cache_;
  TQdNTXNode* node_;
  TNTXPageView view_;
};

// One level of a path from the root: the page and the slot taken there.
struct TStep {
  std::uint32_t Offset;
  std::uint16_t Pos;
};

// The item travelling up the tree: the new key, or the separator of a split with the two
// halves (Child the lower, Right the upper).
struct TCarry {
  std::uint32_t Child = 0;
  std::uint32_t RecNo = 0;
  std::array<std::uint8_t, 1024> Key;  // the first KeySize bytes are the key
  AnsiString ProgramKey;               // the key in the program's form, for comparisons
  TQdNTXIndex::TKeySearch Search{};    // the comparison settings, asked once per insert
  bool Done = false;
  std::uint32_t Right = 0;
};

// The path of a sorted insert: per level the page, the slot taken and the page's key range
// (the entries bounding it in its ancestors; none at the edges of the tree).
struct TInsertPath {
  struct TLevel {
    std::uint32_t Offset;
    std::uint16_t Pos;
    bool HasLo, HasHi;
    std::uint32_t LoRec, HiRec;
  };
  std::vector<TLevel> Levels;
  std::vector<std::uint8_t> Keys;  // per level the low and the high bound, KeySize each
  std::uint8_t* Lo(std::size_t Level, std::size_t KeySize) {
    return Keys.data() + 2 * KeySize * Level;
  }
  std::uint8_t* Hi(std::size_t Level, std::size_t KeySize) {
    return Keys.data() + 2 * KeySize * Level + KeySize;
  }
  // Room for the bounds of every level a descent may reach before it is refused as too deep.
  void Prepare(std::size_t KeySize) {
    if (Keys.size() == 2 * KeySize * (kMaxDepth + 1)) return;
    Keys.assign(2 * KeySize * (kMaxDepth + 1), 0);
    Levels.clear();
    Levels.reserve(kMaxDepth + 1);
  }
};

}  // namespace qd::ntx

class TQdNTXTree {
 public:
  using TPageRef = qd::ntx::TPageRef;
  explicit TQdNTXTree(TQdNTXIndex& Index);
  TQdNTXTree(const TQdNTXTree&) = delete;
  TQdNTXTree& operator=(const TQdNTXTree&) = delete;

  // Prefetched: the page's lines were asked for already (a descent made ahead).
  TPageRef Fetch(std::uint32_t Offset, bool ReadPage = true, bool Prefetched = false) {
    // A page cached and checked since it was loaded: the index's fetch without its calls.
    if (Offset % qd::ntx::kPageSize == 0 && Offset >= qd::ntx::kPageSize &&
        qd::ntx::PageEndsBy(Offset, file_end_))
      if (TQdNTXNode* node = Cache().CheckedNode(Offset, Prefetched); node != nullptr)
        return TPageRef(&Cache(), node, geom_);
    return index_.Fetch(Offset, ReadPage, Prefetched);
  }
  TQdNTXBuffers& Cache() const { return *index_.buffers_; }

  // Inserts one item (key in the file's form, exactly key size bytes) from the root; in the
  // append mode of index builds left siblings are filled before a split.
  void Insert(std::uint32_t RecNo, std::span<const std::uint8_t> FileKey, bool AppendMode);

  // Keys in the index's order. The key in the program's form (FileKey itself, or a copy in
  // Scratch); the descent of a path from its deepest level holding the key down to a leaf
  // (fetched into Leaf) or to the level Stop (not fetched), returning the level reached; the
  // whole insert through the tree's own path.
  std::span<const std::uint8_t> SortedProgramKey(std::span<const std::uint8_t> FileKey,
                                                 AnsiString& Scratch) {
    // Without a translation of page keys the program's form is the file's form.
    if (sorted_search_valid_ && FileKey.size() == sorted_key_size_ &&
        sorted_key_size_ == geom_.KeySize && sorted_search_.Translate == nullptr)
      return FileKey;
    return SortedProgramKeySlow(FileKey, Scratch);
  }
  std::size_t DescendPath(qd::ntx::TInsertPath& Path, std::span<const std::uint8_t> Key,
                          std::uint32_t RecNo, std::size_t Stop, std::optional<TPageRef>& Leaf);
  void InsertSorted(std::uint32_t RecNo, std::span<const std::uint8_t> FileKey);
  // A batch of sorted inserts whose caller keeps the index in its update bracket throughout
  // (a build): the bracket is checked once as the batch begins instead of at every insert.
  class TWritableBatch {
   public:
    explicit TWritableBatch(TQdNTXTree& Tree) : tree_(Tree) {
      Tree.index_.CheckWritable();
      Tree.writable_batch_ = true;
    }
    ~TWritableBatch() { tree_.writable_batch_ = false; }
    TWritableBatch(const TWritableBatch&) = delete;
    TWritableBatch& operator=(const TWritableBatch&) = delete;

   private:
    TQdNTXTree& tree_;
  };
  // The same for a key whose descent was made earlier: through the pages Steps (root first,
  // the leaf last, its lines asked for already), while the inner pages are as that descent
  // found them. False, inserting nothing, when the leaf is no longer where the key goes.
  bool InsertSortedAt(std::uint32_t RecNo, std::span<const std::uint8_t> FileKey,
                      std::span<const qd::ntx::TStep> Steps);
  // The level of the last leaf a sorted insert reached, and the count of splits (and of
  // forgotten paths), by which a path found earlier tells whether the inner pages are as
  // it found them.
  std::size_t LeafDepth() const { return sorted_leaf_depth_; }
  void SetLeafDepth(std::size_t Value) { sorted_leaf_depth_ = Value; }
  std::uint64_t SplitEpoch() const { return split_epoch_; }
  // The last split, when the leaf's parent took the separator without splitting itself: the
  // leaf, the parent and the slot the separator took there (every entry of the parent from
  // that slot on moved up by one, the leaf kept the keys below it). Leaf 0 otherwise (a split
  // further up, a new root, forgotten paths).
  struct TLeafSplit {
    std::uint32_t Leaf = 0;
    std::uint32_t Parent = 0;
    std::uint16_t Slot = 0;
  };
  const TLeafSplit& LastSplit() const { return last_split_; }
  // A path of the caller's that the splits cut back as they cut the tree's own, while
  // tracked (one at a time).
  void TrackPath(qd::ntx::TInsertPath* Path) {
    tracked_ = Path;
    if (Path != nullptr) Path->Prepare(geom_.KeySize);
  }
  void ForgetPaths();

  // Removes the entry (Key in the program's form, RecNo) in the index's delete style.
  void Delete(std::span<const std::uint8_t> Key, std::uint32_t RecNo);

  std::uint32_t AddNewPage();
  void FreePage(std::uint32_t Offset);

 private:
  using TCarry = qd::ntx::TCarry;
  std::uint32_t Root() const { return index_.Root(); }
  std::span<std::uint8_t> Header() const { return index_.Header(); }
  [[noreturn]] void Damaged(const char* What) const { index_.Damaged(What); }

  // The carry of a sorted key (FileKey padded with NULs to the key size) and its program
  // form; the slot the key takes in a page.
  std::span<const std::uint8_t> SortedCarry(std::uint32_t RecNo,
                                            std::span<const std::uint8_t> FileKey, TCarry& Carry);
  std::size_t SlotIn(const qd::ntx::TNTXPageView& Page, std::span<const std::uint8_t> Key,
                     std::uint32_t RecNo);
  std::span<const std::uint8_t> SortedProgramKeySlow(std::span<const std::uint8_t> FileKey,
                                                     AnsiString& Scratch);
  // Places Carry at Pos of the fetched page P, splitting it when full; true when done.
  bool PlaceOrSplit(TPageRef P, std::size_t Pos, TCarry& Carry);
  void NewRoot(TCarry& Carry);
  // The separator of a split leaf carried up through the pages Above it (root first) at
  // their slots.
  void CarryUp(std::span<const qd::ntx::TStep> Above, TCarry& Carry);
  void TrimPaths(std::size_t Levels);
  bool InsertInto(std::uint32_t Offset, std::uint32_t Parent, std::size_t ParentPos,
                  TCarry& Carry, bool AppendMode, int Depth);
  void PlaceInPage(qd::ntx::TNTXPageView& Page, std::size_t Pos, TCarry& Carry);
  void FillLeftSibling(std::uint32_t Parent, std::size_t ParentPos, std::uint32_t Offset,
                       std::size_t& Pos);
  // What a deletion's walk sees at slot I of the page at Offset (of Count entries): Key's
  // order against the entry's key (-1 past the last entry), its record number and its child.
  struct TDeleteSlot {
    int Order = -1;
    std::uint32_t RecNo = 0;
    std::uint32_t Child = 0;
  };
  TDeleteSlot DeleteSlot(std::uint32_t Offset, std::size_t I, std::size_t Count,
                         std::span<const std::uint8_t> Key);
  bool DeleteClipper(std::uint32_t Offset, std::uint32_t Parent, std::size_t ParentPos,
                     std::span<const std::uint8_t> Key, std::uint32_t RecNo, int Depth);
  void ReplaceByPredecessor(std::uint32_t Offset, std::size_t Item, int Depth);
  void Rebalance(std::uint32_t Offset, std::uint32_t Parent, std::size_t Pos);
  bool DeleteApollo(std::uint32_t Offset, std::span<const std::uint8_t> Key,
                    std::uint32_t RecNo, int Depth);
  void PruneEmptyChild(std::uint32_t Offset, std::size_t Slot);
  bool FreePageUsable(std::uint32_t Offset);

  TQdNTXIndex& index_;
  const qd::ntx::TGeometry& geom_;
  std::uint32_t& file_end_;

  qd::ntx::TInsertPath insert_path_;
  qd::ntx::TInsertPath* tracked_ = nullptr;
  std::size_t sorted_leaf_depth_ = 0;
  std::uint64_t split_epoch_ = 0;
  TLeafSplit last_split_;
  TQdNTXIndex::TKeySearch sorted_search_{};
  std::size_t sorted_key_size_ = 0;  // the key size the paths and settings were made for
  bool sorted_search_valid_ = false;
  bool writable_batch_ = false;  // a TWritableBatch stands
};
