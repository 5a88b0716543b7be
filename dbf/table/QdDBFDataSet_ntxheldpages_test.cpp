// The NTX page cache that holds pages while no other handle can write the file: the opens
// that turn it on, what a shared open still sees of other writers, and that holding pages
// changes nothing on disk or in the errors: builds and sessions give the same file as a
// shared open, a build that cannot write fails alike, and damaged pages raise alike.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/table/QdDBFDataSet_index_testing.h"
#include "dbf/table/QdDBFDataSet_testing.h"
#include "dbf/index/QdDBFNTX_testing.h"
#include "platform/testing/TestSupport.h"
#include "platform/os/SysFile.h"

using namespace ntx_test;

namespace {

using qdtest::NtxTable;

using qdtest::MessageOf;

// A table of Count records: KEY (Width, digits from a small range, so many duplicates),
// TAIL (TailWidth) and FLAG (Y for two records in three).
std::vector<std::string> MakeRecords(int Count, int Width, int TailWidth, unsigned Seed) {
  std::mt19937 rng(Seed);
  std::vector<std::string> out;
  for (int n = 0; n < Count; ++n) {
    std::string key = std::to_string(1000 + rng() % 900);
    key.resize(static_cast<std::size_t>(Width), ' ');
    std::string tail = std::to_string(rng() % 7);
    tail.resize(static_cast<std::size_t>(TailWidth), ' ');
    out.push_back(" " + key + tail + (n % 3 == 0 ? "N" : "Y"));
  }
  return out;
}

void WriteTable(const std::string& Path, const std::vector<std::string>& Records, int Width,
                int TailWidth) {
  qdtest::TableImage image;
  image.Descriptors = {qdtest::Desc32("KEY", 'C', static_cast<std::uint8_t>(Width)),
                       qdtest::Desc32("TAIL", 'C', static_cast<std::uint8_t>(TailWidth)),
                       qdtest::Desc32("FLAG", 'C', 1)};
  image.Records = Records;
  if (Records.empty()) image.RecordLength = 1 + Width + TailWidth + 1;
  auto bytes = image.Build();
  qd::StoreLE<std::uint32_t>(bytes, 4, static_cast<std::uint32_t>(Records.size()));
  qdtest::WriteBytes(Path, bytes);
}

// The file without its version counter, which each shared update bracket advances.
std::vector<std::uint8_t> WithoutVersion(std::vector<std::uint8_t> File) {
  if (File.size() >= 4) File[2] = File[3] = 0;
  return File;
}

}  // namespace

// Pages are held only where the platform lets nobody else write the index file: exclusive,
// deny-write, or the compatibility mode, which it treats as exclusive (the rule of the file
// proxy's read cache). 48 is the platform's deny-read, under which a write-only handle may
// open the file and write beside this one.
TEST(NTXCacheReview, PagesAreHeldOnlyWhereNobodyElseMayWrite) {
  const struct {
    std::uint32_t mode;
    bool held;
  } rows[] = {{0, true},   {2, true},       {16, true},  {2 | 16, true},
              {32, true},  {2 | 32, true},  {48, false}, {2 | 48, false},
              {64, false}, {2 | 64, false}};
  for (const auto& row : rows) {
    TFakeHost host(pstInnerStream, row.mode);
    TQdNTXIndex* ix = CreateIndex(host, "m.ntx", 10);
    EXPECT_EQ(ix->Buffers()->HoldPages(), row.held) << row.mode;
    ix->Close();
  }
}

