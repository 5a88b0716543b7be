// Four processes share one table and its NTX index for a while: each edits the same twenty
// records (a counter up by one and a new key) and appends records of its own. Afterwards no
// update is lost without an error to its writer, every record has exactly one key, and the
// walk of the index equals the scan of the file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <string>

#include "dbf/table/QdDBFDataSet_indexscan_testing.h"
#include "platform/testing/TestSupport.h"
#include "platform/rtl/Exceptions.h"

using namespace qdtest;

namespace {

constexpr int kHot = 20, kWriters = 4;
constexpr auto kRunFor = std::chrono::milliseconds(1500);
constexpr const char* kChanged = "TQdSmartDBF.InternalPost: Record was changed by another user.";

// What one writer did: its counted edits and appends, and the edits refused to it.
struct TWriterReport {
  int edits = 0, appends = 0, refused = 0;
};

TWriterReport Write(const std::string& path, const std::string& ntx, unsigned seed) {
  TIndexedFile f(path, ntx, "NAME", 2 | 64);
  std::mt19937 random(seed);
  TWriterReport report;
  const auto until = std::chrono::steady_clock::now() + kRunFor;
  while (std::chrono::steady_clock::now() < until) {
    char name[8];
    std::snprintf(name, sizeof name, "%04u", static_cast<unsigned>(random() % 10000));
    if (random() % 4 == 0) {
      f.table.Append();
      f.table.FieldByName("NAME")->SetAsString(name);
      f.table.FieldByName("N")->SetAsInteger(0);
      f.table.Post();
      ++report.appends;
      continue;
    }
    f.table.Refresh();
    f.table.SetRecNo(1 + static_cast<int>(random() % kHot));
    f.table.Edit();
    f.table.FieldByName("N")->SetAsInteger(f.table.FieldByName("N")->AsInteger() + 1);
    f.table.FieldByName("NAME")->SetAsString(name);
    try {
      f.table.Post();
      ++report.edits;
    } catch (const Exception& e) {
      if (e.Message() != kChanged) throw;
      ++report.refused;
      f.table.Cancel();
    }
  }
  return report;
}

}  // namespace

TEST(SharedWriters, NoUpdateIsLostAndTheIndexEqualsTheScan) {
  ScratchFolder dir;
  const std::string path = dir.Path("t.dbf"), ntx = dir.Path("t.ntx");
  TableImage image;
  image.Descriptors = {Desc32("NAME", 'C', 4), Desc32("N", 'N', 8)};
  for (int i = 1; i <= kHot; ++i) image.Records.push_back(" H" + std::to_string(100 + i) + "       0");
  WriteBytes(path, image.Build());
  { TIndexedFile build(path, ntx, "NAME", 2 | 16, true); }

  std::vector<std::pair<pid_t, int>> children;
  for (int w = 0; w < kWriters; ++w) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      int code = 0;
      TWriterReport r;
      try {
        r = Write(path, ntx, static_cast<unsigned>(w + 1));
      } catch (const std::exception& e) {
        code = 2;
      }
      const ssize_t n = write(fds[1], &r, sizeof r);
      _exit(n == static_cast<ssize_t>(sizeof r) ? code : 3);
    }
    close(fds[1]);
    children.emplace_back(pid, fds[0]);
  }
  TWriterReport total;
  for (auto [pid, fd] : children) {
    TWriterReport r;
    EXPECT_EQ(read(fd, &r, sizeof r), static_cast<ssize_t>(sizeof r));
    close(fd);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
    total.edits += r.edits;
    total.appends += r.appends;
    total.refused += r.refused;
  }
  EXPECT_GT(total.edits, 0);

  TIndexedFile f(path, ntx, "NAME", 0 | 64);
  int counted = 0;
  for (int n = 1; n <= kHot; ++n) {
    f.table.SetRecNo(n);
    counted += f.table.FieldByName("N")->AsInteger();
  }
  EXPECT_EQ(counted, total.edits) << total.refused << " edits were refused";
  EXPECT_EQ(f.table.RecordCount(), kHot + total.appends);
  const auto scan = ScanKeys(f, "NAME");
  const auto entries = IndexEntries(f, scan.size() + 10);
  std::map<std::uint32_t, int> keysOf;
  for (const auto& e : entries) ++keysOf[e.second];
  for (const auto& [rec, keys] : keysOf) EXPECT_EQ(keys, 1) << "record " << rec;
  EXPECT_EQ(entries.size(), scan.size());
  EXPECT_TRUE(Differing(scan, entries).empty());
}
