// The bottom-up writer and the compact build's iterators: the five-item tree byte for byte,
// a single leaf, the empty index, a large ordered run with every page at least half full, the
// order check, the cipher, the removal of unfinished output, and the iterators reading back in
// order, refusing damage and deleting their files.
#include "dbf/index/QdDBFNTX_compact.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbf/base/QdDBFUtil.h"
#include "dbf/index/QdDBFNTX_testing.h"
#include "dbf/sorters/QdDBFSorters_testing.h"
#include "platform/os/SysFile.h"
#include "platform/rtl/Exceptions.h"

using namespace qd::ntx;
using namespace ntx_test;
using sorter_test::MessageOf;

namespace {

std::vector<std::uint8_t> ReadAll(const AnsiString& Name) {
  std::vector<std::uint8_t> b;
  THandleGuard h(FileOpen(Name, fmOpenRead | fmShareDenyNone));
  if (h.Get() < 0) return b;
  b.resize(static_cast<std::size_t>(FileSize(h.Get())));
  FileRead(h.Get(), b.data(), static_cast<int>(b.size()));
  return b;
}

// A header for keys of KeySize bytes, as the index's build makes it.
std::array<std::uint8_t, kPageSize> Header(std::uint16_t KeySize) {
  std::array<std::uint8_t, kPageSize> h{};
  const TGeometry g = GeometryForKeySize(KeySize);
  qd::StoreLE<std::uint16_t>(h, hSignature, 6);
  qd::StoreLE<std::uint16_t>(h, hVersion, 7);
  qd::StoreLE<std::uint32_t>(h, hRoot, 99);
  qd::StoreLE<std::uint16_t>(h, hItemSize, g.ItemSize);
  qd::StoreLE<std::uint16_t>(h, hKeySize, g.KeySize);
  qd::StoreLE<std::uint16_t>(h, hMaxItems, g.MaxItems);
  qd::StoreLE<std::uint16_t>(h, hHalf, g.Half);
  WriteHeaderText(h, hKeyExpr, kExprField, "KEY");
  return h;
}

std::vector<std::uint8_t> ItemOf(std::uint32_t RecNo, const std::string& Key, std::uint16_t KeySize,
                                 std::uint32_t Child = 0) {
  std::vector<std::uint8_t> v(8u + KeySize, ' ');
  qd::StoreLE<std::uint32_t>(v, 0, Child);
  qd::StoreLE<std::uint32_t>(v, 4, RecNo);
  std::memcpy(v.data() + 8, Key.data(), std::min<std::size_t>(Key.size(), KeySize));
  return v;
}

struct TTmp {
  AnsiString name = GetTmpFileName("SYSTEM_TMP_PATH");
  ~TTmp() { DeleteFile(name); }
};

// Writes Keys (records 1, 2, ...) through a writer into a new temporary file.
std::vector<std::uint8_t> Build(const AnsiString& Name, std::uint16_t KeySize,
                                const std::vector<std::string>& Keys, std::int32_t Capacity = 4) {
  TQdNTXCompactIndex w(Capacity);
  w.SetFileName(Name);
  w.CreateEmptyIndex(Header(KeySize));
  for (std::size_t i = 0; i < Keys.size(); ++i)
    w.AddItem(ItemOf(static_cast<std::uint32_t>(i + 1), Keys[i], KeySize));
  w.Close();
  return ReadAll(Name);
}

// Keys of 150 bytes: pages of 4 items, half 2.
constexpr std::uint16_t kFour = 150;

TEST(QdDBFNTXCompact, FiveItemsGiveTheRepairedThreePageTree) {
  ASSERT_EQ(GeometryForKeySize(kFour).MaxItems, 4);
  TTmp tmp;
  const auto file = Build(tmp.name, kFour, {"I1", "I2", "I3", "I4", "I5"});

  // The tree by hand: leaves [I1 I2] at 1024 and [I4 I5] at 2048, root [I3] at 3072.
  const TGeometry g = GeometryForKeySize(kFour);
  std::vector<std::uint8_t> expected(4096, 0);
  auto h = Header(kFour);
  qd::StoreLE<std::uint16_t>(h, hVersion, 0);
  qd::StoreLE<std::uint32_t>(h, hRoot, 3072);
  std::copy(h.begin(), h.end(), expected.begin());
  auto page = [&](std::uint32_t Offset, std::vector<std::pair<std::uint32_t, std::string>> Items,
                  std::vector<std::uint32_t> Children) {
    TNTXPageView v(std::span<std::uint8_t>(expected.data() + Offset, kPageSize), g);
    v.InitFresh();
    for (std::size_t i = 0; i < Items.size(); ++i) {
      const auto item = ItemOf(Items[i].first, Items[i].second, kFour);
      v.PutItem(i, Children[i], Items[i].first, std::span<const std::uint8_t>(item).subspan(8));
    }
    v.SetCount(static_cast<std::uint16_t>(Items.size()));
    v.SetChild(Items.size(), Children.back());
  };
  page(1024, {{1, "I1"}, {2, "I2"}}, {0, 0, 0});
  page(2048, {{4, "I4"}, {5, "I5"}}, {0, 0, 0});
  page(3072, {{3, "I3"}}, {1024, 2048});
  EXPECT_EQ(file, expected);
}

TEST(QdDBFNTXCompact, SmallInputsAndTheirFiles) {
  const struct {
    const char* name;
    std::size_t keys;
    std::size_t size;
    std::uint32_t root;
  } rows[] = {
      {"empty: an empty root", 0, 2048, 1024},
      {"one item", 1, 2048, 1024},
      {"a full leaf is the root", 4, 2048, 1024},
      {"one more splits", 5, 4096, 3072},
  };
  for (const auto& row : rows) {
    TTmp tmp;
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < row.keys; ++i) keys.push_back("K" + std::to_string(i));
    const auto file = Build(tmp.name, kFour, keys);
    EXPECT_EQ(file.size(), row.size) << row.name;
    EXPECT_EQ(qd::LoadU32LE(file, hRoot), row.root) << row.name;
    const TTreeReport r = TTreeChecker(file, true).Run();
    EXPECT_EQ(r.Problem, "") << row.name;
    EXPECT_EQ(r.Entries.size(), row.keys) << row.name;
  }
}

