// The builds that write an NTX file bottom-up: through any sorter class
// (CreateIndexUsingSorter) and through sorted key blocks merged pairwise
// (CreateCompactIndex); and the key hash the tree sorters spread keys by (GetHashCode).
//
// Both builds read the table's file themselves in blocks of its BufferSize, every whole
// record slot a record, and hand the keys in order to TQdNTXCompactIndex. The new tree goes
// into a temporary file (prefix QdT, created exclusively, mode 0600) in the index's folder,
// which takes the index file's place only when the tree is complete: a build that fails
// leaves the old file as it was, and a new index no file at all. Every temporary file is
// removed on every path. With Unique, of equal keys only the first in order (the smallest
// record number) reaches the writer, whichever sorter ordered them.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "dbf/base/QdDBFMemMgr.h"
#include "dbf/base/QdDBFPrx.h"
#include "dbf/base/QdDBFUtil.h"
#include "dbf/expr/QdDBFParser.h"
#include "dbf/index/QdDBFNTX.h"
#include "dbf/index/QdDBFNTX_compact.h"
#include "dbf/index/QdDBFNTX_create.h"
#include "dbf/sorters/QdDBFSorters.h"
#include "platform/os/SysFile.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Variant.h"

using namespace qd::ntx;

namespace {

// A temporary file removed when the scope ends, unless it was handed on.
class TTmpFile {
 public:
  explicit TTmpFile(const AnsiString& Folder) : name_(GetTmpFileName(Folder)) {
    if (name_.empty())
      throw EInOutError("TQdNTXIndex: Can not create a temporary file in \"" + Folder +
                        "\": " + SysErrorMessage(GetLastError()));
  }
  ~TTmpFile() {
    if (!name_.empty()) DeleteFile(name_);
  }
  TTmpFile(const TTmpFile&) = delete;
  TTmpFile& operator=(const TTmpFile&) = delete;
  const AnsiString& Name() const { return name_; }
  void Release() { name_.clear(); }

 private:
  AnsiString name_;
};

// The folder of a file name for GetTmpFileName ("" is the current directory).
AnsiString FolderOf(const AnsiString& FileName) { return ExtractFilePath(FileName); }

// Puts the complete file Built in Target's place in one step (the old file, if any, keeps its
// place until the new one takes it).
void PutInPlace(const AnsiString& Built, const AnsiString& Target) {
  if (!ReplaceFile(Built, Target))
    throw EInOutError("TQdNTXIndex: Can not replace \"" + Target + "\": " +
                      SysErrorMessage(GetLastError()));
}

// One bottom-up build over one index: the table read, the keys, the header, the writer's
// feed and the replacement of the index file.
class TBottomUpBuild {
 public:
  TBottomUpBuild(TQdNTXIndex& Index, TQdDBFIndexHost& Host, const char* Who)
      : index_(Index), host_(Host), who_(Who) {}

  // The read buffer, the parsers, the key over the blank record and the header.
  void Prepare();
  // Calls Take(RecNo, Key) for every record that passes the FOR condition, the key in the
  // sort form (OEM when a collation orders the keys), KeySize bytes.
  template <typename F>
  void ReadRecords(F&& Take);
  std::int32_t CompareKeys(const std::uint8_t* A, const std::uint8_t* B) const {
    std::int32_t r = 0;
    if (weights_ != nullptr) {
      for (std::size_t i = 0; i < key_size_ && r == 0; ++i)
        r = std::int32_t{weights_[A[i]]} - std::int32_t{weights_[B[i]]};
    } else {
      r = CompareKeyBytes(A, B, key_size_);
    }
    return desc_ ? -r : r;
  }
  std::int32_t CompareChars(std::uint8_t A, std::uint8_t B) const {
    const std::int32_t r = weights_ != nullptr ? std::int32_t{weights_[A]} - std::int32_t{weights_[B]}
                                               : std::int32_t{A} - std::int32_t{B};
    return desc_ ? -r : r;
  }
  // A writer over File (or, for a final output, into a file the index takes over), with the
  // key order of the file form.
  std::unique_ptr<TQdNTXCompactIndex> Writer(const AnsiString& File, bool Final);
  // Hands one sorted item to the writer: equal keys dropped under Unique, the key turned
  // into the file's form for the final output.
  void Feed(TQdNTXCompactIndex& Writer, std::uint32_t RecNo, const std::uint8_t* Key, bool Final);
  void StartFeed() { has_last_ = false; }
  // Puts the built file in place and opens the index on it.
  void Commit(const AnsiString& Built, bool Activate);

