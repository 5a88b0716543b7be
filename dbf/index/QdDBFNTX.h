// The NTX index: one index order of a DBF table kept as a B-tree of 1024-byte pages in one
// file, with its bag (the file), its order (the header copy), its page cache and its range.
//
// TQdNTXIndex reaches its table only through TQdDBFIndexHost. An NTX file is outside input:
// opening checks the header, and every page is checked when it is first read into the cache;
// anything that does not hold raises one Exception naming the file, never a crash or a read
// outside a page. Keys are compared over explicit lengths clamped to the key size, a shorter
// operand counting as padded with blanks.
//
// Changes happen inside the update bracket (BeginUpdate .. EndUpdate) under the file lock,
// which is counted, so an inner FLock/FUnLock pair never releases the writer's lock. Changed
// pages stay in the cache until EndUpdate; a change that fails half-way is rolled back in
// memory (the pages it touched and the header's root, free list and file end), so a
// half-changed tree never reaches the file.
//
// Ownership: the index owns its page cache, its range and its two expression parsers; the
// bag (in the table's DBFIndexDefs) owns the stream and the order, which owns the header
// copy. The index holds bag and order by pointer while bound; the table outlives all of it.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "dbf/index/QdDBFIndex.h"
#include "dbf/index/QdDBFNTX_page.h"

class TQdDBFExprParser;
class TQdNTXIndex;
class TQdNTXBuffer;
class TQdNTXTree;
namespace qd::ntx {
class TPageRef;
}

using TOnSubNtx = std::function<void(TObject* Sender)>;

// ---- bag and order -------------------------------------------------------------------------

class TQdNTXOrder : public TQdDBFOrder {
 public:
  // "TQdNTXOrder.Create: NTX bag can not content more then one order!" for a second order.
  explicit TQdNTXOrder(TCollection* Collection);

  std::span<std::uint8_t> Header() { return header_; }
  std::span<const std::uint8_t> Header() const { return header_; }
  void ClearHeader() { header_.fill(0); }

  // Writes a new, empty NTX file (header and empty root, 2048 bytes) through the bag's stream,
  // which the caller has created.
  bool CreateOrder() override;

 private:
  std::array<std::uint8_t, 1024> header_{};
};

class TQdNTXBag : public TQdDBFIndexBag {
 public:
  using TQdDBFIndexBag::TQdDBFIndexBag;

  // Gives the stream the bag's file name, storage type, outer stream and the table's access
  // mode and outer-stream lock events.
  void SetupStream();
  bool CreateBag() override;
  // Opens the stream and reads the header into the order's copy, its names and flags.
  bool Open() override;
  bool IsOpen() override;
  void Close() override;

  TQdNTXOrder* NTXOrder() const;
};

// ---- page cache ----------------------------------------------------------------------------

class TQdNTXNode : public TObject {
 public:
  TQdNTXNode() = default;  // an unused slot of a run's inline nodes
  TQdNTXNode(TQdNTXBuffer* Buffer, std::uint32_t Offset, int Index)
      : buffer_(Buffer), offset_(Offset), index_(Index) {}
  TQdNTXBuffer* Buffer() const { return buffer_; }
  std::uint32_t Offset() const { return offset_; }
  void SetOffset(std::uint32_t Value) { offset_ = Value; }
  int Index() const { return index_; }
  bool Changed() const { return changed_; }
  void SetChanged(bool Value) { changed_ = Value; }
  // Set once the page has passed its structural check since it was loaded.
  bool Checked() const { return checked_; }
  void SetChecked(bool Value) { checked_ = Value; }
  inline std::span<std::uint8_t> Memory() const;

 private:
  TQdNTXBuffer* buffer_ = nullptr;
  std::uint32_t offset_ = 0;
  int index_ = 0;
  bool changed_ = false;
  bool checked_ = false;
};

// A run of PagesPerBuffer consecutive pages starting at a multiple of the run's size.
class TQdNTXBuffer : public TObject {
 public:
  // Memory: the run's pages' bytes, owned by the cache; nullptr to take them of its own.
  TQdNTXBuffer(std::uint32_t FirstPage, std::uint16_t Pages, std::uint8_t* Memory = nullptr);
  ~TQdNTXBuffer() override;
  TQdNTXBuffer(const TQdNTXBuffer&) = delete;
  TQdNTXBuffer& operator=(const TQdNTXBuffer&) = delete;