// A shared reader keeps seeing the keys that another handle of this process and another
// process insert into the file, after it has read (and cached) pages of it.
TEST(NTXCacheReview, ASharedOpenSeesOtherWritersInsertions) {
  for (std::uint32_t readerMode : {0u | 64u, 2u | 64u}) {
    SCOPED_TRACE(readerMode);
    qdtest::ScratchFolder dir;
    const std::string path = dir.Path("s.ntx");
    TFakeHost writerHost(pstFile, 2 | 64);
    TQdNTXIndex* writer = CreateIndex(writerHost, path, 10);
    Update(writer, [&] {
      for (std::uint32_t r = 1; r <= 200; ++r) writer->AddKey(Key("K" + std::to_string(100 + r), 10), r);
    });
    TFakeHost readerHost(pstFile, readerMode);
    auto* reader = static_cast<TQdNTXIndex*>(readerHost.indexes->Add("r"));
    reader->SetNTXFileName(path);
    readerHost.active = false;
    ASSERT_TRUE(reader->Open());
    readerHost.active = true;  // seeks ask for an open table
    EXPECT_FALSE(reader->Buffers()->HoldPages());
    EXPECT_EQ(reader->FindKeyRecNo(Key("K150", 10), false, false), 50u);
    ASSERT_EQ(WalkForward(reader).size(), 200u);

    // Enough keys to split the pages the reader holds.
    Update(writer, [&] {
      for (std::uint32_t r = 201; r <= 500; ++r) writer->AddKey(Key("K" + std::to_string(100 + r - 200) + "B", 10), r);
    });
    EXPECT_EQ(reader->FindKeyRecNo(Key("K150B", 10), false, false), 250u);
    EXPECT_EQ(WalkForward(reader).size(), 500u);

    const int child = qd::test::InChild([&] {
      TFakeHost host(pstFile, 2 | 64);
      auto* ix = static_cast<TQdNTXIndex*>(host.indexes->Add("c"));
      ix->SetNTXFileName(path);
      host.active = false;
      try {
        if (!ix->Open()) return 2;
        host.active = true;
        Update(ix, [&] {
          for (std::uint32_t r = 501; r <= 800; ++r) ix->AddKey(Key("K" + std::to_string(100 + r - 500) + "C", 10), r);
        });
        ix->Close();
      } catch (...) {
        return 3;
      }
      return 0;
    });
    ASSERT_EQ(child, 0);
    EXPECT_EQ(reader->FindKeyRecNo(Key("K150C", 10), false, false), 550u);
    const auto all = WalkForward(reader);
    EXPECT_EQ(all.size(), 800u);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    reader->Close();
    writer->Close();
  }
}

// One build over the DBF table under every access mode that opens it: the file the build
// leaves (read at once, before the table closes) and the file after closing are the same as
// under a shared open, for duplicate keys, descending, unique, FOR, key sizes at both ends
// of what a page holds, and an explicit page limit small enough to write runs back mid-build.
TEST(NTXCacheReview, BuildsGiveTheSameFileUnderEveryAccessMode) {
  const struct {
    const char* name;
    int width, tail;
    const char* expr;
    bool desc, unique;
    const char* forExpr;
    int limitBuffers;  // 0: the automatic limit
  } rows[] = {
      {"duplicates", 10, 4, "KEY", false, false, "", 0},
      {"compound, descending", 10, 4, "KEY+TAIL", true, false, "", 0},
      {"unique", 10, 4, "KEY", false, true, "", 0},
      {"for condition", 10, 4, "KEY+TAIL", false, false, "FLAG = \"Y\"", 0},
      {"one-byte key", 1, 4, "KEY", false, false, "", 0},
      {"key of 330 bytes (two a page)", 200, 130, "KEY+TAIL", false, false, "", 0},
      {"explicit limit of 3 runs", 10, 4, "KEY+TAIL", false, false, "", 3},
  };
  const std::uint32_t modes[] = {2 | 64, 0 | 64, 16, 2 | 16, 32, 2 | 32, 2};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto records = MakeRecords(3000, row.width, row.tail, 17);
    std::vector<std::uint8_t> built[std::size(modes)], closed[std::size(modes)];
    for (std::size_t m = 0; m < std::size(modes); ++m) {
      SCOPED_TRACE(modes[m]);
      qdtest::ScratchFolder dir;  // one name in every run: the header keeps the order's name
      WriteTable(dir.Path("t.dbf"), records, row.width, row.tail);
      NtxTable table;
      table.SetDBFFileName(dir.Path("t.dbf"));
      table.AccessMode()->SetAccessMode(modes[m]);
      table.Open();
      auto* index = static_cast<TQdNTXIndex*>(table.Indexes()->Add("k"));
      index->SetKeyExpresion(row.expr);
      index->SetDesc(row.desc);
      index->SetUnique(row.unique);
      if (*row.forExpr != 0) index->SetForExpresion(row.forExpr);
      if (row.limitBuffers > 0) {
        index->LimitPages()->SetLimitPagesType(lbtLimited);
        index->LimitPages()->SetLimitBuffers(row.limitBuffers);
        index->LimitPages()->SetPagesPerBuffer(1);
      }
      index->SetNTXFileName(dir.Path("k.ntx"));
      ASSERT_EQ(MessageOf([&] { index->SetCreateNow(true); }), "(no exception)");
      built[m] = qdtest::ReadBytes(dir.Path("k.ntx"));
      if (!row.desc) {  // the checker knows ascending order only
        EXPECT_EQ(TTreeChecker(built[m], true).Run().Problem, "");
      }
      table.Close();
      closed[m] = WithoutVersion(qdtest::ReadBytes(dir.Path("k.ntx")));
    }
    ASSERT_GT(built[0].size(), 20u * 1024u);
    for (std::size_t m = 1; m < std::size(modes); ++m) {
      EXPECT_TRUE(built[m] == built[0]) << "built under " << modes[m];
      EXPECT_TRUE(closed[m] == closed[0]) << "closed under " << modes[m];
    }
  }
}