  std::uint16_t KeySize() const { return key_size_; }
  bool Unique() const { return unique_; }
  const std::array<std::uint8_t, kPageSize>& Header() const { return header_; }
  TQdNTXIndex& Index() { return index_; }
  const char* Who() const { return who_; }

 private:
  void Compile();
  const AnsiString& EvaluateKey();
  void MakeHeader();

  TQdNTXIndex& index_;
  TQdDBFIndexHost& host_;
  const char* who_;
  std::unique_ptr<TQdDBFMemBlock> buffer_;
  std::unique_ptr<TRecordRedirect> redirect_;
  std::unique_ptr<TQdDBFExprParser> key_parser_;
  std::unique_ptr<TQdDBFExprParser> for_parser_;
  AnsiString event_key_;
  std::array<std::uint8_t, kPageSize> header_{};
  std::uint16_t key_size_ = 0;
  const std::uint8_t* weights_ = nullptr;
  bool desc_ = false;
  bool unique_ = false;
  bool oem_in_items_ = false;
  std::vector<std::uint8_t> item_;
  std::vector<std::uint8_t> last_;
  std::vector<std::uint8_t> scratch_a_, scratch_b_;
  bool has_last_ = false;
};

void TBottomUpBuild::Compile() {
  qd::ntx::CompileBuildExpressions(index_, host_.HostDataSet(), key_parser_, for_parser_);
}

const AnsiString& TBottomUpBuild::EvaluateKey() {
  if (key_parser_) return key_parser_->EvaluateKey();
  event_key_.clear();
  index_.OnEvaluteKey(&index_, event_key_);
  return event_key_;
}

void TBottomUpBuild::Prepare() {
  const std::uint32_t recordLength = host_.HostRecordLength();
  const std::int64_t bytes = std::max<std::int64_t>(
      {std::int64_t{host_.HostBufferSize()}, std::int64_t{recordLength}, 1});
  buffer_ = std::make_unique<TQdDBFMemBlock>(&index_, qd::CheckedCast<std::int32_t>(bytes));
  std::fill_n(buffer_->Bytes().data(), buffer_->Size(), std::uint8_t{' '});
  redirect_ = std::make_unique<TRecordRedirect>(host_, buffer_->Bytes().data());
  Compile();
  MakeHeader();
  weights_ = index_.CollationTable();
  desc_ = index_.Desc();
  unique_ = index_.Unique();
  oem_in_items_ = weights_ != nullptr;
  item_.assign(std::size_t{key_size_} + 8, 0);
  last_.assign(key_size_, 0);
  scratch_a_.assign(key_size_, 0);
  scratch_b_.assign(key_size_, 0);
}

void TBottomUpBuild::MakeHeader() {
  const TNewIndexKey key = NewIndexKey(index_, who_, EvaluateKey().size(), key_parser_.get());
  key_size_ = key.Geometry.KeySize;
  auto& h = header_;
  h.fill(0);
  WriteNewIndexKey(index_, key, h);
  qd::StoreLE<std::uint16_t>(h, hVersion, 0);
  qd::StoreLE<std::uint32_t>(h, hRoot, kPageSize);
  // The order name as the order's header holds it now.
  if (auto* order = static_cast<TQdNTXOrder*>(index_.GetIndexOrder()))
    std::copy_n(order->Header().begin() + hOrderName, kOrderNameRead, h.begin() + hOrderName);
}

template <typename F>
void TBottomUpBuild::ReadRecords(F&& Take) {
  const std::uint32_t recordLength = host_.HostRecordLength();
  const std::int32_t bufferSize = host_.HostBufferSize();
  const std::uint32_t perRead =
      bufferSize > 0 && recordLength > 0 ? static_cast<std::uint32_t>(bufferSize) / recordLength : 0;
  if (perRead < 1) throw Exception(AnsiString(who_) + ": Record size too lage");
  const std::int32_t chunk = qd::CheckedCast<std::int32_t>(std::uint64_t{perRead} * recordLength);
  TProxyStream* stream = host_.HostStream();
  const bool crypt = host_.HostCryptActive();
  std::uint8_t* buffer = buffer_->Bytes().data();
  std::uint8_t* key = item_.data() + 8;
  std::uint64_t position = host_.HostHeaderLength();
  std::uint32_t recNo = 0;
  for (;;) {
    const std::int32_t got =
        stream->Seek(static_cast<std::int64_t>(position), 0) == static_cast<std::int64_t>(position)
            ? stream->Read(buffer, chunk)
            : -1;
    if (got < 0) throw EReadError(AnsiString(who_) + ": The table's file can not be read");
    if (got < static_cast<std::int32_t>(recordLength)) break;
    const std::uint32_t whole = static_cast<std::uint32_t>(got) / recordLength;
    for (std::uint32_t i = 0; i < whole; ++i) {
      std::uint8_t* record = buffer + std::size_t{i} * recordLength;
      if (recNo == UINT32_MAX) qd::ThrowRangeError();
      ++recNo;
      redirect_->Point(record);
      if (crypt) host_.HostDecrypt(recNo, record, static_cast<std::int32_t>(recordLength));
      const AnsiString& text = EvaluateKey();
      const std::int32_t hash = key_parser_ ? key_parser_->KeyHash() : 0;
      if (for_parser_ && !qd::ntx::ConditionAccepts(*for_parser_)) continue;
      const std::size_t n = std::min<std::size_t>(text.size(), key_size_);
      std::memcpy(key, text.data(), n);
      std::memset(key + n, ' ', key_size_ - n);
      if (oem_in_items_) host_.HostTranslateBuff(key, key, key_size_, true);
      qd::StoreLE<std::uint32_t>(item_, 0, static_cast<std::uint32_t>(hash));
      qd::StoreLE<std::uint32_t>(item_, 4, recNo);
      Take(qd::Bytes(item_));
    }
    position += std::uint64_t{whole} * recordLength;
  }
}

std::unique_ptr<TQdNTXCompactIndex> TBottomUpBuild::Writer(const AnsiString& File, bool Final) {
  auto w = std::make_unique<TQdNTXCompactIndex>(index_.LimitPages()->PagesPerBuffer());
  w->SetFileName(File);
  const bool translate = Final && !oem_in_items_ && host_.HostTranslatesKeys();
  if (Final) w->SetHost(&host_, host_.HostCryptActive());
  // The writer checks the order of the file form: keys that went to OEM on their way out are
  // compared as the program reads them back.
  w->SetKeyOrder([this, translate](const std::uint8_t* A, const std::uint8_t* B) {
    if (!translate) return CompareKeys(A, B);
    std::memcpy(scratch_a_.data(), A, key_size_);
    std::memcpy(scratch_b_.data(), B, key_size_);
    host_.HostTranslateBuff(scratch_a_.data(), scratch_a_.data(), key_size_, false);
    host_.HostTranslateBuff(scratch_b_.data(), scratch_b_.data(), key_size_, false);
    return CompareKeys(scratch_a_.data(), scratch_b_.data());
  });
  w->CreateEmptyIndex(header_);
  StartFeed();
  return w;
}

void TBottomUpBuild::Feed(TQdNTXCompactIndex& Writer, std::uint32_t RecNo,
                          const std::uint8_t* Key, bool Final) {
  if (unique_ && has_last_ && CompareKeys(Key, last_.data()) == 0) return;
  std::memcpy(last_.data(), Key, key_size_);
  has_last_ = true;
  std::array<std::uint8_t, kPageSize> item{};
  qd::StoreLE<std::uint32_t>(item, 4, RecNo);
  std::memcpy(item.data() + 8, Key, key_size_);
  if (Final && !oem_in_items_) host_.HostTranslateBuff(item.data() + 8, item.data() + 8, key_size_, true);
  Writer.AddItem(std::span<const std::uint8_t>(item.data(), std::size_t{key_size_} + 8));
}

void TBottomUpBuild::Commit(const AnsiString& Built, bool Activate) {
  TQdDBFIndexBag* bag = index_.GetIndexBag();
  // The old file is let go of (its pages are the old tree's) before the new one takes its
  // place.
  const bool wasOpen = index_.IsOpen();
  if (wasOpen) {
    index_.Buffers()->Clear();
    bag->Close();
    index_.ForgetClosedBracket();
  }
  if (bag->StorageType() == pstFile) {
    try {
      PutInPlace(Built, bag->IndexFileName());
    } catch (...) {
      // The old file stands: the index reads it again as before.
      if (wasOpen) {
        try {
          index_.Open();
        } catch (...) {
        }
      }
      throw;
    }
  } else {
    // Storage that is not a file takes the finished tree's bytes.
    if (!bag->CreateBag() || !bag->Stream()->IsOpen())
      throw Exception(AnsiString(who_) + ": Create error \"" + index_.Name() + "\"");
    bag->Stream()->LoadFromFile(Built);
    bag->Close();
  }
  auto* order = static_cast<TQdNTXOrder*>(index_.GetIndexOrder());
  std::copy(header_.begin(), header_.end(), order->Header().begin());
  // Open takes the page limits, the collation and the outer-sorter settings from the order.
  order->LimitPages()->Assign(index_.LimitPages());
  order->Collation()->Assign(index_.Collation());
  order->OuterSorterProperties()->Assign(index_.OuterSorterProperties());
  if (index_.Open() && Activate) index_.SetActive(true);
}

TQdDBFIndexHost& ActiveHost(TQdNTXIndex& Index, const char* Who) {
  TQdDBFIndexHost* host = Index.Host();
  if (host == nullptr || !host->HostActive())
    throw Exception(AnsiString(Who) + ": Create index only on active DataSet");
  return *host;
}

// Where the new tree is written before it takes the index file's place.
AnsiString BuildFolder(TQdNTXIndex& Index) {
  TQdDBFIndexBag* bag = Index.GetIndexBag();
  return bag != nullptr && bag->StorageType() != pstFile ? AnsiString("SYSTEM_TMP_PATH")
                                                         : FolderOf(Index.NTXFileName());
}

}  // namespace

