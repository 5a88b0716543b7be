// The sorter framework: construction checks, hash buckets and their messages, item storage,
// the comparison with its record-number tie-break, and the class references.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "dbf/base/QdDBFMemMgr.h"
#include "dbf/sorters/QdDBFSorters.h"
#include "dbf/sorters/QdDBFSorters_testing.h"
#include "platform/rtl/Exceptions.h"
#include "platform/testing/TestSupport.h"

using namespace sorter_test;

namespace {

// The smallest concrete sorter: keeps the item block and delivers in insertion order.
class TTestSorter : public TQdInnerSorter {
 public:
  TTestSorter(std::uint32_t Capacity, std::uint16_t KeyLength, std::uint8_t HashBits,
              TQdSortHashEvent OnHash, std::uint8_t MaxBits, std::int32_t BufferSize = 0,
              TQdSortCompareEvent Compare = &ByteCompare,
              TQdSortCompareRecNoEvent CompareRecNo = nullptr)
      : TQdInnerSorter(Capacity, KeyLength, std::move(Compare), nullptr, std::move(CompareRecNo),
                       false, HashBits, std::move(OnHash), MaxBits, false, nullptr, "",
                       BufferSize, 0) {
    // The base constructor takes no storage, so without this call the accessors would refuse every
    // index.
    AllocSortItems();
  }
  // Goes through the sort array, so a changed entry changes what the cursor delivers.
  const std::uint8_t* GetCurrentSortItem() override { return GetPSortItem(GetSortArray(pos_)); }
  void Sort() override {}
  // True means there is no item at the cursor, so a walk goes on while NextSortItem answers false;
  // an empty sorter answers true at once.
  bool FirstSortItem() override { return (pos_ = 0) >= Count(); }
  bool NextSortItem() override { return ++pos_ >= Count(); }

 private:
  std::uint32_t pos_ = 0;
};

class TNoArraySorter : public TTestSorter {
 public:
  using TTestSorter::TTestSorter;
  std::uint32_t GetSortArray(std::uint32_t) override {
    RaiseNotImplemented(ClassName(), "GetSortArray");
  }
};

TQdSortHashEvent FixedHash(std::int32_t Code) {
  return [Code](TObject*, const std::uint8_t*, std::int32_t& H) { H = Code; };
}

}  // namespace

TEST(QdDBFSortersHash, CodesGiveBucketsOrRangeMessages) {
  const std::string prefix = "TQdSorterAbstract.Hash: Hash value (";
  // With 4 of 8 bits the shift is 4: 0xF3 gives 15 and 0x13 gives 1. Code -127 is 0x81 in eight
  // bits and gives 8. With 3 of 32 bits, -1 is all ones, shifted right by 29 to 7.
  struct Row {
    std::uint8_t HashBits, MaxBits;
    std::int32_t Code;
    std::optional<std::uint32_t> Bucket;
    std::string Message;
  } rows[] = {
      {4, 8, 0xF3, 15, ""},
      {4, 8, 0x13, 1, ""},
      {4, 8, 0x100, {}, prefix + "256) must be less than 255"},
      {4, 8, -128, {}, prefix + "128) must be less than 127"},
      {4, 8, -127, 8, ""},
      {8, 8, 0xAB, 0xAB, ""},          // shift 0: the bucket is the code
      {8, 8, 255, 255, ""},            // a code equal to the bound is accepted
      {3, 32, -1, 7, ""},              // two's-complement bits of a negative code
      {0, 32, 0x7FFFFFFF, 0, ""},      // one bucket, shift of 32 bits
      {0, 0, 0, 0, ""},                // no bits in the code: only 0 is valid
      {0, 0, 1, {}, prefix + "1) must be less than 0"},
      {0, 0, -1, {}, prefix + "1) must be less than 0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << int(row.HashBits) << "/" << int(row.MaxBits) << " code "
                                      << row.Code);
    TTestSorter s(1, 4, row.HashBits, FixedHash(row.Code), row.MaxBits);
    EXPECT_EQ(s.HashTableSize(), 1u << row.HashBits);
    const auto item = Item(1, "ABCD");
    if (row.Bucket) {
      EXPECT_EQ(s.Hash(item.data()), *row.Bucket);
    } else {
      EXPECT_EQ(MessageOf<Exception>([&] { s.Hash(item.data()); }), row.Message);
    }
  }
}

TEST(QdDBFSortersHash, MostNegativeCodeOverflows) {
  // The magnitude 2^31 does not fit a signed 32-bit number, so the negation raises the overflow
  // error before the range check is reached.
  TTestSorter s(1, 4, 4, FixedHash(INT32_MIN), 32);
  const auto item = Item(1, "ABCD");
  EXPECT_THROW(s.Hash(item.data()), EIntOverflow);
}