// A session of appends and edits through the table: the pages held in memory under
// exclusive access all reach the file by the close, which then equals the shared session's.
TEST(NTXCacheReview, ASessionUnderExclusiveAccessLeavesTheSharedSessionsFile) {
  const std::uint32_t modes[] = {2 | 64, 2 | 16, 2 | 32, 2};
  std::vector<std::uint8_t> files[std::size(modes)];
  for (std::size_t m = 0; m < std::size(modes); ++m) {
    SCOPED_TRACE(modes[m]);
    qdtest::ScratchFolder dir;
    WriteTable(dir.Path("t.dbf"), MakeRecords(500, 10, 4, 3), 10, 4);
    {
      NtxTable table;
      table.SetDBFFileName(dir.Path("t.dbf"));
      table.AccessMode()->SetAccessMode(modes[m]);
      table.Open();
      auto* index = static_cast<TQdNTXIndex*>(table.Indexes()->Add("k"));
      index->SetKeyExpresion("KEY+TAIL");
      index->SetNTXFileName(dir.Path("k.ntx"));
      index->SetCreateNow(true);
      std::mt19937 rng(41);
      for (int n = 0; n < 1500; ++n) {
        table.Append();
        table.Fields()->Fields(0)->SetAsString(std::to_string(1000 + rng() % 900));
        table.Fields()->Fields(1)->SetAsString(std::to_string(rng() % 7));
        table.Post();
      }
      for (std::uint32_t r = 1; r <= 2000; r += 7) {
        table.SetRecNo(static_cast<int>(r));
        table.Edit();
        table.Fields()->Fields(0)->SetAsString(std::to_string(3000 + rng() % 50));
        table.Post();
      }
      table.Close();
    }
    files[m] = WithoutVersion(qdtest::ReadBytes(dir.Path("k.ntx")));
    const auto report = TTreeChecker(files[m], true).Run();
    EXPECT_EQ(report.Problem, "");
    EXPECT_EQ(report.Entries.size(), 2000u);
  }
  for (std::size_t m = 1; m < std::size(modes); ++m) {
    EXPECT_TRUE(files[m] == files[0]) << "session under " << modes[m];
  }
}

// A build whose index file cannot grow past a limit (the file-size limit of a child process):
// held pages meet the failure at the end of the build, shared ones part way; the error and the
// file left behind must be the same. Each run is compared with the first (shared) run of its
// kind: the table closed at once, or a writable table given a record first, which the index,
// still open after the failure, must take (under exclusive access through the update bracket
// that every open keeps).
TEST(NTXCacheReview, ABuildThatCannotWriteFailsAlikeUnderEveryAccessMode) {
  const auto records = MakeRecords(4000, 10, 4, 23);
  const struct {
    std::uint32_t mode;
    bool append;
  } runs[] = {{2 | 64, false}, {16, false},     {2 | 32, false}, {2, false},
              {2 | 64, true},  {2 | 16, true},  {2 | 32, true},  {2, true}};
  std::string messages[std::size(runs)];
  std::vector<std::uint8_t> files[std::size(runs)];
  bool present[std::size(runs)] = {};
  qdtest::ScratchFolder dir;
  for (std::size_t m = 0; m < std::size(runs); ++m) {
    SCOPED_TRACE(runs[m].mode);
    SCOPED_TRACE(runs[m].append);
    std::filesystem::remove(dir.Path("k.ntx"));
    WriteTable(dir.Path("t.dbf"), records, 10, 4);
    const qd::test::TChildText child = qd::test::TextFromChild([&] {
      if (!qd::test::LimitFileSize(64 * 1024)) _exit(90);
      std::string message;
      try {
        NtxTable table;
        table.SetDBFFileName(dir.Path("t.dbf"));
        table.AccessMode()->SetAccessMode(runs[m].mode);
        table.Open();
        auto* index = static_cast<TQdNTXIndex*>(table.Indexes()->Add("k"));
        index->SetKeyExpresion("KEY+TAIL");
        index->SetNTXFileName(dir.Path("k.ntx"));
        message = MessageOf([&] { index->SetCreateNow(true); });
        if (!index->IsOpen()) message += " / index closed";
        if (runs[m].append) {
          table.Append();
          table.Fields()->Fields(0)->SetAsString("9999");
          table.Post();
          if (index->IsOpen() && index->FindKeyRecNo(Key("9999", 14), false, false) != 4001)
            message += " / appended record not in the index";
        }
        table.Close();
      } catch (const Exception& e) {
        message += " / at close: " + e.Message();
      }
      return message;
    });
    ASSERT_EQ(child.Code, 0);
    messages[m] = child.Text;
    present[m] = std::filesystem::exists(dir.Path("k.ntx"));
    if (present[m]) files[m] = qdtest::ReadBytes(dir.Path("k.ntx"));
  }
  EXPECT_NE(messages[0], "(no exception)");
  for (std::size_t m = 1; m < std::size(runs); ++m) {
    SCOPED_TRACE(runs[m].mode);
    SCOPED_TRACE(runs[m].append);
    std::size_t shared = 0;
    while (runs[shared].append != runs[m].append) ++shared;
    EXPECT_EQ(messages[m], messages[0]);
    EXPECT_EQ(present[m], present[shared]);
    // Shared brackets advance the version counter once a change, the kept one once in all.
    if (runs[m].append) {
      EXPECT_TRUE(WithoutVersion(files[m]) == WithoutVersion(files[shared]))
          << files[m].size() << " bytes against " << files[shared].size();
    } else {
      EXPECT_TRUE(files[m] == files[shared])
          << files[m].size() << " bytes against " << files[shared].size();
    }
  }
}