  std::uint32_t FirstPage() const { return first_page_; }
  // Moves the run to another base (reuse); the pages must be reloaded.
  void MoveTo(std::uint32_t FirstPage);
  std::int32_t LockCount() const { return lock_count_; }
  std::uint32_t UseCounter() const { return use_counter_; }
  void SetUseCounter(std::uint32_t Value) { use_counter_ = Value; }
  std::uint16_t Pages() const { return pages_; }
  TQdNTXNode* Node(int Index) const { return nodes_ + Index; }
  std::span<std::uint8_t> Memory() const { return {memory_, std::size_t{pages_} * 1024u}; }
  bool HasChanges() const;

 private:
  friend class TQdNTXBuffers;
  std::uint32_t first_page_;
  std::int32_t lock_count_ = 0;
  std::uint32_t use_counter_ = 0;
  std::uint16_t pages_;
  bool owns_memory_;
  std::uint8_t* memory_;
  // The nodes of a run of up to four pages (the usual size) sit in the run object itself, so
  // that a page fetch touches one block of memory for its bookkeeping, not two.
  TQdNTXNode* nodes_;
  std::array<TQdNTXNode, 4> inline_nodes_;
  std::vector<TQdNTXNode> more_nodes_;
};

inline std::span<std::uint8_t> TQdNTXNode::Memory() const {
  return buffer_->Memory().subspan(static_cast<std::size_t>(index_) * 1024u, 1024u);
}

class TQdNTXBuffers : public TObject {
 public:
  explicit TQdNTXBuffers(TQdNTXIndex* Owner);
  ~TQdNTXBuffers() override;

  // The node of the page at PageOffset, its buffer locked once more. ReadPage false: the
  // caller is about to create the page at the end of the file.
  TQdNTXNode* GetNTXBuffer(TProxyStream* Stream, std::uint32_t PageOffset, bool ReadPage,
                           std::uint8_t*& PageMemory);
  void ReleaseNTXBuffer(TQdNTXBuffer* Buffer) {
    if (Buffer != nullptr && Buffer->lock_count_ > 0) --Buffer->lock_count_;
  }
  // The node of a page whose run is cached, locked and counted as GetNTXBuffer does it, and
  // its lines asked for unless Prefetched; nullptr when the run is not cached or a journal is
  // kept, for GetNTXBuffer to do the whole of it.
  TQdNTXNode* CachedNode(std::uint32_t PageOffset, bool Prefetched);
  // The same for a page that has passed its structural check since it was loaded, inline for
  // the tree's descents; nullptr, nothing locked, when the page is still to be checked too.
  TQdNTXNode* CheckedNode(std::uint32_t PageOffset, bool Prefetched) {
    TQdNTXBuffer* buffer = nullptr;
    TQdNTXNode* node = PeekCached(PageOffset, Prefetched, buffer);
    if (node == nullptr || !node->Checked()) return nullptr;
    ++buffer->lock_count_;
    ++buffer->use_counter_;
    return node;
  }
  // Asks for the cache's entry of the page's run, for a PrefetchPage soon after.
  void PrefetchRunEntry(std::uint32_t PageOffset) const {
    const std::uint32_t run = PageOffset / (static_cast<std::uint32_t>(pages_per_buffer_) * 1024u);
    if (run < runs_.size()) __builtin_prefetch(&runs_[run]);
  }
  // Asks for the lines of a cached page and of its run's bookkeeping ahead of its fetch.
  void PrefetchPage(std::uint32_t PageOffset) const;
  // Whether every page once fetched stays, whatever the order: pages are held, the cache
  // keeps its runs and one run more still fits its held bytes, so no run is dropped yet.
  bool HoldsEveryPage() const {
    return hold_pages_ && KeepsRuns() &&
           std::uint64_t(Count() + 1) * static_cast<std::uint64_t>(pages_per_buffer_) * 1024u <=
               held_bytes_;
  }
  // Counts the runs dropped to be reused for another part of the file: whoever counts on a
  // page staying cached checks that this has not moved since.
  std::uint64_t Drops() const { return drops_; }
  // Writes every changed page, then Header (when given) at offset 0, as one write-back; a
  // failed write raises and keeps the pages marked. NewestFirst: the pages from the end of
  // the file down, so that a write cut short leaves no page pointing past the file.
  void Flush(TProxyStream* Stream, std::span<const std::uint8_t> Header = {},
             bool NewestFirst = false);
  // The same, newest first, for the runs that the changes since the last write-back fetched
  // (each change keeps a journal of its pages), without a look at the rest of the cache.
  void FlushTouched(TProxyStream* Stream, std::span<const std::uint8_t> Header = {});
  bool Touched() const { return !touched_.empty(); }
  void Flash(TProxyStream* Stream, TQdNTXBuffer* Buffer);
  void SetPageChanged(std::uint32_t PageOffset);
  bool FindBuffer(std::uint32_t Offset, int& Index) const;
  bool FindLeastUsedBuffer(int& Index) const;
  // Frees every buffer, writing nothing.
  void Clear();
  int Count() const { return static_cast<int>(list_.size()); }
  TQdNTXBuffer* Items(int Index) const { return list_[static_cast<std::size_t>(Index)].get(); }
  bool HasChanges() const;

