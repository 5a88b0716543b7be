// The file lock and the update bracket: the lock takes its protocol's byte, a seek asks the table
// about its candidates under the lock, and the tree changes only inside a bracket.
#include <gtest/gtest.h>

#include <functional>

#include "dbf/base/QdDBFUtil.h"
#include "dbf/index/QdDBFNTX_testing.h"
#include "platform/os/FileLock.h"
#include "platform/os/SysFile.h"

using namespace ntx_test;

// The file lock takes exactly one byte at the protocol's offset and releases it; lpNone and
// the sharing modes lock nothing.
TEST(NTXReview, FileLockTakesTheProtocolsByte) {
  struct Row {
    LockProtocolType protocol;
    std::uint32_t access;
    bool locks;
    std::uint32_t offset;
  };
  const Row rows[] = {
      {lpDB4Lock, 2 | 64, true, 0xEFFFFFFFu},    {lpClipperLock, 2 | 64, true, 1000000000u},
      {lpFoxLock, 2 | 64, true, 0x7FFFFFFEu},    {lpClipperForFoxLob, 2 | 64, true, 0},
      {lpNone, 2 | 64, false, 0},
      {lpClipperLock, 2 | 32, false, 1000000000u},
  };
  const std::uint32_t probes[] = {0xEFFFFFFFu, 1000000000u, 0x7FFFFFFEu, 0u, 999999999u,
                                  1000000001u};
  for (const Row& r : rows) {
    const AnsiString path = GetTmpFileName("SYSTEM_TMP_PATH");
    ASSERT_FALSE(path.empty());
    {
      // The file is made under shared access; the row's access mode applies from the reopen.
      TFakeHost maker(pstFile, 2 | 64, r.protocol);
      TQdNTXIndex* made = CreateIndex(maker, path, 10);
      made->Close();
      TFakeHost host(pstFile, r.access, r.protocol);
      auto* ix = static_cast<TQdNTXIndex*>(host.indexes->Add("l"));
      ix->SetNTXFileName(path);
      host.active = false;
      ASSERT_TRUE(ix->Open());
      host.active = true;
      const int other = FileOpen(path, fmOpenRead | fmShareDenyNone);
      ASSERT_NE(other, INVALID_FILE_HANDLE) << r.protocol << " " << r.access;
      ASSERT_TRUE(ix->FLock());
      for (std::uint32_t at : probes) {
        const bool held = r.locks && at == r.offset;
        const bool free = LockFile(other, at, 1);
        EXPECT_EQ(free, !held) << "protocol " << r.protocol << " access " << r.access
                               << " byte " << at;
        if (free) UnlockFile(other, at, 1);
      }
      EXPECT_TRUE(ix->FUnLock());
      if (r.locks) {
        EXPECT_TRUE(LockFile(other, r.offset, 1)) << "released, protocol " << r.protocol;
        UnlockFile(other, r.offset, 1);
      }
      FileClose(other);
      ix->Close();
    }
    DeleteFile(path);
  }
}

namespace {

// A table that records, for each record it is asked to accept, whether the index held its
// lock at that moment.
class TWatchingHost : public TFakeHost {
 public:
  using TFakeHost::TFakeHost;
  bool HostRecordAccepted(std::uint32_t RecNo) override {
    asked.push_back(RecNo);
    if (index != nullptr) lock_counts.push_back(index->LockCount());
    return TFakeHost::HostRecordAccepted(RecNo);
  }
  TQdNTXIndex* index = nullptr;
  std::vector<std::uint32_t> asked;
  std::vector<int> lock_counts;
};

}  // namespace

// The seek asks the table about each candidate while it holds the file lock, in index order,
// and lets go of the lock when it ends.
TEST(NTXReview, SeekAsksTheTableUnderTheLockInIndexOrder) {
  TWatchingHost host(pstInnerStream, 2 | 64, lpClipperLock);
  TQdNTXIndex* ix = CreateIndex(host, "w.ntx", 3);
  host.index = ix;
  Update(ix, [&] {
    for (std::uint32_t r : {9u, 4u, 6u}) ix->AddKey("AAA", r);
    ix->AddKey("AAB", 2);
  });
  host.rejected = {4, 6, 9};
  EXPECT_EQ(ix->SeekKey("AA", true, false, 0), 2u);
  EXPECT_EQ(host.asked, (std::vector<std::uint32_t>{4, 6, 9, 2}));
  EXPECT_EQ(host.lock_counts, (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(ix->LockCount(), 0);
}

// InsertKey, AddNewPage and FreePage outside an update bracket raise and change nothing.
TEST(NTXReview, TreeChangesOutsideABracketRaise) {
  struct Row {
    const char* what;
    std::function<void(TQdNTXIndex*)> change;
  };
  const Row rows[] = {
      {"InsertKey",
       [](TQdNTXIndex* ix) {
         const std::uint8_t key[4] = {'A', 'B', 'C', 'D'};
         ix->InsertKey(1, key, false);
       }},
      {"AddNewPage", [](TQdNTXIndex* ix) { ix->AddNewPage(); }},
      {"FreePage", [](TQdNTXIndex* ix) { ix->FreePage(1024); }},
  };
  for (const Row& r : rows) {
    TFakeHost host;
    TQdNTXIndex* ix = CreateIndex(host, "o.ntx", 4);
    const auto before = FileBytes(ix);
    EXPECT_THROW(r.change(ix), Exception) << r.what;
    EXPECT_EQ(ix->FileEnd(), before.size()) << r.what;
    EXPECT_EQ(WalkForward(ix).size(), 0u) << r.what;
    EXPECT_EQ(FileBytes(ix), before) << r.what;
  }
}
