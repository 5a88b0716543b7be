// The bottom-up builds over a real table: every sorter class and the compact build give the
// same file, the small cases, Unique, the messages, the files a build leaves (the old index
// untouched by a failed build, no index file from a failed new one, never a temporary file),
// and the program's workload built compact, walked and sought like the index CreateIndex
// makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dbf/index/QdDBFNTX.h"
#include "dbf/index/QdDBFNTX_testing.h"
#include "dbf/table/QdDBFDataSet_index_testing.h"
#include "dbf/table/QdDBFDataSet_testing.h"
#include "platform/rtl/Exceptions.h"

using namespace qdtest;

namespace {

const char* const kSorters[] = {"TQdMergeSorter",      "TQd4PathMergeSorter",
                                "TQd8PathMergeSorter", "TQdTrieTreeSorter",
                                "TQdAVLTreeSorter",    "TQdRedBlackTreeSorter",
                                "TQdBinaryTreeSorter", "TQdQuickSorter"};

// The builds under test: a sorter class by name, or "compact".
void BuildWith(TQdNTXIndex* Index, const std::string& Method, bool Activate = false,
               std::uint32_t BlockSize = 4096) {
  if (Method == "compact")
    Index->CreateCompactIndex(BlockSize, Activate, true);
  else
    Index->CreateIndexUsingSorter(Method.c_str(), Activate);
}

std::vector<std::string> Methods() {
  std::vector<std::string> m(std::begin(kSorters), std::end(kSorters));
  m.push_back("compact");
  return m;
}

// A table of NAME C(Width) over Keys (records 1, 2, ...), the header counting every record.
struct TKeyTable {
  IndexedTable t;
  explicit TKeyTable(const std::vector<std::string>& Keys, std::uint8_t Width = 4) {
    std::vector<std::string> records;
    for (const std::string& k : Keys) {
      std::string r = " " + k;
      r.resize(1u + Width, ' ');
      records.push_back(r);
    }
    TableImage image;
    image.Descriptors = {Desc32("NAME", 'C', Width)};
    image.Records = records;
    image.RecordLength = 1 + Width;
    ByteVec bytes = image.Build();
    qd::StoreLE<std::uint32_t>(bytes, 4, static_cast<std::uint32_t>(Keys.size()));
    WriteBytes(t.dir.Path("t.dbf"), bytes);
    t.table.SetDBFFileName(t.dir.Path("t.dbf"));
    t.table.AccessMode()->SetAccessMode(16);
    t.table.Open();
  }
  TQdNTXIndex* Index(const std::string& Name, const AnsiString& Key = "NAME") {
    auto* ix = static_cast<TQdNTXIndex*>(t.table.Indexes()->Add(Name));
    ix->SetKeyExpresion(Key);
    ix->SetNTXFileName(t.dir.Path(Name + ".ntx"));
    ix->OuterSorterProperties()->SetTmpPath(t.dir.Path(""));
    return ix;
  }
  std::string File(const std::string& Name) { return t.dir.Path(Name + ".ntx"); }
  // The names of the folder's files that a build may have left.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(t.dir.Path("")))
      if (e.path().filename().string().rfind("QdT", 0) == 0) out.push_back(e.path().string());
    return out;
  }
};

std::vector<ntx_test::TEntry> Entries(const std::string& File) {
  const ByteVec bytes = ReadBytes(File);
  const ntx_test::TTreeReport r = ntx_test::TTreeChecker(bytes, true).Run();
  EXPECT_EQ(r.Problem, "") << File;
  return r.Entries;
}

TEST(NTXSorterBuild, EveryMethodGivesTheSameFileReadingInKeyOrder) {
  std::vector<ByteVec> files;
  for (const std::string& method : Methods()) {
    TKeyTable k({"C", "A", "B"});
    TQdNTXIndex* ix = k.Index("x");
    BuildWith(ix, method, true);
    EXPECT_TRUE(ix->IsOpen()) << method;
    EXPECT_TRUE(ix->Active()) << method;
    EXPECT_EQ(RecNos(k.t.table), (std::vector<int>{2, 3, 1})) << method;
    EXPECT_EQ(Entries(k.File("x")),
              (std::vector<ntx_test::TEntry>{{"A   ", 2}, {"B   ", 3}, {"C   ", 1}}))
        << method;
    EXPECT_EQ(k.Leftovers(), std::vector<std::string>{}) << method;
    files.push_back(ReadBytes(k.File("x")));
  }
  for (std::size_t i = 1; i < files.size(); ++i) EXPECT_EQ(files[i], files[0]) << Methods()[i];
}

