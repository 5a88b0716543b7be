// The proxy's read cache: where it is used, and that a cached proxy answers every read, write,
// seek and cut as the file itself does.
#include "dbf/base/QdDBFPrx_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dbf/base/QdDBFPrx.h"
#include "platform/os/TempFile.h"

namespace {

class ReadCache : public ::testing::Test {
 protected:
  void SetUp() override {
    const AnsiString marker = GetTempFileName(GetTempPath(), "QdPrxCache");
    ASSERT_FALSE(marker.empty());
    folder_ = marker + ".d";
    std::filesystem::create_directory(folder_);
    std::filesystem::remove(marker);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  AnsiString MakeFile(const std::string& name, const std::string& content) const {
    const AnsiString path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  static std::string ReadWhole(const AnsiString& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static std::string Pattern(std::size_t size, int salt = 0) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 7 + i / 251 + salt);
    return s;
  }
  static void OpenProxy(TProxyStream& proxy, const AnsiString& file, std::uint32_t mode) {
    proxy.SetFileName(file);
    proxy.AccessMode()->SetAccessMode(mode);
    proxy.Open();
    ASSERT_TRUE(proxy.IsOpen());
    proxy.EnableReadCache();
  }

  std::string folder_;
};

TEST_F(ReadCache, OnlyWhereNobodyElseMayWrite) {
  const AnsiString file = MakeFile("modes.bin", Pattern(100));
  const struct {
    std::uint32_t mode;
    bool cached;
  } cases[] = {
      {0, true},        // compatibility: the system treats it as exclusive
      {16, true},       // exclusive
      {2 + 16, true},   // read-write, exclusive
      {32, true},       // deny-write
      {2 + 32, true},   // read-write, deny-write
      {16 + 32, false}, // the sum is the system's deny-read: others may write
      {64, false},      // deny-none
      {2 + 64, false},
  };
  for (const auto& c : cases) {
    TProxyStream proxy;
    OpenProxy(proxy, file, c.mode);
    EXPECT_EQ(proxy.ReadCacheActive(), c.cached) << c.mode;
    proxy.Close();
    EXPECT_FALSE(proxy.ReadCacheActive()) << "a closed handle keeps no cache";
  }
  TProxyStream inner;
  inner.SetProxyStreamType(pstInnerStream);
  inner.Open();
  inner.EnableReadCache();
  EXPECT_FALSE(inner.ReadCacheActive());
}

// The count of the system's reads: each read of an uncached file is one, a cached file counts
// only the blocks it fetches, and a stream counts none.
TEST_F(ReadCache, TheReadCountIsTheSystemsReads) {
  const AnsiString file = MakeFile("count.bin", Pattern(3 * qd::dbf::TProxyReadCache::kBlock));
  const struct {
    std::uint32_t mode;
    std::uint64_t reads;  // of the six small reads below
  } cases[] = {{64, 6}, {16, 2}};
  for (const auto& c : cases) {
    TProxyStream proxy;
    OpenProxy(proxy, file, c.mode);
    char bytes[100];
    const std::uint64_t before = qd::dbf::FileReadCount();
    // Three in the first block, three in the third.
    for (std::int64_t at : {std::int64_t{0}, std::int64_t{200}, std::int64_t{4000} - 100,
                            2 * qd::dbf::TProxyReadCache::kBlock, 2 * qd::dbf::TProxyReadCache::kBlock + 300,
                            2 * qd::dbf::TProxyReadCache::kBlock + 900}) {
      ASSERT_EQ(proxy.Seek(at, 0), at);
      ASSERT_EQ(proxy.Read(bytes, sizeof bytes), static_cast<std::int32_t>(sizeof bytes));
    }
    EXPECT_EQ(qd::dbf::FileReadCount() - before, c.reads) << c.mode;
  }
  TProxyStream inner;
  inner.SetProxyStreamType(pstInnerStream);
  inner.Open();
  char byte = 0;
  const std::uint64_t before = qd::dbf::FileReadCount();
  inner.Read(&byte, 1);
  EXPECT_EQ(qd::dbf::FileReadCount(), before);
}

// The same operations on a cached proxy and on an uncached one over an identical file: every
// answer, every byte read and the final files agree. Sizes and positions straddle the blocks
// and the end of the file; writes past the end leave gaps, cuts shrink and grow the file.
TEST_F(ReadCache, AnswersAsTheFileDoes) {
  constexpr std::int64_t kB = qd::dbf::TProxyReadCache::kBlock;
  const std::string start = Pattern(3 * kB + 100);
  const AnsiString cachedFile = MakeFile("cached.bin", start);
  const AnsiString plainFile = MakeFile("plain.bin", start);
  TProxyStream cached, plain;
  OpenProxy(cached, cachedFile, 2 + 16);
  OpenProxy(plain, plainFile, 2 + 64);
  ASSERT_TRUE(cached.ReadCacheActive());
  ASSERT_FALSE(plain.ReadCacheActive());

  std::mt19937 rng(11);
  constexpr std::int32_t kLargest = qd::dbf::TProxyReadCache::kLargestCachedRead;
  const std::int32_t sizes[] = {0, 1, 48, 100, kLargest, kLargest + 1, kB - 1, kB, kB + 1, 3 * kB};
  // The file starts with 4 blocks, so the cache has its fewest slots (16): blocks 17 and 33
  // take the slot of block 1.
  const std::int64_t places[] = {0,          1,           kB - 3,      kB,
                                 2 * kB + 7, 3 * kB + 99, 3 * kB + 100, 5 * kB,
                                 17 * kB + 5, 33 * kB - 2};
  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE(step);
    const std::int32_t size = sizes[rng() % std::size(sizes)];
    switch (rng() % 8) {
      case 0:
      case 1: {
        const std::int64_t at = places[rng() % std::size(places)];
        ASSERT_EQ(cached.Seek(at, 0), plain.Seek(at, 0));
        break;
      }
      case 2: {
        const std::int64_t by = static_cast<std::int64_t>(rng() % 200) - 100;
        const int origin = static_cast<int>(rng() % 4);  // 3 is refused
        ASSERT_EQ(cached.Seek(by, origin), plain.Seek(by, origin));
        break;
      }
      case 3:
      case 4:
      case 5: {
        std::vector<char> a(static_cast<std::size_t>(size) + 1, 'a'), b(a.size(), 'b');
        const std::int32_t got = cached.Read(a.data(), size);
        ASSERT_EQ(got, plain.Read(b.data(), size));
        if (got > 0) {
          ASSERT_EQ(std::string(a.data(), got), std::string(b.data(), got));
        }
        break;
      }
      case 6: {
        const std::string bytes = Pattern(static_cast<std::size_t>(size), step);
        ASSERT_EQ(cached.Write(bytes.data(), size), plain.Write(bytes.data(), size));
        break;
      }
      case 7:
        if (rng() % 4 == 0) {
          ASSERT_EQ(cached.SetEndOfFile(), plain.SetEndOfFile());
        }
        break;
    }
    ASSERT_EQ(cached.Seek(0, 1), plain.Seek(0, 1));
  }
  cached.Close();
  plain.Close();
  EXPECT_EQ(ReadWhole(cachedFile), ReadWhole(plainFile));
}

TEST_F(ReadCache, AFileLoadedIntoTheProxyIsReadAfresh) {
  const AnsiString file = MakeFile("target.bin", Pattern(200));
  const AnsiString source = MakeFile("source.bin", Pattern(150, 3));
  TProxyStream proxy;
  OpenProxy(proxy, file, 2 + 16);
  char buffer[200];
  ASSERT_EQ(proxy.Read(buffer, 200), 200);
  proxy.LoadFromFile(source);
  EXPECT_TRUE(proxy.ReadCacheActive());
  EXPECT_EQ(proxy.Seek(0, 1), 0);
  EXPECT_EQ(proxy.Seek(0, 2), 150);
  proxy.Seek(0, 0);
  ASSERT_EQ(proxy.Read(buffer, 200), 150);
  EXPECT_EQ(std::string(buffer, 150), Pattern(150, 3));
}

}  // namespace