// A rebuild of an open index whose new file cannot even be written as an empty index (a
// file-size limit below two pages): the old file stays as it was and the index open on it, in
// the bracket that its access mode keeps, so that the table closes without a second error.
TEST(NTXCacheReview, ARebuildThatCannotWriteTheEmptyIndexKeepsTheOldFileAlike) {
  const auto records = MakeRecords(20, 10, 4, 29);
  for (std::uint32_t mode : {2u | 64u, 16u, 2u | 16u, 2u | 32u, 2u}) {
    SCOPED_TRACE(mode);
    qdtest::ScratchFolder dir;
    WriteTable(dir.Path("t.dbf"), records, 10, 4);
    const qd::test::TChildText child = qd::test::TextFromChild([&] {
      std::string message;
      try {
        NtxTable table;
        table.SetDBFFileName(dir.Path("t.dbf"));
        table.AccessMode()->SetAccessMode(mode);
        table.Open();
        auto* index = static_cast<TQdNTXIndex*>(table.Indexes()->Add("k"));
        index->SetKeyExpresion("KEY+TAIL");
        index->SetNTXFileName(dir.Path("k.ntx"));
        index->SetCreateNow(true);
        if (!qd::test::LimitFileSize(1500)) _exit(90);
        message = MessageOf([&] { index->SetCreateNow(true); });
        if (index->IsOpen()) message += " / index open";
        if (index->InUpdate()) message += " / in a bracket";
        table.Close();
      } catch (const Exception& e) {
        message += " / at close: " + e.Message();
      }
      return message;
    });
    ASSERT_EQ(child.Code, 0);
    const bool kept = (mode & (16u | 32u)) != 0;
    EXPECT_EQ(child.Text, "TQdNTXIndex: Can not write NTX file \"" + dir.Path("k.ntx") +
                              "\" / index open" + (kept ? " / in a bracket" : ""));
    EXPECT_TRUE(std::filesystem::exists(dir.Path("k.ntx")));
  }
}