TEST(QdDBFSortersHash, DefaultHashIsFirstKeyByteWhateverTheBits) {
  // Pairs such as 8/4 and 40/50 are refused when a hash handler is given; with none they are not
  // looked at.
  const std::pair<std::uint8_t, std::uint8_t> settings[] = {{8, 32}, {4, 8}, {8, 4}, {0, 0},
                                                            {31, 32}, {40, 50}};
  for (auto [bits, maxBits] : settings) {
    TTestSorter s(1, 4, bits, nullptr, maxBits);
    EXPECT_TRUE(s.DefaultHashUsed());
    EXPECT_EQ(s.HashBits(), 8);
    EXPECT_EQ(s.HashTableSize(), 256u);
    // The escape ends at the x, which is no hexadecimal digit, so the key is 'A' followed by xyz.
    const auto item = Item(9, "\x41xyz");
    EXPECT_EQ(s.Hash(item.data()), 65u);
    std::int32_t code = 0;
    ASSERT_TRUE(s.OnHash);
    // Called directly because Hash takes a shortcut and would not show whether the member is
    // filled.
    s.OnHash(&s, item.data(), code);  // bound to DefaultHash
    EXPECT_EQ(code, 65);
  }
}

TEST(QdDBFSortersCreate, ArgumentChecks) {
  const std::string maxBitsMessage =
      "TQdSorterAbstract.Create: MaxBitsInHashCode must be greater then number of bits used "
      "for HashTableSize!";
  EXPECT_EQ(MessageOf<Exception>([&] { TTestSorter(4, 4, 8, FixedHash(0), 4); }), maxBitsMessage);
  EXPECT_NO_THROW(TTestSorter(4, 4, 8, FixedHash(0), 8));
  EXPECT_THROW(TTestSorter(4, 4, 32, FixedHash(0), 32), ERangeError);  // 2^32 buckets
  EXPECT_THROW(TTestSorter(4, 4, 0, FixedHash(0), 33), ERangeError);
  EXPECT_THROW(TTestSorter(4, 0, 8, nullptr, 32), ERangeError);        // key size 0
  EXPECT_THROW(TTestSorter(0, 65528, 8, nullptr, 32), ERangeError);    // item size > 16 bits
  // 65527 key bytes and the 8-byte header make 65535, the last size that passes. Capacity 0 keeps
  // storage out of it.
  EXPECT_NO_THROW(TTestSorter(0, 65527, 8, nullptr, 32));
  EXPECT_THROW(TTestSorter(4, 4, 8, nullptr, 32, -1), ERangeError);   // negative BufferSize
  EXPECT_THROW(TTestSorter(4, 4, 8, nullptr, 32, 0, nullptr), Exception);  // no comparison
  // Blocks of 2^31 bytes and more: refused before anything is taken.
  EXPECT_THROW(TTestSorter(0x08000000, 1000, 8, nullptr, 32), EIntOverflow);
  // The sort array alone would take 0x20000000 * 4 = 2^31 bytes, one more than the limit, and the
  // 9-byte items need more still.
  EXPECT_THROW(TTestSorter(0x20000000, 1, 8, nullptr, 32), EIntOverflow);
}

TEST(QdDBFSortersStorage, BlocksAreTrackedAndReturned) {
  // The manager may already hold blocks of others, so the test compares with this count and not
  // with zero.
  const int before = QdDBFMemMgr().Count();
  { TTestSorter empty(0, 10, 8, nullptr, 32); EXPECT_EQ(QdDBFMemMgr().Count(), before); }
  EXPECT_EQ(QdDBFMemMgr().Count(), before);
  {
    TTestSorter s(10, 10, 8, nullptr, 32);
    ASSERT_EQ(QdDBFMemMgr().Count(), before + 2);  // sort array and item block
    std::int32_t bytes = 0;
    for (int i = 0; i < QdDBFMemMgr().Count(); ++i)
      if (QdDBFMemMgr().Items(i).Owner() == &s) bytes += QdDBFMemMgr().Items(i).Size();
    // Ten entries of 4 bytes are 40 and ten items of 8 + 10 bytes are 180, so 220 in all.
    EXPECT_EQ(bytes, 10 * 4 + 10 * 18);
  }
  EXPECT_EQ(QdDBFMemMgr().Count(), before);
}

