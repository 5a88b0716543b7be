// Key comparison, page fetch with its check, and the walks: first, last, next, prior, the
// read-ahead of the table in key order and the walk over a key interval.
//
// A walk keeps a path from the root (ancestors hold the slot they went down through, the
// last level the current item) and re-fetches pages from the cache as it moves, so it never
// holds more than one page at a time. Next and Prior start from the current (key, record)
// position, whether or not that entry is still in the tree.
#include <algorithm>
#include <cstring>
#include <optional>

#include "dbf/index/QdDBFNTX_tree.h"

using namespace qd::ntx;

// ---- comparison ----------------------------------------------------------------------------

int TQdNTXIndex::RawCompare(std::span<const std::uint8_t> A, std::span<const std::uint8_t> B,
                            std::size_t Len) {
  // Length 0 stands for the whole key, and a longer one is cut to it. Callers that pass the size
  // of an empty string therefore compare the full key.
  if (Len == 0 || Len > geom_.KeySize) Len = geom_.KeySize;
  const std::uint8_t* table = CollationTable();
  if (!OnCompareKeys && table == nullptr) return ComparePadded(A, B, Len);
  // Operands shorter than Len count as padded with blanks.
  auto pad = [Len](std::span<const std::uint8_t> s, std::array<std::uint8_t, 1024>& out) {
    const std::size_t n = std::min(s.size(), Len);
    std::memcpy(out.data(), s.data(), n);
    std::memset(out.data() + n, ' ', Len - n);
    // The terminator sits at index Len, so the key size has to stay below the 1024 bytes of the
    // buffers.
    out[Len] = 0;
  };
  // Translation below works in place, so it must run on these copies and never on the caller's key
  // or a cached page.
  pad(A, cmp_a_);
  pad(B, cmp_b_);
  // The event wins over the collation table and sees untranslated bytes. A handler that leaves c
  // alone declares the keys equal.
  if (OnCompareKeys) {
    int c = 0;
    OnCompareKeys(this, cmp_a_.data(), cmp_b_.data(), static_cast<std::uint32_t>(Len), c);
    return c;
  }
  if (TQdDBFIndexHost* host = Host()) {
    host->HostTranslateBuff(cmp_a_.data(), cmp_a_.data(), static_cast<int>(Len), true);
    host->HostTranslateBuff(cmp_b_.data(), cmp_b_.data(), static_cast<int>(Len), true);
  }
  // The first pair of bytes with different weights decides. Different bytes of equal weight count
  // as the same, so keys that differ in their bytes can compare as 0.
  for (std::size_t i = 0; i < Len; ++i)
    if (const int d = table[cmp_a_[i]] - table[cmp_b_[i]]; d != 0) return d;
  return 0;
}

int TQdNTXIndex::CompareKeys(std::span<const std::uint8_t> CurrentKey,
                             std::span<const std::uint8_t> ItemKey, std::size_t Len) {
  // The result is negative when CurrentKey goes before ItemKey in the order of the index, with
  // descending order already allowed for. RawCompare knows nothing of the direction.
  return SearchOrder(KeySearch(Len), CurrentKey, ItemKey);
}

TQdNTXIndex::TKeySearch TQdNTXIndex::KeySearch(std::size_t Len) {
  // Collects what stays the same during one search, so that DescendTo asks the host and the event
  // once and not for each item it compares.
  TKeySearch s;
  s.Len = Len == 0 || Len > geom_.KeySize ? geom_.KeySize : Len;
  s.Desc = Desc();
  s.Plain = !OnCompareKeys && CollationTable() == nullptr;
  TQdDBFIndexHost* host = key_translate_ ? Host() : nullptr;
  s.Translate = host != nullptr && host->HostTranslatesKeys() ? host : nullptr;
  return s;
}

void TQdNTXIndex::TranslateKey(std::uint8_t* Buffer, std::size_t Length, bool ToOem) {
  // Length 0 means a whole key here too. Without key_translate_ or a host the buffer is left as it
  // is.
  if (Length == 0) Length = geom_.KeySize;
  if (!key_translate_) return;
  if (TQdDBFIndexHost* host = Host())
    host->HostTranslateBuff(Buffer, Buffer, static_cast<int>(Length), ToOem);
}

