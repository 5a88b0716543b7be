// The page cache of an NTX index: runs of PagesPerBuffer pages in a list sorted by file
// offset, bounded by the index's LimitPages (or, with the cache's own limit, holding every run
// up to kHeldBytes while the header's version counter says they hold), written back at
// EndUpdate.
#include <algorithm>
#include <array>
#include <cstring>

#include "dbf/base/QdDBFMemMgr.h"
#include "dbf/index/QdDBFNTX.h"
#include "platform/os/SysFile.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/Exceptions.h"

using namespace qd::ntx;

namespace {
constexpr std::int32_t kMaxPagesPerBuffer = 510;
}  // namespace

TQdNTXBuffer::TQdNTXBuffer(std::uint32_t FirstPage, std::uint16_t Pages, std::uint8_t* Memory)
    : first_page_(FirstPage), pages_(Pages), owns_memory_(Memory == nullptr) {
  // Not cleared here: the cache loads every run before use, and the load clears it.
  memory_ = Memory != nullptr
                ? Memory
                : static_cast<std::uint8_t*>(QdDBFMemMgr().GetMem(this, Pages * 1024));
  if (Pages <= inline_nodes_.size()) {
    nodes_ = inline_nodes_.data();
  } else {
    more_nodes_.resize(Pages);
    nodes_ = more_nodes_.data();
  }
  for (int i = 0; i < Pages; ++i) nodes_[i] = TQdNTXNode(this, FirstPage + 1024u * i, i);
}

TQdNTXBuffer::~TQdNTXBuffer() {
  if (owns_memory_) QdDBFMemMgr().FreeMem(memory_);
}

void TQdNTXBuffer::MoveTo(std::uint32_t FirstPage) {
  first_page_ = FirstPage;
  for (int i = 0; i < pages_; ++i) {
    nodes_[i].SetOffset(FirstPage + 1024u * i);
    nodes_[i].SetChanged(false);
    nodes_[i].SetChecked(false);
  }
}

bool TQdNTXBuffer::HasChanges() const {
  return std::any_of(nodes_, nodes_ + pages_, [](const TQdNTXNode& n) { return n.Changed(); });
}

TQdNTXBuffers::TQdNTXBuffers(TQdNTXIndex* Owner) : owner_(Owner) {}

TQdNTXBuffers::~TQdNTXBuffers() {
  runs_.clear();
  while (!list_.empty()) list_.pop_back();
  FreeSlabs();
}

std::uint8_t* TQdNTXBuffers::RunMemory(std::size_t Bytes) {
  // Only a cache that keeps its runs: they live until it is cleared (or, past its bound, are
  // reused in place), so their memory can be taken from blocks that grow with the cache (up
  // to large pages, for the faults of a build's thousands of new runs) and be given back all
  // at once.
  if (!KeepsRuns()) return nullptr;
  if (slab_left_ < Bytes) {
    const std::size_t size = std::max(next_slab_, Bytes);
    auto* block = static_cast<std::uint8_t*>(
        QdDBFMemMgr().GetMem(this, qd::CheckedCast<std::int32_t>(size)));
    slabs_.push_back(block);
    slab_next_ = block;
    slab_left_ = size;
    next_slab_ = std::min(2 * size, kMaxSlab);
  }
  std::uint8_t* run = slab_next_;
  slab_next_ += Bytes;
  slab_left_ -= Bytes;
  return run;
}

void TQdNTXBuffers::FreeSlabs() {
  while (!slabs_.empty()) {
    QdDBFMemMgr().FreeMem(slabs_.back());
    slabs_.pop_back();
  }
  slab_next_ = nullptr;
  slab_left_ = 0;
  next_slab_ = kFirstSlab;
}

void TQdNTXBuffers::SetPagesPerBuffer(std::int32_t Value) {
  pages_per_buffer_ = std::clamp(Value, std::int32_t{1}, kMaxPagesPerBuffer);
  runs_.clear();
  const std::uint32_t size = static_cast<std::uint32_t>(pages_per_buffer_) * 1024u;
  for (auto& b : list_) SetRun(b->FirstPage() / size, b.get());
}

