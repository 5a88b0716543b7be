// NTX ranges: the range test over its bounds, activation and the moves it makes, the last-key
// search, and keys from field values (key-field counts, seeks and ranges from values) over a
// DBF table.
#include <gtest/gtest.h>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/table/QdDBFDataSet_index_testing.h"
#include "dbf/table/QdDBFDataSet_testing.h"
#include "dbf/index/QdDBFNTX_create.h"
#include "dbf/index/QdDBFNTX_testing.h"

using namespace ntx_test;

namespace {

// A fake table that counts the moves to its first record.
class TCountingHost : public TFakeHost {
 public:
  void HostFirst() override {
    ++firsts;
    TFakeHost::HostFirst();
  }
  int firsts = 0;
};

}  // namespace

TEST(NTXRange, InRangeCases) {
  // Each bound is compared over its own length, at most the key size (5 here); an empty
  // HiKey admits nothing. Desc does not change the test.
  const struct {
    const char* lo;
    const char* hi;
    const char* key;
    bool inside;
  } rows[] = {
      {"", "", "AB   ", false},          {"AB", "", "AB   ", false},
      {"AB", "AB", "ABxyz", true},       {"AB", "AB", "AB   ", true},
      {"AB", "AB", "AC   ", false},      {"AB", "AB", "AA   ", false},
      {"", "M", "A    ", true},          {"", "M", "N    ", false},
      {"B", "D", "B    ", true},         {"B", "D", "Dzzzz", true},
      {"B", "D", "Azzzz", false},        {"B", "D", "E    ", false},
      {"ABCDE", "ABCDEZZZ", "ABCDE", true},  // HiKey beyond the key size: 5 bytes only
      {"", "ABCDEZZZ", "ABCDF", false},
      {"AB", "AB", "A", false},          // a short key counts as padded with blanks
      {"", "AB", "A", true},
      {"ABCDEFGH", "ABCDEFGH", "ABCDE", true},
  };
  for (const bool desc : {false, true}) {
    TFakeHost host;
    TQdNTXIndex* ix = CreateIndex(host, "r.ntx", 5, false, desc);
    for (const auto& r : rows) {
      ix->NTXRange()->SetLoKey(r.lo);
      ix->NTXRange()->SetHiKey(r.hi);
      EXPECT_EQ(ix->NTXRange()->InRange(r.key), r.inside)
          << "lo " << r.lo << " hi " << r.hi << " key " << r.key << " desc " << desc;
      EXPECT_EQ(ix->KeyInRange(r.key), r.inside);
    }
  }
}

TEST(NTXRange, ActivationMakesTheIndexActiveAndMovesOnChange) {
  TCountingHost host;
  TQdNTXIndex* other = CreateIndex(host, "o.ntx", 2);
  TQdNTXIndex* ix = CreateIndex(host, "r.ntx", 2);
  TQdNTXRange* range = ix->NTXRange();

  // From another active index: the range's index takes over.
  other->SetActive(true);
  range->SetActive(true);
  EXPECT_EQ(host.indexes->ActiveObject(), ix);
  EXPECT_TRUE(ix->GetRanged());
  other->SetActive(true);
  range->SetActive(false);
  EXPECT_EQ(host.indexes->ActiveObject(), ix);
  EXPECT_FALSE(ix->GetRanged());

  // With the index active already, only the range's own moves are counted.
  host.firsts = 0;
  range->SetActive(true);
  EXPECT_EQ(host.firsts, 1);
  range->SetActive(true);  // no change, no move
  EXPECT_EQ(host.firsts, 1);
  range->Reactivate();  // moves every time
  range->Reactivate();
  EXPECT_EQ(host.firsts, 3);
  range->SetActive(false);
  EXPECT_EQ(host.firsts, 4);
  range->Reactivate();  // an inactive range is switched on through the setter
  EXPECT_TRUE(ix->GetRanged());
  EXPECT_EQ(host.firsts, 5);

  host.active = false;  // a closed table is not moved
  range->SetActive(false);
  range->Reactivate();
  EXPECT_EQ(host.firsts, 5);
  EXPECT_TRUE(ix->GetRanged());
}

TEST(NTXRange, SetNTXRangeCopiesBoundsAndState) {
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "r.ntx", 2);
  TQdNTXIndex* from = CreateIndex(host, "f.ntx", 2);
  from->NTXRange()->SetLoKey("B");
  from->NTXRange()->SetHiKey("C");
  host.active = false;
  from->NTXRange()->SetActive(true);
  ix->SetNTXRange(from->NTXRange());
  EXPECT_EQ(ix->NTXRange()->LoKey(), "B");
  EXPECT_EQ(ix->NTXRange()->HiKey(), "C");
  EXPECT_TRUE(ix->GetRanged());
  EXPECT_EQ(host.indexes->ActiveObject(), ix);
}

