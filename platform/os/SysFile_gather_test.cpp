// Gathered writes: the file ends as after one FileWrite per slice in turn, the position moves
// by what was written, and a write that fails part way says how far it got.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "platform/testing/TestSupport.h"
#include "platform/os/SysFile.h"

using qd::test::InChild;
using qd::test::ReadAll;
using qd::test::ScratchFolder;

namespace {

// Slices of the given sizes cut from one patterned text, and the text they make together.
struct TPieces {
  std::string text;
  std::vector<FileSlice> slices;
  explicit TPieces(const std::vector<int>& Sizes) {
    std::size_t total = 0;
    for (int n : Sizes) total += static_cast<std::size_t>(n);
    text.resize(total);
    for (std::size_t i = 0; i < total; ++i)
      text[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    std::size_t at = 0;
    for (int n : Sizes) {
      slices.push_back({text.data() + at, n});
      at += static_cast<std::size_t>(n);
    }
  }
  std::int64_t Write(int Handle) const {
    return FileWriteGathered(Handle, slices.data(), static_cast<int>(slices.size()));
  }
};

}  // namespace

TEST(SysFileGather, WritesTheSlicesInTurnFromThePosition) {
  const struct {
    const char* what;
    std::vector<int> sizes;
  } rows[] = {
      {"no slices", {}},
      {"one slice", {5000}},
      {"empty slices among others", {0, 3, 0, 0, 1024, 0}},
      {"pages", {1024, 1024, 3072, 1024}},
      {"more slices than one system call takes", std::vector<int>(IOV_MAX + 300, 3)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    for (bool fromFileOpen : {true, false}) {
      SCOPED_TRACE(fromFileOpen);
      ScratchFolder dir;
      const std::string name = dir.Put("g.bin", "0123456789");
      // A handle of FileOpen keeps its own position; one of the system's uses the kernel's.
      const int h = fromFileOpen ? FileOpen(name, fmOpenReadWrite | fmShareExclusive)
                                 : ::open(name.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(h, 0);
      THandleGuard guard(h);
      ASSERT_EQ(FileSeek(h, 4, 0), 4);
      const TPieces pieces(row.sizes);
      EXPECT_EQ(pieces.Write(h), static_cast<std::int64_t>(pieces.text.size()));
      const std::int64_t end = 4 + static_cast<std::int64_t>(pieces.text.size());
      EXPECT_EQ(FileSeek(h, 0, 1), end);
      std::string expected = "0123" + pieces.text;
      if (expected.size() < 10) expected += std::string("0123456789").substr(expected.size());
      EXPECT_EQ(ReadAll(name), expected);
    }
  }
}

TEST(SysFileGather, InvalidSlicesWriteNothing) {
  ScratchFolder dir;
  const std::string name = dir.Put("bad.bin", "abc");
  THandleGuard h(FileOpen(name, fmOpenReadWrite | fmShareExclusive));
  ASSERT_GE(h.Get(), 0);
  const char* bytes = "xyz";
  const struct {
    const char* what;
    std::vector<FileSlice> slices;
    int count;
  } rows[] = {
      {"negative slice count", {{bytes, 1}}, -1},
      {"a negative count after a good slice", {{bytes, 3}, {bytes, -2}}, 2},
      {"no data for a positive count", {{bytes, 3}, {nullptr, 1}}, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    SetLastError(0);
    EXPECT_EQ(FileWriteGathered(h.Get(), row.slices.data(), row.count), -1);
    EXPECT_EQ(GetLastError(), EINVAL);
    EXPECT_EQ(FileSeek(h.Get(), 0, 1), 0);
    EXPECT_EQ(ReadAll(name), "abc");
  }
  EXPECT_EQ(FileWriteGathered(h.Get(), nullptr, 1), -1);
  EXPECT_EQ(FileWriteGathered(h.Get(), nullptr, 0), 0);

  THandleGuard reader(FileOpen(dir.Put("ro.bin", "abc"), fmOpenRead | fmShareDenyNone));
  const FileSlice one{bytes, 3};
  EXPECT_EQ(FileWriteGathered(reader.Get(), &one, 1), -1);
  EXPECT_EQ(GetLastError(), EBADF);
}

// A file-size limit in the middle of the slices: the bytes below it are written and counted,
// the position moves by them, and the next write fails before its first byte.
TEST(SysFileGather, AWriteStoppedPartWayTellsHowFarItGot) {
  ScratchFolder dir;
  const std::string name = dir.Path("limit.bin");
  const TPieces pieces({1024, 1024, 1024, 1024, 1024});
  const int code = InChild([&] {
    if (!qd::test::LimitFileSize(2500)) return 90;
    const int h = FileCreate(name);
    if (h < 0) return 91;
    THandleGuard guard(h);
    if (pieces.Write(h) != 2500) return 1;
    if (GetLastError() != EFBIG) return 2;
    if (FileSeek(h, 0, 1) != 2500) return 3;
    if (pieces.Write(h) != -1 || GetLastError() != EFBIG) return 4;
    if (FileSeek(h, 0, 1) != 2500) return 5;
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadAll(name), pieces.text.substr(0, 2500));
}