  TQdLimitBuffersType LimitPagesType() const { return limit_type_; }
  void SetLimitPagesType(TQdLimitBuffersType Value) { limit_type_ = Value; }
  std::int32_t MaxBuffers() const { return max_buffers_; }
  void SetMaxBuffers(std::int32_t Value) { max_buffers_ = Value; }
  std::int32_t PagesPerBuffer() const { return pages_per_buffer_; }
  // Clamped to 1..510; the cache must be empty.
  void SetPagesPerBuffer(std::int32_t Value);

  // Inside an update bracket changed pages are never written before EndUpdate: a buffer
  // holding them is not reused, and the cache grows past its limit instead.
  void SetKeepChanges(bool Value) { keep_changes_ = Value; }
  // With the cache's own limit (lbtAuto) every run is kept, up to HeldBytes, instead of
  // being re-read: a run stays valid while no other handle can write the file, and under
  // shared access while the header's version counter, read under the index's lock before
  // every walk (CheckHeaderVersion), is unchanged; a changed counter clears the cache. An
  // explicit LimitPages stays a hard bound.
  static constexpr std::uint64_t kHeldBytes = std::uint64_t{512} << 20;
  bool KeepsRuns() const { return limit_type_ == lbtAuto; }
  // The bytes of runs kept so, kHeldBytes unless lowered (a test drives a cache past it).
  std::uint64_t HeldBytes() const { return held_bytes_; }
  void SetHeldBytes(std::uint64_t Value) { held_bytes_ = Value; }
  // While no other handle can write the file (qd::dbf::NobodyElseMayWrite) the file itself
  // cannot change between two walks: its size stands while the proxy's stamp does, and a
  // build may descend ahead of its inserts (HoldsEveryPage).
  void SetHoldPages(bool Value) { hold_pages_ = Value; }
  bool HoldPages() const { return hold_pages_; }

  // Undo journal of one change: every page fetched while it runs is copied first, so that
  // Rollback can put the touched pages back as they were.
  void BeginJournal();
  void EndJournal();
  void Rollback();

 private:
  // The node of a page whose run is cached (Buffer its run), its lines asked for unless
  // Prefetched, nothing locked or counted; nullptr when the run is not cached or a journal is
  // kept.
  TQdNTXNode* PeekCached(std::uint32_t PageOffset, bool Prefetched, TQdNTXBuffer*& Buffer) {
    if (journaling_) return nullptr;
    const std::uint32_t size = static_cast<std::uint32_t>(pages_per_buffer_) * 1024u;
    const TRunEntry cached = RunAt(PageOffset / size);
    if (cached.Buffer == nullptr) return nullptr;
    const std::uint32_t index = (PageOffset % size) / 1024u;
    // The lines first: the node's flag is in the run's bookkeeping, itself a wait for memory.
    if (!Prefetched) {
      PrefetchPageLines(cached.Memory + std::size_t{1024} * index);
      PrefetchRunLines(cached.Buffer);
    }
    Buffer = cached.Buffer;
    return cached.Buffer->Node(static_cast<int>(index));
  }