AnsiString TQdNTXIndex::FromFileForm(std::span<const std::uint8_t> Key) {
  AnsiString s(reinterpret_cast<const char*>(Key.data()), Key.size());
  TranslateKey(reinterpret_cast<std::uint8_t*>(s.data()), s.size(), false);
  return s;
}

void TQdNTXIndex::ToFileForm(const AnsiString& Key, std::span<std::uint8_t> Out) {
  // A longer key is cut and a shorter one filled with blanks: "AB" into 5 bytes becomes "AB" and
  // three blanks. Padding comes before translation, so the blanks are translated with the rest.
  const std::size_t n = std::min(Key.size(), Out.size());
  std::memcpy(Out.data(), Key.data(), n);
  std::memset(Out.data() + n, ' ', Out.size() - n);
  TranslateKey(Out.data(), Out.size(), true);
}

// ---- pages ---------------------------------------------------------------------------------

TQdNTXIndex::TPageRef TQdNTXIndex::Fetch(std::uint32_t Offset, bool ReadPage, bool Prefetched) {
  // The first page holds the header, so no tree page starts below kPageSize. Offset 0 means "no
  // child", and walks must stop at it before they call Fetch.
  if (Offset % kPageSize != 0 || Offset < kPageSize) Damaged("page offset not on a page");
  // With ReadPage false nothing is read from the file, so the page may lie beyond its present end.
  if (ReadPage && !PageEndsBy(Offset, file_end_)) Damaged("page beyond the end of the file");
  TQdNTXNode* node = buffers_->CachedNode(Offset, Prefetched);
  if (node == nullptr) {
    std::uint8_t* mem = nullptr;
    node = buffers_->GetNTXBuffer(Stream(), Offset, ReadPage, mem);
  }
  TPageRef ref(buffers_.get(), node, geom_);
  // The check runs once for as long as the node keeps its mark, not at each fetch. A page that
  // fails is not marked, so it cannot pass as checked later.
  if (!node->Checked()) {
    if (ReadPage)
      if (const char* why = ref.View().Check(file_end_)) Damaged(why);
    node->SetChecked(true);
  }
  return ref;
}

std::size_t TQdNTXIndex::WalkLimit() const {
  // A sound tree holds at most MaxItems entries per page; more steps mean shared subtrees.
  return (std::size_t{file_end_} / kPageSize + 1) * (geom_.MaxItems + 1u);
}

// ---- positioning a path --------------------------------------------------------------------

// One more page on a descent: never one the path holds already (a cycle). An empty page below
// the root is no damage: the engine's own deletions leave such leaves.
void TQdNTXIndex::CheckDescent(const TPath& Path, std::uint32_t Offset) {
  if (Path.size() >= kMaxDepth) Damaged("tree deeper than possible (a cycle)");
  for (const TLevel& l : Path)
    if (l.Offset == Offset) Damaged("a page entered twice in one descent");
}

bool TQdNTXIndex::DescendFirst(TPath& Path, std::uint32_t Offset) {
  const std::size_t base = Path.size();
  for (std::uint32_t off = Offset; off != 0;) {
    auto p = Fetch(off);
    CheckDescent(Path, off);
    Path.push_back({off, 0});
    off = p->Child(0);
  }
  while (Path.size() > base) {
    if (Path.back().Pos < Fetch(Path.back().Offset)->Count()) return true;
    Path.pop_back();
  }
  return false;
}

bool TQdNTXIndex::DescendLast(TPath& Path, std::uint32_t Offset) {
  const std::size_t base = Path.size();
  for (std::uint32_t off = Offset; off != 0;) {
    auto p = Fetch(off);
    const std::uint16_t n = p->Count();
    CheckDescent(Path, off);
    Path.push_back({off, n});
    off = p->Child(n);
  }
  while (Path.size() > base) {
    if (Path.back().Pos > 0) {
      --Path.back().Pos;
      return true;
    }
    Path.pop_back();
  }
  return false;
}

bool TQdNTXIndex::StepForward(TPath& Path) {
  if (Path.empty()) return false;
  std::uint32_t child = 0;
  {
    // After item i comes the subtree Child(i + 1), and only then item i + 1, so the slot moves
    // first. The reference ends with this block because DescendFirst appends to Path and may move
    // its levels.
    TLevel& t = Path.back();
    ++t.Pos;
    child = Fetch(t.Offset)->Child(t.Pos);
  }
  if (child != 0 && DescendFirst(Path, child)) return true;
  // An ancestor's Pos is the child it went down through, and the item with that same number
  // follows the child. Climbing therefore needs no increment, only a test that the item exists.
  while (!Path.empty()) {
    if (Path.back().Pos < Fetch(Path.back().Offset)->Count()) return true;
    Path.pop_back();
  }
  return false;
}