// Damaged pages met under held pages raise what they raise under a shared open: pages are
// checked when first read whether or not they stay in memory.
TEST(NTXCacheReview, DamagedPagesRaiseAlikeWhenPagesAreHeld) {
  std::vector<std::uint8_t> sound;
  {
    TFakeHost host;
    TQdNTXIndex* ix = CreateIndex(host, "sound.ntx", 190);
    Update(ix, [&] {
      for (std::uint32_t k = 1; k <= 9; ++k) ix->AddKey("K" + std::to_string(k), k);
    });
    sound = FileBytes(ix);
  }
  const std::uint32_t root = qd::LoadU32LE(sound, 4);
  auto slot = [&](std::uint32_t page, int i) { return qd::LoadU16LE(sound, page + 2 + 2 * i); };
  const std::uint32_t leaf = qd::LoadU32LE(sound, root + slot(root, 1));
  using Mutate = std::function<void(std::vector<std::uint8_t>&)>;
  const struct {
    const char* what;
    Mutate mutate;
  } rows[] = {
      {"root count above the maximum", [&](auto& b) { qd::StoreLE<std::uint16_t>(b, root, 200); }},
      {"offset table outside the page", [&](auto& b) { qd::StoreLE<std::uint16_t>(b, root + 2, 1020); }},
      {"child not on a page", [&](auto& b) { qd::StoreLE<std::uint32_t>(b, root + slot(root, 0), 1500); }},
      {"child beyond the file",
       [&](auto& b) { qd::StoreLE<std::uint32_t>(b, root + slot(root, 0), static_cast<std::uint32_t>(b.size()) + 1024); }},
      {"child is the root", [&](auto& b) { qd::StoreLE<std::uint32_t>(b, root + slot(root, 0), root); }},
      {"leaf count above the maximum", [&](auto& b) { qd::StoreLE<std::uint16_t>(b, leaf, 9); }},
      {"leaf offset table over itself", [&](auto& b) { qd::StoreLE<std::uint16_t>(b, leaf + 4, 2); }},
      {"truncated before the last page", [&](auto& b) { b.resize(b.size() - 1024); }},
      {"truncated inside the last page", [&](auto& b) { b.resize(b.size() - 100); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto image = sound;
    row.mutate(image);
    std::string messages[2];
    const std::uint32_t modes[2] = {2 | 64, 2 | 16};
    for (int m = 0; m < 2; ++m) {
      TFakeHost host(pstInnerStream, modes[m]);
      messages[m] = MessageOf([&] {
        TQdNTXIndex* ix = OpenImage(host, image, "bad.ntx");
        EXPECT_EQ(ix->Buffers()->HoldPages(), m == 1);
        for (auto g = ix->First(); g == grOK; g = ix->Next()) {
        }
        for (auto g = ix->Last(); g == grOK; g = ix->Prior()) {
        }
        ix->SeekKey("K5", true, true, 0);
        if (!ix->InUpdate()) ix->BeginUpdate(false);
        for (std::uint32_t r = 20; r <= 40; ++r) ix->AddKey("K" + std::to_string(r), r);
        ix->EndUpdate();
      });
    }
    EXPECT_NE(messages[0], "(no exception)");
    EXPECT_EQ(messages[1], messages[0]);
  }
}

// A table and its index held by a deny-write writer (both caches on) beside a read-only
// shared reader of this process: the reader sees each record as it is written, and an open
// that asks to write beside the writer is refused, which is what lets the writer cache.
TEST(NTXCacheReview, AReaderBesideADenyWriteWriterSeesItsRecords) {
  qdtest::ScratchFolder dir;
  WriteTable(dir.Path("t.dbf"), MakeRecords(50, 10, 4, 5), 10, 4);
  NtxTable writer;
  writer.SetDBFFileName(dir.Path("t.dbf"));
  writer.AccessMode()->SetAccessMode(2 | 32);
  writer.Open();
  auto* index = static_cast<TQdNTXIndex*>(writer.Indexes()->Add("k"));
  index->SetKeyExpresion("KEY");
  index->SetNTXFileName(dir.Path("k.ntx"));
  index->SetCreateNow(true);
  ASSERT_TRUE(index->Buffers()->HoldPages());

  TQdSmartDBF reader(nullptr);
  reader.SetDBFFileName(dir.Path("t.dbf"));
  reader.AccessMode()->SetAccessMode(0 | 64);
  reader.Open();
  ASSERT_EQ(reader.RecordCount(), 50);
  reader.SetRecNo(10);
  (void)qdtest::Text(reader, 0);

  writer.SetRecNo(10);
  writer.Edit();
  writer.Fields()->Fields(0)->SetAsString("EDITED");
  writer.Post();
  writer.Append();
  writer.Fields()->Fields(0)->SetAsString("NEW");
  writer.Post();
  EXPECT_EQ(index->FindKeyRecNo(Key("EDITED", 10), false, false), 10u);
  EXPECT_EQ(index->FindKeyRecNo(Key("NEW", 10), false, false), 51u);

  reader.Refresh();
  EXPECT_EQ(reader.RecordCount(), 51);
  reader.SetRecNo(10);
  EXPECT_EQ(qdtest::Text(reader, 0), "EDITED    ");
  reader.Last();
  EXPECT_EQ(qdtest::Text(reader, 0), "NEW       ");

  TQdSmartDBF second(nullptr);
  second.SetDBFFileName(dir.Path("t.dbf"));
  second.AccessMode()->SetAccessMode(2 | 64);
  EXPECT_THROW(second.Open(), Exception);
  reader.Close();
  writer.Close();
}