  struct TSaved {
    std::uint32_t Offset;
    bool Changed;
    std::array<std::uint8_t, 1024> Bytes;
  };
  void Load(TProxyStream* Stream, TQdNTXBuffer* Buffer, bool ReadPage);
  void FlushPages(TProxyStream* Stream, const std::vector<TQdNTXBuffer*>& Runs, bool NewestFirst);
  bool WriteJournal(TProxyStream* Stream, const std::vector<TQdNTXBuffer*>& Runs,
                    std::span<const std::uint8_t> Header, std::uint32_t End);
  void WriteBack(TProxyStream* Stream, const std::vector<TQdNTXBuffer*>& Runs,
                 std::span<const std::uint8_t> Header, bool NewestFirst);
  // A search reads the page at scattered slots, one dependent load after another; asking for
  // all of its lines at once makes a cold page cost one memory latency instead of several.
  static void PrefetchPageLines(const std::uint8_t* Page) {
    for (std::uint32_t line = 0; line < 1024u; line += 64) __builtin_prefetch(Page + line);
  }
  // The run's counters and inline nodes.
  static void PrefetchRunLines(const TQdNTXBuffer* Buffer) {
    const auto* b = reinterpret_cast<const char*>(Buffer);
    for (std::size_t line = 0; line < sizeof(TQdNTXBuffer); line += 64) __builtin_prefetch(b + line);
    __builtin_prefetch(b + sizeof(TQdNTXBuffer) - 1);
  }
  void Touch(TQdNTXBuffer* Buffer);
  // Memory for a new run from the cache's own blocks, or nullptr for the run to take its own.
  std::uint8_t* RunMemory(std::size_t Bytes);
  void FreeSlabs();
  bool KnownPastTheEnd(TProxyStream* Stream, std::uint32_t Offset);
  void Journal(TQdNTXNode* Node);
  // A cached run and its page memory, so that a fetch learns both addresses from one load
  // and asks for the run's bookkeeping and the page at once instead of one after the other.
  struct TRunEntry {
    TQdNTXBuffer* Buffer = nullptr;
    std::uint8_t* Memory = nullptr;
  };
  // The cached run of a run number, found without a search (Buffer nullptr: not cached).
  TRunEntry RunAt(std::uint32_t Run) const {
    return Run < runs_.size() ? runs_[Run] : TRunEntry{};
  }
  void SetRun(std::uint32_t Run, TQdNTXBuffer* Buffer);

  TQdNTXIndex* owner_;
  TQdLimitBuffersType limit_type_ = lbtUnlimited;
  std::int32_t max_buffers_ = 0;
  std::int32_t pages_per_buffer_ = 4;
  bool keep_changes_ = false;
  bool hold_pages_ = false;
  std::uint64_t held_bytes_ = kHeldBytes;
  std::uint64_t drops_ = 0;
  // While pages are held: the file's size when last asked, and the stream and its change
  // stamp then (the size stands while the stamp does).
  const TProxyStream* end_stream_ = nullptr;
  std::uint64_t end_stamp_ = 0;
  std::int64_t end_ = 0;
  bool journaling_ = false;
  std::vector<TSaved> journal_;
  // The runs the journals have met since the last write-back (repeats allowed).
  std::vector<TQdNTXBuffer*> touched_;
  std::vector<std::unique_ptr<TQdNTXBuffer>> list_;
  // The blocks runs take their memory from while every run is kept; each next block twice
  // the last, up to kMaxSlab.
  static constexpr std::size_t kFirstSlab = std::size_t{64} << 10;
  static constexpr std::size_t kMaxSlab = std::size_t{4} << 20;
  std::vector<std::uint8_t*> slabs_;
  std::uint8_t* slab_next_ = nullptr;
  std::size_t slab_left_ = 0;
  std::size_t next_slab_ = kFirstSlab;
  // list_ by run number (FirstPage / run size), for the lookup of every page fetch.
  std::vector<TRunEntry> runs_;
};

// Completes a write-back that a killed process left half done: when the file ends in a whole
// copy of the pages of one (QdDBFNTX_cache.cpp), writes them in place and cuts the copy off.
// True when it did; a write that fails raises.
bool ReplayNtxJournal(TProxyStream& Stream, const AnsiString& FileName);

// ---- range -------------------------------------------------------------------------------

class TQdNTXRange : public TPersistent {
 public:
  explicit TQdNTXRange(TQdNTXIndex* Index) : index_(Index) {}
  bool Active() const { return active_; }
  // Stores the value and makes the index the table's active index; a change on an open table
  // moves it to its first record.
  void SetActive(bool Value);
  const AnsiString& LoKey() const { return lo_key_; }
  void SetLoKey(const AnsiString& Value) { lo_key_ = Value; }
  const AnsiString& HiKey() const { return hi_key_; }
  void SetHiKey(const AnsiString& Value) { hi_key_ = Value; }
  void Reactivate();
  // Whether Key lies between LoKey and HiKey, each compared over its own length.
  bool InRange(const AnsiString& Key) const;

 private:
  bool active_ = false;
  AnsiString lo_key_;
  AnsiString hi_key_;
  TQdNTXIndex* index_;
};

// ---- the index ---------------------------------------------------------------------------

class TQdNTXIndex : public TIndex {
 public:
  explicit TQdNTXIndex(TCollection* Collection);
  ~TQdNTXIndex() override;