// The bag and its order, and the collation of the index's settings in force (the build
// orders the keys by it).
void TQdNTXIndex::BindForBottomUpBuild() {
  DefineBag();
  SetCreating(true);
  struct TCreatingOff {
    TQdNTXIndex& self;
    ~TCreatingOff() { self.SetCreating(false); }
  } creatingOff{*this};
  SetCollationType(Collation()->CollationType());
  SetCustomSequenceInForce(Collation()->CustomCollatingSequence());
}

void TQdNTXIndex::CreateIndexUsingSorter(const TQdSorterClass& SorterClass, bool Activate) {
  static const char* const kWho = "TQdNTXIndex.CreateIndexUsingSorter";
  TQdDBFIndexHost& host = ActiveHost(*this, kWho);
  const TQdSorterClassRef* sorterClass = QdFindSorterClass(SorterClass);
  if (sorterClass == nullptr) throw Exception(AnsiString(kWho) + ": Sorter object is null!");

  struct TBuildingFlag {
    TQdNTXIndex& self;
    explicit TBuildingFlag(TQdNTXIndex& Self) : self(Self) { self.SetBuilding(true); }
    ~TBuildingFlag() { self.SetBuilding(false); }
  } building(*this);
  BindForBottomUpBuild();

  TBottomUpBuild build(*this, host, kWho);
  build.Prepare();

  std::uint8_t hashBits = 8;
  TQdSortHashEvent onHash;
  if (HashTypeForTreeSorters() != httsDefault) {
    hashBits = static_cast<std::uint8_t>(HashTypeForTreeSorters() - 1);
    onHash = [this](TObject*, const std::uint8_t* Item, std::int32_t& Hash) {
      GetHashCode(Item, Hash);
    };
  }
  std::unique_ptr<TTmpFile> runFile;
  std::unique_ptr<TProxyStream> runs;
  if (sorterClass->Outer) {
    const AnsiString& tmpPath = OuterSorterProperties()->TmpPath();
    runFile = std::make_unique<TTmpFile>(tmpPath.empty() ? AnsiString("SYSTEM_TMP_PATH") : tmpPath);
    runs = std::make_unique<TProxyStream>();
    runs->SetFileName(runFile->Name());
    runs->AccessMode()->SetAccessMode(fmOpenReadWrite | fmShareDenyNone);
    runs->SetProxyStreamType(pstFile);
    runs->CreateProxyStream();
    if (!runs->IsOpen())
      throw EInOutError(AnsiString(kWho) + ": Can not create \"" + runFile->Name() + "\"");
  }
  // Unique is applied to the sorted items before the writer (every sorter class alike), so the
  // sorter itself keeps every item.
  std::unique_ptr<TQdSorterAbstract> sorter = sorterClass->Create(
      host.HostRecordCount(), build.KeySize(),
      [&build](TObject*, const std::uint8_t* A, const std::uint8_t* B, std::uint16_t,
               std::int32_t& Result) { Result = build.CompareKeys(A + 8, B + 8); },
      [&build](TObject*, std::uint8_t A, std::uint8_t B, std::int32_t& Result) {
        Result = build.CompareChars(A, B);
      },
      {}, false, hashBits, onHash, static_cast<std::uint8_t>(MaxBitsInHashCode()), false,
      runs.get(), OuterSorterProperties()->InnerSorterClass(),
      OuterSorterProperties()->BufferSize(), OuterSorterProperties()->SortItemPerInnerSorter());
  if (!sorter) throw Exception(AnsiString(kWho) + ": Sorter object is null!");

  build.ReadRecords([&](qd::Bytes Item) { sorter->Add(Item); });
  sorter->Sort();

  TTmpFile built(BuildFolder(*this));
  {
    auto writer = build.Writer(built.Name(), true);
    if (!sorter->FirstSortItem()) {
      do {
        const std::uint8_t* item = sorter->GetCurrentSortItem();
        if (item == nullptr) continue;
        build.Feed(*writer, QdSortItemRecNo({item, 8}), item + 8, true);
      } while (!sorter->NextSortItem());
    }
    writer->Close();
  }
  sorter.reset();
  runs.reset();
  build.Commit(built.Name(), Activate);
  built.Release();
}