// Ten thousand ordered keys, with equal runs, through each write-back size: the tree passes
// the full structural check (every page but the root at least half full, leaves at one
// depth, every page used), the engine reads it in order and finds its keys, and the pages are
// full but for the right edge.
TEST(QdDBFNTXCompact, TenThousandOrderedKeysMakeAFullBalancedTree) {
  std::vector<std::string> keys;
  for (int i = 0; i < 10000; ++i) {
    char k[16];
    std::snprintf(k, sizeof k, "%07d", i / 3);
    keys.push_back(k);
  }
  for (std::int32_t capacity : {1, 4, 7}) {
    TTmp tmp;
    const auto file = Build(tmp.name, 10, keys, capacity);
    const TTreeReport r = TTreeChecker(file, true).Run();
    ASSERT_EQ(r.Problem, "") << capacity;
    ASSERT_EQ(r.Entries.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      ASSERT_EQ(r.Entries[i].first, Key(keys[i], 10)) << i;
      ASSERT_EQ(r.Entries[i].second, i + 1);
    }
    // Full pages everywhere but at the right edge: per level the last page, and its left
    // sibling when it lent the last page items.
    const TGeometry g = GeometryForKeySize(10);
    std::size_t partial = 0;
    for (std::size_t off = 1024; off < file.size(); off += 1024)
      partial += qd::LoadU16LE(file, off) != g.MaxItems;
    EXPECT_LE(partial, 2 * static_cast<std::size_t>(r.Depth)) << capacity;

    TFakeHost host;
    TQdNTXIndex* ix = OpenImage(host, file);
    const auto walked = WalkForward(ix);
    ASSERT_EQ(walked.size(), keys.size());
    EXPECT_EQ(walked.front(), TEntry(Key("0000000", 10), 1u));
    EXPECT_EQ(walked.back(), TEntry(Key("0003333", 10), 10000u));
    EXPECT_EQ(ix->SeekKey(Key("0001234", 10), false, false, 0), 1234u * 3 + 1);
  }
}