  // Settings.
  const AnsiString& NTXFileName() const { return ntx_file_name_; }
  void SetNTXFileName(const AnsiString& Value);
  const AnsiString& KeyExpresion() const { return key_expr_; }
  void SetKeyExpresion(const AnsiString& Value);
  const AnsiString& ForExpresion() const { return for_expr_; }
  void SetForExpresion(const AnsiString& Value);
  // Drops the compiled key and FOR trees: they point at the table's fields, which die when
  // the table closes. The next open compiles them again.
  void ReleaseExpressions();
  bool KeyTranslate() const { return key_translate_; }
  void SetKeyTranslate(bool Value) { key_translate_ = Value; }
  bool Unique() const;
  void SetUnique(bool Value);
  bool Desc() const;
  void SetDesc(bool Value);
  // The Order property; GetOrder and SetOrder are its accessors.
  AnsiString Order() { return GetOrder(); }
  bool Temp() const { return temp_; }
  void SetTemp(bool Value) { temp_ = Value; }
  TQdNTXRange* NTXRange() const { return range_.get(); }
  void SetNTXRange(TQdNTXRange* Value);
  TCLIPPER_VERSION ClipperVer() const { return clipper_ver_; }
  void SetClipperVer(TCLIPPER_VERSION Value) { clipper_ver_ = Value; }
  // Reads False; setting True builds the index now (CreateIndex).
  bool CreateNow() const { return false; }
  void SetCreateNow(bool Value);
  TDeleteKeyStyle DeleteKeyStyle() const { return delete_style_; }
  void SetDeleteKeyStyle(TDeleteKeyStyle Value) { delete_style_ = Value; }
  TOnSubNtx OnSubNtx;

  // What the page cache needs of its index.
  TQdNTXBuffers* Buffers() const { return buffers_.get(); }
  TProxyStream* Stream() const;
  const qd::ntx::TGeometry& Geometry() const { return geom_; }
  std::uint32_t FileEnd() const { return file_end_; }
  bool CryptActive() const;
  void Encrypt(std::uint32_t Offset, std::uint8_t* Buff, std::int32_t Size);
  void Decrypt(std::uint32_t Offset, std::uint8_t* Buff, std::int32_t Size);
  // Raises the one error of a damaged or unreadable file, naming it.
  [[noreturn]] void Damaged(const char* What) const;
  // Writes Data at Offset of the index file; raises when the write falls short.
  void WriteAt(std::uint32_t Offset, std::span<const std::uint8_t> Data);