bool TQdNTXIndex::StepBackward(TPath& Path) {
  if (Path.empty()) return false;
  // Before item i lies the subtree Child(i), so Pos stays as it is on the way down. Without a
  // subtree the walk takes item i - 1, or climbs to the nearest ancestor that has an item to the
  // left.
  const std::uint32_t child = Fetch(Path.back().Offset)->Child(Path.back().Pos);
  if (child != 0 && DescendLast(Path, child)) return true;
  while (!Path.empty()) {
    if (Path.back().Pos > 0) {
      --Path.back().Pos;
      return true;
    }
    Path.pop_back();
  }
  return false;
}

namespace {
// The first item of a page that the target goes before: the key comparison decides, equal
// keys by record number (RecNo 0 goes before every record of its key).
template <typename Cmp>
std::size_t LowerBound(const TNTXPageView& p, Cmp&& GoesBefore) {
  // With 5 items and a target that goes before items 3 and 4, the probes are 2 (no), 4 (yes) and 3
  // (yes), and the result is 3. If the target goes before none, the result is Count, which is also
  // the slot of the rightmost child.
  std::size_t lo = 0, hi = p.Count();
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (GoesBefore(mid))
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}
}  // namespace

void TQdNTXIndex::DescendTo(TPath& Path, std::span<const std::uint8_t> Key, std::size_t Len,
                            std::uint32_t RecNo, bool Strict) {
  Path.clear();
  const TKeySearch search = KeySearch(Len);
  for (std::uint32_t off = Root(); off != 0;) {
    auto p = Fetch(off);
    CheckDescent(Path, off);
    const std::size_t i = LowerBound(p.View(), [&](std::size_t k) {
      const int c = SearchOrder(search, Key, p->Key(k));
      if (c != 0) return c < 0;
      return Strict ? RecNo < p->RecNo(k) : RecNo <= p->RecNo(k);
    });
    Path.push_back({off, static_cast<std::uint16_t>(i)});
    off = p->Child(i);
  }
}

bool TQdNTXIndex::SeekAfter(TPath& Path, std::span<const std::uint8_t> Key, std::size_t Len,
                            std::uint32_t RecNo, bool Strict) {
  DescendTo(Path, Key, Len, RecNo, Strict);
  // A slot at Count lies past the leaf's last item, so the next entry is the one an ancestor
  // stopped at. An empty Path means that nothing follows.
  while (!Path.empty()) {
    if (Path.back().Pos < Fetch(Path.back().Offset)->Count()) return true;
    Path.pop_back();
  }
  return false;
}

bool TQdNTXIndex::SeekBefore(TPath& Path, std::span<const std::uint8_t> Key, std::size_t Len,
                             std::uint32_t RecNo, bool Strict) {
  DescendTo(Path, Key, Len, RecNo, Strict);
  // The slot found is the first entry not before the target, so the one wanted is a step to the
  // left. Strict false thus leaves out an entry equal to the target, and Strict true would return
  // it.
  while (!Path.empty()) {
    if (Path.back().Pos > 0) {
      --Path.back().Pos;
      return true;
    }
    Path.pop_back();
  }
  return false;
}

void TQdNTXIndex::EntryAt(const TPath& Path, std::uint32_t& RecNo,
                          std::vector<std::uint8_t>* FileKey) {
  // Path must not be empty, and its last slot must be an item, not the slot past the end. The key
  // is copied because the page is held only within this method.
  auto p = Fetch(Path.back().Offset);
  RecNo = p->RecNo(Path.back().Pos);
  if (FileKey != nullptr) {
    auto k = p->Key(Path.back().Pos);
    FileKey->assign(k.begin(), k.end());
  }
}

void TQdNTXIndex::MakeCurrent(const TPath& Path) {
  // The entry is read into locals first, so a damaged page leaves the old position in place. Key
  // and record change together, since Next and Prior search by the pair.
  std::vector<std::uint8_t> key;
  std::uint32_t rec = 0;
  EntryAt(Path, rec, &key);
  cur_key_ = FromFileForm(key);
  cur_rec_ = rec;
}

