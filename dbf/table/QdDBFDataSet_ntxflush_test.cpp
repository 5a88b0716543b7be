// The write-back of the page cache into a file: neighbouring runs go out in gathered writes,
// which must leave the file, the pages' marks and the errors exactly as one write per run
// (Flash of each run in turn) leaves them, with runs of any size, with the cipher on, and
// when the file stops taking bytes part way.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/table/QdDBFDataSet_index_testing.h"
#include "dbf/table/QdDBFDataSet_testing.h"
#include "dbf/index/QdDBFNTX_testing.h"
#include "platform/testing/TestSupport.h"

using namespace ntx_test;

namespace {

// Pages of the file, one letter each: 'c' changed in the cache, '.' in the cache unchanged,
// '_' not in the cache (a run is in the cache when any of its pages is not '_').
struct TLayout {
  const char* what;
  const char* pages;
};

const TLayout kLayouts[] = {
    {"every page changed", "cccccccccccccccccccccccccccccccccccccccc"},
    {"the header page changed as well", "cccccccc"},
    {"changes with gaps inside runs", ".c.cc..cc..c.ccc.ccc.cccc...cc.c..c.cc.."},
    {"runs missing between changed ones", ".ccc____cccc________cccccccc____cccc____"},
    {"a run's last page and the next run's first", "...cc......cc......c..c...c...c..c....."},
    {"unchanged runs between changed ones", "cccc....cccc....cccc....cccc............"},
    {"one changed page at the end", "._.____________________________________c"},
};

// An index file of the layout's size whose every page holds its own pattern, and a cache of
// RunPages-page runs over it holding the layout (changed pages get a second pattern).
struct TCachedFile {
  TFakeHost host;
  TQdNTXIndex* ix = nullptr;
  std::unique_ptr<TQdNTXBuffers> cache;
  std::size_t pages = 0;

  TCachedFile(const std::string& Path, const TLayout& Layout, int RunPages, bool Crypt,
              std::uint32_t Mode = 2 | 16)
      : host(pstFile, Mode) {
    ix = CreateIndex(host, Path, 10);
    host.crypt = Crypt;
    pages = std::strlen(Layout.pages);
    TProxyStream* s = Stream();
    for (std::size_t p = 0; p < pages; ++p) {
      std::vector<std::uint8_t> page(1024);
      Fill(page, p, 0);
      if (Crypt) host.HostEncrypt(static_cast<std::uint32_t>(p * 1024), page.data(), 1024);
      s->Seek(static_cast<std::int64_t>(p * 1024), 0);
      s->Write(page.data(), 1024);
    }
    s->Seek(static_cast<std::int64_t>(pages * 1024), 0);
    s->SetEndOfFile();
    cache = std::make_unique<TQdNTXBuffers>(ix);
    cache->SetPagesPerBuffer(RunPages);
    for (std::size_t p = 0; p < pages; ++p) {
      const std::size_t run = p / static_cast<std::size_t>(RunPages) * RunPages;
      bool present = false;
      for (std::size_t q = run; q < run + RunPages && q < pages; ++q)
        present |= Layout.pages[q] != '_';
      if (!present) continue;
      std::uint8_t* mem = nullptr;
      TQdNTXNode* node = cache->GetNTXBuffer(s, static_cast<std::uint32_t>(p * 1024), true, mem);
      EXPECT_EQ(mem[5], Pattern(p, 0, 5)) << "page " << p << " read back clear";
      if (Layout.pages[p] == 'c') {
        Fill(node->Memory(), p, 1);
        node->SetChanged(true);
      }
      cache->ReleaseNTXBuffer(node->Buffer());
    }
  }
  TProxyStream* Stream() const { return ix->GetIndexBag()->Stream(); }

  static std::uint8_t Pattern(std::size_t Page, int Kind, std::size_t At) {
    return static_cast<std::uint8_t>(Page * 31 + At * 7 + At / 256 + Kind * 101);
  }
  static void Fill(std::span<std::uint8_t> Page, std::size_t PageNo, int Kind) {
    for (std::size_t i = 0; i < Page.size(); ++i) Page[i] = Pattern(PageNo, Kind, i);
  }

