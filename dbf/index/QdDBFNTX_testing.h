// Test support for the NTX index: a fake table (TQdDBFIndexHost) that owns both index
// collections, and a reader that checks a whole NTX image independently of the index code.
//
// The fake table keeps its records nowhere; it accepts every record number unless the test
// rejects it, and its read-ahead stream holds records of RecordLength bytes whose first four
// bytes are the record number. Translation is a copy (no OEM setting).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dbf/index/QdDBFNTX.h"
#include "platform/os/Streams.h"
#include "platform/rtl/Bytes.h"

namespace ntx_test {

class TFakeHost : public TQdDBFIndexHost {
 public:
  explicit TFakeHost(TProxyStreamType Storage = pstInnerStream, std::uint32_t Access = 2 | 64,
                     LockProtocolType Protocol = lpNone)
      : storage(Storage), access(Access), protocol(Protocol) {
    indexes = std::make_unique<TIndexes>(this, TItemClassRef::Of<TQdNTXIndex>());
    defs = std::make_unique<TQdDBFIndexDefs>(this, TItemClassRef::Of<TQdNTXBag>(),
                                             TCollection::ItemClassOf<TQdNTXOrder>());
    records.SetProxyStreamType(pstInnerStream);
    records.CreateProxyStream();
  }
  ~TFakeHost() override {
    indexes.reset();
    defs.reset();
  }

  TDataSet* HostDataSet() override { return nullptr; }
  TPersistent* HostPersistent() override { return nullptr; }
  TIndexes* HostIndexes() override { return indexes.get(); }
  TQdDBFIndexDefs* HostIndexDefs() override { return defs.get(); }
  bool HostActive() const override { return active; }
  std::uint32_t HostGetRecNo() override { return recno; }
  void HostSetRecNo(std::uint32_t RecNo) override { recno = RecNo; }
  void HostFirst() override { recno = 0; }
  bool HostRecordAccepted(std::uint32_t RecNo) override { return rejected.count(RecNo) == 0; }
  void HostSetExternalRecord(const std::uint8_t*) override {}
  TProxyStream* HostStream() override { return &records; }
  std::uint32_t HostHeaderLength() const override { return 0; }
  std::uint32_t HostRecordLength() const override { return 8; }
  std::uint32_t HostRecordCount() override { return record_count; }
  std::int32_t HostBufferSize() const override { return 4096; }
  std::uint32_t HostAccessMode() override { return access; }
  TProxyStreamType HostStorageType() const override { return storage; }
  const TLockEvent& HostOnOuterStreamLock() const override { return on_lock; }
  const TUnlockEvent& HostOnOuterStreamUnlock() const override { return on_unlock; }
  LockProtocolType HostLockProtocol() const override { return protocol; }
  int HostWaitBusyRes() const override { return wait_busy; }
  int HostTranslateBuff(const std::uint8_t* Source, std::uint8_t* Dest, int Length, bool) override {
    if (translate_countdown > 0 && --translate_countdown == 0)
      throw Exception("test: translation failed");
    if (Source != Dest) std::memmove(Dest, Source, static_cast<std::size_t>(Length));
    return Length;
  }
  // A toy cipher: each byte XOR the low byte of its position's context.
  bool HostCryptActive() const override { return crypt; }
  void HostEncrypt(std::uint32_t Context, std::uint8_t* Buff, std::int32_t Size) override {
    for (std::int32_t i = 0; i < Size; ++i) Buff[i] ^= static_cast<std::uint8_t>(Context / 1024 + 0x5A);
  }
  void HostDecrypt(std::uint32_t Context, std::uint8_t* Buff, std::int32_t Size) override {
    HostEncrypt(Context, Buff, Size);
  }

  // Writes records 1..Count of 8 bytes each: the record number, then four blanks.
  void MakeRecords(std::uint32_t Count) {
    record_count = Count;
    records.Seek(0, 0);
    for (std::uint32_t r = 1; r <= Count; ++r) {
      std::uint8_t rec[8] = {0, 0, 0, 0, ' ', ' ', ' ', ' '};
      qd::StoreLE<std::uint32_t>(rec, 0, r);
      records.Write(rec, 8);
    }
  }

