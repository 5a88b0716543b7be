// Building an NTX index from its table (CreateIndex, CreateNow, Reindex).
//
// The order of a build: refuse what cannot be built while the file is still untouched (table
// not open, a key that no page holds, expression texts too long for the header); make the
// file an empty index (a new file, or the open one cut back); then read the table's records
// in blocks and insert their keys batch by batch inside the index's build bracket; last,
// position the index and make it the active order. From the moment the file is touched a
// guard stands: if the build does not complete, the file is emptied to a valid empty index
// (or, when even that cannot be written, removed), and the index's flags go back.
//
// A file is built as a temporary file beside it ("QdT", mode 0600), which replaces the index
// file only once complete: a build that fails leaves the old file as it was, and a new index
// no file at all.
#include "dbf/index/QdDBFNTX_create.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "dbf/base/QdDBFMemMgr.h"
#include "dbf/expr/QdDBFParser.h"
#include "dbf/index/QdDBFNTX.h"
#include "dbf/index/QdDBFNTX_create_ahead.h"
#include "dbf/index/QdDBFNTX_create_batch.h"
#include "dbf/sorters/QdDBFSorters.h"
#include "dbf/sorters/QdDBFSorters_inline.h"
#include "platform/os/SysFile.h"
#include "platform/os/TempFile.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"

using namespace qd::ntx;

namespace {

// Stands from the moment the index file is touched until the build has completed, and
// knows how far the file got: cut or created but not yet an index (Created), a valid empty
// index (Valid), keys going in inside the build bracket (Building). A build that stops while
// Building is emptied to a valid empty index (EmptyIndex writes the header with a fresh
// root, the bracket's end the root page); a Created file, or one that cannot be emptied, is
// cut and removed, so no half-written index is left behind.
//
// EmptyIndex advances the header's version counter, so that other handles of a rebuilt file
// drop their pages; a new file starts its count at 1.
class TFileGuard {
 public:
  enum TStage { Untouched, Created, Valid, Building, Done };

  TFileGuard(TQdNTXIndex& Index, bool NewFile) : index_(Index), new_file_(NewFile) {}
  ~TFileGuard() {
    switch (stage_) {
      case Untouched:
      case Valid:
      case Done:
        return;
      case Created:
        Remove();
        return;
      case Building:
        try {
          RestartVersion();
          // Pages held until the bracket's end meet a write failure only there, once the
          // bracket has ended: it is entered again, so the file is emptied and the index's
          // flags come back as after a failure part way.
          if (index_.InCreateProcess())
            index_.EmptyIndex();
          else
            index_.ReenterCreateIndexProcess();
          stage_ = Valid;
          index_.EndCreateIndexProcess();
        } catch (...) {
          Remove();
        }
        return;
    }
  }
  TFileGuard(const TFileGuard&) = delete;
  TFileGuard& operator=(const TFileGuard&) = delete;

  void Set(TStage Stage) { stage_ = Stage; }
  // Emptying the file may fail half-way; until the bracket stands the file counts as
  // not yet an index.
  void BeginBracket() {
    stage_ = Created;
    RestartVersion();
    index_.BeginCreateIndexProcess();
    stage_ = Building;
  }
  // The pages and the whole header reach the file; the index's flags are back.
  void EndBracket() {
    index_.EndCreateIndexProcess();
    stage_ = Done;
  }

 private:
  void RestartVersion() {
    if (new_file_)
      qd::StoreLE<std::uint16_t>(static_cast<TQdNTXOrder*>(index_.GetIndexOrder())->Header(),
                                 hVersion, 0);
  }
  void Remove() noexcept {
    try {
      // A bracket whose end already failed has given its flags back.
      if (stage_ == Building && index_.InCreateProcess()) index_.EndCreateIndexProcess();
    } catch (...) {
    }
    try {
      index_.Buffers()->Clear();
      if (TQdDBFIndexBag* bag = index_.GetIndexBag(); bag != nullptr) {
        TProxyStream* stream = bag->Stream();
        if (stream->IsOpen() && stream->Seek(0, 0) == 0) stream->SetEndOfFile();
        if (bag->StorageType() == pstFile) {
          bag->Close();
          DeleteFile(bag->IndexFileName());
        }
      }
    } catch (...) {
    }
    // The file is gone: the table's close must find no bracket left to end on it.
    try {
      index_.ForgetClosedBracket();
    } catch (...) {
    }
  }