  // The write-back under test, or the reference: Flash of each run in offset order.
  void WriteBack(bool Reference) {
    if (!Reference) {
      cache->Flush(Stream());
      return;
    }
    for (int i = 0; i < cache->Count(); ++i) cache->Flash(Stream(), cache->Items(i));
  }
  // The pages' marks ('c' changed, '.' clean, '_' not cached) and whether every cached page
  // holds in memory what it held before the write-back (clear, also with the cipher on).
  std::string Marks() const {
    std::string out(pages, '_');
    for (int i = 0; i < cache->Count(); ++i) {
      TQdNTXBuffer* b = cache->Items(i);
      for (int n = 0; n < b->Pages(); ++n) {
        const std::size_t p = b->FirstPage() / 1024u + static_cast<std::size_t>(n);
        if (p >= pages) continue;
        TQdNTXNode* node = b->Node(n);
        const int kind = original_changed(p) ? 1 : 0;
        bool clear = true;
        for (std::size_t k = 0; k < 1024; ++k)
          clear = clear && node->Memory()[k] == Pattern(p, kind, k);
        out[p] = !clear ? '!' : node->Changed() ? 'c' : '.';
      }
    }
    return out;
  }
  std::function<bool(std::size_t)> original_changed = [](std::size_t) { return false; };
};

using qdtest::MessageOf;

}  // namespace

// Every layout, runs of 1, 3, 4 and 16 pages, cipher off and on, under an access mode that
// holds pages and one that does not: the file and the marks equal the reference's.
TEST(NTXFlush, GatheredWritesLeaveWhatOneWritePerRunLeaves) {
  for (const TLayout& layout : kLayouts) {
    SCOPED_TRACE(layout.what);
    for (int runPages : {1, 3, 4, 16}) {
      SCOPED_TRACE(runPages);
      for (bool crypt : {false, true}) {
        SCOPED_TRACE(crypt);
        for (std::uint32_t mode : {2u | 16u, 2u | 64u}) {
          SCOPED_TRACE(mode);
          qdtest::ScratchFolder dir;
          std::vector<std::uint8_t> files[2];
          std::string marks[2];
          for (int reference = 0; reference < 2; ++reference) {
            const std::string path = dir.Path(reference ? "r.ntx" : "g.ntx");
            TCachedFile f(path, layout, runPages, crypt, mode);
            const std::string layoutText = layout.pages;
            f.original_changed = [layoutText](std::size_t p) { return layoutText[p] == 'c'; };
            ASSERT_EQ(MessageOf([&] { f.WriteBack(reference == 1); }), "(no exception)");
            EXPECT_FALSE(f.cache->HasChanges());
            marks[reference] = f.Marks();
            files[reference] = FileBytes(f.ix);
            f.ix->Close();
          }
          EXPECT_EQ(marks[0], marks[1]);
          EXPECT_TRUE(files[0] == files[1]);
          EXPECT_EQ(files[0].size(), std::strlen(layout.pages) * 1024u);
        }
      }
    }
  }
}