namespace {

// The sorted key block of a compact build in memory: u16 count, u16 offsets in key order,
// entries of a u32 record number and the key. Entries never move; inserting rotates the
// offset table.
class TKeyBlock {
 public:
  TKeyBlock(TQdNTXIndex& Owner, std::uint32_t Size, std::uint16_t KeySize)
      : key_size_(KeySize), max_(BlockMaxFor(Size, KeySize)) {
    if (max_ > 65535)
      throw Exception("TQdNTXIndex.CreateCompactIndex: BlockBufferSize too large!");
    // Offsets are 16-bit; a block too small for two entries orders nothing.
    if (Size > 65535 || max_ < 2) qd::ThrowRangeError();
    block_ = std::make_unique<TQdDBFMemBlock>(&Owner, static_cast<std::int32_t>(Size));
    Reset();
  }
  std::uint32_t Count() const { return qd::LoadU16LE(Bytes(), 0); }
  bool Full() const { return Count() >= max_; }
  void Reset() {
    auto b = Bytes();
    std::fill(b.begin(), b.end(), std::uint8_t{0});
    for (std::uint32_t i = 0; i <= max_; ++i)
      qd::StoreLE<std::uint16_t>(b, 2 + 2 * i,
                                 static_cast<std::uint16_t>(2 * max_ + 4 + i * (key_size_ + 4u)));
  }
  // Puts the entry in order (equal keys by record number); with Unique an equal key is
  // dropped.
  template <typename Order>
  void Insert(std::uint32_t RecNo, const std::uint8_t* Key, bool Unique, const Order& Compare) {
    auto b = Bytes();
    const std::uint32_t n = Count();
    std::uint32_t lo = 0, hi = n;
    while (lo < hi) {
      const std::uint32_t mid = lo + (hi - lo) / 2;
      const std::uint32_t at = Offset(mid);
      const int c = Compare(Key, b.data() + at + 4);
      if (c == 0 && Unique) return;
      const bool after = c > 0 || (c == 0 && qd::LoadU32LE(b, at) < RecNo);
      if (after)
        lo = mid + 1;
      else
        hi = mid;
    }
    const std::uint16_t free = static_cast<std::uint16_t>(Offset(n));
    std::memmove(b.data() + 2 + 2 * (lo + 1), b.data() + 2 + 2 * lo, 2 * (n - lo));
    qd::StoreLE<std::uint16_t>(b, 2 + 2 * lo, free);
    qd::StoreLE<std::uint32_t>(b, free, RecNo);
    std::memcpy(b.data() + free + 4, Key, key_size_);
    qd::StoreLE<std::uint16_t>(b, 0, static_cast<std::uint16_t>(n + 1));
  }
  std::span<const std::uint8_t> Whole() const { return Bytes(); }

