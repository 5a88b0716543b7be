// The page cache: runs of pages, limits, reuse of the least-used run, one write per run, and
// changed pages kept inside an update bracket.
#include <gtest/gtest.h>

#include "dbf/index/QdDBFNTX_testing.h"

using namespace ntx_test;

namespace {

// A memory stream that counts its reads and writes and can be told to fail writes.
class TCountingStream : public TMemoryStream {
 public:
  std::int64_t Read(void* b, std::int64_t n) override {
    ++reads;
    return TMemoryStream::Read(b, n);
  }
  std::int64_t Write(const void* b, std::int64_t n) override {
    ++writes;
    written.push_back(n);
    return fail_writes ? 0 : TMemoryStream::Write(b, n);
  }
  int reads = 0, writes = 0;
  std::vector<std::int64_t> written;
  bool fail_writes = false;
};

// An index of 12 pages' worth of file in a counting stream, and a separate cache over it.
struct TCacheFixture {
  TCountingStream mem;
  TFakeHost host{pstOuterStream};
  TQdNTXIndex* ix = nullptr;
  std::unique_ptr<TQdNTXBuffers> cache;

  TCacheFixture() {
    ix = static_cast<TQdNTXIndex*>(host.indexes->Add("c"));
    ix->SetNTXFileName("c.ntx");
    ix->DefineBag();
    ix->GetIndexBag()->SetOuterStream(&mem);
    auto* order = static_cast<TQdNTXOrder*>(ix->GetIndexOrder());
    order->OnCreateIndex = [](TObject*, TIndexAttributes& a) {
      a.KeySize = 10;
      a.KeyExpression = "KEY";  // an open refuses an index without one
    };
    ix->GetIndexBag()->CreateBag();
    order->CreateOrder();
    mem.SetSize(12 * 1024);
    ix->GetIndexBag()->Close();
    host.active = false;
    ix->Open();
    cache = std::make_unique<TQdNTXBuffers>(ix);
  }
  TQdNTXNode* Get(std::uint32_t off, bool read = true) {
    std::uint8_t* mem_ = nullptr;
    return cache->GetNTXBuffer(ix->GetIndexBag()->Stream(), off, read, mem_);
  }
};

const char* kNoBuffers =
    "TQdNTXBuffers.GetNTXBuffer: There is no enough free NTX page buffers! Increase LimitPages "
    "property.";

}  // namespace

TEST(NTXCache, PagesOfOneRunShareABuffer) {
  TCacheFixture f;
  f.cache->SetPagesPerBuffer(4);
  TQdNTXNode* a = f.Get(1024);
  TQdNTXNode* b = f.Get(3072);
  TQdNTXNode* c = f.Get(4096);
  EXPECT_EQ(a->Buffer(), b->Buffer());
  EXPECT_NE(a->Buffer(), c->Buffer());
  EXPECT_EQ(a->Buffer()->FirstPage(), 0u);
  EXPECT_EQ(c->Buffer()->FirstPage(), 4096u);
  EXPECT_EQ(f.cache->Count(), 2);
  EXPECT_EQ(a->Buffer()->LockCount(), 2);
}

TEST(NTXCache, LimitsRaiseWhenEveryBufferIsHeld) {
  TCacheFixture f;
  f.cache->SetLimitPagesType(lbtLimited);
  f.cache->SetMaxBuffers(0);
  try {
    f.Get(1024);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), kNoBuffers);
  }
  f.cache->SetMaxBuffers(1);
  f.cache->SetPagesPerBuffer(1);
  TQdNTXNode* held = f.Get(1024);
  EXPECT_THROW(f.Get(2048), Exception);
  EXPECT_EQ(f.cache->Count(), 1);
  // Released and changed: reused for the other page, its change written first.
  held->Memory()[100] = 0xAB;
  held->SetChanged(true);
  f.cache->ReleaseNTXBuffer(held->Buffer());
  TQdNTXNode* other = f.Get(2048);
  EXPECT_EQ(other->Offset(), 2048u);
  EXPECT_EQ(f.mem.Memory()[1024 + 100], 0xAB);
}

