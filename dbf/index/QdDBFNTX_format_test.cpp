// The NTX byte layout: page geometry, the empty file, header texts and the page view.
#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "dbf/index/QdDBFNTX_testing.h"

using namespace ntx_test;
using namespace qd::ntx;

TEST(NTXFormat, GeometryOfKeySizes) {
  struct Row {
    std::uint16_t key, item, max, half;
  };
  // An item is the key plus 8 bytes, and the maximum is (1020 - item) / (item + 2) rounded down to
  // an even number. Key 20 gives 992 / 30 = 33, so 32. Key 330 still fits 682 / 340 = 2 items,
  // while key 331 gets 681 / 341 = 1, below the minimum of two, and so reports 0.
  const Row rows[] = {{10, 18, 50, 25}, {20, 28, 32, 16}, {190, 198, 4, 2},
                      {256, 264, 2, 1}, {330, 338, 2, 1}, {331, 339, 0, 0}};
  for (const Row& r : rows) {
    const TGeometry g = GeometryForKeySize(r.key);
    EXPECT_EQ(std::make_tuple(g.ItemSize, g.MaxItems, g.Half),
              std::make_tuple(r.item, r.max, r.half))
        << "key size " << r.key;
  }
}

TEST(NTXFormat, EmptyIndexOfTenByteKeyIsTheHeaderAndOneEmptyRoot) {
  for (auto [ver, sig] : {std::pair{v500, 6}, {v501, 6}, {v520, 7}, {v530, 7}}) {
    TFakeHost host;
    auto* ix = static_cast<TQdNTXIndex*>(host.indexes->Add("x"));
    ix->SetNTXFileName("/some/dir/apolice.ntx");
    ix->DefineBag();
    auto* order = static_cast<TQdNTXOrder*>(ix->GetIndexOrder());
    order->SetClipperVer(ver);
    // With this handler set, CreateOrder takes the key size and expression from it and parses or
    // evaluates no expression.
    order->OnCreateIndex = [](TObject*, TIndexAttributes& a) {
      a.KeySize = 10;
      a.KeyExpression = "apolice+item";
    };
    // The bag comes first because CreateOrder writes the header and root through the bag's stream.
    ASSERT_TRUE(ix->GetIndexBag()->CreateBag());
    ASSERT_TRUE(order->CreateOrder());
    const auto b = FileBytes(ix);
    ASSERT_EQ(b.size(), 2048u);
    EXPECT_EQ(qd::LoadU16LE(b, 0), sig);
    EXPECT_EQ(qd::LoadU16LE(b, 2), 1);
    EXPECT_EQ(qd::LoadU32LE(b, 4), 1024u);
    EXPECT_EQ(qd::LoadU32LE(b, 8), 0u);
    EXPECT_EQ(qd::LoadU16LE(b, 12), 18);
    EXPECT_EQ(qd::LoadU16LE(b, 14), 10);
    EXPECT_EQ(qd::LoadU16LE(b, 16), 0);
    EXPECT_EQ(qd::LoadU16LE(b, 18), 50);
    EXPECT_EQ(qd::LoadU16LE(b, 20), 25);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[22])), "apolice+item");
    EXPECT_EQ(b[278] | b[279] | b[280] | b[281] | b[282], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[538])), "apolice");
    // Root: count 0, fresh offset table from 2 * 50 + 4 by 18, child 0 in slot 0.
    EXPECT_EQ(qd::LoadU16LE(b, 1024), 0);
    // Fifty items need 51 entries, the last one for the child after the final key. Slot 50 starts
    // at 104 + 18 * 50 = 1004 and ends at 1022, inside the page.
    for (int i = 0; i <= 50; ++i) EXPECT_EQ(qd::LoadU16LE(b, 1026 + 2 * i), 104 + 18 * i);
    EXPECT_EQ(qd::LoadU32LE(b, 1024 + 104), 0u);
  }
}

TEST(NTXFormat, OpenEmptyIndex) {
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "e.ntx", 10);
  EXPECT_TRUE(ix->IsOpen());
  EXPECT_EQ(ix->First(), grEOF);
  EXPECT_EQ(ix->Last(), grBOF);
  AnsiString key;
  std::int64_t rec = 0;
  EXPECT_FALSE(ix->GetLastKey(key, rec));
  std::uint8_t buf[80];
  std::uint32_t recs[10];
  EXPECT_EQ(ix->ReadFirstRecords(&host.records, buf, 10, 8, recs, 0), 0);
  EXPECT_EQ(ix->KeyExpresion(), "KEY");
}

TEST(NTXFormat, OrderNameIsReadBackAsItsFirstEightCharacters) {
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "a.ntx", 10);
  ix->SetOrder("ABCDEFGHIJ");
  EXPECT_EQ(ix->GetOrder(), "ABCDEFGH");
  EXPECT_EQ(ix->Name(), "ABCDEFGH");
  // A shorter name leaves nothing of the longer one behind.
  ix->SetOrder("XY");
  EXPECT_EQ(ix->GetOrder(), "XY");
  auto h = static_cast<TQdNTXOrder*>(ix->GetIndexOrder())->Header();
  // The name field starts at 538, so "XY" takes 538 and 539 and the rest must be zero.
  EXPECT_TRUE(std::all_of(h.begin() + 540, h.end(), [](std::uint8_t c) { return c == 0; }));
  // An empty name gives the index's own name.
  ix->SetOrder("");
  ix->SetName("fallback");
  EXPECT_EQ(ix->GetOrder(), "fallback");
}

TEST(NTXFormat, HeaderTextWithControlCharacterReadsEmpty) {
  std::vector<std::uint8_t> h(1024, 0);
  // The literal is split because "\x01C" would be read as the single character 0x1C. A byte below
  // 32 voids the whole text, so "AB" is not returned either.
  std::memcpy(&h[22],
              "AB\x01"
              "C",
              4);
  EXPECT_EQ(ReadHeaderText(h, 22, 256), "");
  std::memcpy(&h[22], "ABC\0X", 5);
  EXPECT_EQ(ReadHeaderText(h, 22, 256), "ABC");
  // The field must keep a terminating zero, so 255 characters is the longest text a 256-byte field
  // accepts.
  EXPECT_THROW(WriteHeaderText(h, 22, 256, AnsiString(256, 'x')), ERangeError);
}

TEST(NTXFormat, OffsetTableStaysAPermutationUnderOpenAndClose) {
  const TGeometry g = GeometryForKeySize(10);
  std::array<std::uint8_t, 1024> page{};
  TNTXPageView v(page, g);
  v.InitFresh();
  std::mt19937 rng(7);
  for (int step = 0; step < 2000; ++step) {
    const std::size_t n = v.Count();
    // An empty page always opens and a full one always closes, which keeps rng() % n away from
    // zero and OpenAt within the table.
    if (n < g.MaxItems && (n == 0 || rng() % 2 == 0))
      v.OpenAt(rng() % (n + 1));
    else
      v.CloseAt(rng() % n);
    // The set drops duplicates, so 51 distinct offsets mean no two entries share a slot.
    std::set<std::uint16_t> slots;
    for (std::size_t i = 0; i <= g.MaxItems; ++i) slots.insert(v.Slot(i));
    ASSERT_EQ(slots.size(), g.MaxItems + 1u) << "step " << step;
  }
  EXPECT_EQ(v.Check(4096), nullptr);
}
