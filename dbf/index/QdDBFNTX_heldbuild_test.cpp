// A build whose page cache passes the bytes it holds: the descent made ahead of each insert
// runs only while every page stays cached, the rest of the keys go in by the plain descent
// (with runs dropped and read again), and the file is the one the plain build leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dbf/index/QdDBFNTX.h"
#include "dbf/index/QdDBFNTX_create.h"
#include "dbf/index/QdDBFNTX_testing.h"

using namespace ntx_test;

namespace {

constexpr std::uint32_t kRecords = 20000;
constexpr std::uint32_t kBlock = 8192;  // presorter bytes: 455 keys of 10 bytes a batch

struct TBuild {
  std::vector<std::uint8_t> Bytes;  // the file without its version counter
  std::uint32_t Ahead = 0;          // keys whose insert took a descent made ahead over
  std::uint64_t Drops = 0;          // runs the cache dropped during the build
  std::vector<TEntry> Entries;
};

// Builds over kRecords records with keys that repeat and arrive out of order, under the
// page limit Type, the cache holding HeldBytes of runs, and exclusive access (pages held).
TBuild Build(TQdLimitBuffersType Type, std::uint64_t HeldBytes) {
  TFakeHost host(pstInnerStream, 2 | 16);
  host.MakeRecords(kRecords);
  auto* ix = static_cast<TQdNTXIndex*>(host.indexes->Add("x"));
  ix->SetNTXFileName("held.ntx");
  ix->LimitPages()->SetLimitPagesType(Type);
  ix->LimitPages()->SetLimitBuffers(64);
  ix->Buffers()->SetHeldBytes(HeldBytes);
  int calls = 0;
  // The first key is the blank record's; then one per record.
  ix->OnEvaluteKey = [&calls](TObject*, AnsiString& Key) {
    const int n = calls++ == 0 ? 0 : (calls * 7919) % 15000;
    Key = "K" + std::to_string(100000 + n);
    Key.resize(10, ' ');
  };
  TBuild out;
  qd::ntx::TBuildProbe probe;
  probe.OnAhead = [&out](std::uint32_t Keys) { out.Ahead += Keys; };
  const std::uint64_t drops = ix->Buffers()->Drops();
  qd::ntx::BuildIndex(*ix, false, kBlock, false, &probe);
  out.Drops = ix->Buffers()->Drops() - drops;
  out.Entries = WalkForward(ix);
  out.Bytes = FileBytes(ix);
  if (out.Bytes.size() >= 4) out.Bytes[2] = out.Bytes[3] = 0;
  return out;
}

TEST(QdDBFNTXHeldBuild, ACachePastItsHeldBytesBuildsThePlainFile) {
  // Without a cache of its own limit no descent is made ahead: the plain build.
  const TBuild plain = Build(lbtUnlimited, TQdNTXBuffers::kHeldBytes);
  ASSERT_EQ(plain.Ahead, 0u);
  ASSERT_EQ(plain.Entries.size(), kRecords);
  ASSERT_TRUE(std::is_sorted(plain.Entries.begin(), plain.Entries.end()));
  EXPECT_EQ(TTreeChecker(plain.Bytes, true).Run().Problem, "");

  const std::uint64_t run = 4 * 1024;  // four pages to a run
  const struct {
    const char* what;
    std::uint64_t held;
    bool someAhead, drops;
  } rows[] = {
      {"every page held: the descents ahead", TQdNTXBuffers::kHeldBytes, true, false},
      {"passed part way: ahead, then plain with runs dropped", 40 * run, true, true},
      {"nothing held: plain from the start, runs dropped", 0, false, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const TBuild b = Build(lbtAuto, r.held);
    EXPECT_EQ(b.Ahead > 0, r.someAhead) << b.Ahead;
    EXPECT_EQ(b.Drops > 0, r.drops) << b.Drops;
    EXPECT_TRUE(b.Entries == plain.Entries);
    ASSERT_EQ(b.Bytes.size(), plain.Bytes.size());
    for (std::size_t page = 0; page < b.Bytes.size() / 1024; ++page)
      EXPECT_TRUE(std::equal(b.Bytes.begin() + static_cast<long>(page * 1024),
                             b.Bytes.begin() + static_cast<long>(page * 1024 + 1024),
                             plain.Bytes.begin() + static_cast<long>(page * 1024)))
          << "page at " << page * 1024;
  }
}

}  // namespace