  // TIndex.
  void Assign(TPersistent* Source) override;
  bool GetRanged() override;
  TNavigationResult First() override;
  TNavigationResult Next() override;
  TNavigationResult Prior() override;
  TNavigationResult Last() override;
  AnsiString GetCurrentKey() override { return cur_key_; }
  std::uint32_t GetCurrentRec() override { return cur_rec_; }
  AnsiString GetOrder() override;
  void SetOrder(const AnsiString& Value) override;
  void DefineBag() override;
  void DefineBagAndOrder() override;
  TQdDBFIndexBag* GetIndexBag() override;
  TQdDBFOrder* GetIndexOrder() override;
  bool IsEqual(TIndex* Other) override;
  bool Open() override;
  void Close() override;
  bool IsOpen() override;
  bool SetToRecord() override;
  bool SetToKey(const AnsiString& Key, std::uint32_t RecNo) override;
  bool SetToRecNo(std::uint32_t RecNo) override;
  bool FindKey(const AnsiString& Key, bool SoftSeek) override;
  bool FindKeyPartial(const AnsiString& Key, bool SoftSeek, bool PartialKey) override;
  std::uint32_t FindKeyRecNo(const AnsiString& Key, bool SoftSeek, bool PartialKey) override;
  std::uint32_t SeekKey(const AnsiString& Key, bool PartialKey, bool SoftSeek,
                        std::uint32_t RecNo) override;
  std::uint32_t SeekFields(const AnsiString& FieldNames, const Variant& Values,
                           bool PartialKey) override;
  std::uint32_t SeekFieldsConst(const AnsiString& FieldNames, TConstArray Values,
                                bool PartialKey) override;
  std::uint32_t SeekRecordKey(bool PartialKey) override;
  bool SubIndex(const AnsiString& LoKey, const AnsiString& HiKey) override;
  int ReadFirstRecords(TProxyStream* Stream, std::uint8_t* Buffer, int Count,
                       std::uint32_t RecordSize, std::uint32_t* RecNos,
                       std::uint32_t HeaderLength) override;
  int ReadLastRecords(TProxyStream* Stream, std::uint8_t* Buffer, int Count,
                      std::uint32_t RecordSize, std::uint32_t* RecNos,
                      std::uint32_t HeaderLength) override;
  int ReadNextRecords(TProxyStream* Stream, std::uint8_t* Buffer, int Count,
                      std::uint32_t RecordSize, std::uint32_t* RecNos,
                      std::uint32_t HeaderLength) override;
  void CheckWalk(std::size_t Entries) override;
  int ReadPriorRecords(TProxyStream* Stream, std::uint8_t* Buffer, int Count,
                       std::uint32_t RecordSize, std::uint32_t* RecNos,
                       std::uint32_t HeaderLength) override;
  AnsiString EvaluteKey() override;
  bool EvaluteFor() override;
  TNavigationResult GetRecordByIndex(TGetMode GetMode, std::int64_t& RecNo) override;
  TNavigationResult FirstRecNo(std::uint32_t& RecNo) override;
  TNavigationResult LastRecNo(std::uint32_t& RecNo) override;
  void FirstRecord() override;
  void NextRecord() override;
  void PriorRecord() override;
  void LastRecord() override;
  bool GetLastKey(AnsiString& Key, std::int64_t& RecNo) override;
  bool KeyInRange(const AnsiString& Key) override;
  bool InRange() override;
  // Keys from field values and ranges set from them (QdDBFNTX_range.cpp).
  int CountKeyFields(const AnsiString& FieldNames, int& Count) override;
  std::uint32_t FindKeyFields(const AnsiString& FieldNames, const Variant& Values,
                              bool PartialKey, bool SoftSeek) override;
  void SetRangeConst(const AnsiString& FieldNames, TConstArray Values) override;
  void SetRange(const AnsiString& FieldNames, const Variant& Values) override;
  bool FLock() override;
  bool FUnLock() override;
  void BeginUpdate(bool UnlockAfter) override;
  void EndUpdate() override;
  void WriteChanges() override;
  void DeleteKey(const AnsiString& Key, std::uint32_t RecNo) override;
  void AddKey(const AnsiString& Key, std::uint32_t RecNo) override;
  void EmptyIndex() override;
  void BeginCreateIndexProcess() override;
  void EvaluteAndAddKey(std::uint32_t RecNo) override;
  void EndCreateIndexProcess() override;
  // Building the index from its table (QdDBFNTX_create.cpp).
  void CreateIndex(bool Activate, std::uint32_t PreSorterBlockSize) override;
  void Reindex(bool Activate) override;
  // The builds through a sorter and bottom-up (QdDBFNTX_sorterbuild.cpp): each writes the new
  // tree into a temporary file beside the index and puts it in the index file's place only
  // when it is complete, so a failed build leaves the old file as it was (and no file for a
  // new index); every failure raises.
  void CreateIndexUsingSorter(const TQdSorterClass& SorterClass, bool Activate) override;
  void CreateCompactIndex(std::uint32_t BlockBufferSize, bool Activate,
                          bool CreateTmpFilesInIndexFolder) override;
  // While a build runs, the hash the key evaluator stored in the sort item; otherwise the
  // hash of the item's key by the type of the key expression's last value.
  void GetHashCode(const void* Item, std::int32_t& Hash) override;
  // Set for the duration of a sorter-driven build.
  bool Building() const { return building_; }
  void SetBuilding(bool Value) { building_ = Value; }
  bool IsUnique() override { return Unique(); }
  bool IsForIndex() override { return for_flag_; }