void TQdNTXBuffers::SetRun(std::uint32_t Run, TQdNTXBuffer* Buffer) {
  if (Run >= runs_.size()) {
    if (Buffer == nullptr) return;
    runs_.resize(std::size_t{Run} + 1);
  }
  runs_[Run] = {Buffer, Buffer != nullptr ? Buffer->Memory().data() : nullptr};
}

bool TQdNTXBuffers::FindBuffer(std::uint32_t Offset, int& Index) const {
  auto it = std::lower_bound(list_.begin(), list_.end(), Offset,
                             [](const auto& b, std::uint32_t o) { return b->FirstPage() < o; });
  Index = static_cast<int>(it - list_.begin());
  return it != list_.end() && (*it)->FirstPage() == Offset;
}

bool TQdNTXBuffers::FindLeastUsedBuffer(int& Index) const {
  bool found = false;
  for (int i = 0; i < Count(); ++i) {
    const TQdNTXBuffer* b = Items(i);
    if (b->LockCount() > 0) continue;
    if (keep_changes_ && b->HasChanges()) continue;
    if (!found || b->UseCounter() < Items(Index)->UseCounter()) {
      Index = i;
      found = true;
    }
  }
  return found;
}

void TQdNTXBuffers::Load(TProxyStream* Stream, TQdNTXBuffer* Buffer, bool ReadPage) {
  auto mem = Buffer->Memory();
  // Bytes not read stay zero: no stale memory of another run reaches the file.
  std::fill(mem.begin(), mem.end(), std::uint8_t{0});
  for (int i = 0; i < Buffer->Pages(); ++i) Buffer->Node(i)->SetChecked(false);
  const std::int32_t want = ReadPage ? static_cast<std::int32_t>(mem.size())
                                     : static_cast<std::int32_t>(mem.size()) - 1024;
  std::int32_t got = 0;
  if (want > 0) {
    // A new page's run that starts past the end of a file that nobody else may write has
    // nothing to read: the read is skipped, the position left where the read would leave it.
    const bool past = !ReadPage && KnownPastTheEnd(Stream, Buffer->FirstPage());
    if (Stream->Seek(Buffer->FirstPage(), 0) == Buffer->FirstPage() && !past)
      got = std::max<std::int32_t>(Stream->Read(mem.data(), want), 0);
  }
  if (owner_->CryptActive())
    for (std::int32_t p = 0; p * 1024 < got; ++p)
      owner_->Decrypt(Buffer->FirstPage() + 1024u * p, mem.data() + 1024 * p, 1024);
}

bool TQdNTXBuffers::KnownPastTheEnd(TProxyStream* Stream, std::uint32_t Offset) {
  // Only a file: a stream's owner may write it behind the proxy.
  if (!hold_pages_ || Stream->ProxyStreamType() != pstFile) return false;
  if (end_stream_ != Stream || end_stamp_ != Stream->ChangeStamp()) {
    const std::int64_t size = Stream->Seek(0, 2);
    end_stream_ = size >= 0 ? Stream : nullptr;
    if (size < 0) return false;
    end_ = size;
    end_stamp_ = Stream->ChangeStamp();
  }
  return Offset >= end_;
}