// ---- moves ---------------------------------------------------------------------------------

TNavigationResult TQdNTXIndex::First() {
  if (!IsOpen()) return grError;
  // This has to come before Root(): another handle may have moved the root, and the check brings
  // in the new offset and drops old pages. Inside an update bracket it does nothing.
  CheckHeaderVersion();
  TPath path;
  if (!DescendFirst(path, Root())) return grEOF;
  MakeCurrent(path);
  return grOK;
}

TNavigationResult TQdNTXIndex::Last() {
  if (!IsOpen()) return grError;
  CheckHeaderVersion();
  TPath path;
  if (!DescendLast(path, Root())) return grBOF;
  MakeCurrent(path);
  return grOK;
}

TNavigationResult TQdNTXIndex::Next() {
  if (!IsOpen()) return grError;
  CheckHeaderVersion();
  TPath path;
  // Searching by value lets a walk go on after a deletion: with (A,5) current but deleted and
  // (A,3) and (A,8) left, the next entry is (A,8).
  if (!SeekAfter(path, AsBytes(cur_key_), 0, cur_rec_, true)) return grEOF;
  // In a sound tree the entry found lies after the current one; otherwise a walk of the
  // table could go round for ever.
  std::uint32_t rec = 0;
  std::vector<std::uint8_t> key;
  EntryAt(path, rec, &key);
  const int c = CompareKeys(AsBytes(cur_key_), key, 0);
  if (c > 0 || (c == 0 && rec <= cur_rec_)) Damaged("entries out of order");
  MakeCurrent(path);
  return grOK;
}

TNavigationResult TQdNTXIndex::Prior() {
  if (!IsOpen()) return grError;
  CheckHeaderVersion();
  TPath path;
  // Not strict, so the current entry itself is passed over: from (A,5) the result is (A,3) if that
  // is the entry before it.
  if (!SeekBefore(path, AsBytes(cur_key_), 0, cur_rec_, false)) return grBOF;
  std::uint32_t rec = 0;
  std::vector<std::uint8_t> key;
  EntryAt(path, rec, &key);
  const int c = CompareKeys(AsBytes(cur_key_), key, 0);
  if (c < 0 || (c == 0 && rec >= cur_rec_)) Damaged("entries out of order");
  MakeCurrent(path);
  return grOK;
}

void TQdNTXIndex::FirstRecord() {
  // The table moves only when the index did; at either end, or with a closed index, its record
  // stays.
  if (First() == grOK) Host()->HostSetRecNo(cur_rec_);
}
void TQdNTXIndex::NextRecord() {
  if (Next() == grOK) Host()->HostSetRecNo(cur_rec_);
}
void TQdNTXIndex::PriorRecord() {
  if (Prior() == grOK) Host()->HostSetRecNo(cur_rec_);
}
void TQdNTXIndex::LastRecord() {
  if (Last() == grOK) Host()->HostSetRecNo(cur_rec_);
}

TNavigationResult TQdNTXIndex::FirstRecNo(std::uint32_t& RecNo) {
  const TNavigationResult r = First();
  // After a failed move this is still the record of the old position, so the caller must look at
  // the result before using RecNo.
  RecNo = cur_rec_;
  return r;
}

TNavigationResult TQdNTXIndex::LastRecNo(std::uint32_t& RecNo) {
  const TNavigationResult r = Last();
  RecNo = cur_rec_;
  return r;
}

TNavigationResult TQdNTXIndex::GetRecordByIndex(TGetMode GetMode, std::int64_t& RecNo) {
  const std::int64_t count = Host() != nullptr ? Host()->HostRecordCount() : 0;
  TNavigationResult r = grOK;
  // RecNo doubles as a marker for the ends: -1 stands before the first entry and the record count
  // after the last. That is why a step forward from -1 starts with First.
  if (GetMode == gmNext)
    r = RecNo == -1 ? First() : Next();
  else if (GetMode == gmPrior)
    r = RecNo == count ? Last() : Prior();
  else
    return grOK;
  // grBOF turns into -1. Any other failure, grError included, gives the record count. A mode that
  // is neither gmNext nor gmPrior has returned above with RecNo untouched.
  RecNo = r == grOK ? std::int64_t{cur_rec_} : r == grBOF ? -1 : count;
  return r;
}

