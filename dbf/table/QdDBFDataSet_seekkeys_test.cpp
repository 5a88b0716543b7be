// Seeks whose key cannot stand for the value sought: a number wider than its key, and an
// empty text, which a partial search takes as the prefix of every key.
#include <gtest/gtest.h>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/table/QdDBFDataSet_index_testing.h"

using namespace qdtest;

namespace {

// NAME C(5) and AMT N(12,2); in name order BETA (1), DELTA (2), GAMMA (3), and record 4
// with no name.
const std::vector<std::string> kRecords = {
    " BETA         0.00",
    " DELTA        1.50",
    " GAMMA   999999.99",
    "            -12.00",
};

class SeekKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    t.Open({Desc32("NAME", 'C', 5), Desc32("AMT", 'N', 12, 2)}, kRecords);
  }
  IndexedTable t;
};

TEST_F(SeekKeys, ANumberWiderThanItsKeyIsNotFound) {
  TQdNTXIndex* amt = t.Build("AMT", "AMT");
  amt->SetActive(true);
  const struct {
    double value;
    int found;  // the record the table stands on after the seek; 0 when it stays
  } rows[] = {
      {1000000000.0, 0}, {-1000000000.0, 0}, {1e15, 0}, {0.0, 1},
      {1.5, 2},          {999999.99, 3},     {-12.0, 4},
  };
  for (const auto& r : rows) {
    t.table.First();
    t.table.Next();  // record 1 (0.00) comes first in key order: stand on another one
    const int before = t.table.RecNo();
    EXPECT_EQ(t.table.FindKey({Variant(r.value)}), r.found != 0) << r.value;
    EXPECT_EQ(t.table.RecNo(), r.found != 0 ? r.found : before) << r.value;
    EXPECT_EQ(amt->SeekFields("AMT", VarArrayOf({Variant(r.value)}), true),
              static_cast<std::uint32_t>(r.found))
        << r.value;
  }
}

TEST_F(SeekKeys, AnEmptyTextIsAPartialKeyOfLengthZeroOnlyWhenTheSearchIsPartial) {
  TQdNTXIndex* name = t.Build("NAME", "NAME");
  name->SetActive(true);
  // Partial: the first key of the index, the blank name of record 4.
  EXPECT_EQ(name->FindKeyRecNo("", false, true), 4u);
  EXPECT_EQ(name->SeekFields("NAME", VarArrayOf({Variant("")}), true), 4u);
  EXPECT_EQ(name->SeekFields("NAME", Variant(""), true), 4u);
  ASSERT_TRUE(name->FindKeyPartial("", false, true));
  EXPECT_EQ(t.table.RecNo(), 4);
  // Whole-key: the blank key.
  t.table.First();
  EXPECT_TRUE(t.table.FindKey({Variant("")}));
  EXPECT_EQ(t.table.RecNo(), 4);
  EXPECT_EQ(name->FindKeyRecNo("", false, false), 0u);  // shorter than the key, not partial
  EXPECT_EQ(name->FindKeyRecNo("", true, false), 4u);   // soft: the first key after blanks

  // Without a blank key: a partial empty key finds the first key, a whole one nothing.
  IndexedTable named;
  named.Open({Desc32("NAME", 'C', 5)}, {" GAMMA", " BETA ", " DELTA"});
  TQdNTXIndex* byName = named.Build("NAME", "NAME");
  byName->SetActive(true);
  EXPECT_EQ(byName->FindKeyRecNo("", false, true), 2u);
  EXPECT_FALSE(named.table.FindKey({Variant("")}));
  // Skipping from a record number among every key.
  EXPECT_EQ(byName->SeekKey("", true, false, 3), 3u);
}

}  // namespace