TEST(QdDBFSortersStorage, AddCopiesPadsCutsAndRefusesBeyondCapacity) {
  TTestSorter s(3, 4, 8, nullptr, 32);
  EXPECT_EQ(s.ItemSize(), 12u);
  auto a = Item(7, "AB", 0x11223344);  // short key: padded with blanks
  EXPECT_TRUE(s.Add(a));
  // Byte 8 is the first key byte, right after the header; slot 0 must still read AB further down.
  a[8] = 'Z';  // the sorter holds its own copy
  EXPECT_TRUE(s.Add(Item(8, "WXYZ-cut")));
  EXPECT_TRUE(s.Add(Item(9, "")));
  EXPECT_EQ(s.Count(), 3u);
  EXPECT_THROW(s.Add(Item(10, "FULL")), ERangeError);
  EXPECT_EQ(s.Count(), 3u);
  EXPECT_THROW(s.Add(std::vector<std::uint8_t>(7, 0)), ERangeError);  // shorter than a header

  const TQdSortItemRec r0 = s.GetSortItem(0);
  EXPECT_EQ(r0.HashCode, 0x11223344u);
  EXPECT_EQ(r0.RecNo, 7u);
  EXPECT_EQ(std::string(r0.Key.begin(), r0.Key.begin() + 4), "AB  ");
  // The key area of the record is longer than the key; bytes past the fourth are zero, not blanks.
  EXPECT_TRUE(std::all_of(r0.Key.begin() + 4, r0.Key.end(), [](auto c) { return c == 0; }));
  EXPECT_EQ(KeyOf(s.GetPSortItem(1), 4), "WXYZ");
  EXPECT_EQ(KeyOf(s.GetPSortItem(2), 4), "    ");
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(s.GetSortArray(i), i);

  s.SetSortItem(2, Item(42, "QRST"));
  EXPECT_EQ(s.GetSortItem(2).RecNo, 42u);
  s.SetSortArray(0, 2);
  EXPECT_EQ(s.GetSortArray(0), 2u);

  s.Clear();
  EXPECT_EQ(s.Count(), 0u);
  EXPECT_TRUE(s.Add(Item(1, "NEW!")));  // a cleared sorter takes Capacity items again
}

TEST(QdDBFSortersStorage, IndexesOutsideTheBlockAreRefused) {
  TTestSorter s(2, 4, 8, nullptr, 32);
  // Capacity 2 makes 0 and 1 the valid indexes; the checks go by capacity, so no item has to be
  // added first.
  EXPECT_THROW(s.GetSortArray(2), ERangeError);
  EXPECT_THROW(s.SetSortArray(2, 0), ERangeError);
  EXPECT_THROW(s.SetSortArray(0, 2), ERangeError);  // an item number outside the block
  EXPECT_THROW(s.GetSortItem(2), ERangeError);
  EXPECT_THROW(s.SetSortItem(2, Item(1, "ABCD")), ERangeError);
  EXPECT_THROW(s.GetPSortItem(2), ERangeError);
  // Capacity 0 takes no blocks, so index 0 is already out of range and the first add finds the
  // sorter full.
  TTestSorter none(0, 4, 8, nullptr, 32);
  EXPECT_THROW(none.GetPSortItem(0), ERangeError);
  EXPECT_THROW(none.Add(Item(1, "ABCD")), ERangeError);
  // A key longer than the item record's key area cannot be copied out.
  TTestSorter wide(1, 2000, 8, nullptr, 32);
  // A long key is stored whole and stays reachable by pointer; copying it into the record is what
  // fails.
  wide.Add(Item(1, std::string(2000, 'w')));
  EXPECT_THROW(wide.GetSortItem(0), ERangeError);
  EXPECT_EQ(KeyOf(wide.GetPSortItem(0), 2000), std::string(2000, 'w'));
}