  // The seams of index creation and the range code.
  //
  // Compares a key in the program's form (CurrentKey) with a key read from a page (file form)
  // over Len bytes (0: the key size): < 0 when CurrentKey comes first in the index's order.
  int CompareKeys(std::span<const std::uint8_t> CurrentKey, std::span<const std::uint8_t> ItemKey,
                  std::size_t Len);
  // What CompareKeys asks of the index and its table, asked once for a whole page search.
  struct TKeySearch {
    std::size_t Len;
    bool Desc;
    bool Plain;                  // byte order: no compare event, no collation
    TQdDBFIndexHost* Translate;  // page keys go through its translation, or none
  };
  TKeySearch KeySearch(std::size_t Len);
  // CompareKeys(CurrentKey, ItemKey, Len) under S = KeySearch(Len).
  int SearchOrder(const TKeySearch& S, std::span<const std::uint8_t> CurrentKey,
                  std::span<const std::uint8_t> ItemKey) {
    std::span<const std::uint8_t> item = ItemKey;
    if (S.Translate != nullptr) {
      const std::size_t n = std::min(ItemKey.size(), S.Len);
      std::memcpy(cmp_item_.data(), ItemKey.data(), n);
      if (n < S.Len) std::memset(cmp_item_.data() + n, ' ', S.Len - n);
      S.Translate->HostTranslateBuff(cmp_item_.data(), cmp_item_.data(), static_cast<int>(S.Len),
                                     false);
      item = std::span<const std::uint8_t>(cmp_item_.data(), S.Len);
    }
    const int c = S.Plain ? qd::ntx::ComparePadded(CurrentKey, item, S.Len)
                          : RawCompare(CurrentKey, item, S.Len);
    return S.Desc ? -c : c;
  }
  // The same for two keys in the program's form, without Desc (the range test).
  int RawCompare(std::span<const std::uint8_t> A, std::span<const std::uint8_t> B,
                 std::size_t Len);
  // Inserts one item (key in the file's form, exactly key size bytes) from the root.
  void InsertKey(std::uint32_t RecNo, std::span<const std::uint8_t> FileKey, bool AppendMode);
  // The page-level tree, shared with the builder (QdDBFNTX_tree.h).
  TQdNTXTree& Tree() const;
  std::uint32_t AddNewPage();
  void FreePage(std::uint32_t Offset);
  // Converts Length bytes (0: the key size) in place between the program's form and OEM.
  void TranslateKey(std::uint8_t* Buffer, std::size_t Length, bool ToOem);
  // Exact search over the full key size, no acceptance test, under the lock.
  bool SearchKey(const AnsiString& Key, bool SoftSeek);
  // The last entry equal to Key over its length, or with SoftSeek the first one above it.
  bool SeekLastKey(const AnsiString& Key, bool SoftSeek);
  void CheckHeaderVersion();
  bool InUpdate() const { return in_update_; }
  bool InCreateProcess() const { return create_process_; }
  // Enters the build bracket again after its end failed (pages held until that end met a
  // write error there): empties the file as BeginCreateIndexProcess does, and keeps the
  // in-update flag that the first entry saved, so that the next end gives it back.
  void ReenterCreateIndexProcess();
  // An index whose file was closed behind its back (a failed build's file removed) stands in
  // no bracket and holds no page, so that nothing later tries to end one on no file.
  void ForgetClosedBracket();
  int LockCount() const { return lock_count_; }
  std::uint32_t SeekResultRec() const { return seek_rec_; }
  const AnsiString& SeekResultKey() const { return seek_key_; }
  bool SeekResultFound() const { return seek_found_; }

 protected:
  const std::uint8_t* BuiltInCollationTable(TQdCollationTypes Type) override;

 private:
  friend class TQdNTXBuffers;
  struct TLevel {
    std::uint32_t Offset;
    std::uint16_t Pos;
  };
  // A path from the root to the current entry of a walk: ancestors hold the slot they went
  // down through, the last level the item that is current.
  using TPath = std::vector<TLevel>;
  friend class TQdNTXTree;
  using TPageRef = qd::ntx::TPageRef;
  // One change of the tree (a key added or removed): outside a bracket it raises; if the
  // change does not complete, the pages it touched, the root, the free list and the file end
  // go back to what they were.
  class TChangeGuard {
   public:
    explicit TChangeGuard(TQdNTXIndex& Index);
    ~TChangeGuard();
    TChangeGuard(const TChangeGuard&) = delete;
    TChangeGuard& operator=(const TChangeGuard&) = delete;
    void Commit();

   private:
    TQdNTXIndex& index_;
    std::array<std::uint8_t, qd::ntx::kHeaderStamp> stamp_{};
    std::uint32_t file_end_;
    bool done_ = false;
  };

  // Prefetched: the page's lines were asked for already (a descent made ahead).
  TPageRef Fetch(std::uint32_t Offset, bool ReadPage = true, bool Prefetched = false);
  std::uint32_t Root() const;
  TQdNTXOrder* OrderOrRaise() const;
  std::span<std::uint8_t> Header() const;
  void ReadGeometry();
  void CheckHeader(std::uint32_t FileSize);
  void RefreshHeader();
  void ReadHeaderStamp();
  std::uint32_t StreamSize();
  void ApplyPageLimits();
  void BindSettingsFromOrder(TQdDBFOrder* Order);
  void CopySettingsToOrder(TQdDBFOrder* Order);
  AnsiString BaseName();
  TQdDBFExprParser* KeyParser();
  TQdDBFExprParser* ForParser();
  AnsiString FromFileForm(std::span<const std::uint8_t> Key);
  void ToFileForm(const AnsiString& Key, std::span<std::uint8_t> Out);
  std::span<const std::uint8_t> AsBytes(const AnsiString& s) const {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
  }

  // The start of the bottom-up builds (QdDBFNTX_sorterbuild.cpp).
  void BindForBottomUpBuild();