// A file that takes no byte past a limit (the file-size limit of a child process): at a run's
// middle, at a run's end, before the first change and past the file. The write-back raises the
// same error as the reference, leaves the same bytes, keeps the same pages marked, and every
// page clear in memory, cipher on or off.
TEST(NTXFlush, AFileThatStopsTakingBytesFailsAsOneWritePerRunFails) {
  // Pages 0-15 changed, 16-23 partly, 24-33 changed, 34-37 not cached, 38-47 changed.
  const std::string pages =
      std::string(16, 'c') + ".cc..c.c" + std::string(10, 'c') + "____" + std::string(10, 'c');
  const TLayout layout = {"mixed", pages.c_str()};
  const struct {
    const char* what;
    int limit;
  } limits[] = {
      {"inside a run", 9 * 1024 + 100},
      {"at a run's end", 12 * 1024},
      {"inside the first page", 512},
      {"past every change", 60 * 1024},
      {"inside the last gathered stretch", 40 * 1024 + 1},
  };
  for (const auto& limit : limits) {
    SCOPED_TRACE(limit.what);
    for (int runPages : {1, 4, 16}) {
      SCOPED_TRACE(runPages);
      for (bool crypt : {false, true}) {
        SCOPED_TRACE(crypt);
        qdtest::ScratchFolder dir;
        std::string reports[2];
        std::vector<std::uint8_t> files[2];
        for (int reference = 0; reference < 2; ++reference) {
          const std::string path = dir.Path(reference ? "r.ntx" : "g.ntx");
          const qd::test::TChildText child = qd::test::TextFromChild([&] {
            TCachedFile f(path, layout, runPages, crypt);
            const std::string layoutText = layout.pages;
            f.original_changed = [layoutText](std::size_t p) { return layoutText[p] == 'c'; };
            if (!qd::test::LimitFileSize(limit.limit)) _exit(90);
            std::string message = MessageOf([&] { f.WriteBack(reference == 1); });
            if (const auto at = message.find(path); at != std::string::npos)
              message.replace(at, path.size(), "<file>");
            return message + " / " + f.Marks();
          });
          ASSERT_EQ(child.Code, 0);
          reports[reference] = child.Text;
          files[reference] = qdtest::ReadBytes(path);
        }
        EXPECT_EQ(reports[0], reports[1]);
        EXPECT_TRUE(files[0] == files[1])
            << files[0].size() << " bytes against " << files[1].size();
        if (limit.limit < 40 * 1024) {
          EXPECT_EQ(reports[0].substr(0, reports[0].find(" / ")),
                    "TQdNTXIndex: Can not write NTX file \"<file>\"");
        } else if (limit.limit > 48 * 1024) {
          EXPECT_EQ(reports[0].substr(0, 14), "(no exception)");
        }
      }
    }
  }
}

// Builds through the table of enough keys for more pages than one gathered write takes, under
// every access mode (pages held or not) and runs of 1, 4 and 16 pages: one and the same file.
TEST(NTXFlush, BuildsGiveOneFileWhateverTheRunSizeAndAccessMode) {
  std::mt19937 rng(5);
  std::vector<std::string> records;
  for (int n = 0; n < 20000; ++n) {
    std::string key = std::to_string(100000 + rng() % 900000) + std::to_string(n % 7);
    key.resize(10, ' ');
    records.push_back(" " + key);
  }
  qdtest::TableImage image;
  image.Descriptors = {qdtest::Desc32("KEY", 'C', 10)};
  image.Records = records;
  auto bytes = image.Build();
  qd::StoreLE<std::uint32_t>(bytes, 4, static_cast<std::uint32_t>(records.size()));
  std::vector<std::uint8_t> reference;
  for (int runPages : {4, 1, 16}) {
    SCOPED_TRACE(runPages);
    for (std::uint32_t mode : {2u | 64u, 0u | 64u, 16u, 2u | 16u, 32u, 2u | 32u, 2u}) {
      SCOPED_TRACE(mode);
      qdtest::ScratchFolder dir;
      qdtest::WriteBytes(dir.Path("t.dbf"), bytes);
      qdtest::NtxTable table;
      table.SetDBFFileName(dir.Path("t.dbf"));
      table.AccessMode()->SetAccessMode(mode);
      table.Open();
      auto* index = static_cast<TQdNTXIndex*>(table.Indexes()->Add("k"));
      index->SetKeyExpresion("KEY");
      index->LimitPages()->SetPagesPerBuffer(runPages);
      index->SetNTXFileName(dir.Path("k.ntx"));
      ASSERT_EQ(MessageOf([&] { index->SetCreateNow(true); }), "(no exception)");
      EXPECT_EQ(index->Buffers()->PagesPerBuffer(), runPages);
      const auto file = qdtest::ReadBytes(dir.Path("k.ntx"));
      table.Close();
      if (reference.empty()) {
        reference = file;
        ASSERT_GT(reference.size(), 300u * 1024u);
        EXPECT_EQ(TTreeChecker(reference, true).Run().Problem, "");
      }
      EXPECT_TRUE(file == reference) << file.size() << " bytes against " << reference.size();
    }
  }
}