 private:
  std::span<std::uint8_t> Bytes() const { return block_->Bytes(); }
  std::uint32_t Offset(std::uint32_t I) const { return qd::LoadU16LE(Bytes(), 2 + 2 * I); }
  std::uint16_t key_size_;
  std::uint32_t max_;
  std::unique_ptr<TQdDBFMemBlock> block_;
};

}  // namespace

void TQdNTXIndex::CreateCompactIndex(std::uint32_t BlockBufferSize, bool Activate,
                                     bool CreateTmpFilesInIndexFolder) {
  static const char* const kWho = "TQdNTXIndex.CreateCompactIndex";
  TQdDBFIndexHost& host = ActiveHost(*this, kWho);
  BindForBottomUpBuild();

  TBottomUpBuild build(*this, host, kWho);
  build.Prepare();
  const AnsiString tmpFolder =
      CreateTmpFilesInIndexFolder ? FolderOf(NTXFileName()) : AnsiString("SYSTEM_TMP_PATH");
  const auto order = [&build](const std::uint8_t* A, const std::uint8_t* B) {
    return build.CompareKeys(A, B);
  };

  // The sorted sources, in the order they are merged; each deletes its file.
  std::vector<std::unique_ptr<TQdNTXIndexIterator>> sources;
  TKeyBlock block(*this, BlockBufferSize, build.KeySize());
  const auto flush = [&] {
    if (block.Count() == 0) return;
    auto file = std::make_unique<TTmpFile>(tmpFolder);
    {
      THandleGuard h(FileOpen(file->Name(), fmOpenWrite | fmShareExclusive));
      const auto bytes = block.Whole();
      if (h.Get() < 0 || FileWrite(h.Get(), bytes.data(), static_cast<int>(bytes.size())) !=
                             static_cast<int>(bytes.size()))
        throw EWriteError(AnsiString(kWho) + ": Can not write the key block \"" + file->Name() +
                          "\": " + SysErrorMessage(GetLastError()));
    }
    sources.push_back(
        std::make_unique<TQdNTXBlockIterator>(file->Name(), BlockBufferSize, build.KeySize()));
    file->Release();  // the iterator deletes it
    block.Reset();
  };
  build.ReadRecords([&](qd::Bytes Item) {
    if (block.Full()) flush();
    block.Insert(QdSortItemRecNo(Item), Item.data() + 8, build.Unique(), order);
  });
  flush();

  TTmpFile built(BuildFolder(*this));
  // Two sources at a time from the front; each pair but the last goes into a new NTX file
  // at the end of the list.
  const auto merge = [&](TQdNTXIndexIterator* A, TQdNTXIndexIterator* B,
                         const AnsiString& Output, bool Final) {
    auto writer = build.Writer(Output, Final);
    A->Open();
    if (B != nullptr) B->Open();
    const auto write = [&](TQdNTXIndexIterator* S) {
      build.Feed(*writer, S->RecNo(), S->Key().data(), Final);
      S->Next();
    };
    while (B != nullptr && !A->Eof() && !B->Eof()) {
      const int c = build.CompareKeys(A->Key().data(), B->Key().data());
      if (c == 0 && build.Unique()) {
        write(A);
        B->Next();
      } else if (c < 0 || (c == 0 && A->RecNo() < B->RecNo())) {
        write(A);
      } else {
        write(B);
      }
    }
    for (TQdNTXIndexIterator* S : {A, B})
      while (S != nullptr && !S->Eof()) write(S);
    writer->Close();
    A->Close();
    if (B != nullptr) B->Close();
  };
  if (sources.empty()) {
    build.Writer(built.Name(), true)->Close();
  } else {
    for (std::size_t i = 0;; i += 2) {
      TQdNTXIndexIterator* a = sources[i].get();
      TQdNTXIndexIterator* b = i + 1 < sources.size() ? sources[i + 1].get() : nullptr;
      if (sources.size() - i <= 2) {
        merge(a, b, built.Name(), true);
        break;
      }
      auto file = std::make_unique<TTmpFile>(tmpFolder);
      merge(a, b, file->Name(), false);
      sources.push_back(std::make_unique<TQdNTXIterator>(file->Name()));
      file->Release();  // the iterator deletes it
      sources[i].reset();
      sources[i + 1].reset();
    }
  }
  sources.clear();
  build.Commit(built.Name(), Activate);
  built.Release();
}