TEST(QdDBFNTXCompact, RefusesItemsOutOfOrderAndRemovesUnfinishedOutput) {
  TTmp tmp;
  {
    TQdNTXCompactIndex w(4);
    w.SetFileName(tmp.name);
    w.CreateEmptyIndex(Header(4));
    w.AddItem(ItemOf(1, "BBBB", 4));
    w.AddItem(ItemOf(2, "BBBB", 4));  // equal keys are in order
    EXPECT_EQ(MessageOf<Exception>([&] { w.AddItem(ItemOf(3, "AAAA", 4)); }),
              "TQdNTXCompactIndex.AddItem: Item out of key order!");
  }
  EXPECT_FALSE(FileExists(tmp.name));

  // A caller's order stands in for byte order (here descending).
  TTmp desc;
  TQdNTXCompactIndex w(1);
  w.SetFileName(desc.name);
  w.SetKeyOrder([](const std::uint8_t* A, const std::uint8_t* B) { return -std::memcmp(A, B, 4); });
  w.CreateEmptyIndex(Header(4));
  w.AddItem(ItemOf(1, "BBBB", 4));
  w.AddItem(ItemOf(2, "AAAA", 4));
  EXPECT_THROW(w.AddItem(ItemOf(3, "CCCC", 4)), Exception);

  // Without a name the output is a new temporary file; one that cannot be made is refused.
  TQdNTXCompactIndex t(1);
  t.SetTmpFolder(true, "/nonexistent-folder/");
  EXPECT_EQ(MessageOf<Exception>([&] { t.CreateEmptyIndex(Header(4)); }),
            "TQdNTXCompactIndex.CreateEmptyIndex: Index create error");
}

TEST(QdDBFNTXCompact, ACipherEncryptsEveryPageWithItsOffset) {
  TFakeHost host;
  std::vector<std::string> keys;
  for (int i = 0; i < 50; ++i) keys.push_back("K" + std::to_string(100 + i));
  TTmp plain, crypt;
  const auto clear = Build(plain.name, kFour, keys);
  TQdNTXCompactIndex w(4);
  w.SetFileName(crypt.name);
  w.SetHost(&host, true);
  w.CreateEmptyIndex(Header(kFour));
  for (std::size_t i = 0; i < keys.size(); ++i)
    w.AddItem(ItemOf(static_cast<std::uint32_t>(i + 1), keys[i], kFour));
  w.Close();
  auto file = ReadAll(crypt.name);
  ASSERT_EQ(file.size(), clear.size());
  for (std::uint32_t off = 1024; off < file.size(); off += 1024)
    host.HostDecrypt(off, file.data() + off, 1024);
  EXPECT_EQ(file, clear);
}

// A block of the compact build: count, offsets in key order, entries.
std::vector<std::uint8_t> Block(std::uint32_t Size, std::uint16_t KeySize,
                                const std::vector<std::pair<std::uint32_t, std::string>>& Sorted) {
  std::vector<std::uint8_t> b(Size, 0);
  const std::uint32_t max = BlockMaxFor(Size, KeySize);
  qd::StoreLE<std::uint16_t>(b, 0, static_cast<std::uint16_t>(Sorted.size()));
  // Entries stored in reverse slot order, so the offsets are not the identity.
  for (std::size_t i = 0; i < Sorted.size(); ++i) {
    const std::size_t slot = Sorted.size() - 1 - i;
    const std::uint32_t at = 2 * max + 4 + static_cast<std::uint32_t>(slot) * (KeySize + 4u);
    qd::StoreLE<std::uint16_t>(b, 2 + 2 * i, static_cast<std::uint16_t>(at));
    qd::StoreLE<std::uint32_t>(b, at, Sorted[i].first);
    std::memcpy(b.data() + at + 4, Sorted[i].second.data(), KeySize);
  }
  return b;
}

void Put(const AnsiString& Name, const std::vector<std::uint8_t>& Bytes) {
  THandleGuard h(FileCreate(Name));
  FileWrite(h.Get(), Bytes.data(), static_cast<int>(Bytes.size()));
}