  // Walks (QdDBFNTX_navigate.cpp).
  bool DescendFirst(TPath& Path, std::uint32_t Offset);
  bool DescendLast(TPath& Path, std::uint32_t Offset);
  bool StepForward(TPath& Path);
  bool StepBackward(TPath& Path);
  // The path down to the leaf position of (Key, RecNo): at each page the first entry the
  // pair does not sort after (with Strict, equal record numbers sort before).
  void DescendTo(TPath& Path, std::span<const std::uint8_t> Key, std::size_t Len, std::uint32_t RecNo,
                 bool Strict);
  // Positions on the first entry after (Key, RecNo) (Strict) or not before it; RecNo 0
  // compares keys alone, before every record of an equal key.
  bool SeekAfter(TPath& Path, std::span<const std::uint8_t> Key, std::size_t Len,
                 std::uint32_t RecNo, bool Strict);
  // Positions on the last entry before (Key, RecNo) (not Strict) or not after it (Strict).
  bool SeekBefore(TPath& Path, std::span<const std::uint8_t> Key, std::size_t Len,
                  std::uint32_t RecNo, bool Strict);
  void EntryAt(const TPath& Path, std::uint32_t& RecNo, std::vector<std::uint8_t>* FileKey);
  // Checks of what a walk meets (damage raises): one page more on a descent; the order of
  // the entries along a walk.
  void CheckDescent(const TPath& Path, std::uint32_t Offset);
  class TWalkOrder;
  class TForwardEntries;
  void MakeCurrent(const TPath& Path);
  std::size_t WalkLimit() const;
  bool ReadRecord(TProxyStream* Stream, std::uint32_t RecNo, std::uint8_t* Slot,
                  std::uint32_t RecordSize, std::uint32_t HeaderLength);
  int ReadForward(TPath& Path, TProxyStream* Stream, std::uint8_t* Buffer, int Count,
                  std::uint32_t RecordSize, std::uint32_t* RecNos, std::uint32_t HeaderLength,
                  bool StopAtHiKey, bool FromCurrent);
  int ReadBackward(TPath& Path, TProxyStream* Stream, std::uint8_t* Buffer, int Count,
                   std::uint32_t RecordSize, std::uint32_t* RecNos, std::uint32_t HeaderLength,
                   bool StopAtLoKey, bool FromCurrent);

  // Changes (QdDBFNTX_insert.cpp; the tree's own in QdDBFNTX_tree_*.cpp).
  void CheckWritable();

  AnsiString ntx_file_name_;
  AnsiString key_expr_;
  AnsiString for_expr_;
  bool key_translate_ = true;
  bool unique_ = false;
  bool desc_ = false;
  bool temp_ = false;
  TCLIPPER_VERSION clipper_ver_ = v500;
  TDeleteKeyStyle delete_style_ = dksClipper;
  AnsiString order_name_;

  TQdNTXBag* bag_ = nullptr;
  TQdNTXOrder* order_ = nullptr;
  qd::ntx::TGeometry geom_;
  std::uint32_t file_end_ = 0;
  std::unique_ptr<TQdNTXBuffers> buffers_;
  std::unique_ptr<TQdNTXRange> range_;
  std::unique_ptr<TQdDBFExprParser> key_parser_;
  std::unique_ptr<TQdDBFExprParser> for_parser_;

  std::unique_ptr<TQdNTXTree> tree_;
  bool for_flag_ = false;
  bool building_ = false;
  int lock_count_ = 0;
  bool in_update_ = false;
  bool create_process_ = false;
  bool saved_in_update_ = false;
  // The header's first bytes as the bracket found them, to tell whether it changed anything.
  std::array<std::uint8_t, qd::ntx::kHeaderStamp> bracket_stamp_{};
  // The header's first bytes as the file holds them, while in a bracket.
  std::array<std::uint8_t, qd::ntx::kHeaderStamp> file_stamp_{};
  // Writes the bracket's changes so far: the pages (TouchedOnly: those of the runs the
  // changes fetched), and the header with its version advanced once per bracket.
  void WriteBack(bool TouchedOnly);
  bool destroying_ = false;

  AnsiString cur_key_;
  std::uint32_t cur_rec_ = 0;
  std::uint32_t seek_rec_ = 0;
  AnsiString seek_key_;
  bool seek_found_ = false;

  // Scratch for comparisons: translated copies of both operands, so comparing allocates
  // nothing and never reads past an operand.
  std::array<std::uint8_t, 1024> cmp_a_{};
  std::array<std::uint8_t, 1024> cmp_b_{};
  std::array<std::uint8_t, 1024> cmp_item_{};
};
