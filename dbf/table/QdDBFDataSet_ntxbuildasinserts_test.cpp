// A build of an NTX index (CreateNow, with its presorter batches, descent ahead and held
// pages) must leave the very file that inserting the same keys one by one leaves, so that a
// change made for speed cannot alter the file unnoticed.
//
// The build sorts each batch of PresorterCapacity keys (the table's records in file order)
// and inserts the batch in key order through the ordinary page insert; the plain way here
// inserts the same keys, batch by batch in the same order, with AddKey into an empty index
// of the same name and settings. Both trees are then determined by the same sequence of
// inserts, so every byte agrees but the version counter, which counts update brackets.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dbf/index/QdDBFNTX_create.h"
#include "dbf/index/QdDBFNTX_testing.h"
#include "dbf/table/QdDBFDataSet_index_testing.h"
#include "dbf/table/QdDBFDataSet_testing.h"
#include "platform/testing/TestSupport.h"

namespace {

using Keys = std::vector<std::pair<std::string, std::uint32_t>>;

// A table of one C field KEY of Width bytes holding the keys in record order.
std::vector<std::uint8_t> Table(const Keys& Records, int Width) {
  qdtest::TableImage image;
  image.Descriptors = {qdtest::Desc32("KEY", 'C', static_cast<std::uint8_t>(Width))};
  for (const auto& r : Records) image.Records.push_back(" " + r.first);
  if (Records.empty()) image.RecordLength = 1 + Width;
  auto bytes = image.Build();
  qd::StoreLE<std::uint32_t>(bytes, 4, static_cast<std::uint32_t>(Records.size()));
  return bytes;
}

// Count keys of Width bytes for records 1..Count; they repeat (seven hundred values).
Keys RandomKeys(int Count, int Width, unsigned Seed) {
  std::mt19937 rng(Seed);
  Keys out;
  for (int n = 0; n < Count; ++n) {
    std::string key = "K" + std::to_string(rng() % 700);
    key.resize(static_cast<std::size_t>(Width), ' ');
    out.emplace_back(key, static_cast<std::uint32_t>(n + 1));
  }
  return out;
}

// The table Image in a folder of its own, open under Mode, and k.ntx over KEY made by CreateNow
// (an empty index when the table is empty).
struct TBuilt {
  qdtest::ScratchFolder dir;
  qdtest::NtxTable table;
  TQdNTXIndex* index = nullptr;

  TBuilt(const std::vector<std::uint8_t>& Image, std::uint32_t Mode) {
    qdtest::WriteBytes(dir.Path("t.dbf"), Image);
    table.SetDBFFileName(dir.Path("t.dbf"));
    table.AccessMode()->SetAccessMode(Mode);
    table.Open();
    index = static_cast<TQdNTXIndex*>(table.Indexes()->Add("k"));
    index->SetKeyExpresion("KEY");
    index->SetNTXFileName(dir.Path("k.ntx"));
    index->SetCreateNow(true);
  }
  // The index file once the table is closed, without its version counter.
  std::vector<std::uint8_t> CloseAndRead() {
    table.Close();
    auto file = qdtest::ReadBytes(dir.Path("k.ntx"));
    if (file.size() >= 4) file[2] = file[3] = 0;
    return file;
  }
};

}  // namespace

TEST(NTXBuildAsInserts, ABuildLeavesTheFileOfItsKeysInsertedOneByOne) {
  const struct {
    const char* what;
    int records, width;
    std::uint32_t mode;
    int depth;
  } rows[] = {
      {"one root leaf", 40, 10, 2 | 64, 1},
      {"a tree of three levels in one batch", 3000, 10, 2 | 64, 3},
      {"several batches", 9000, 10, 2 | 64, 3},
      {"several batches, pages held", 9000, 10, 2 | 16, 3},
      {"long keys: few to a page, many batches", 2500, 200, 2 | 64, 9},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const Keys records = RandomKeys(r.records, r.width, static_cast<unsigned>(r.records));
    TBuilt fast(Table(records, r.width), r.mode);
    const auto built = fast.CloseAndRead();

    TBuilt plain(Table({}, r.width), r.mode);
    const std::size_t batch = qd::ntx::PresorterCapacity(qd::ntx::kPreSorterBlockSize,
                                                         static_cast<std::uint16_t>(r.width));
    for (std::size_t from = 0; from < records.size(); from += batch) {
      Keys sorted(records.begin() + static_cast<long>(from),
                  records.begin() + static_cast<long>(std::min(records.size(), from + batch)));
      std::sort(sorted.begin(), sorted.end());
      ntx_test::Update(plain.index, [&] {
        for (const auto& k : sorted) plain.index->AddKey(k.first, k.second);
      });
    }
    const auto inserted = plain.CloseAndRead();

    const auto report = ntx_test::TTreeChecker(built, true).Run();
    EXPECT_EQ(report.Problem, "");
    EXPECT_EQ(report.Depth, r.depth);
    Keys all = records;
    std::sort(all.begin(), all.end());
    EXPECT_TRUE(report.Entries == all) << "the build's walk";
    if (built.size() != inserted.size()) {
      ADD_FAILURE() << built.size() << " bytes built against " << inserted.size() << " inserted";
      continue;
    }
    for (std::size_t page = 0; page < built.size() / 1024; ++page) {
      EXPECT_TRUE(std::equal(built.begin() + static_cast<long>(page * 1024),
                             built.begin() + static_cast<long>(page * 1024 + 1024),
                             inserted.begin() + static_cast<long>(page * 1024)))
          << "page at " << page * 1024 << " of " << built.size() / 1024;
    }
  }
}