  TQdNTXIndex& index_;
  bool new_file_;
  TStage stage_ = Untouched;
};

// The temporary file a build writes, in place of the bag's file until Commit puts it there.
// Without a Commit the temporary file is removed, the bag named after its own file again and
// the index left closed, or, when it was open before, open on its old file again.
class TTempTarget {
 public:
  TTempTarget(TQdNTXIndex& Index, bool Reopen) : index_(Index), reopen_(Reopen) {}
  ~TTempTarget() {
    if (!temp_.empty()) Abandon();
  }
  TTempTarget(const TTempTarget&) = delete;
  TTempTarget& operator=(const TTempTarget&) = delete;

  // Points a closed bag at a new temporary file beside its own (a file only).
  void Redirect(TQdDBFIndexBag* Bag) {
    if (Bag->StorageType() != pstFile) return;
    bag_ = Bag;
    target_ = Bag->IndexFileName();
    temp_ = GetTempFileName(ExtractFilePath(target_), "QdT");
    if (temp_.empty())
      throw Exception("TQdNTXIndex.CreateIndex: Create error \"" + index_.Name() + "\"");
    Name(temp_);
  }
  void Commit() {
    if (temp_.empty()) return;
    SetLastError(0);
    if (!ReplaceFile(temp_, target_)) RaiseWriteError(target_);
    temp_.clear();
    Name(target_);
  }

 private:
  void Name(const AnsiString& File) {
    const AnsiString name = bag_->Name();
    bag_->SetIndexFileName(File);
    bag_->SetName(name);
  }
  void Abandon() noexcept {
    try {
      index_.Buffers()->Clear();
      bag_->Close();
    } catch (...) {
    }
    DeleteFile(temp_);
    try {
      Name(target_);
      index_.ForgetClosedBracket();
      if (reopen_) index_.Open();
    } catch (...) {
    }
  }

  TQdNTXIndex& index_;
  bool reopen_;
  TQdDBFIndexBag* bag_ = nullptr;
  AnsiString target_;
  AnsiString temp_;
};

// One build over one index. Holds the presorter's comparison state, so the sorter's events
// reach it without allocation.
class TQdNTXBuilder {
 public:
  TQdNTXBuilder(TQdNTXIndex& Index, const TBuildProbe* Probe);
  void Run(bool Activate, std::uint32_t PreSorterBlockSize, bool Rebuild);

 private:
  void CompileExpressions();
  // The key of the record under the table's record pointer, and its hash.
  void EvaluateKey();
  bool ForAccepts();
  std::array<std::uint8_t, kPageSize> NewHeader();
  void MakeNewFile(TTempTarget& Temp);
  void PrepareRebuild();
  void GiveOrderTheIndexSettings();
  void ReadRecords(TRecordRedirect& Redirect, std::uint8_t* Buffer,
                   std::uint32_t RecordsPerRead, std::uint32_t PreSorterBlockSize);
  // Whether the presorter's walk is the plain sort of a batch (TQdNTXKeyBatch).
  bool BatchSortsAsPresorter() const;
  void EmptyPresorter(TQdRedBlackTreeSorter& Sorter);
  void EmptyBatch(TQdNTXKeyBatch& Batch);
  // Inserts the rows of a sorted batch (record number, key), in their order.
  void InsertRows(std::span<std::uint8_t* const> Rows, bool Translate);
  std::int32_t CompareKeys(const std::uint8_t* A, const std::uint8_t* B) const;