  TProxyStreamType storage;
  std::uint32_t access;
  LockProtocolType protocol;
  int wait_busy = 3;
  int translate_countdown = 0;  // above 0: the translation that brings it to 0 raises
  bool active = true;
  bool crypt = false;
  std::uint32_t recno = 0;
  std::uint32_t record_count = 0;
  std::set<std::uint32_t> rejected;
  TLockEvent on_lock;
  TUnlockEvent on_unlock;
  TProxyStream records;
  std::unique_ptr<TIndexes> indexes;
  std::unique_ptr<TQdDBFIndexDefs> defs;
};

// Makes an index over a new empty file of KeySize-byte keys (written by the order's own
// writer) and opens it. The host is inactive while the header's expression is applied, so no
// field is looked up.
inline TQdNTXIndex* CreateIndex(TFakeHost& Host, const AnsiString& FileName, std::uint16_t KeySize,
                                bool Unique = false, bool Desc = false) {
  auto* ix = static_cast<TQdNTXIndex*>(Host.indexes->Add("x"));
  ix->SetNTXFileName(FileName);
  ix->DefineBag();
  auto* bag = static_cast<TQdNTXBag*>(ix->GetIndexBag());
  auto* order = static_cast<TQdNTXOrder*>(ix->GetIndexOrder());
  order->SetUnique(Unique);
  order->SetDesc(Desc);
  order->OnCreateIndex = [KeySize](TObject*, TIndexAttributes& a) {
    a.KeySize = KeySize;
    a.KeyExpression = "KEY";
  };
  if (!bag->CreateBag()) throw Exception("test: cannot create " + FileName);
  order->CreateOrder();
  bag->Close();
  const bool was = Host.active;
  Host.active = false;
  ix->Open();
  Host.active = was;
  return ix;
}

// Opens an index over an NTX image given as bytes (kept in the bag's own memory stream).
inline TQdNTXIndex* OpenImage(TFakeHost& Host, const std::vector<std::uint8_t>& Image,
                              const AnsiString& FileName = "image.ntx") {
  auto* ix = static_cast<TQdNTXIndex*>(Host.indexes->Add("x"));
  ix->SetNTXFileName(FileName);
  ix->DefineBag();
  auto* bag = ix->GetIndexBag();
  if (!bag->CreateBag()) throw Exception("test: cannot create " + FileName);
  bag->Stream()->Write(Image.data(), static_cast<std::int32_t>(Image.size()));
  const bool was = Host.active;
  Host.active = false;
  struct TRestore {
    TFakeHost& h;
    bool v;
    ~TRestore() { h.active = v; }
  } restore{Host, was};
  ix->Open();
  return ix;
}

// The whole content of an index file as the stream holds it now.
inline std::vector<std::uint8_t> FileBytes(TQdNTXIndex* Index) {
  TProxyStream* s = Index->GetIndexBag()->Stream();
  const std::int64_t size = s->Seek(0, 2);
  std::vector<std::uint8_t> b(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
  s->Seek(0, 0);
  s->Read(b.data(), static_cast<std::int32_t>(b.size()));
  return b;
}

using TEntry = std::pair<std::string, std::uint32_t>;

// What a check of a whole image found: the entries in tree order and the first broken rule.
struct TTreeReport {
  std::vector<TEntry> Entries;
  std::string Problem;
  int Depth = 0;
  std::size_t TreePages = 0;
  std::size_t FreePages = 0;
};

// Reads an NTX image without the index code and checks: entries in ascending (key, record)
// order, counts within the maximum, minimum fill (Clipper), all leaves at one depth
// (Clipper), each offset table a permutation of the fresh one, every page used once, and
// the free list disjoint from the tree. With Clipper every page is in the tree or free.
class TTreeChecker {
 public:
  TTreeChecker(const std::vector<std::uint8_t>& Image, bool Clipper)
      : b_(Image), clipper_(Clipper) {}

  TTreeReport Run() {
    if (b_.size() < 2048 || b_.size() % 1024 != 0) return Fail("file size");
    ks_ = qd::LoadU16LE(b_, 14);
    is_ = qd::LoadU16LE(b_, 12);
    max_ = qd::LoadU16LE(b_, 18);
    half_ = qd::LoadU16LE(b_, 20);
    const std::uint32_t root = qd::LoadU32LE(b_, 4);
    Walk(root, 1, true);
    if (!r_.Problem.empty()) return r_;
    for (std::size_t i = 1; i < r_.Entries.size(); ++i)
      if (r_.Entries[i] < r_.Entries[i - 1]) return Fail("entries out of order");
    r_.TreePages = seen_.size();
    std::uint32_t f = qd::LoadU32LE(b_, 8);
    while (f != 0) {
      if (f % 1024 != 0 || f >= b_.size()) return Fail("free page outside the file");
      if (!seen_.insert(f).second) return Fail("free page in the tree or listed twice");
      if (qd::LoadU16LE(b_, f) != 0) return Fail("free page not empty");
      ++r_.FreePages;
      f = qd::LoadU32LE(b_, f + qd::LoadU16LE(b_, f + 2));
    }
    if (clipper_ && seen_.size() != b_.size() / 1024 - 1) return Fail("page neither used nor free");
    return r_;
  }

 private:
  TTreeReport Fail(const std::string& Why) {
    if (r_.Problem.empty()) r_.Problem = Why;
    return r_;
  }

  void Walk(std::uint32_t Off, int Depth, bool Root) {
    if (!r_.Problem.empty()) return;
    if (Off % 1024 != 0 || Off == 0 || Off >= b_.size()) return void(Fail("page outside"));
    if (!seen_.insert(Off).second) return void(Fail("page used twice"));
    qd::Bytes p(b_.data() + Off, 1024);
    const std::uint16_t n = qd::LoadU16LE(p, 0);
    if (n > max_) return void(Fail("count above maximum"));
    if (clipper_ && !Root && n < half_) return void(Fail("page below half"));
    std::set<std::uint16_t> slots;
    for (std::size_t i = 0; i <= max_; ++i) slots.insert(qd::LoadU16LE(p, 2 + 2 * i));
    std::set<std::uint16_t> fresh;
    for (std::size_t i = 0; i <= max_; ++i)
      fresh.insert(static_cast<std::uint16_t>(2 * max_ + 4 + i * is_));
    if (slots != fresh) return void(Fail("offset table not a permutation"));
    bool anyChild = false, allChild = true;
    for (std::size_t i = 0; i <= n; ++i) {
      const std::uint16_t s = qd::LoadU16LE(p, 2 + 2 * i);
      const std::uint32_t c = qd::LoadU32LE(p, s);
      anyChild = anyChild || c != 0;
      allChild = allChild && c != 0;
      if (c != 0) Walk(c, Depth + 1, false);
      if (i < n) {
        r_.Entries.emplace_back(std::string(reinterpret_cast<const char*>(p.data()) + s + 8, ks_),
                                qd::LoadU32LE(p, s + 4));
      }
    }
    if (clipper_ && anyChild && !allChild) return void(Fail("inner page with a missing child"));
    if (!anyChild && (clipper_ || n > 0)) {
      if (r_.Depth == 0) r_.Depth = Depth;
      if (clipper_ && r_.Depth != Depth) Fail("leaves at different depths");
    }
  }

  const std::vector<std::uint8_t>& b_;
  bool clipper_;
  std::uint16_t ks_ = 0, is_ = 0, max_ = 0, half_ = 0;
  std::set<std::uint32_t> seen_;
  TTreeReport r_;
};

// A key of Size bytes: Text, padded with blanks.
inline AnsiString Key(const std::string& Text, std::size_t Size) {
  AnsiString k = Text.substr(0, Size);
  k.resize(Size, ' ');
  return k;
}

// Every entry in index order through First/Next, and through Last/Prior reversed.
inline std::vector<TEntry> WalkForward(TQdNTXIndex* ix) {
  std::vector<TEntry> out;
  for (auto r = ix->First(); r == grOK; r = ix->Next())
    out.emplace_back(ix->GetCurrentKey(), ix->GetCurrentRec());
  return out;
}
inline std::vector<TEntry> WalkBackward(TQdNTXIndex* ix) {
  std::vector<TEntry> out;
  for (auto r = ix->Last(); r == grOK; r = ix->Prior())
    out.emplace_back(ix->GetCurrentKey(), ix->GetCurrentRec());
  std::reverse(out.begin(), out.end());
  return out;
}

// Whether both walks of an open index end within Limit entries, each in the index's order
// (its own comparison of keys; reversed when descending). A walk that raises is left to the
// caller. (The two counts may differ in a damaged file: a separator key made larger lets a
// seek for the next entry pass over a subtree, in order.)
inline bool WalksEndInOrder(TQdNTXIndex& Index, std::size_t Limit) {
  const int sign = Index.Desc() ? -1 : 1;
  const auto order = [&](const AnsiString& A, const AnsiString& B) {
    return sign * Index.RawCompare({reinterpret_cast<const std::uint8_t*>(A.data()), A.size()},
                                   {reinterpret_cast<const std::uint8_t*>(B.data()), B.size()}, 0);
  };
  std::size_t n = 0;
  AnsiString last;
  for (auto r = Index.First(); r == grOK; r = Index.Next()) {
    const AnsiString key = Index.GetCurrentKey();
    if (++n > Limit || (n > 1 && order(last, key) > 0)) return false;
    last = key;
  }
  n = 0;
  for (auto r = Index.Last(); r == grOK; r = Index.Prior()) {
    const AnsiString key = Index.GetCurrentKey();
    if (++n > Limit || (n > 1 && order(key, last) > 0)) return false;
    last = key;
  }
  return true;
}

// Runs Body inside one update bracket, as the table's append does.
template <typename F>
void Update(TQdNTXIndex* ix, F&& Body) {
  if (!ix->FLock()) throw Exception("test: no lock");
  ix->BeginUpdate(false);
  try {
    Body();
  } catch (...) {
    ix->EndUpdate();
    ix->FUnLock();
    throw;
  }
  ix->EndUpdate();
  ix->FUnLock();
}

}  // namespace ntx_test

namespace ntx_test {

// Opens an image and uses it every way a table would: walks both ways, seeks, and one
// bracket of inserts and deletes. Damage must surface as Exception; anything else (a crash,
// a read out of bounds, a walk that does not end) is a fault. Returns whether it raised.
inline bool ExerciseImage(const std::vector<std::uint8_t>& Image, TDeleteKeyStyle Style,
                          std::uint32_t Access = 2 | 64) {
  TFakeHost host(pstInnerStream, Access);
  try {
    TQdNTXIndex* ix = OpenImage(host, Image, "fuzz.ntx");
    ix->SetDeleteKeyStyle(Style);
    int steps = 0;
    for (auto r = ix->First(); r == grOK && steps < 100000; r = ix->Next()) ++steps;
    for (auto r = ix->Last(); r == grOK && steps < 200000; r = ix->Prior()) ++steps;
    ix->SeekKey("K", true, true, 0);
    std::uint8_t buf[8 * 16];
    std::uint32_t recs[16];
    ix->ReadFirstRecords(&host.records, buf, 16, 8, recs, 0);
    ix->ReadLastRecords(&host.records, buf, 16, 8, recs, 0);
    Update(ix, [&] {
      for (std::uint32_t r = 1; r <= 12; ++r) ix->AddKey("K" + std::to_string(r % 5), r);
      for (std::uint32_t r = 1; r <= 12; r += 2) ix->DeleteKey("K" + std::to_string(r % 5), r);
    });
    for (auto r = ix->First(); r == grOK && steps < 300000; r = ix->Next()) ++steps;
    ix->Close();
  } catch (const Exception&) {
    return true;
  }
  return false;
}

}  // namespace ntx_test