bool TQdNTXIndex::GetLastKey(AnsiString& Key, std::int64_t& RecNo) {
  // Cleared before anything can fail, so each false result comes with an empty key and -1.
  Key.clear();
  RecNo = -1;
  if (!IsOpen() || !FLock()) return false;
  struct TUnlock {
    TQdNTXIndex& self;
    ~TUnlock() { self.FUnLock(); }
  } unlock{*this};
  // Checked only once the lock is held, so that a writer using the same lock cannot change the
  // tree between the check and the descent. The walk uses its own path and leaves the current
  // position alone.
  CheckHeaderVersion();
  TPath path;
  if (!DescendLast(path, Root())) return false;
  std::vector<std::uint8_t> key;
  std::uint32_t rec = 0;
  EntryAt(path, rec, &key);
  Key = FromFileForm(key);
  RecNo = rec;
  return true;
}

// ---- read-ahead ----------------------------------------------------------------------------

// The entries of a walk, checked as they come: each after the last in the walk's direction
// (key, then record number), from the current entry on when the walk goes on from it, so that
// a damaged tree cannot hand the table a row twice, out of order or for ever. (The table
// checks the record numbers against its file.) Keys are compared in the program's form, as
// the tree orders them.
class TQdNTXIndex::TWalkOrder {
 public:
  TWalkOrder(TQdNTXIndex& Index, bool Forward, bool FromCurrent)
      : index_(Index), forward_(Forward) {
    if (!FromCurrent || index_.cur_rec_ == 0) return;
    last_.assign(index_.cur_key_.begin(), index_.cur_key_.end());
    last_rec_ = index_.cur_rec_;
    has_last_ = true;
  }
  void Step(std::span<const std::uint8_t> Key, std::uint32_t RecNo) {
    if (has_last_) {
      int c = index_.CompareKeys(last_, Key, 0);
      if (c == 0) c = last_rec_ < RecNo ? -1 : last_rec_ > RecNo ? 1 : 0;
      if (forward_ ? c >= 0 : c <= 0) index_.Damaged("entries out of order");
    }
    last_.assign(Key.begin(), Key.end());
    index_.TranslateKey(last_.data(), last_.size(), false);
    last_rec_ = RecNo;
    has_last_ = true;
  }

 private:
  TQdNTXIndex& index_;
  bool forward_;
  std::vector<std::uint8_t> last_;
  std::uint32_t last_rec_ = 0;
  bool has_last_ = false;
};

bool TQdNTXIndex::ReadRecord(TProxyStream* Stream, std::uint32_t RecNo, std::uint8_t* Slot,
                             std::uint32_t RecordSize, std::uint32_t HeaderLength) {
  std::memset(Slot, 0, RecordSize);
  // Records count from 1: record 3 of 100 bytes behind a header of 322 bytes starts at 2 * 100 +
  // 322 = 522. If the position cannot be reached, or RecNo is 0, the slot stays zeroed.
  const std::int64_t pos = (std::int64_t{RecNo} - 1) * RecordSize + HeaderLength;
  if (RecNo == 0 || Stream->Seek(pos, 0) != pos) return false;
  Stream->Read(Slot, static_cast<std::int32_t>(RecordSize));
  if (TQdDBFIndexHost* host = Host(); host != nullptr && host->HostCryptActive())
    host->HostDecrypt(RecNo, Slot, static_cast<std::int32_t>(RecordSize));
  return true;
}

// The entries of a walk forward from a path, one at a time, the path following them. With
// Hold the leaf stays fetched across its entries (its pages are cached and valid while the
// file is held) and the path steps only where the walk leaves it; otherwise each entry is
// read from a fetch of its own, so that no page is held between two entries.
class TQdNTXIndex::TForwardEntries {
 public:
  TForwardEntries(TQdNTXIndex& Index, TPath& Path, bool More, bool Hold)
      : index_(Index), path_(Path), more_(More && !Path.empty()), hold_(Hold) {}
  bool More() const { return more_; }
  // The current entry's key (file form, valid until Advance) and record number.
  std::span<const std::uint8_t> Entry(std::uint32_t& RecNo) {
    if (!hold_) {
      index_.EntryAt(path_, RecNo, &key_);
      return key_;
    }
    if (!page_) page_.emplace(index_.Fetch(path_.back().Offset));
    const std::uint16_t pos = path_.back().Pos;
    RecNo = (*page_)->RecNo(pos);
    return (*page_)->Key(pos);
  }
  void Advance() {
    if (hold_ && page_) {
      // The next entry is the next of this leaf when no subtree lies between them.
      TLevel& t = path_.back();
      if (t.Pos + 1u < (*page_)->Count() && (*page_)->Child(t.Pos + 1u) == 0) {
        ++t.Pos;
        return;
      }
      page_.reset();
    }
    more_ = index_.StepForward(path_);
  }

