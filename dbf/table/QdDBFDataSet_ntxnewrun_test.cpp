// A new page's run at the end of the file (a fetch that does not read the page): the cache may
// skip reading the rest of the run only where it is certain to lie past the end of a file
// that nobody else may write. Whatever it skips, the run must hold what a read would have put
// there, and the stream's position must be where the read would have left it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "dbf/table/QdDBFDataSet_testing.h"
#include "dbf/index/QdDBFNTX_testing.h"
#include "platform/testing/TestSupport.h"

using namespace ntx_test;

namespace {

std::vector<std::uint8_t> Pattern(std::size_t Size, int Seed) {
  std::vector<std::uint8_t> b(Size);
  for (std::size_t i = 0; i < Size; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + i / 97 + Seed);
  return b;
}

void WriteAt(TProxyStream* Stream, std::int64_t At, const std::vector<std::uint8_t>& Bytes) {
  ASSERT_EQ(Stream->Seek(At, 0), At);
  ASSERT_EQ(Stream->Write(Bytes.data(), static_cast<std::int32_t>(Bytes.size())),
            static_cast<std::int32_t>(Bytes.size()));
}

}  // namespace

TEST(NTXNewRun, ARunPastTheEndHoldsWhatAReadWouldHavePutThere) {
  struct TStep {
    TProxyStream* stream;
    std::string path;
    std::int64_t next;  // the start of the second new run
  };
  using Event = std::function<void(const TStep&)>;
  const struct {
    const char* what;
    int extraBytes;  // beyond four whole pages
    Event event;     // between the two new runs
    bool sharedOnly;
  } rows[] = {
      {"nothing between", 0, [](const TStep&) {}, false},
      {"a trailing partial page", 100, [](const TStep&) {}, false},
      {"this proxy writes past the end", 0,
       [](const TStep& s) { WriteAt(s.stream, s.next + 100, Pattern(3000, 1)); }, false},
      {"this proxy cuts the file and writes again", 300,
       [](const TStep& s) {
         s.stream->Seek(2048, 0);
         s.stream->SetEndOfFile();
         WriteAt(s.stream, s.next, Pattern(1500, 2));
       },
       false},
      {"another process writes past the end", 0,
       [](const TStep& s) {
         const int code = qd::test::InChild([&] {
           TProxyStream other;
           other.SetFileName(s.path);
           other.AccessMode()->SetAccessMode(2 | 64);
           other.Open();
           if (!other.IsOpen()) return 1;
           const auto bytes = Pattern(2000, 3);
           other.Seek(s.next + 10, 0);
           return other.Write(bytes.data(), 2000) == 2000 ? 0 : 2;
         });
         ASSERT_EQ(code, 0);
       },
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    for (std::uint32_t mode : {2u | 16u, 2u | 32u, 2u | 64u}) {
      SCOPED_TRACE(mode);
      const bool held = mode != (2u | 64u);
      if (row.sharedOnly && held) continue;  // the sharing lets no other writer in
      for (int runPages : {1, 4, 16}) {
        SCOPED_TRACE(runPages);
        qdtest::ScratchFolder dir;
        const std::string path = dir.Path("n.ntx");
        TFakeHost host(pstFile, mode);
        TQdNTXIndex* ix = CreateIndex(host, path, 10);
        TProxyStream* stream = ix->GetIndexBag()->Stream();
        WriteAt(stream, 0, Pattern(4096 + static_cast<std::size_t>(row.extraBytes), 7));
        TQdNTXBuffers cache(ix);
        cache.SetPagesPerBuffer(runPages);
        cache.SetHoldPages(ix->Buffers()->HoldPages());
        ASSERT_EQ(cache.HoldPages(), held);
        const std::int64_t runBytes = 1024 * runPages;
        const std::int64_t first = (4096 + row.extraBytes) / runBytes * runBytes;
        const TStep step{stream, path, first + runBytes};
        for (const std::int64_t at : {first, step.next}) {
          SCOPED_TRACE(at);
          if (at == step.next) row.event(step);
          const auto file = qdtest::ReadBytes(path);
          // A run made for a new page reads all of it but its last page.
          const std::int64_t want = runBytes - 1024;
          const std::int64_t got =
              std::clamp<std::int64_t>(static_cast<std::int64_t>(file.size()) - at, 0, want);
          std::vector<std::uint8_t> expected(static_cast<std::size_t>(runBytes), 0);
          std::copy_n(file.begin() + std::min<std::int64_t>(at, file.size()), got,
                      expected.begin());
          const std::int64_t before = stream->Seek(0, 1);
          std::uint8_t* mem = nullptr;
          TQdNTXNode* node = cache.GetNTXBuffer(stream, static_cast<std::uint32_t>(at), false, mem);
          const auto run = node->Buffer()->Memory();
          EXPECT_TRUE(std::equal(run.begin(), run.end(), expected.begin()));
          // A one-page run reads nothing and leaves the position alone.
          EXPECT_EQ(stream->Seek(0, 1), want > 0 ? at + got : before);
          cache.ReleaseNTXBuffer(node->Buffer());
        }
        ix->Close();
      }
    }
  }
}