TEST(NTXSorterBuild, SmallCasesThroughEveryMethod) {
  const struct {
    const char* name;
    std::vector<std::string> keys;
    bool unique;
    std::vector<ntx_test::TEntry> entries;
  } rows[] = {
      {"empty table", {}, false, {}},
      {"one record", {"K"}, false, {{"K   ", 1}}},
      {"equal keys by record number", {"B", "A", "B", "A", "B"}, false,
       {{"A   ", 2}, {"A   ", 4}, {"B   ", 1}, {"B   ", 3}, {"B   ", 5}}},
      {"unique keeps the first record of a key", {"B", "A", "B", "A", "B"}, true,
       {{"A   ", 2}, {"B   ", 1}}},
  };
  for (const auto& row : rows) {
    for (const std::string& method : Methods()) {
      TKeyTable k(row.keys);
      TQdNTXIndex* ix = k.Index("x");
      ix->SetUnique(row.unique);
      BuildWith(ix, method);
      EXPECT_EQ(Entries(k.File("x")), row.entries) << row.name << " " << method;
      if (row.keys.empty()) {
        EXPECT_EQ(ReadBytes(k.File("x")).size(), 2048u) << method;
      }
      EXPECT_EQ(k.Leftovers(), std::vector<std::string>{}) << row.name << " " << method;
    }
  }
}

TEST(NTXSorterBuild, RefusalsRaiseAndLeaveNoFile) {
  TKeyTable k({"B", "A"});
  TQdNTXIndex* ix = k.Index("x");
  EXPECT_EQ(MessageOf([&] { ix->CreateIndexUsingSorter("TNoSuchSorter", false); }),
            "TQdNTXIndex.CreateIndexUsingSorter: Sorter object is null!");
  EXPECT_EQ(MessageOf([&] { ix->CreateCompactIndex(1000000, false, true); }),
            "TQdNTXIndex.CreateCompactIndex: BlockBufferSize too large!");
  EXPECT_THROW(ix->CreateCompactIndex(70000, false, true), ERangeError);  // 16-bit offsets
  EXPECT_THROW(ix->CreateCompactIndex(20, false, true), ERangeError);     // no two keys
  k.t.table.SetBufferSize(2);
  EXPECT_EQ(MessageOf([&] { ix->CreateIndexUsingSorter("TQdQuickSorter", false); }),
            "TQdNTXIndex.CreateIndexUsingSorter: Record size too lage");
  EXPECT_EQ(MessageOf([&] { ix->CreateCompactIndex(4096, false, true); }),
            "TQdNTXIndex.CreateCompactIndex: Record size too lage");
  EXPECT_FALSE(std::filesystem::exists(k.File("x")));
  EXPECT_EQ(k.Leftovers(), std::vector<std::string>{});

  k.t.table.Close();
  EXPECT_EQ(MessageOf([&] { ix->CreateIndexUsingSorter("TQdQuickSorter", false); }),
            "TQdNTXIndex.CreateIndexUsingSorter: Create index only on active DataSet");
  EXPECT_EQ(MessageOf([&] { ix->CreateCompactIndex(4096, false, true); }),
            "TQdNTXIndex.CreateCompactIndex: Create index only on active DataSet");
  // The eight wrappers reach the build: none returns as if it had built an index.
  EXPECT_THROW(ix->CreateIndexUsingQuickSort(false), Exception);
  EXPECT_THROW(ix->CreateIndexUsing8PathMergeSort(false), Exception);
}