TEST(NTXRange, SeekLastKeyComparesOverTheKeyItIsGivenAtMostTheKeySize) {
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "l.ntx", 2);
  Update(ix, [&] {
    ix->AddKey("AA", 1);
    ix->AddKey("BA", 2);
    ix->AddKey("BA", 3);
    ix->AddKey("BC", 4);
    ix->AddKey("CA", 5);
  });
  const struct {
    const char* key;
    bool soft;
    bool found;
    std::uint32_t rec;
  } rows[] = {
      {"BA", false, true, 3},        {"B", false, true, 4},
      {"BAxxxxxxxx", false, true, 3}, {"BB", true, false, 4},
      {"CB", false, false, 0},       {"0", true, false, 1},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(ix->SeekLastKey(r.key, r.soft), r.found) << r.key;
    EXPECT_EQ(ix->SeekResultFound(), r.rec != 0) << r.key;
    if (r.rec != 0) {
      EXPECT_EQ(ix->SeekResultRec(), r.rec) << r.key;
    }
  }
}

// ---- keys from field values, over a DBF table -------------------------------------------

namespace {

// A table with NTX collections and records NAME C(4) + CODE C(2):
//   1 ABCD01, 2 ABXY02, 3 ACEF01, 4 ABCD02 (deleted), 5 BBBB01.
using qdtest::NtxTable;

class NTXRangeKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    qdtest::TableImage image;
    image.Descriptors = {qdtest::Desc32("NAME", 'C', 4), qdtest::Desc32("CODE", 'C', 2)};
    image.Records = {" ABCD01", " ABXY02", " ACEF01", "*ABCD02", " BBBB01"};
    qdtest::WriteBytes(dir.Path("t.dbf"), image.Build());
    table.SetDBFFileName(dir.Path("t.dbf"));
    table.Open();
    ix = Build("NAME+CODE", "k.ntx");
  }

  TQdNTXIndex* Build(const AnsiString& Key, const std::string& File) {
    auto* index = static_cast<TQdNTXIndex*>(table.Indexes()->Add(File));
    index->SetKeyExpresion(Key);
    index->SetNTXFileName(dir.Path(File));
    qd::ntx::BuildIndex(*index, false, qd::ntx::kPreSorterBlockSize, false);
    return index;
  }

  qdtest::ScratchFolder dir;
  NtxTable table;
  TQdNTXIndex* ix = nullptr;
};

}  // namespace

TEST_F(NTXRangeKeys, CountKeyFieldsMatchesWholeNamesFromTheFirstKeyField) {
  const struct {
    const char* names;
    int leading;
  } rows[] = {
      {"NAME;CODE", 2}, {"code;name", 2}, {"NAME", 1},      {"CODE", 0},
      {"NAM;CODE", 0},  {"NAMEX", 0},     {"NAME;CODEX", 1}, {"", 0},
  };
  for (const auto& r : rows) {
    int count = -1;
    EXPECT_EQ(ix->CountKeyFields(r.names, count), r.leading) << r.names;
    EXPECT_EQ(count, 2) << r.names;
  }
  ix->SetTemp(true);
  int count = -1;
  EXPECT_EQ(ix->CountKeyFields("NAME;CODE", count), 0);
  EXPECT_EQ(count, 0);
}

TEST_F(NTXRangeKeys, FindKeyFieldsSeeksTheKeyOfTheValues) {
  const struct {
    const char* names;
    Variant values;
    bool partial;
    bool soft;
    std::uint32_t rec;
  } rows[] = {
      {"NAME;CODE", VarArrayOf({Variant("ABXY"), Variant("02")}), false, false, 2},
      {"NAME;CODE", VarArrayOf({Variant("ABCD"), Variant("02")}), false, false, 4},
      {"NAME", VarArrayOf({Variant("AB")}), true, false, 1},
      {"NAME", Variant("AC"), true, false, 3},
      {"NAME", Variant("AZ"), true, false, 0},
      {"NAME", Variant("AZ"), true, true, 5},  // soft: the next key
      {"CODE", Variant("01"), false, false, 0},  // no key field: no seek
  };
  for (const auto& r : rows)
    EXPECT_EQ(ix->FindKeyFields(r.names, r.values, r.partial, r.soft), r.rec) << r.names;
}

TEST_F(NTXRangeKeys, SetRangeFromValuesBoundsBothEndsByTheKeyPrefix) {
  TQdNTXIndex* other = Build("CODE", "c.ntx");
  other->SetActive(true);
  ix->SetRange("NAME", VarArrayOf({Variant("AB")}));
  EXPECT_EQ(ix->NTXRange()->LoKey(), "AB");
  EXPECT_EQ(ix->NTXRange()->HiKey(), "AB");
  EXPECT_TRUE(ix->GetRanged());
  EXPECT_EQ(table.Indexes()->ActiveObject(), ix);
  EXPECT_TRUE(ix->KeyInRange("ABXY02"));
  EXPECT_FALSE(ix->KeyInRange("ACEF01"));

  const TVarRec both[] = {{AnsiString("ABCD")}, {AnsiString("01")}};
  ix->SetRangeConst("NAME;CODE", both);
  EXPECT_EQ(ix->NTXRange()->HiKey(), "ABCD01");
  EXPECT_TRUE(ix->KeyInRange("ABCD01"));
  EXPECT_FALSE(ix->KeyInRange("ABCD02"));
}