TQdNTXNode* TQdNTXBuffers::GetNTXBuffer(TProxyStream* Stream, std::uint32_t PageOffset,
                                        bool ReadPage, std::uint8_t*& PageMemory) {
  const std::uint32_t size = static_cast<std::uint32_t>(pages_per_buffer_) * 1024u;
  const std::uint32_t run = PageOffset / size;
  const std::uint32_t base = run * size;
  const int index = static_cast<int>((PageOffset - base) / 1024u);
  int at = 0;
  const TRunEntry cached = RunAt(run);
  TQdNTXBuffer* buffer = cached.Buffer;
  if (buffer != nullptr) {
    // The page and the run's counters and nodes are usually cold: all their lines are asked
    // for together, so that they cost one memory latency, not one after another.
    PrefetchPageLines(cached.Memory + std::size_t{1024} * static_cast<std::size_t>(index));
    PrefetchRunLines(buffer);
  } else if (FindBuffer(base, at)) {
    buffer = Items(at);
  }
  if (buffer == nullptr) {
    const bool held = KeepsRuns() && std::uint64_t(Count() + 1) * size <= held_bytes_;
    const bool bounded = limit_type_ != lbtUnlimited && !held;
    int reuse = 0;
    bool grow = !bounded || Count() < max_buffers_;
    if (!grow && !FindLeastUsedBuffer(reuse)) {
      // Inside a bracket a run with changed pages is kept, so the cache grows past its
      // limit rather than write a half-changed tree; with every run held it cannot.
      const bool someFree = std::any_of(list_.begin(), list_.end(),
                                        [](const auto& b) { return b->LockCount() == 0; });
      if (!(keep_changes_ && someFree))
        throw Exception(
            "TQdNTXBuffers.GetNTXBuffer: There is no enough free NTX page buffers! Increase "
            "LimitPages property.");
      grow = true;
    }
    if (grow) {
      auto made = std::make_unique<TQdNTXBuffer>(
          base, static_cast<std::uint16_t>(pages_per_buffer_), RunMemory(size));
      buffer = made.get();
      Load(Stream, buffer, ReadPage);
      list_.insert(list_.begin() + at, std::move(made));
      SetRun(base / size, buffer);
    } else {
      buffer = Items(reuse);
      ++drops_;
      Flash(Stream, buffer);
      SetRun(buffer->FirstPage() / size, nullptr);
      buffer->MoveTo(base);
      SetRun(base / size, buffer);
      Load(Stream, buffer, ReadPage);
      // Back to its sorted place.
      std::size_t i = static_cast<std::size_t>(reuse);
      while (i + 1 < list_.size() && list_[i + 1]->FirstPage() < base) {
        std::swap(list_[i], list_[i + 1]);
        ++i;
      }
      while (i > 0 && list_[i - 1]->FirstPage() > base) {
        std::swap(list_[i], list_[i - 1]);
        --i;
      }
    }
  }
  ++buffer->lock_count_;
  ++buffer->use_counter_;
  TQdNTXNode* node = buffer->Node(index);
  if (journaling_) Journal(node);
  PageMemory = node->Memory().data();
  if (cached.Buffer == nullptr) PrefetchPageLines(PageMemory);
  return node;
}

TQdNTXNode* TQdNTXBuffers::CachedNode(std::uint32_t PageOffset, bool Prefetched) {
  TQdNTXBuffer* buffer = nullptr;
  TQdNTXNode* node = PeekCached(PageOffset, Prefetched, buffer);
  if (node == nullptr) return nullptr;
  ++buffer->lock_count_;
  ++buffer->use_counter_;
  return node;
}

void TQdNTXBuffers::PrefetchPage(std::uint32_t PageOffset) const {
  const std::uint32_t size = static_cast<std::uint32_t>(pages_per_buffer_) * 1024u;
  const TRunEntry cached = RunAt(PageOffset / size);
  if (cached.Buffer == nullptr) return;
  PrefetchPageLines(cached.Memory + (PageOffset % size) / 1024u * std::size_t{1024});
  PrefetchRunLines(cached.Buffer);
}

void TQdNTXBuffers::Flash(TProxyStream* Stream, TQdNTXBuffer* Buffer) {
  int first = -1, last = -1;
  for (int i = 0; i < Buffer->Pages(); ++i)
    if (Buffer->Node(i)->Changed()) {
      if (first < 0) first = i;
      last = i;
    }
  if (first < 0) return;
  auto mem = Buffer->Memory();
  const bool crypt = owner_->CryptActive();
  if (crypt)
    for (int i = 0; i < Buffer->Pages(); ++i)
      owner_->Encrypt(Buffer->FirstPage() + 1024u * i, mem.data() + 1024 * i, 1024);
  struct TDecryptBack {
    TQdNTXBuffers* self;
    TQdNTXBuffer* b;
    bool on;
    ~TDecryptBack() {
      if (!on) return;
      auto m = b->Memory();
      for (int i = 0; i < b->Pages(); ++i)
        self->owner_->Decrypt(b->FirstPage() + 1024u * i, m.data() + 1024 * i, 1024);
    }
  } back{this, Buffer, crypt};
  WriteExact(*Stream, Buffer->FirstPage() + 1024u * first,
             mem.subspan(1024u * first, 1024u * (last - first + 1)), owner_->NTXFileName());
  for (int i = first; i <= last; ++i) Buffer->Node(i)->SetChanged(false);
}