  TQdNTXIndex& index_;
  TQdDBFIndexHost& host_;
  const TBuildProbe* probe_;
  std::unique_ptr<TQdDBFExprParser> key_parser_;
  std::unique_ptr<TQdDBFExprParser> for_parser_;
  AnsiString key_;
  std::int32_t key_hash_ = 0;
  std::uint16_t key_size_ = 0;
  const std::uint8_t* weights_ = nullptr;  // the collation in force, none for byte order
  bool desc_ = false;
  bool unique_ = false;
  std::vector<std::uint8_t> item_;      // one sort item: hash, record number, key
  std::vector<std::uint8_t> batch_;     // a sorted batch: record number, key in the file's form
  std::vector<std::uint8_t*> rows_;     // its rows in order
};

TQdDBFIndexHost& HostOrRaise(TQdNTXIndex& Index) {
  TQdDBFIndexHost* host = Index.Host();
  if (host == nullptr || !host->HostActive())
    throw Exception("TQdNTXIndex.CreateIndex: Create index only on active DataSet");
  return *host;
}

TQdNTXBuilder::TQdNTXBuilder(TQdNTXIndex& Index, const TBuildProbe* Probe)
    : index_(Index), host_(HostOrRaise(Index)), probe_(Probe) {}

void TQdNTXBuilder::CompileExpressions() {
  CompileBuildExpressions(index_, host_.HostDataSet(), key_parser_, for_parser_);
}

void TQdNTXBuilder::EvaluateKey() {
  if (key_parser_) {
    key_parser_->EvaluateKey(key_);
    key_hash_ = key_parser_->KeyHash();
  } else {
    key_.clear();
    index_.OnEvaluteKey(&index_, key_);
    key_hash_ = 0;
  }
}

bool TQdNTXBuilder::ForAccepts() { return ConditionAccepts(*for_parser_); }

std::array<std::uint8_t, kPageSize> TQdNTXBuilder::NewHeader() {
  const TNewIndexKey key = NewIndexKey(index_, "TQdNTXIndex.CreateIndex", key_.size(), key_parser_.get());
  std::array<std::uint8_t, kPageSize> h{};
  // The getters read the header of an open index, so they are asked before it is replaced.
  WriteNewIndexKey(index_, key, h);
  qd::StoreLE<std::uint16_t>(h, hVersion, 1);
  qd::StoreLE<std::uint32_t>(h, hRoot, kPageSize);
  qd::StoreLE<std::uint32_t>(h, hFreeList, 0);
  AnsiString order = index_.Order();
  if (order.empty()) order = index_.Name();
  bool clean = true;
  for (unsigned char c : order) clean = clean && c >= 32;
  if (clean) {
    order = order.substr(0, kOrderNameRead);
    std::copy(order.begin(), order.end(), h.begin() + hOrderName);
  }
  return h;
}

void TQdNTXBuilder::MakeNewFile(TTempTarget& Temp) {
  // An index still open on its file lets go of it first: the file is made anew.
  if (index_.IsOpen()) {
    index_.Buffers()->Clear();
    index_.GetIndexBag()->Close();
  }
  index_.DefineBag();
  GiveOrderTheIndexSettings();
  auto* bag = static_cast<TQdNTXBag*>(index_.GetIndexBag());
  Temp.Redirect(bag);
  if (!bag->CreateBag())
    throw Exception("TQdNTXIndex.CreateIndex: Create error \"" + index_.Name() + "\"");
  index_.Buffers()->Clear();
}

void TQdNTXBuilder::PrepareRebuild() {
  auto* order = static_cast<TQdNTXOrder*>(index_.GetIndexOrder());
  auto h = order->Header();
  qd::StoreLE<std::uint16_t>(h, hSignature,
                             SignatureFor(index_.ClipperVer(),
                                          !ReadHeaderText(h, hForExpr, kExprField).empty()));
  qd::StoreLE<std::uint32_t>(h, hRoot, kPageSize);
  qd::StoreLE<std::uint32_t>(h, hFreeList, 0);
  h[hZero1] = 0;
  h[hZero2] = 0;
  GiveOrderTheIndexSettings();
}

// Open binds the index to its order again and takes the page limits, the collation and the
// outer-sorter settings from it; the order must hold the index's own, not the collation in
// force before the build.
void TQdNTXBuilder::GiveOrderTheIndexSettings() {
  TQdDBFOrder* order = index_.GetIndexOrder();
  order->LimitPages()->Assign(index_.LimitPages());
  order->Collation()->Assign(index_.Collation());
  order->OuterSorterProperties()->Assign(index_.OuterSorterProperties());
}

// Writes Header and an empty root page as the whole file, 2048 bytes.
void WriteEmptyIndex(TQdNTXIndex& Index, std::span<const std::uint8_t> Header) {
  TQdDBFIndexBag* bag = Index.GetIndexBag();
  TProxyStream* stream = bag->Stream();
  const TGeometry g = GeometryForKeySize(qd::LoadU16LE(Header, hKeySize));
  std::array<std::uint8_t, kPageSize> root{};
  TNTXPageView(root, g).InitFresh();
  // Pages are read through the table's cipher, so the root is written through it too.
  if (Index.CryptActive()) Index.Encrypt(kPageSize, root.data(), static_cast<std::int32_t>(root.size()));
  // Named as the index, not as the temporary file that a build writes.
  const AnsiString& name = Index.NTXFileName().empty() ? bag->IndexFileName() : Index.NTXFileName();
  WriteExact(*stream, 0, Header, name);
  WriteExact(*stream, kPageSize, root, name);
  if (!stream->SetEndOfFile()) RaiseWriteError(name);
}

void TQdNTXBuilder::Run(bool Activate, std::uint32_t PreSorterBlockSize, bool Rebuild) {
  const bool wasOpen = index_.IsOpen();
  Rebuild = Rebuild && wasOpen;
  const std::uint32_t recordLength = host_.HostRecordLength();
  const std::int32_t bufferSize = host_.HostBufferSize();

  // The read buffer holds at least one record, so that the blank record the key is first
  // evaluated over is whole even when a record does not fit BufferSize.
  const std::int64_t bytes =
      std::max<std::int64_t>({std::int64_t{bufferSize}, std::int64_t{recordLength}, 1});
  TQdDBFMemBlock block(&index_, qd::CheckedCast<std::int32_t>(bytes));
  std::uint8_t* buffer = block.Bytes().data();
  std::fill_n(buffer, block.Size(), std::uint8_t{' '});
  TRecordRedirect redirect(host_, buffer);

  CompileExpressions();
  EvaluateKey();

  std::array<std::uint8_t, kPageSize> header{};
  if (!Rebuild) header = NewHeader();

  TTempTarget temp(index_, wasOpen);
  TFileGuard guard(index_, !Rebuild);
  if (Rebuild) {
    PrepareRebuild();
    auto h = static_cast<TQdNTXOrder*>(index_.GetIndexOrder())->Header();
    std::copy(h.begin(), h.end(), header.begin());
    index_.Buffers()->Clear();
    // A file is rebuilt beside itself; another storage in place.
    TQdDBFIndexBag* bag = index_.GetIndexBag();
    if (bag->StorageType() == pstFile) {
      bag->Close();
      temp.Redirect(bag);
      if (!bag->CreateBag())
        throw Exception("TQdNTXIndex.CreateIndex: Create error \"" + index_.Name() + "\"");
    }
  } else {
    MakeNewFile(temp);
  }
  guard.Set(TFileGuard::Created);
  WriteEmptyIndex(index_, header);
  guard.Set(TFileGuard::Valid);
  key_size_ = qd::LoadU16LE(header, hKeySize);
  // Open binds the new file: its geometry, page limits, collation and expressions, and under
  // exclusive access the update bracket that stays open.
  index_.Open();
  guard.BeginBracket();

  weights_ = index_.CollationTable();
  desc_ = index_.Desc();
  unique_ = index_.Unique();
  item_.assign(std::size_t{key_size_} + kQdSortItemHeaderSize, 0);

  const std::uint32_t recordsPerRead =
      bufferSize > 0 && recordLength > 0 ? static_cast<std::uint32_t>(bufferSize) / recordLength
                                         : 0;
  if (recordsPerRead < 1) throw Exception("TQdNTXIndex.CreateIndex: Record size too lage");

  ReadRecords(redirect, buffer, recordsPerRead, PreSorterBlockSize);
  guard.EndBracket();
  temp.Commit();

  // The bracket's end gave the in-update flag back the value it had after Open; an index
  // under exclusive access keeps its bracket open, as after any Open.
  if (!index_.IsOpen()) return;
  if (qd::dbf::LocksSkipped(host_.HostAccessMode()))
    index_.BeginUpdate(true);
  index_.First();
  auto* order = static_cast<TQdNTXOrder*>(index_.GetIndexOrder());
  index_.SetKeyExpresion(ReadHeaderText(order->Header(), hKeyExpr, kExprField));
  index_.SetForExpresion(ReadHeaderText(order->Header(), hForExpr, kExprField));
  if (Activate) index_.SetActive(true);
}

std::int32_t TQdNTXBuilder::CompareKeys(const std::uint8_t* A, const std::uint8_t* B) const {
  std::int32_t r = 0;
  if (weights_ != nullptr) {
    for (std::size_t i = 0; i < key_size_ && r == 0; ++i)
      r = std::int32_t{weights_[A[i]]} - std::int32_t{weights_[B[i]]};
  } else {
    r = CompareKeyBytes(A, B, key_size_);
  }
  return desc_ ? -r : r;
}

bool TQdNTXBuilder::BatchSortsAsPresorter() const {
  // The presorter's own buckets follow a hash of the key evaluator's: their order is the
  // order of their root items, which only the presorter itself knows.
  if (index_.HashTypeForTreeSorters() != httsDefault) return false;
  if (weights_ == nullptr) return true;
  // Buckets by first byte are whole ranges of the order only when no two bytes weigh alike.
  std::array<bool, 256> seen{};
  for (std::size_t b = 0; b < seen.size(); ++b) {
    if (seen[weights_[b]]) return false;
    seen[weights_[b]] = true;
  }
  return true;
}

void TQdNTXBuilder::ReadRecords(TRecordRedirect& Redirect, std::uint8_t* Buffer,
                                std::uint32_t RecordsPerRead,
                                std::uint32_t PreSorterBlockSize) {
  const std::uint32_t capacity = PresorterCapacity(PreSorterBlockSize, key_size_);
  const auto keyOrder = [](const void* Self, const std::uint8_t* A, const std::uint8_t* B) {
    return static_cast<const TQdNTXBuilder*>(Self)->CompareKeys(A, B);
  };
  TProxyStream* stream = host_.HostStream();
  const std::uint32_t recordLength = host_.HostRecordLength();
  const std::int32_t chunk =
      qd::CheckedCast<std::int32_t>(std::uint64_t{RecordsPerRead} * recordLength);
  const bool crypt = host_.HostCryptActive();
  // Keys are stored in OEM when a collation orders them; without one the OEM translation
  // happens when they go into the pages.
  const bool oemInItems = weights_ != nullptr;
  std::uint64_t position = host_.HostHeaderLength();
  std::uint32_t recNo = 0;
  // A key of text fields the table stores as they are is copied from the record's bytes, as
  // the parser would make it; nothing between two records can change the table's layout.
  const TQdRecordKeyPlan* plan = key_parser_ ? key_parser_->RecordKeyPlan() : nullptr;
  if (plan != nullptr && (plan->RecordEnd() > recordLength || crypt)) plan = nullptr;
  if (plan != nullptr) key_.resize(plan->KeySize());

  // The table read block by block, each key that passes the FOR condition handed to Add
  // (its hash, record number and bytes as the parser keeps them).
  const auto readAll = [&](const auto& Add) {
    for (;;) {
      // A read that fails is not the end of the table: the index would lack records.
      const std::int32_t got = stream->Seek(static_cast<std::int64_t>(position), 0) ==
                                       static_cast<std::int64_t>(position)
                                   ? stream->Read(Buffer, chunk)
                                   : -1;
      if (got < 0) throw EReadError("TQdNTXIndex.CreateIndex: The table's file can not be read");
      // Less than one whole record: the end of the table (the end-of-file byte, a cut record).
      if (got < static_cast<std::int32_t>(recordLength)) break;
      const std::uint32_t whole = static_cast<std::uint32_t>(got) / recordLength;
      for (std::uint32_t i = 0; i < whole; ++i) {
        std::uint8_t* record = Buffer + std::size_t{i} * recordLength;
        if (recNo == UINT32_MAX) qd::ThrowRangeError();
        ++recNo;
        Redirect.Point(record);
        if (crypt) host_.HostDecrypt(recNo, record, static_cast<std::int32_t>(recordLength));
        // The key as the parser keeps it, without a copy (EvaluateKey's, for the event).
        const AnsiString* text = &key_;
        if (plan != nullptr) {
          key_hash_ = plan->Write(record, key_.data());
        } else if (key_parser_) {
          text = &key_parser_->EvaluateKey();
          key_hash_ = key_parser_->KeyHash();
        } else {
          EvaluateKey();
        }
        if (for_parser_ && !ForAccepts()) continue;
        Add(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
      }
      position += std::uint64_t{whole} * recordLength;
    }
  };

  if (BatchSortsAsPresorter()) {
    TQdNTXKeyBatch batch(capacity, key_size_, weights_ == nullptr, desc_, keyOrder, this);
    readAll([&](const std::uint8_t* Bytes, std::size_t Size) {
      // Under a collation the key is in OEM before it is ordered, as the presorter's items.
      std::uint8_t* key = batch.Add(recNo, Bytes, Size);
      if (oemInItems) host_.HostTranslateBuff(key, key, key_size_, true);
      if (batch.Count() >= batch.Capacity()) {
        EmptyBatch(batch);
        batch.Clear();
      }
    });
    if (batch.Count() > 0) EmptyBatch(batch);
    return;
  }

  TQdSortCompareEvent onCompare = [this](TObject*, const std::uint8_t* A, const std::uint8_t* B,
                                         std::uint16_t, std::int32_t& Result) {
    Result = CompareKeys(A + kQdSortItemHeaderSize, B + kQdSortItemHeaderSize);
  };
  TQdSortCompareCharsEvent onCompareChars = [this](TObject*, std::uint8_t A, std::uint8_t B,
                                                   std::int32_t& Result) {
    const std::int32_t r = weights_ != nullptr
                               ? std::int32_t{weights_[A]} - std::int32_t{weights_[B]}
                               : std::int32_t{A} - std::int32_t{B};
    Result = desc_ ? -r : r;
  };
  std::uint8_t hashBits = 0;
  TQdSortHashEvent onHash;
  if (index_.HashTypeForTreeSorters() != httsDefault) {
    hashBits = static_cast<std::uint8_t>(index_.HashTypeForTreeSorters() - 1);
    // While building, an item's hash is the one its key evaluator gave.
    onHash = [](TObject*, const std::uint8_t* Item, std::int32_t& HashCode) {
      HashCode = static_cast<std::int32_t>(QdSortItemHashCode({Item, kQdSortItemHeaderSize}));
    };
  }
  TQdRedBlackTreeSorter sorter(capacity, key_size_, onCompare, onCompareChars, {}, unique_,
                               hashBits, onHash,
                               static_cast<std::uint8_t>(index_.MaxBitsInHashCode()), false,
                               nullptr, {}, 4096, 0);
  // The same order as onCompare, without an event per comparison.
  sorter.SetKeyOrder(keyOrder, this);
  std::uint8_t* key = item_.data() + kQdSortItemHeaderSize;
  readAll([&](const std::uint8_t* Bytes, std::size_t Size) {
    // A key shorter than the key size is padded with blanks, a longer one cut: as the
    // sorter stores an item, unless the OEM translation of the whole key comes first.
    const auto order = [this](const std::uint8_t* A, const std::uint8_t* B) {
      return CompareKeys(A, B);
    };
    if (!oemInItems) {
      sorter.AddByKeyOrder(static_cast<std::uint32_t>(key_hash_), recNo, qd::Bytes(Bytes, Size),
                           order);
    } else {
      qd::StoreLE<std::uint32_t>(item_, 0, static_cast<std::uint32_t>(key_hash_));
      qd::StoreLE<std::uint32_t>(item_, 4, recNo);
      const std::size_t n = std::min<std::size_t>(Size, key_size_);
      std::copy_n(Bytes, n, key);
      std::fill(key + n, key + key_size_, std::uint8_t{' '});
      host_.HostTranslateBuff(key, key, key_size_, true);
      sorter.AddByKeyOrder(item_, order);
    }
    if (sorter.Count() >= sorter.Capacity()) {
      EmptyPresorter(sorter);
      sorter.Clear();
    }
  });
  if (sorter.Count() > 0) EmptyPresorter(sorter);
}

void TQdNTXBuilder::EmptyBatch(TQdNTXKeyBatch& Batch) {
  Batch.Sort();
  if (probe_ != nullptr && probe_->OnBatch) probe_->OnBatch(Batch.Count());
  // Keys in the rows are OEM already under a collation.
  InsertRows(Batch.Rows(), weights_ == nullptr && host_.HostTranslatesKeys());
}

void TQdNTXBuilder::EmptyPresorter(TQdRedBlackTreeSorter& Sorter) {
  Sorter.Sort();
  if (probe_ != nullptr && probe_->OnBatch) probe_->OnBatch(Sorter.Count());
  if (Sorter.FirstSortItem()) return;
  const std::size_t itemSize = std::size_t{key_size_} + 4u;
  batch_.resize(std::size_t{Sorter.Count()} * itemSize);
  rows_.resize(Sorter.Count());
  std::size_t count = 0;
  do {
    if (count == Sorter.Count()) break;  // a walk longer than the count is no sorter's walk
    const std::uint8_t* item = Sorter.GetCurrentSortItem();
    std::uint8_t* out = batch_.data() + count * itemSize;
    std::memcpy(out, item + 4, 4);  // the record number
    std::memcpy(out + 4, item + kQdSortItemHeaderSize, key_size_);
    rows_[count] = out;
    ++count;
  } while (!Sorter.NextSortItem());
  // Keys in the items are OEM already under a collation.
  InsertRows(std::span<std::uint8_t* const>(rows_.data(), count),
             weights_ == nullptr && host_.HostTranslatesKeys());
}

void TQdNTXBuilder::InsertRows(std::span<std::uint8_t* const> Rows, bool Translate) {
  // The batch in the file's form first (the table's translation, unless it says it changes
  // nothing), so that an insert can descend for a key some places ahead: the leaves of a
  // batch lie scattered over the whole tree, each a wait for memory.
  if (Translate)
    for (std::uint8_t* row : Rows) host_.HostTranslateBuff(row + 4, row + 4, key_size_, true);
  const std::size_t count = Rows.size();

  // Only this batch's inserts change the tree while it goes in.
  TQdNTXTree& tree = index_.Tree();
  struct TForget {
    TQdNTXTree& tree;
    ~TForget() { tree.ForgetPaths(); }
  } forget{tree};
  tree.ForgetPaths();
  auto recNoOf = [&](std::size_t i) { return qd::LoadU32LE(qd::Bytes(Rows[i], 4)); };
  auto keyOf = [&](std::size_t i) {
    return std::span<const std::uint8_t>(Rows[i] + 4, key_size_);
  };
  const TQdNTXTree::TWritableBatch writable(tree);
  TQdNTXDescentAhead ahead(tree);
  constexpr std::size_t kAhead = TQdNTXDescentAhead::kAhead;
  auto descend = [&](std::size_t i) {
    if (i < count) ahead.Descend(i, recNoOf(i), keyOf(i));
  };
  // A descent asks for its leaf's entry in the cache; the leaf itself is asked for a key
  // later.
  auto leaf = [&](std::size_t i) {
    if (i < count) ahead.PrefetchLeaf(i);
  };
  std::uint32_t tookOver = 0;
  for (std::size_t i = 0; i < kAhead; ++i) {
    descend(i);
    if (i > 0) leaf(i - 1);
  }
  for (std::size_t i = 0; i < count; ++i) {
    descend(i + kAhead);
    leaf(i + kAhead - 1);
    const auto key = keyOf(i);
    if (unique_) {
      // The first record of equal keys is in already (keys arrive in key order, and
      // earlier batches hold earlier records): a key found is skipped.
      AnsiString ansi(reinterpret_cast<const char*>(key.data()), key_size_);
      if (index_.KeyTranslate()) {
        auto* p = reinterpret_cast<std::uint8_t*>(ansi.data());
        host_.HostTranslateBuff(p, p, key_size_, false);
      }
      if (index_.SearchKey(ansi, false)) continue;
    }
    if (ahead.Insert(i, recNoOf(i), key)) ++tookOver;
  }
  if (probe_ != nullptr && probe_->OnAhead) probe_->OnAhead(tookOver);
}

}  // namespace

namespace qd::ntx {

TNewIndexKey NewIndexKey(TQdNTXIndex& Index, const char* Who, std::size_t KeyLength,
                         TQdDBFExprParser* KeyParser) {
  TNewIndexKey key;
  TIndexAttributes& attr = key.Attributes;
  if (Index.OnCreateIndex) {
    Index.OnCreateIndex(&Index, attr);
  } else {
    // A key longer than a page holds is refused below; its length must not wrap first.
    attr.KeySize = KeyLength > kPageSize ? std::uint16_t{kPageSize} : static_cast<std::uint16_t>(KeyLength);
    attr.KeyDec = KeyParser ? qd::CheckedCast<std::uint16_t>(KeyParser->KeyDecimals()) : 0;
    attr.KeyExpression = Index.KeyExpresion();
    attr.ForExpression = Index.ForExpresion();
  }
  key.Geometry = CheckNewIndexHeader(Who, attr, Index.OnCreateIndex || !KeyParser || KeyParser->KeyWidthKnown());
  return key;
}

void WriteNewIndexKey(TQdNTXIndex& Index, const TNewIndexKey& Key, std::span<std::uint8_t> Header) {
  const TIndexAttributes& attr = Key.Attributes;
  const TGeometry& g = Key.Geometry;
  qd::StoreLE<std::uint16_t>(Header, hSignature, SignatureFor(Index.ClipperVer(), !attr.ForExpression.empty()));
  qd::StoreLE<std::uint16_t>(Header, hItemSize, g.ItemSize);
  qd::StoreLE<std::uint16_t>(Header, hKeySize, g.KeySize);
  qd::StoreLE<std::uint16_t>(Header, hKeyDec, attr.KeyDec);
  qd::StoreLE<std::uint16_t>(Header, hMaxItems, g.MaxItems);
  qd::StoreLE<std::uint16_t>(Header, hHalf, g.Half);
  WriteHeaderText(Header, hKeyExpr, kExprField, attr.KeyExpression);
  WriteHeaderText(Header, hForExpr, kExprField, attr.ForExpression);
  Header[hUnique] = Index.Unique() ? 1 : 0;
  Header[hDescend] = Index.Desc() ? 1 : 0;
}

void CompileBuildExpressions(TQdNTXIndex& Index, TDataSet* Table,
                             std::unique_ptr<TQdDBFExprParser>& Key,
                             std::unique_ptr<TQdDBFExprParser>& Condition) {
  const auto compile = [Table](const AnsiString& Text) {
    auto parser = std::make_unique<TQdDBFExprParser>(Table);
    parser->SetKeyMode(true);
    parser->ParseIndexText(Text, {}, ExtendedSyntax);
    return parser;
  };
  if (!Index.OnEvaluteKey) Key = compile(Index.KeyExpresion());
  if (!Index.ForExpresion().empty()) Condition = compile(Index.ForExpresion());
}

bool ConditionAccepts(TQdDBFExprParser& Condition) {
  const Variant v = Condition.Evaluate();
  return !v.IsNull() && v.AsBoolean();
}

std::uint32_t PresorterCapacity(std::uint32_t PreSorterBlockSize, std::uint16_t KeySize) {
  return std::max<std::uint32_t>(1, PreSorterBlockSize / (std::uint32_t{KeySize} + 8u));
}

void BuildIndex(TQdNTXIndex& Index, bool Activate, std::uint32_t PreSorterBlockSize,
                bool Rebuild, const TBuildProbe* Probe) {
  TQdNTXBuilder(Index, Probe).Run(Activate, PreSorterBlockSize, Rebuild);
}

}  // namespace qd::ntx

void TQdNTXIndex::CreateIndex(bool Activate, std::uint32_t PreSorterBlockSize) {
  qd::ntx::BuildIndex(*this, Activate, PreSorterBlockSize, false);
}

// A closed index has no file to rebuild in place: it is built anew.
void TQdNTXIndex::Reindex(bool Activate) {
  qd::ntx::BuildIndex(*this, Activate, qd::ntx::kPreSorterBlockSize, true);
}