// ---- the key hash ---------------------------------------------------------------------------

namespace {
std::int32_t Saturated(long double V) {
  if (std::isnan(V)) return 0;
  if (V >= 2147483647.0L) return 2147483647;
  if (V <= -2147483648.0L) return -2147483647 - 1;
  return static_cast<std::int32_t>(V);
}
}  // namespace

void TQdNTXIndex::GetHashCode(const void* Item, std::int32_t& Hash) {
  const auto* item = static_cast<const std::uint8_t*>(Item);
  if (building_) {
    Hash = static_cast<std::int32_t>(QdSortItemHashCode({item, 8}));
    return;
  }
  const std::size_t keySize = geom_.KeySize;
  const std::uint8_t* key = item + 8;
  const int type = key_parser_ ? key_parser_->LastKeyType() : varString;
  if (type == varBoolean) {
    Hash = keySize > 0 && key[0] == 'T' ? -1 : 0;
    return;
  }
  const bool number = type == varSmallint || type == varInteger || type == varSingle ||
                      type == varDouble || type == varCurrency || type == varShortInt ||
                      type == varByte || type == varWord || type == varLongWord ||
                      type == varInt64;
  if (number) {
    std::string text(reinterpret_cast<const char*>(key), keySize);
    // A negative number's key has every character c as 92 - c.
    const bool negative = !text.empty() && text[0] >= 35 && text[0] <= 44;
    if (negative)
      for (char& c : text) c = static_cast<char>(92 - static_cast<unsigned char>(c));
    TFormatSettings fs;
    fs.DecimalSeparator = '.';
    long double v = StrToFloat(Trim(text), fs);
    if (negative) v = -v;
    switch (type) {
      case varSmallint: case varShortInt: case varByte: case varWord:
        v = std::fmod(std::trunc(v), 65536.0L);
        break;
      case varCurrency:
        v = std::round(v);
        break;
      default:
        v = std::trunc(v);
    }
    Hash = Saturated(v);
    return;
  }
  if (type == varDate) {
    const std::string text(reinterpret_cast<const char*>(key), std::min<std::size_t>(keySize, 8));
    const bool digits = text.size() == 8 && std::all_of(text.begin(), text.end(), [](char c) {
                          return c >= '0' && c <= '9';
                        });
    if (!digits) throw EConvertError("'" + text + "' is not a valid date");
    const TDateTime d = EncodeDate(std::atoi(text.substr(0, 4).c_str()),
                                   std::atoi(text.substr(4, 2).c_str()),
                                   std::atoi(text.substr(6, 2).c_str()));
    Hash = Saturated(std::trunc(static_cast<long double>(d)));
    return;
  }
  // Text: the first four bytes big-endian; a shorter key counts as followed by zero bytes.
  std::array<std::uint8_t, 4> first{};
  std::copy_n(key, std::min<std::size_t>(keySize, 4), first.begin());
  Hash = static_cast<std::int32_t>(qd::LoadU32BE(first));
}
