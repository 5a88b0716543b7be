// The sorted inserts of a build (the path of the key before, the descents made ahead, the
// search of a page from the path's slot on) against the insert from the root: for every order
// of keys the file must be the one that descending from the root for each key gives, since the
// place an insert takes among equal keys decides the bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbf/index/QdDBFNTX.h"
#include "dbf/index/QdDBFNTX_create.h"
#include "dbf/index/QdDBFNTX_testing.h"

using namespace ntx_test;

namespace {

constexpr std::uint32_t kBlock = 4096;  // presorter bytes: 227 keys of 10 bytes a batch, 20 of 190

enum class TKeys { Random, FewValues, Descending, Ascending };

std::vector<AnsiString> MakeKeys(TKeys Kind, std::uint32_t Count, std::uint16_t KeySize) {
  std::mt19937 rng(2027u + static_cast<unsigned>(Kind));
  std::vector<AnsiString> keys;
  for (std::uint32_t r = 1; r <= Count; ++r) {
    std::uint32_t v = 0;
    switch (Kind) {
      case TKeys::Random: v = rng() % 90000000u; break;
      case TKeys::FewValues: v = rng() % 7u; break;
      case TKeys::Descending: v = 9000000u - r; break;
      case TKeys::Ascending: v = 1000000u + r; break;
    }
    keys.push_back(Key(std::to_string(10000000u + v), KeySize));
  }
  return keys;
}

// The index's file from its first page on, with the root and the free list from the header.
std::vector<std::uint8_t> Pages(TQdNTXIndex* Index) {
  std::vector<std::uint8_t> b = FileBytes(Index);
  if (b.size() < 1024) return b;
  std::copy(b.begin() + 4, b.begin() + 12, b.begin() + 1016);
  b.erase(b.begin(), b.begin() + 1016);
  return b;
}

// Built as a build does: batches of the presorter's size read in record order, each sorted,
// its keys inserted in turn. Counts the inserts that took over a descent made ahead.
std::vector<std::uint8_t> Built(const std::vector<AnsiString>& Keys, std::uint16_t KeySize,
                                bool Unique, bool Desc, std::uint32_t& Ahead) {
  TFakeHost host(pstInnerStream, 2 | 16);
  host.MakeRecords(static_cast<std::uint32_t>(Keys.size()));
  auto* ix = static_cast<TQdNTXIndex*>(host.indexes->Add("x"));
  ix->SetNTXFileName("built.ntx");
  ix->LimitPages()->SetLimitPagesType(lbtAuto);
  ix->SetUnique(Unique);
  ix->SetDesc(Desc);
  std::size_t calls = 0;
  // The first key is the blank record's; then one per record.
  ix->OnEvaluteKey = [&](TObject*, AnsiString& Key) {
    Key = calls == 0 ? AnsiString(KeySize, ' ') : Keys[calls - 1];
    ++calls;
  };
  qd::ntx::TBuildProbe probe;
  Ahead = 0;
  probe.OnAhead = [&Ahead](std::uint32_t Keys) { Ahead += Keys; };
  qd::ntx::BuildIndex(*ix, false, kBlock, false, &probe);
  return Pages(ix);
}

// The same batches, each key inserted by the descent from the root.
std::vector<std::uint8_t> FromTheRoot(const std::vector<AnsiString>& Keys, std::uint16_t KeySize,
                                      bool Unique, bool Desc) {
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "root.ntx", KeySize, Unique, Desc);
  const std::size_t batch = qd::ntx::PresorterCapacity(kBlock, KeySize);
  std::set<AnsiString> seen;
  ix->BeginCreateIndexProcess();
  for (std::size_t first = 0; first < Keys.size(); first += batch) {
    std::vector<std::size_t> order(std::min(batch, Keys.size() - first));
    std::iota(order.begin(), order.end(), first);
    // Equal keys in record order, the index's order otherwise.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return Desc ? Keys[b] < Keys[a] : Keys[a] < Keys[b];
    });
    for (std::size_t i : order) {
      if (Unique && !seen.insert(Keys[i]).second) continue;
      ix->InsertKey(static_cast<std::uint32_t>(i + 1),
                    std::span<const std::uint8_t>(
                        reinterpret_cast<const std::uint8_t*>(Keys[i].data()), KeySize),
                    false);
    }
  }
  ix->EndCreateIndexProcess();
  return Pages(ix);
}

TEST(QdDBFNTXSortedInsert, EveryKeyOrderBuildsTheFileOfTheDescentFromTheRoot) {
  const struct {
    const char* what;
    TKeys keys;
  } orders[] = {
      {"random keys", TKeys::Random},
      {"seven values, many records each", TKeys::FewValues},
      {"descending keys", TKeys::Descending},
      {"ascending keys", TKeys::Ascending},
  };
  const struct {
    const char* what;
    std::uint16_t keySize;
    std::uint32_t records;
  } pages[] = {
      {"fifty items a page", 10, 6000},
      {"four items a page: a deep tree", 190, 1500},
  };
  const struct {
    const char* what;
    bool unique, desc;
  } flags[] = {{"plain", false, false}, {"unique", true, false}, {"descending", false, true}};
  for (const auto& o : orders)
    for (const auto& p : pages)
      for (const auto& f : flags) {
        SCOPED_TRACE(std::string(o.what) + ", " + p.what + ", " + f.what);
        const auto keys = MakeKeys(o.keys, p.records, p.keySize);
        std::uint32_t ahead = 0;
        const auto built = Built(keys, p.keySize, f.unique, f.desc, ahead);
        const auto reference = FromTheRoot(keys, p.keySize, f.unique, f.desc);
        EXPECT_GT(ahead, 0u);
        ASSERT_EQ(built.size(), reference.size());
        EXPECT_TRUE(built == reference);
      }
}

}  // namespace