 private:
  TQdNTXIndex& index_;
  TPath& path_;
  bool more_;
  bool hold_;
  std::optional<TPageRef> page_;
  std::vector<std::uint8_t> key_;
};

int TQdNTXIndex::ReadForward(TPath& Path, TProxyStream* Stream, std::uint8_t* Buffer, int Count,
                             std::uint32_t RecordSize, std::uint32_t* RecNos,
                             std::uint32_t HeaderLength, bool StopAtHiKey, bool FromCurrent) {
  const AnsiString& hi = range_->HiKey();
  std::size_t steps = 0;
  int k = 0;
  TWalkOrder order(*this, true, FromCurrent);
  for (TForwardEntries walk(*this, Path, true, buffers_->HoldPages()); walk.More() && k < Count;
       walk.Advance()) {
    if (++steps > WalkLimit()) Damaged("tree walk does not end (shared pages)");
    std::uint32_t rec = 0;
    const std::span<const std::uint8_t> key = walk.Entry(rec);
    order.Step(key, rec);
    if (StopAtHiKey && RawCompare(AsBytes(FromFileForm(key)), AsBytes(hi), hi.size()) > 0) break;
    RecNos[k] = rec;
    ReadRecord(Stream, rec, Buffer + std::size_t{RecordSize} * k, RecordSize, HeaderLength);
    ++k;
  }
  return k;
}

int TQdNTXIndex::ReadBackward(TPath& Path, TProxyStream* Stream, std::uint8_t* Buffer, int Count,
                              std::uint32_t RecordSize, std::uint32_t* RecNos,
                              std::uint32_t HeaderLength, bool StopAtLoKey, bool FromCurrent) {
  const AnsiString& lo = range_->LoKey();
  std::vector<std::uint8_t> key;
  std::size_t steps = 0;
  int k = 0;
  TWalkOrder order(*this, false, FromCurrent);
  for (bool more = !Path.empty(); more && k < Count; more = StepBackward(Path)) {
    if (++steps > WalkLimit()) Damaged("tree walk does not end (shared pages)");
    std::uint32_t rec = 0;
    EntryAt(Path, rec, &key);
    order.Step(key, rec);
    if (StopAtLoKey && RawCompare(AsBytes(FromFileForm(key)), AsBytes(lo), 0) < 0) break;
    const int slot = Count - 1 - k;
    RecNos[slot] = rec;
    ReadRecord(Stream, rec, Buffer + std::size_t{RecordSize} * slot, RecordSize, HeaderLength);
    ++k;
  }
  return k;
}

int TQdNTXIndex::ReadFirstRecords(TProxyStream* Stream, std::uint8_t* Buffer, int Count,
                                  std::uint32_t RecordSize, std::uint32_t* RecNos,
                                  std::uint32_t HeaderLength) {
  if (!IsOpen() || Count <= 0) return 0;
  CheckHeaderVersion();
  if (range_->Active()) {
    const AnsiString& lo = range_->LoKey();
    const AnsiString& hi = range_->HiKey();
    SearchKey(lo, true);
    if (!seek_found_) return 0;
    const AnsiString found = FromFileForm(AsBytes(seek_key_));
    if (RawCompare(AsBytes(found), AsBytes(lo), lo.size()) < 0 || hi.empty() ||
        RawCompare(AsBytes(found), AsBytes(hi), hi.size()) > 0)
      return 0;
    cur_key_ = found;
    cur_rec_ = seek_rec_;
    RecNos[0] = seek_rec_;
    ReadRecord(Stream, seek_rec_, Buffer, RecordSize, HeaderLength);
    return 1 + ReadNextRecords(Stream, Buffer + RecordSize, Count - 1, RecordSize, RecNos + 1,
                               HeaderLength);
  }
  TPath path;
  DescendFirst(path, Root());
  return ReadForward(path, Stream, Buffer, Count, RecordSize, RecNos, HeaderLength, false, false);
}

