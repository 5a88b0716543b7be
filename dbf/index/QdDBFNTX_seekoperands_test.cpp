// Seeks over the keys as stored: a prefix seek from a record number follows index order, and a
// comparison handler sees operands clamped and padded to the key size.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dbf/index/QdDBFNTX_testing.h"

using namespace ntx_test;

// A prefix seek from RecNo stops at the first entry in order with the prefix and a record >= RecNo.
TEST(NTXReview, PartialSeekFromARecordNumberFollowsIndexOrder) {
  struct Row {
    const char* key;
    bool partial, soft;
    std::uint32_t recno, want;
  };
  const Row rows[] = {
      {"AB", true, false, 4, 5}, {"AB", true, false, 2, 5}, {"AB", true, false, 6, 9},
      {"AB", true, true, 4, 5},  {"AB", false, true, 4, 5}, {"AB", true, false, 10, 0},
  };
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "p.ntx", 3);
  Update(ix, [&] {
    ix->AddKey("AB1", 5);
    ix->AddKey("AB2", 1);
    ix->AddKey("AB2", 9);
    ix->AddKey("AC1", 7);
  });
  for (const Row& r : rows)
    EXPECT_EQ(ix->SeekKey(r.key, r.partial, r.soft, r.recno), r.want)
        << r.key << " partial " << r.partial << " soft " << r.soft << " from " << r.recno;
}

// A comparison handler sees both keys over a length clamped to the key size, a shorter key
// padded with blanks to that length.
TEST(NTXReview, CompareHandlerSeesClampedPaddedOperands) {
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "h.ntx", 4);
  Update(ix, [&] { ix->AddKey("ABCD", 1); });
  std::vector<std::pair<std::string, std::uint32_t>> seen;
  ix->OnCompareKeys = [&](TObject*, const std::uint8_t* A, const std::uint8_t* B,
                          std::uint32_t MaxLen, int& c) {
    seen.emplace_back(std::string(reinterpret_cast<const char*>(A), MaxLen), MaxLen);
    c = std::memcmp(A, B, MaxLen);
  };
  struct Row {
    const char* key;
    bool partial, soft;
    std::string current;
    std::uint32_t len;
  };
  const Row rows[] = {
      {"AB", true, false, "AB", 2},           // a partial key over its own length
      {"ABCDEFGH", false, false, "ABCD", 4},  // a longer key cut to the key size
      {"AB", false, true, "AB", 2},           // soft: the short key as a prefix
  };
  for (const Row& r : rows) {
    seen.clear();
    ix->SeekKey(r.key, r.partial, r.soft, 0);
    ASSERT_FALSE(seen.empty()) << r.key;
    for (const auto& s : seen) {
      EXPECT_EQ(s.second, r.len) << r.key;
      EXPECT_EQ(s.first, r.current) << r.key;
    }
  }
  seen.clear();
  EXPECT_FALSE(ix->SearchKey("AB", false));  // the exact search pads to the whole key
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), std::make_pair(std::string("AB  "), std::uint32_t{4}));
}