namespace {
// The changed pages of a run, First to Last (First < 0: none), as Flash writes them.
struct TChangedPages {
  int First = -1;
  int Last = -1;
};

TChangedPages ChangedPages(const TQdNTXBuffer& Buffer) {
  TChangedPages c;
  for (int i = 0; i < Buffer.Pages(); ++i)
    if (Buffer.Node(i)->Changed()) {
      if (c.First < 0) c.First = i;
      c.Last = i;
    }
  return c;
}

// One gathered write takes at most this many runs and bytes (at least one run).
constexpr std::size_t kMaxGatheredRuns = 256;
constexpr std::size_t kMaxGatheredBytes = std::size_t{16} << 20;
}  // namespace

// ---- the journal of a write-back -------------------------------------------------------------
//
// A record operation's pages are written in place, in several writes when they do not lie
// together; a process killed between two of them would leave a tree half old, half new. So
// such a write-back first puts a copy of every page and of the header's first bytes after the
// end of the file in one write, then writes them in place, then cuts the copy off. An open
// (and a shared bracket) that finds a whole copy at the end of the file writes it in place
// and cuts it off; one cut short before its last page is no copy and is left alone. The copy
// lies past every page that the tree names, so other programs never read it.
//
// The last page of a copy: "QdNTXJnl", the count of pages (32 bits), where the copy starts
// (the file's end without it), whether the header's first bytes are part of it, a checksum
// (FNV-1a over the pages and this page with the checksum zero), the header's first bytes at
// 24, and the pages' offsets from 36.
namespace {
constexpr std::uint8_t kJournalMagic[8] = {'Q', 'd', 'N', 'T', 'X', 'J', 'n', 'l'};
constexpr std::size_t kJournalCount = 8, kJournalAt = 12, kJournalHasHeader = 16,
                      kJournalSum = 20, kJournalHeader = 24, kJournalOffsets = 36;
constexpr std::size_t kJournalMaxPages = (kPageSize - kJournalOffsets) / 4;

std::uint32_t Fnv1a(std::uint32_t Hash, std::span<const std::uint8_t> Bytes) {
  for (std::uint8_t b : Bytes) Hash = (Hash ^ b) * 16777619u;
  return Hash;
}
}  // namespace

