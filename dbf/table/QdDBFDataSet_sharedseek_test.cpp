// Seeks on a table and index opened shared keep the index's pages while its header's version
// counter stands and take the landed record from the file: another process's change between
// two seeks is seen by the second.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dbf/table/QdDBFDataSet_index_testing.h"
#include "platform/os/OsTestSupport.h"

using namespace qdtest;

namespace {

constexpr int kRecords = 400;  // enough keys for a tree of several pages

std::string KeyText(int k) {
  char b[8];
  std::snprintf(b, sizeof b, "K%03d", k);
  return b;
}

std::string ValueText(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%4d", v);
  return b;
}

// Record r: key K<r>, value r.
std::vector<std::string> Records() {
  std::vector<std::string> out;
  for (int r = 1; r <= kRecords; ++r) out.push_back(" " + KeyText(r) + ValueText(r));
  return out;
}

// The value of the record a seek lands on, "-" when it finds nothing.
std::string Sought(NtxTable& t, int Key) {
  if (!t.FindKey({Variant(KeyText(Key))})) return "-";
  return std::to_string(t.RecNo()) + ":" + t.FieldByName("V")->AsString();
}

}  // namespace

TEST(SharedSeek, ASecondProcessesChangeBetweenTwoSeeksIsSeenByTheSecond) {
  const struct {
    const char* what;
    int record;   // the child edits this record
    int newKey;   // to this key (the same: only the value changes)
    int newValue;
  } cases[] = {
      {"a key moved", 123, 777, 4444},
      {"a value only", 321, 321, 5555},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IndexedTable o;
    o.table.SetLockProtocol(lpClipperLock);
    o.Open({Desc32("K", 'C', 4), Desc32("V", 'C', 4)}, Records(), "t.dbf", 2 + 64);
    o.Build("BYK", "K");
    NtxTable& t = o.table;
    // A build creates its file for itself alone; opened again, it is shared like the table.
    t.Close();
    t.Open();
    t.SetIndexName("BYK");
    // Every key once, so that the pages of the whole tree are cached.
    for (int k = 1; k <= kRecords; ++k) ASSERT_EQ(Sought(t, k), std::to_string(k) + ":" + ValueText(k));
    const std::uint64_t reads = qd::dbf::FileReadCount();
    EXPECT_EQ(Sought(t, c.record), std::to_string(c.record) + ":" + ValueText(c.record));
    // The version counter and the record: the pages come from the cache.
    EXPECT_EQ(qd::dbf::FileReadCount() - reads, 2u);

    const int child = qd::test::InChild([&] {
      try {
        NtxTable w;
        w.SetDBFFileName(o.dir.Path("t.dbf"));
        w.AccessMode()->SetAccessMode(2 + 64);
        w.SetLockProtocol(lpClipperLock);
        static_cast<TQdNTXIndex*>(w.Indexes()->Add("BYK"))->SetNTXFileName(o.dir.Path("BYK.ntx"));
        w.Open();
        w.SetRecNo(c.record);
        w.Edit();
        w.FieldByName("K")->SetAsString(KeyText(c.newKey));
        w.FieldByName("V")->SetAsString(ValueText(c.newValue));
        w.Post();
        w.Close();
      } catch (const Exception& e) {
        std::fprintf(stderr, "child: %s\n", e.Message().c_str());
        return 2;
      }
      return 0;
    });
    ASSERT_EQ(child, 0);

    EXPECT_EQ(Sought(t, c.newKey), std::to_string(c.record) + ":" + ValueText(c.newValue));
    if (c.newKey != c.record) {
      EXPECT_EQ(Sought(t, c.record), "-");
    }
    // The neighbours are where they were, and a walk from the landed record reads them anew.
    EXPECT_EQ(Sought(t, c.record - 1), std::to_string(c.record - 1) + ":" + ValueText(c.record - 1));
    t.Next();
    const int next = c.newKey != c.record ? c.record + 1 : c.record;
    EXPECT_EQ(t.RecNo(), next);
    EXPECT_EQ(t.FieldByName("V")->AsString(), next == c.record ? ValueText(c.newValue) : ValueText(next));
  }
}