TEST(QdDBFSortersCompare, RecordNumberBreaksTies) {
  // Answers the opposite of the number order, so the item with the higher record number comes
  // first among equal keys.
  auto descending = [](TObject*, std::uint32_t a, std::uint32_t b, std::int32_t& r) {
    r = a > b ? -1 : (a < b ? 1 : 0);
  };
  // Record 1 against 0x80000000 shows that the numbers are compared unsigned: as signed, the
  // second would be negative and the sign would flip. Rows with different keys show that record
  // numbers then play no part.
  struct Row {
    const char *Key1, *Key2;
    std::uint32_t Rec1, Rec2;
    bool Descending;
    int Sign;
  } rows[] = {
      {"KKKK", "KKKK", 3, 7, false, -1}, {"KKKK", "KKKK", 7, 3, false, +1},
      {"KKKK", "KKKK", 5, 5, false, 0},  {"AAAA", "BBBB", 9, 1, false, -1},
      {"BBBB", "AAAA", 1, 9, false, +1}, {"KKKK", "KKKK", 1, 0x80000000u, false, -1},
      {"KKKK", "KKKK", 3, 7, true, +1},  {"AAAA", "BBBB", 1, 9, true, -1},
  };
  for (const Row& row : rows) {
    TTestSorter s(1, 4, 8, nullptr, 32, 0, &ByteCompare,
                  row.Descending ? TQdSortCompareRecNoEvent(descending) : nullptr);
    const auto a = Item(row.Rec1, row.Key1), b = Item(row.Rec2, row.Key2);
    const std::int32_t c = s.CompareItems(a.data(), b.data());
    EXPECT_EQ((c > 0) - (c < 0), row.Sign) << row.Key1 << "/" << row.Rec1 << " vs " << row.Key2
                                           << "/" << row.Rec2;
  }
}

TEST(QdDBFSortersCompare, AKeyOrderFunctionTakesThePlaceOfTheEvent) {
  int events = 0;
  // The constructor insists on a comparison event, so one is given that counts its calls and finds
  // everything equal; were it used, the count at the end would not be 0.
  auto counted = [&](TObject*, const std::uint8_t*, const std::uint8_t*, std::uint16_t,
                     std::int32_t& r) {
    ++events;
    r = 0;
  };
  // Keys in reverse byte order, read from the context.
  const int sign = -1;
  auto reverse = [](const void* Context, const std::uint8_t* A, const std::uint8_t* B) {
    return *static_cast<const int*>(Context) * std::memcmp(A, B, 4);
  };
  for (const char* name : {"TQdBinaryTreeSorter", "TQdRedBlackTreeSorter", "TQdAVLTreeSorter"}) {
    auto s = QdFindSorterClass(name)->Create(5, 4, counted, nullptr, nullptr, false, 8, nullptr,
                                            32, false, nullptr, "", 4096, 0);
    // Set before the first Add, because the tree sorters already compare while inserting.
    s->SetKeyOrder(reverse, &sign);
    s->Add(Item(3, "AAAA"));
    s->Add(Item(1, "CCCC"));
    s->Add(Item(2, "AAAA"));
    s->Add(Item(4, "BBBB"));
    // CCCC hashes to bucket 67 and AAAA to 65, yet CCCC must come first: the given order holds
    // across buckets, not just within one.
    s->Sort();
    // Equal keys still go by record number.
    EXPECT_EQ(Walk(*s), (std::vector<std::pair<std::string, std::uint32_t>>{
                            {"CCCC", 1}, {"BBBB", 4}, {"AAAA", 2}, {"AAAA", 3}}))
        << name;
  }
  EXPECT_EQ(events, 0);
}

TEST(QdDBFSortersMessages, NotImplementedNamesClassAndOperation) {
  TNoArraySorter s(1, 4, 8, nullptr, 32);
  // The message names the derived class, so ClassName() has to give the object's own type, not the
  // base's.
  EXPECT_EQ(MessageOf<Exception>([&] { s.GetSortArray(0); }),
            "TNoArraySorter.GetSortArray: Not implemented!");
}

TEST(QdDBFSortersClasses, NamesMakeTheirClasses) {
  for (const char* name : {"TQdBinaryTreeSorter", "TQdRedBlackTreeSorter", "TQdAVLTreeSorter"}) {
    const TQdSorterClassRef* ref = QdFindSorterClass(name);
    ASSERT_NE(ref, nullptr) << name;
    EXPECT_FALSE(ref->Outer);
    auto s = ref->Create(5, 4, &ByteCompare, nullptr, nullptr, false, 8, nullptr, 32, false,
                         nullptr, "", 4096, 0);
    EXPECT_EQ(s->ClassName(), name);
    EXPECT_NE(dynamic_cast<TQdInnerSorter*>(s.get()), nullptr);
    s->Add(Item(2, "BBBB"));
    // The higher key went in first, so plain insertion order would fail the walk below.
    s->Add(Item(1, "AAAA"));
    s->Sort();
    EXPECT_EQ(Walk(*s), (std::vector<std::pair<std::string, std::uint32_t>>{{"AAAA", 1},
                                                                            {"BBBB", 2}}));
  }
  EXPECT_EQ(QdFindSorterClass("TNoSuchSorter"), nullptr);
  // Names match with their case; the lower-case spelling finds nothing.
  EXPECT_EQ(QdFindSorterClass("tqdavltreesorter"), nullptr);
}