bool ReplayNtxJournal(TProxyStream& Stream, const AnsiString& FileName) {
  if (Stream.ProxyStreamType() != pstFile) return false;
  const std::int64_t size = Stream.Seek(0, 2);
  if (size < 3 * std::int64_t{kPageSize} || size % kPageSize != 0 || size > 0xFFFFFC00LL)
    return false;
  std::array<std::uint8_t, kPageSize> trailer{};
  const std::int64_t last = size - kPageSize;
  if (Stream.Seek(last, 0) != last || Stream.Read(trailer.data(), kPageSize) != kPageSize ||
      !std::equal(std::begin(kJournalMagic), std::end(kJournalMagic), trailer.begin()))
    return false;
  const std::uint32_t count = qd::LoadU32LE(trailer, kJournalCount);
  const std::uint32_t at = qd::LoadU32LE(trailer, kJournalAt);
  if (count == 0 || count > kJournalMaxPages ||
      std::int64_t{at} + std::int64_t{count + 1} * kPageSize != size || at % kPageSize != 0)
    return false;
  std::vector<std::uint8_t> pages(std::size_t{count} * kPageSize);
  if (Stream.Seek(at, 0) != at ||
      Stream.Read(pages.data(), static_cast<std::int32_t>(pages.size())) !=
          static_cast<std::int32_t>(pages.size()))
    return false;
  const std::uint32_t sum = qd::LoadU32LE(trailer, kJournalSum);
  qd::StoreLE<std::uint32_t>(trailer, kJournalSum, 0);
  if (Fnv1a(Fnv1a(2166136261u, pages), trailer) != sum) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t offset = qd::LoadU32LE(trailer, kJournalOffsets + 4u * i);
    if (offset % kPageSize != 0 || offset < kPageSize || offset >= at) return false;
  }
  for (std::uint32_t i = 0; i < count; ++i)
    WriteExact(Stream, qd::LoadU32LE(trailer, kJournalOffsets + 4u * i),
               std::span<const std::uint8_t>(pages).subspan(std::size_t{i} * kPageSize, kPageSize),
               FileName);
  if (qd::LoadU32LE(trailer, kJournalHasHeader) != 0)
    WriteExact(Stream, 0,
               std::span<const std::uint8_t>(trailer).subspan(kJournalHeader, kHeaderStamp),
               FileName);
  if (Stream.Seek(at, 0) != at || !Stream.SetEndOfFile()) RaiseWriteError(FileName);
  return true;
}

// Writes the copy of the changed pages of Runs and of Header after End; false when the
// write-back needs none (its pages and header go in one write, or they cannot be copied).
bool TQdNTXBuffers::WriteJournal(TProxyStream* Stream, const std::vector<TQdNTXBuffer*>& Runs,
                                 std::span<const std::uint8_t> Header, std::uint32_t End) {
  if (Stream->ProxyStreamType() != pstFile || owner_->CryptActive()) return false;
  std::vector<std::pair<std::uint32_t, const std::uint8_t*>> pages;
  for (TQdNTXBuffer* b : Runs)
    for (int i = 0; i < b->Pages(); ++i)
      if (b->Node(i)->Changed())
        pages.emplace_back(b->FirstPage() + 1024u * i, b->Memory().data() + 1024 * i);
  std::sort(pages.begin(), pages.end());
  bool together = true;
  for (std::size_t i = 1; i < pages.size(); ++i)
    together = together && pages[i].first == pages[i - 1].first + kPageSize;
  if (pages.empty() || (together && Header.empty()) || pages.size() > kJournalMaxPages ||
      End % kPageSize != 0)
    return false;
  std::array<std::uint8_t, kPageSize> trailer{};
  std::copy(std::begin(kJournalMagic), std::end(kJournalMagic), trailer.begin());
  qd::StoreLE<std::uint32_t>(trailer, kJournalCount, static_cast<std::uint32_t>(pages.size()));
  qd::StoreLE<std::uint32_t>(trailer, kJournalAt, End);
  qd::StoreLE<std::uint32_t>(trailer, kJournalHasHeader, Header.empty() ? 0 : 1);
  if (!Header.empty()) std::copy(Header.begin(), Header.end(), trailer.begin() + kJournalHeader);
  std::uint32_t sum = 2166136261u;
  std::vector<FileSlice> slices;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    qd::StoreLE<std::uint32_t>(trailer, kJournalOffsets + 4 * i, pages[i].first);
    sum = Fnv1a(sum, {pages[i].second, kPageSize});
    slices.push_back({pages[i].second, static_cast<int>(kPageSize)});
  }
  qd::StoreLE<std::uint32_t>(trailer, kJournalSum, Fnv1a(sum, trailer));
  slices.push_back({trailer.data(), static_cast<int>(kPageSize)});
  const std::int64_t bytes = std::int64_t{kPageSize} * static_cast<std::int64_t>(slices.size());
  if (Stream->Seek(End, 0) != End ||
      Stream->WriteGathered(slices.data(), static_cast<int>(slices.size())) != bytes) {
    // Whatever part of the copy reached the file is no copy: cut it off again.
    if (Stream->Seek(End, 0) == End) Stream->SetEndOfFile();
    RaiseWriteError(owner_->NTXFileName());
  }
  return true;
}