int TQdNTXIndex::ReadLastRecords(TProxyStream* Stream, std::uint8_t* Buffer, int Count,
                                 std::uint32_t RecordSize, std::uint32_t* RecNos,
                                 std::uint32_t HeaderLength) {
  if (!IsOpen() || Count <= 0) return 0;
  CheckHeaderVersion();
  if (range_->Active() && !range_->LoKey().empty()) {
    const AnsiString& lo = range_->LoKey();
    const AnsiString& hi = range_->HiKey();
    SeekLastKey(hi, true);
    if (!seek_found_) return 0;
    const AnsiString found = FromFileForm(AsBytes(seek_key_));
    if (hi.empty() || RawCompare(AsBytes(found), AsBytes(lo), lo.size()) < 0 ||
        RawCompare(AsBytes(found), AsBytes(hi), hi.size()) > 0)
      return 0;
    cur_key_ = found;
    cur_rec_ = seek_rec_;
    RecNos[Count - 1] = seek_rec_;
    ReadRecord(Stream, seek_rec_, Buffer + std::size_t{RecordSize} * (Count - 1), RecordSize,
               HeaderLength);
    return 1 + ReadPriorRecords(Stream, Buffer, Count - 1, RecordSize, RecNos, HeaderLength);
  }
  TPath path;
  DescendLast(path, Root());
  return ReadBackward(path, Stream, Buffer, Count, RecordSize, RecNos, HeaderLength, false, false);
}

int TQdNTXIndex::ReadNextRecords(TProxyStream* Stream, std::uint8_t* Buffer, int Count,
                                 std::uint32_t RecordSize, std::uint32_t* RecNos,
                                 std::uint32_t HeaderLength) {
  if (!IsOpen() || Count <= 0) return 0;
  CheckHeaderVersion();
  TPath path;
  SeekAfter(path, AsBytes(cur_key_), 0, cur_rec_, true);
  const bool stop = range_->Active() && !range_->HiKey().empty();
  return ReadForward(path, Stream, Buffer, Count, RecordSize, RecNos, HeaderLength, stop, true);
}

// A table walk positions the index by each block's edge record and its own key; where the
// index holds another key for it, the walk can come round to the same entries again.
void TQdNTXIndex::CheckWalk(std::size_t Entries) {
  if (Entries > WalkLimit()) Damaged("walk in index order does not end");
}

int TQdNTXIndex::ReadPriorRecords(TProxyStream* Stream, std::uint8_t* Buffer, int Count,
                                  std::uint32_t RecordSize, std::uint32_t* RecNos,
                                  std::uint32_t HeaderLength) {
  if (!IsOpen() || Count <= 0) return 0;
  CheckHeaderVersion();
  TPath path;
  SeekBefore(path, AsBytes(cur_key_), 0, cur_rec_, false);
  return ReadBackward(path, Stream, Buffer, Count, RecordSize, RecNos, HeaderLength,
                      range_->Active(), true);
}

// ---- interval walk -------------------------------------------------------------------------

bool TQdNTXIndex::SubIndex(const AnsiString& LoKey, const AnsiString& HiKey) {
  if (!IsOpen() || !FLock()) return false;
  struct TUnlock {
    TQdNTXIndex& self;
    ~TUnlock() { self.FUnLock(); }
  } unlock{*this};
  CheckHeaderVersion();
  const std::size_t loLen = std::min<std::size_t>(LoKey.size(), geom_.KeySize);
  const std::size_t hiLen = std::min<std::size_t>(HiKey.size(), geom_.KeySize);
  TPath path;
  std::size_t steps = 0;
  // The event may change the tree: no page is held across it.
  const bool found = SeekAfter(path, AsBytes(LoKey), loLen, 0, false);
  for (TForwardEntries walk(*this, path, found, false); walk.More(); walk.Advance()) {
    if (++steps > WalkLimit()) Damaged("tree walk does not end (shared pages)");
    std::uint32_t rec = 0;
    const std::span<const std::uint8_t> key = walk.Entry(rec);
    if (CompareKeys(AsBytes(HiKey), key, hiLen) < 0) break;
    if (OnSubIndex) {
      AnsiString stored(key.begin(), key.end());
      int code = 0;
      OnSubIndex(this, stored, rec, code);
      if (code == 1) break;
    }
  }
  return true;
}
