// A writer killed at any moment: a child appends, edits and deletes records of a table with an
// NTX index, shared or exclusive, until it is killed at a random point. Every time the table
// then opens, its records are whole and its index, walked to its end in order, agrees with a
// scan of the file except for the one operation that was in flight.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "dbf/table/QdDBFDataSet_indexscan_testing.h"
#include "platform/rtl/Exceptions.h"

using namespace qdtest;

namespace {

constexpr int kRecordLength = 1 + 6;

std::string RandomName(std::mt19937& random) {
  std::string s(6, 'A');
  for (char& c : s) c = static_cast<char>('A' + random() % 26);
  return s;
}

// Runs the writer until it is killed; never returns.
[[noreturn]] void Writer(const std::string& path, const std::string& ntx, std::uint32_t mode,
                         unsigned seed, int ready) {
  try {
    TIndexedFile f(path, ntx, "NAME", mode);
    std::mt19937 random(seed);
    const char go = 1;
    if (write(ready, &go, 1) != 1) _exit(3);
    for (;;) {
      const int op = static_cast<int>(random() % 4);
      if (op < 2) {
        f.table.Append();
        f.table.FieldByName("NAME")->SetAsString(RandomName(random));
        f.table.Post();
      } else {
        f.table.SetRecNo(1 + static_cast<int>(random() % static_cast<unsigned>(f.table.RecordCount())));
        if (op == 2) {
          f.table.Edit();
          f.table.FieldByName("NAME")->SetAsString(RandomName(random));
          f.table.Post();
        } else {
          f.table.Delete();
        }
      }
    }
  } catch (const std::exception&) {
    _exit(2);
  }
}

}  // namespace

TEST(KilledWriter, TheTableAndItsIndexAgreeExceptForTheOperationInFlight) {
  std::mt19937 random(20270102);
  for (std::uint32_t mode : {2u | 64u, 2u | 16u}) {
    for (int trial = 0; trial < 30; ++trial) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " trial " + std::to_string(trial));
      ScratchFolder dir;
      const std::string path = dir.Path("t.dbf"), ntx = dir.Path("t.ntx");
      TableImage image;
      image.Descriptors = {Desc32("NAME", 'C', 6)};
      std::mt19937 names(static_cast<unsigned>(trial));
      for (int i = 0; i < 40; ++i) image.Records.push_back(" " + RandomName(names));
      WriteBytes(path, image.Build());
      { TIndexedFile build(path, ntx, "NAME", 2 | 16, true); }

      int pipe_fds[2];
      ASSERT_EQ(pipe(pipe_fds), 0);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(pipe_fds[0]);
        Writer(path, ntx, mode, static_cast<unsigned>(trial * 7 + mode), pipe_fds[1]);
      }
      close(pipe_fds[1]);
      char go = 0;
      ASSERT_EQ(read(pipe_fds[0], &go, 1), 1);
      close(pipe_fds[0]);
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
      kill(pid, SIGKILL);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;

      const ByteVec file = ReadBytes(path);
      const std::size_t header = 32 + 32 + 1;
      ASSERT_GE(file.size(), header);
      const std::size_t records = (file.size() - header) / kRecordLength;
      // Whole records: every byte of each as a writer of whole records leaves it.
      for (std::size_t r = 0; r < records; ++r) {
        const auto* rec = file.data() + header + r * kRecordLength;
        ASSERT_TRUE(rec[0] == ' ' || rec[0] == '*') << "record " << r + 1;
        for (int i = 1; i < kRecordLength; ++i)
          ASSERT_TRUE(rec[i] >= 'A' && rec[i] <= 'Z') << "record " << r + 1;
      }
      try {
        // Opened for writing, as the next writer would: that completes a write-back cut short.
        TIndexedFile f(path, ntx, "NAME", 2 | 64);
        f.index->BeginUpdate(true);
        f.index->EndUpdate();
        const auto scan = ScanKeys(f, "NAME");
        ASSERT_EQ(scan.size(), records);
        const auto entries = IndexEntries(f, 2 * records + 10);
        ASSERT_LE(entries.size(), records + 1);
        EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end()));
        EXPECT_LE(Differing(scan, entries).size(), 1u);
      } catch (const Exception& e) {
        ADD_FAILURE() << e.Message();
      }
    }
  }
}