void TQdNTXBuffers::WriteBack(TProxyStream* Stream, const std::vector<TQdNTXBuffer*>& Runs,
                              std::span<const std::uint8_t> Header, bool NewestFirst) {
  const bool journal = NewestFirst && WriteJournal(Stream, Runs, Header, owner_->FileEnd());
  FlushPages(Stream, Runs, NewestFirst);
  // Last: the header names the root and the free pages, which are in the file by now.
  if (!Header.empty()) WriteExact(*Stream, 0, Header, owner_->NTXFileName());
  if (journal) {
    const std::uint32_t end = owner_->FileEnd();
    if (Stream->Seek(end, 0) != end || !Stream->SetEndOfFile())
      RaiseWriteError(owner_->NTXFileName());
  }
}

void TQdNTXBuffers::Flush(TProxyStream* Stream, std::span<const std::uint8_t> Header,
                          bool NewestFirst) {
  std::vector<TQdNTXBuffer*> all;
  all.reserve(list_.size());
  for (auto& b : list_) all.push_back(b.get());
  WriteBack(Stream, all, Header, NewestFirst);
  touched_.clear();
}

void TQdNTXBuffers::FlushTouched(TProxyStream* Stream, std::span<const std::uint8_t> Header) {
  std::sort(touched_.begin(), touched_.end(),
            [](const TQdNTXBuffer* a, const TQdNTXBuffer* b) {
              return a->FirstPage() < b->FirstPage();
            });
  touched_.erase(std::unique(touched_.begin(), touched_.end()), touched_.end());
  WriteBack(Stream, touched_, Header, true);
  touched_.clear();
}

void TQdNTXBuffers::Touch(TQdNTXBuffer* Buffer) {
  if (touched_.empty() || touched_.back() != Buffer) touched_.push_back(Buffer);
}

void TQdNTXBuffers::FlushPages(TProxyStream* Stream, const std::vector<TQdNTXBuffer*>& Runs,
                               bool NewestFirst) {
  // The cipher works run by run (pages encrypted for their write and back after it), and a
  // stream keeps seeing the writes it always saw: those go one run at a time.
  if (Stream->ProxyStreamType() != pstFile || owner_->CryptActive()) {
    if (NewestFirst)
      for (auto it = Runs.rbegin(); it != Runs.rend(); ++it) Flash(Stream, *it);
    else
      for (TQdNTXBuffer* b : Runs) Flash(Stream, b);
    return;
  }
  // A file takes the changed pages of neighbouring runs, each run's as Flash writes them, in
  // one gathered write when they meet end to start; the file ends as after Flash of each run
  // in turn, and a failed write leaves the runs it did not complete marked, as Flash does.
  struct TPart {
    TQdNTXBuffer* Buffer;
    TChangedPages Pages;
  };
  // The groups of runs that go in one write each, as [first, last) of Runs.
  std::vector<std::pair<std::size_t, std::size_t>> groups;
  for (std::size_t i = 0; i < Runs.size();) {
    if (ChangedPages(*Runs[i]).First < 0) {
      ++i;
      continue;
    }
    const std::size_t first = i;
    std::size_t bytes = 0, count = 0;
    const TQdNTXBuffer* prev = nullptr;
    TChangedPages prevPages;
    for (; i < Runs.size(); ++i) {
      const TChangedPages c = ChangedPages(*Runs[i]);
      if (c.First < 0) break;
      const std::size_t size = std::size_t{1024} * static_cast<std::size_t>(c.Last - c.First + 1);
      if (prev != nullptr) {
        const bool meets = prevPages.Last == prev->Pages() - 1 && c.First == 0 &&
                           std::uint64_t{prev->FirstPage()} + 1024u * prev->Pages() ==
                               Runs[i]->FirstPage();
        if (!meets || count == kMaxGatheredRuns || bytes + size > kMaxGatheredBytes) break;
      }
      prev = Runs[i];
      prevPages = c;
      bytes += size;
      ++count;
    }
    groups.emplace_back(first, i);
  }
  // Newest first: pages past the old end of the file (a split's new pages) reach it before
  // the pages that point at them.
  if (NewestFirst) std::reverse(groups.begin(), groups.end());
  std::vector<TPart> parts;
  std::vector<FileSlice> slices;
  for (const auto& [first, last] : groups) {
    parts.clear();
    slices.clear();
    std::size_t bytes = 0;
    for (std::size_t i = first; i < last; ++i) {
      TQdNTXBuffer* b = Runs[i];
      const TChangedPages c = ChangedPages(*b);
      const std::size_t size = std::size_t{1024} * static_cast<std::size_t>(c.Last - c.First + 1);
      parts.push_back({b, c});
      slices.push_back({b->Memory().data() + std::size_t{1024} * static_cast<std::size_t>(c.First),
                        static_cast<int>(size)});
      bytes += size;
    }
    const TPart& front = parts.front();
    const std::uint32_t offset = front.Buffer->FirstPage() + 1024u * front.Pages.First;
    std::int64_t done = -1;
    if (Stream->Seek(offset, 0) == offset)
      done = Stream->WriteGathered(slices.data(), static_cast<int>(slices.size()));
    std::int64_t through = 0;
    for (const TPart& p : parts) {
      through += 1024 * (p.Pages.Last - p.Pages.First + 1);
      if (through > done) break;
      for (int n = p.Pages.First; n <= p.Pages.Last; ++n) p.Buffer->Node(n)->SetChanged(false);
    }
    if (done != static_cast<std::int64_t>(bytes)) RaiseWriteError(owner_->NTXFileName());
  }
}