// What a new index's header cannot hold is refused by every method, as by CreateIndex, before
// any file is written.
TEST(NTXSorterBuild, KeysTheHeaderCannotHoldAreRefusedByEveryMethod) {
  const std::string longKey = "NAME" + std::string(260, ' ');
  const struct {
    AnsiString key;
    const char* says;
  } cases[] = {
      {longKey, "Key expression is longer than 255 characters"},
      {"NAME + UPPER(1 + 1)", "has no fixed width"},
  };
  for (const auto& c : cases) {
    for (const std::string& method : Methods()) {
      SCOPED_TRACE(method + " " + std::string(c.says));
      TKeyTable k({"B", "A"});
      TQdNTXIndex* ix = k.Index("x", c.key);
      const std::string message = MessageOf([&] { BuildWith(ix, method); });
      EXPECT_NE(message.find(c.says), std::string::npos) << message;
      EXPECT_FALSE(std::filesystem::exists(k.File("x")));
      EXPECT_EQ(k.Leftovers(), std::vector<std::string>{});
    }
  }
}

// Numeric keys hashed into 16 buckets by value: the bucket of -1 also holds 255, so the
// tree sorter would deliver 255 before 3. The build refuses that order instead of writing it,
// and the index built before stays as it was.
TEST(NTXSorterBuild, ASorterOrderThatIsNotKeyOrderFailsAndKeepsTheOldFile) {
  IndexedTable t;
  t.Open({Desc32("N", 'N', 3)}, {"  -1", " 255", "   3"});
  TQdNTXIndex* ix = t.Build("x", "N");
  const std::string file = t.dir.Path("x.ntx");
  const ByteVec before = ReadBytes(file);
  ix->SetHashTypeForTreeSorters(htts16);
  ix->SetMaxBitsInHashCode(mbhc8);
  EXPECT_EQ(MessageOf([&] { ix->CreateIndexUsingSorter("TQdRedBlackTreeSorter", false); }),
            "TQdNTXCompactIndex.AddItem: Item out of key order!");
  EXPECT_EQ(ReadBytes(file), before);
  EXPECT_TRUE(ix->IsOpen());
  // The same keys by the default hash build, and replace the old file.
  ix->SetHashTypeForTreeSorters(httsDefault);
  ix->CreateIndexUsingSorter("TQdRedBlackTreeSorter", true);
  EXPECT_EQ(RecNos(t.table), (std::vector<int>{1, 3, 2}));
  for (const auto& e : std::filesystem::directory_iterator(t.dir.Path("")))
    EXPECT_NE(e.path().filename().string().rfind("QdT", 0), 0u) << e.path();
}

// Sixteen-byte keys of the program's cross-check ("apolice+item") over a few thousand records,
// in several compact blocks and merge runs: every method gives the tree CreateIndex gives,
// entry for entry, and the engine seeks in it alike.
TEST(NTXSorterBuild, TheWorkloadBuiltBottomUpIsReadAndSoughtLikeCreateIndex) {
  std::vector<std::string> keys;
  std::uint32_t x = 12345;
  for (int i = 0; i < 3000; ++i) {
    x = x * 1103515245u + 12345u;
    char k[32];
    std::snprintf(k, sizeof k, "%010u%06u", (x >> 8) % 4000u, (x >> 3) % 7u);
    keys.push_back(k);
  }
  TKeyTable k(keys, 16);
  TQdNTXIndex* ref = k.Index("ref", "NAME");
  qd::ntx::BuildIndex(*ref, false, qd::ntx::kPreSorterBlockSize, false);
  const auto expected = Entries(k.File("ref"));
  ASSERT_EQ(expected.size(), keys.size());
  for (const std::string& method : Methods()) {
    TQdNTXIndex* ix = k.Index("m", "NAME");
    ix->OuterSorterProperties()->SetBufferSize(4096);
    ix->OuterSorterProperties()->SetSortItemPerInnerSorter(-1);  // runs of 204 items
    BuildWith(ix, method, false, 2048);                        // blocks of 100 keys
    EXPECT_EQ(Entries(k.File("m")), expected) << method;
    for (int probe : {0, 1234, 2999}) {
      const AnsiString key = keys[static_cast<std::size_t>(probe)];
      EXPECT_EQ(ix->SeekKey(key, false, false, 0), ref->SeekKey(key, false, false, 0)) << method;
      EXPECT_EQ(ix->SeekKey(key.substr(0, 10), true, false, 0),
                ref->SeekKey(key.substr(0, 10), true, false, 0))
          << method;
    }
    EXPECT_EQ(k.Leftovers(), std::vector<std::string>{}) << method;
    k.t.table.Indexes()->Delete(ix->Index());
  }
}

}  // namespace