TEST(NTXCache, LeastUsedUnheldBufferIsReusedLowestOffsetFirst) {
  TCacheFixture f;
  f.cache->SetLimitPagesType(lbtLimited);
  f.cache->SetMaxBuffers(2);
  f.cache->SetPagesPerBuffer(1);
  TQdNTXNode* a = f.Get(2048);
  TQdNTXNode* b = f.Get(1024);
  f.cache->ReleaseNTXBuffer(a->Buffer());
  f.cache->ReleaseNTXBuffer(b->Buffer());
  TQdNTXNode* c = f.Get(3072);  // equal use counters: the run at 1024 goes
  int at = 0;
  EXPECT_FALSE(f.cache->FindBuffer(1024, at));
  EXPECT_TRUE(f.cache->FindBuffer(2048, at));
  EXPECT_EQ(f.cache->Items(1), c->Buffer());  // kept in offset order
}

TEST(NTXCache, ChangedPagesOfARunAreWrittenInOneWriteOnce) {
  TCacheFixture f;
  f.cache->SetPagesPerBuffer(4);
  TQdNTXNode* p1 = f.Get(1024);
  TQdNTXNode* p3 = f.Get(3072);
  p1->SetChanged(true);
  p3->SetChanged(true);
  f.mem.written.clear();
  f.cache->Flush(f.ix->GetIndexBag()->Stream());
  EXPECT_EQ(f.mem.written, (std::vector<std::int64_t>{3 * 1024}));
  f.cache->Flush(f.ix->GetIndexBag()->Stream());
  EXPECT_EQ(f.mem.written.size(), 1u);
}

TEST(NTXCache, UnreadPageOfAOnePageRunReadsNothing) {
  TCacheFixture f;
  f.cache->SetPagesPerBuffer(1);
  const int before = f.mem.reads;
  f.Get(12 * 1024, false);
  EXPECT_EQ(f.mem.reads, before);
}

TEST(NTXCache, InsideABracketChangedRunsAreKeptBeyondTheLimit) {
  TCacheFixture f;
  f.cache->SetLimitPagesType(lbtLimited);
  f.cache->SetMaxBuffers(1);
  f.cache->SetPagesPerBuffer(1);
  f.cache->SetKeepChanges(true);
  TQdNTXNode* a = f.Get(1024);
  a->SetChanged(true);
  f.cache->ReleaseNTXBuffer(a->Buffer());
  const int writes = f.mem.writes;
  f.Get(2048);
  EXPECT_EQ(f.cache->Count(), 2);
  EXPECT_EQ(f.mem.writes, writes);  // nothing half-done reached the file
}

TEST(NTXCache, AutoLimitGrowsWithTheLogarithmOfTheRecordCount) {
  TFakeHost host;
  host.record_count = 1000000;
  TQdNTXIndex* ix = CreateIndex(host, "a.ntx", 10);  // half 25
  EXPECT_EQ(ix->LimitPages()->LimitBuffers(), 12);
  EXPECT_EQ(ix->Buffers()->MaxBuffers(), 12);
}

TEST(NTXCache, AFailedWriteRaisesAtEndUpdate) {
  TCacheFixture f;
  f.host.access = 2;
  ASSERT_TRUE(f.ix->FLock());
  f.ix->BeginUpdate(false);
  f.ix->AddKey("A", 1);
  f.mem.fail_writes = true;
  EXPECT_THROW(f.ix->EndUpdate(), Exception);
  f.ix->FUnLock();
  EXPECT_FALSE(f.ix->InUpdate());
}

TEST(NTXCache, PagesAreEncryptedInTheFileAndClearInTheCache) {
  TFakeHost host;
  host.crypt = true;
  TQdNTXIndex* ix = CreateIndex(host, "c.ntx", 190);
  EXPECT_EQ(ix->First(), grEOF);  // the new root reads back through the cipher
  Update(ix, [&] {
    for (std::uint32_t k = 1; k <= 20; ++k) ix->AddKey("K" + std::to_string(100 + k), k);
  });
  auto stored = FileBytes(ix);
  ASSERT_EQ(WalkForward(ix).size(), 20u);
  // Decrypted page by page the file is a sound tree; as stored it is not readable.
  EXPECT_NE(TTreeChecker(stored, true).Run().Problem, "");
  for (std::size_t off = 1024; off < stored.size(); off += 1024)
    host.HostDecrypt(static_cast<std::uint32_t>(off), stored.data() + off, 1024);
  const auto report = TTreeChecker(stored, true).Run();
  EXPECT_EQ(report.Problem, "");
  EXPECT_EQ(report.Entries.size(), 20u);
}