void TQdNTXBuffers::SetPageChanged(std::uint32_t PageOffset) {
  const std::uint32_t size = static_cast<std::uint32_t>(pages_per_buffer_) * 1024u;
  int at = 0;
  if (FindBuffer(PageOffset - PageOffset % size, at)) {
    Items(at)->Node(static_cast<int>((PageOffset % size) / 1024u))->SetChanged(true);
    Touch(Items(at));
  }
}

void TQdNTXBuffers::Clear() {
  runs_.clear();
  touched_.clear();
  // Last first: the memory manager keeps its blocks sorted by address, and runs made in file
  // order mostly lie in address order, so each free takes the end of its list, not the head.
  while (!list_.empty()) list_.pop_back();
  FreeSlabs();
  journal_.clear();
}

bool TQdNTXBuffers::HasChanges() const {
  return std::any_of(list_.begin(), list_.end(), [](const auto& b) { return b->HasChanges(); });
}

void TQdNTXBuffers::BeginJournal() {
  journal_.clear();
  journaling_ = true;
}

void TQdNTXBuffers::EndJournal() {
  journaling_ = false;
  journal_.clear();
}

void TQdNTXBuffers::Journal(TQdNTXNode* Node) {
  Touch(Node->Buffer());
  for (const TSaved& s : journal_)
    if (s.Offset == Node->Offset()) return;
  TSaved s{Node->Offset(), Node->Changed(), {}};
  auto m = Node->Memory();
  std::copy(m.begin(), m.end(), s.Bytes.begin());
  journal_.push_back(s);
}

void TQdNTXBuffers::Rollback() {
  // A run dropped from the cache since held no change of this journal (changed runs are not
  // reused inside a bracket), so only cached pages need restoring.
  const std::uint32_t size = static_cast<std::uint32_t>(pages_per_buffer_) * 1024u;
  for (auto it = journal_.rbegin(); it != journal_.rend(); ++it) {
    int at = 0;
    if (!FindBuffer(it->Offset - it->Offset % size, at)) continue;
    TQdNTXNode* node = Items(at)->Node(static_cast<int>((it->Offset % size) / 1024u));
    auto m = node->Memory();
    std::copy(it->Bytes.begin(), it->Bytes.end(), m.begin());
    node->SetChanged(it->Changed);
  }
  journaling_ = false;
  journal_.clear();
}