std::vector<std::pair<std::uint32_t, std::string>> Drain(TQdNTXIndexIterator& It) {
  std::vector<std::pair<std::uint32_t, std::string>> out;
  It.Open();
  for (; !It.Eof() && out.size() < 100000; It.Next())
    out.emplace_back(It.RecNo(), std::string(It.Key().begin(), It.Key().end()));
  It.Close();
  return out;
}

TEST(QdDBFNTXCompact, IteratorsReadBackInOrderAndDeleteTheirFiles) {
  const std::vector<std::pair<std::uint32_t, std::string>> sorted = {
      {4, "AA"}, {2, "AB"}, {9, "AB"}, {1, "ZZ"}};
  {
    TTmp tmp;
    Put(tmp.name, Block(256, 2, sorted));
    TQdNTXBlockIterator it(tmp.name, 256, 2);
    EXPECT_EQ(Drain(it), sorted);
    EXPECT_FALSE(FileExists(tmp.name));
  }
  {
    TTmp tmp;
    Put(tmp.name, Block(256, 2, {}));
    TQdNTXBlockIterator it(tmp.name, 256, 2);
    it.Open();
    EXPECT_TRUE(it.Eof());
  }
  {
    TTmp tmp;  // an offset outside the block is damage
    auto b = Block(256, 2, sorted);
    qd::StoreLE<std::uint16_t>(b, 2, 255);
    Put(tmp.name, b);
    TQdNTXBlockIterator it(tmp.name, 256, 2);
    EXPECT_THROW(it.Open(), Exception);
  }
  {
    // The keys A to E written in order read back in order, through several levels.
    TTmp tmp;
    std::vector<std::string> keys;
    for (char c = 'A'; c <= 'E'; ++c) keys.push_back(std::string(1, c));
    Build(tmp.name, kFour, keys);
    TQdNTXIterator it(tmp.name);
    const auto got = Drain(it);
    ASSERT_EQ(got.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(got[i].first, i + 1);
    EXPECT_EQ(got[4].second, Key("E", kFour));
    EXPECT_FALSE(FileExists(tmp.name));
  }
  {
    TTmp tmp;
    Build(tmp.name, kFour, {});
    TQdNTXIterator it(tmp.name);
    it.Open();
    EXPECT_TRUE(it.Eof());
  }
  EXPECT_EQ(MessageOf<Exception>([] { TQdNTXIterator("/nonexistent/x.ntx").Open(); }),
            "TQdNTXIterator.Open: Open Error \"/nonexistent/x.ntx\"");
  EXPECT_EQ(MessageOf<Exception>([] { TQdNTXBlockIterator("/nonexistent/b", 64, 2).Open(); }),
            "TQdNTXBlockIterator.Open: Open Error \"/nonexistent/b\"");
}

// A chain of 31 empty pages, each the only child of the one before: deeper than the
// iterator's levels, which it refuses instead of walking on; and a page that is its own child.
TEST(QdDBFNTXCompact, TheIteratorRefusesTreesDeeperThanItsLevels) {
  const TGeometry g = GeometryForKeySize(4);
  std::vector<std::uint8_t> file(1024 * 33, 0);
  auto h = Header(4);
  qd::StoreLE<std::uint32_t>(h, hRoot, 1024);
  std::copy(h.begin(), h.end(), file.begin());
  for (std::uint32_t p = 1; p <= 32; ++p) {
    TNTXPageView v(std::span<std::uint8_t>(file.data() + p * 1024, 1024), g);
    v.InitFresh();
    v.SetChild(0, p < 32 ? (p + 1) * 1024 : 0);
  }
  TTmp tmp;
  Put(tmp.name, file);
  TQdNTXIterator it(tmp.name);
  EXPECT_THROW(it.Open(), ERangeError);

  // A page that is its own child: the walk would not end; it is refused as damage.
  std::vector<std::uint8_t> loop(1024 * 2, 0);
  std::copy(h.begin(), h.end(), loop.begin());
  TNTXPageView v(std::span<std::uint8_t>(loop.data() + 1024, 1024), g);
  v.InitFresh();
  v.SetChild(0, 1024);
  TTmp cyclic;
  Put(cyclic.name, loop);
  TQdNTXIterator again(cyclic.name);
  EXPECT_THROW(again.Open(), Exception);
}

}  // namespace
