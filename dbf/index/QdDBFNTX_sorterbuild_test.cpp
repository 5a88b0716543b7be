// The bottom-up builds into a bag whose storage is not a file: the finished tree goes into
// the bag's stream, plain or through the table's cipher, and the index reads it in key order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dbf/index/QdDBFNTX.h"
#include "dbf/index/QdDBFNTX_testing.h"

using namespace ntx_test;

namespace {

TEST(QdDBFNTXSorterBuild, AStreamBagTakesTheTreePlainOrEnciphered) {
  for (const char* method : {"TQdQuickSorter", "TQdMergeSorter", "compact"}) {
    std::vector<std::uint8_t> plain;
    for (bool crypt : {false, true}) {
      TFakeHost host(pstInnerStream);
      host.MakeRecords(500);
      host.crypt = crypt;
      auto* ix = static_cast<TQdNTXIndex*>(host.indexes->Add("x"));
      ix->SetNTXFileName("mem.ntx");
      int calls = 0;
      // The first key is the blank record's; then one per record.
      ix->OnEvaluteKey = [&calls](TObject*, AnsiString& Key) {
        const int n = calls++ == 0 ? 0 : (calls * 7919) % 1000;
        Key = std::to_string(1000 + n);
      };
      if (std::string(method) == "compact")
        ix->CreateCompactIndex(512, false, false);
      else
        ix->CreateIndexUsingSorter(method, false);
      ASSERT_TRUE(ix->IsOpen()) << method;
      const auto entries = WalkForward(ix);
      ASSERT_EQ(entries.size(), 500u) << method;
      EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end())) << method;
      const auto bytes = FileBytes(ix);
      if (!crypt)
        plain = bytes;
      else
        EXPECT_NE(bytes, plain) << method;  // the pages went through the cipher
      ASSERT_EQ(bytes.size(), plain.size()) << method;
    }
  }
}

}  // namespace