namespace {

// The key hash of an opened index by the type of its key: text as its first four bytes
// big-endian, Boolean, numbers read back (negative keys too) and dates as day numbers; while
// a build runs, the hash the item carries.
TEST(NTXSorterBuild, TheKeyHashFollowsTheKeyType) {
  const struct {
    const char* name;
    ByteVec descriptor;
    std::string record;
    std::int32_t hash;
  } rows[] = {
      {"text", Desc32("F", 'C', 4), " ABCD", 0x41424344},
      {"short text", Desc32("F", 'C', 2), " AB", 0x41420000},
      {"false", Desc32("F", 'L', 1), " F", 0},
      {"true", Desc32("F", 'L', 1), " T", -1},
      {"number", Desc32("F", 'N', 5), "   123", 123},
      {"negative number", Desc32("F", 'N', 5), "   -42", -42},
      {"decimals", Desc32("F", 'N', 6, 2), "  -1.75", -1},
      {"date", Desc32("F", 'D', 8), " 20240517", 45429},
  };
  for (const auto& row : rows) {
    IndexedTable t;
    t.Open({row.descriptor}, {row.record});
    TQdNTXIndex* ix = t.Build("x", "F");
    t.table.First();
    const AnsiString key = ix->EvaluteKey();  // the key's last value gives the type
    std::vector<std::uint8_t> item(8 + key.size());
    qd::StoreLE<std::uint32_t>(item, 0, 77);
    std::memcpy(item.data() + 8, key.data(), key.size());
    std::int32_t hash = 0;
    ix->GetHashCode(item.data(), hash);
    EXPECT_EQ(hash, row.hash) << row.name << " key \"" << key << "\"";
    ix->SetBuilding(true);
    ix->GetHashCode(item.data(), hash);
    EXPECT_EQ(hash, 77) << row.name;
    ix->SetBuilding(false);
  }
}

}  // namespace

namespace {

// A key evaluation that fails part way, after blocks, runs and intermediate files were
// written: the build raises, the index built before keeps its file byte for byte, a new index
// gets no file, and no temporary file stays behind.
TEST(NTXSorterBuild, ABuildThatFailsPartWayLeavesTheOldFileAndNoTemporaryFile) {
  std::vector<std::string> keys;
  for (int i = 0; i < 1000; ++i) keys.push_back(std::to_string((i * 7919) % 1000));
  for (const std::string& method : Methods()) {
    for (bool existing : {true, false}) {
      TKeyTable k(keys);
      TQdNTXIndex* ix = k.Index("x");
      ix->OuterSorterProperties()->SetBufferSize(8 + 8 * 10);  // pages of 10 items
      ix->OuterSorterProperties()->SetSortItemPerInnerSorter(-3);
      ByteVec before;
      if (existing) {
        qd::ntx::BuildIndex(*ix, false, qd::ntx::kPreSorterBlockSize, false);
        before = ReadBytes(k.File("x"));
      }
      int calls = 0;
      ix->OnEvaluteKey = [&calls](TObject*, AnsiString& Key) {
        if (++calls == 900) throw Exception("test: the key can not be evaluated");
        Key = "K" + std::to_string(calls % 37);
      };
      EXPECT_EQ(MessageOf([&] { BuildWith(ix, method, false, 128); }),
                "test: the key can not be evaluated")
          << method;
      if (existing) {
        EXPECT_EQ(ReadBytes(k.File("x")), before) << method;
      } else {
        EXPECT_FALSE(std::filesystem::exists(k.File("x"))) << method;
      }
      EXPECT_EQ(k.Leftovers(), std::vector<std::string>{}) << method << " " << existing;
      ix->OnEvaluteKey = nullptr;
    }
  }
}

}  // namespace
