// A walk of the table in index order ends, also over an index that holds another key for a
// record than the record's own: the read-ahead positions the index by each block's edge
// record and its real key, and such a key can send the walk back over entries it has read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbf/table/QdDBFDataSet_index_testing.h"
#include "platform/testing/TestSupport.h"

using namespace qdtest;

namespace {

// Records " A01" to " A60" (a C(3) field KEY), indexed on KEY; then record Changed's key is
// rewritten in the table file behind the index's back to NewKey.
struct TStaleKeyTable {
  IndexedTable t;
  void Make(int Changed, const std::string& NewKey) {
    std::vector<std::string> records;
    for (int i = 1; i <= 60; ++i) records.push_back(std::string(" A") + (i < 10 ? "0" : "") +
                                                    std::to_string(i));
    t.Open({Desc32("KEY", 'C', 3)}, records, "t.dbf", 2 | 16);
    t.Build("k", "KEY");
    t.table.Close();
    ByteVec bytes = ReadBytes(t.dir.Path("t.dbf"));
    const std::size_t at = 32 + 32 + 1 + static_cast<std::size_t>(Changed - 1) * 4 + 1;
    for (std::size_t i = 0; i < 3; ++i) bytes[at + i] = static_cast<std::uint8_t>(NewKey[i]);
    WriteBytes(t.dir.Path("t.dbf"), bytes);
    t.table.SetBufferSize(16);  // four records a block: the walk refills often
    t.table.Open();
    t.table.Indexes()->Items(0)->SetActive(true);
  }
};

TEST(IndexWalk, AWalkOverAKeyTheIndexDoesNotHoldEnds) {
  // Whether a walk comes round again depends on where the blocks' edges fall, so every record
  // takes its turn at holding the wrong key, later and earlier than the index says, both ways.
  int damaged = 0;
  for (const char* key : {"A55", "A05"}) {
    for (const bool backward : {true, false}) {
      for (int changed = 1; changed <= 60; ++changed) {
        SCOPED_TRACE(std::string(key) + (backward ? " backward, record " : " forward, record ") +
                     std::to_string(changed));
        TStaleKeyTable s;
        s.Make(changed, key);
        TDataSet& table = s.t.table;
        int rows = 0;
        const std::string message = qd::test::MessageOf([&] {
          if (backward) {
            for (table.Last(); !table.Bof() && rows < 10000; table.Prior()) ++rows;
          } else {
            for (table.First(); !table.Eof() && rows < 10000; table.Next()) ++rows;
          }
        });
        // Either the walk reaches its end or the index is reported damaged; never round for
        // ever.
        EXPECT_LT(rows, 10000);
        if (message != "(no exception)") {
          ++damaged;
          EXPECT_NE(message.find("is damaged"), std::string::npos) << message;
        }
      }
    }
  }
  // Some of them do come round: the check is what ends those.
  EXPECT_GT(damaged, 0);
}

}  // namespace
