// The proxy's read cache against the file it stands for: which opens take it, and that a
// cached proxy answers every call as an uncached one over the same bytes does, on files of
// every shape (empty, around a block, more blocks than the cache has slots), at positions the
// file system refuses, after writes and cuts that fail, and across reopening.
#include "dbf/base/QdDBFPrx_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "dbf/base/QdDBFPrx.h"
#include "platform/testing/TestSupport.h"
#include "platform/os/SysFile.h"
#include "platform/os/TempFile.h"
#include "platform/rtl/Exceptions.h"

namespace {

using qd::dbf::TProxyReadCache;
constexpr std::int64_t kB = TProxyReadCache::kBlock;

std::string Pattern(std::size_t size, int salt = 0) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 13 + i / 97 + salt + 1);
  return s;
}

class ReadCacheReview : public ::testing::Test {
 protected:
  void SetUp() override {
    const AnsiString marker = GetTempFileName(GetTempPath(), "QdPrxReview");
    ASSERT_FALSE(marker.empty());
    folder_ = marker + ".d";
    std::filesystem::create_directory(folder_);
    std::filesystem::remove(marker);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // A sparse file of Size bytes with a pattern written at each of Places.
  AnsiString MakeFile(const std::string& name, std::int64_t size,
                      const std::vector<std::int64_t>& places = {}) const {
    const std::string path = folder_ + "/" + name;
    { std::ofstream create(path, std::ios::binary); }
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    for (std::int64_t at : places) {
      if (at < 0 || at >= size) continue;
      const std::string bytes =
          Pattern(static_cast<std::size_t>(std::min<std::int64_t>(kB + 7, size - at)),
                  static_cast<int>(at / kB));
      f.seekp(at);
      f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    return path;
  }
  static bool SameFiles(const AnsiString& a, const AnsiString& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> p(1 << 16), q(1 << 16);
    for (;;) {
      x.read(p.data(), static_cast<std::streamsize>(p.size()));
      y.read(q.data(), static_cast<std::streamsize>(q.size()));
      if (x.gcount() != y.gcount()) return false;
      if (!std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) return false;
      if (x.gcount() == 0) return true;
    }
  }
  static void OpenProxy(TProxyStream& proxy, const AnsiString& file, std::uint32_t mode) {
    proxy.SetFileName(file);
    proxy.AccessMode()->SetAccessMode(mode);
    proxy.Open();
    proxy.EnableReadCache();
  }

  std::string folder_;
};

// Both proxies take the same random calls around Places; the first answer that differs, as
// text (empty when all agree).
std::string Differ(TProxyStream& cached, TProxyStream& plain,
                   const std::vector<std::int64_t>& places, unsigned seed, int steps) {
  std::mt19937 rng(seed);
  const std::int32_t sizes[] = {0, 1, 37, 512, 1024, 1025, static_cast<std::int32_t>(kB),
                                static_cast<std::int32_t>(kB + 1),
                                static_cast<std::int32_t>(2 * kB + 5)};
  for (int step = 0; step < steps; ++step) {
    const std::int32_t size = sizes[rng() % std::size(sizes)];
    const std::string where = "step " + std::to_string(step) + ": ";
    switch (rng() % 9) {
      case 0:
      case 1: {
        const std::int64_t at =
            places[rng() % places.size()] + static_cast<std::int64_t>(rng() % 9) - 4;
        if (cached.Seek(at, 0) != plain.Seek(at, 0)) return where + "seek " + std::to_string(at);
        break;
      }
      case 2: {
        const std::int64_t by = static_cast<std::int64_t>(rng() % 3000) - 1500;
        const int origin = static_cast<int>(rng() % 3);
        if (cached.Seek(by, origin) != plain.Seek(by, origin)) return where + "relative seek";
        break;
      }
      case 3:
      case 4:
      case 5:
      case 6: {
        std::vector<char> a(static_cast<std::size_t>(size) + 1, 'a'), b(a.size(), 'b');
        const std::int32_t got = cached.Read(a.data(), size);
        if (got != plain.Read(b.data(), size)) return where + "read count " + std::to_string(size);
        if (got > 0 && !std::equal(a.begin(), a.begin() + got, b.begin()))
          return where + "read bytes " + std::to_string(size);
        break;
      }
      case 7: {
        const std::string bytes = Pattern(static_cast<std::size_t>(size), step);
        if (cached.Write(bytes.data(), size) != plain.Write(bytes.data(), size))
          return where + "write";
        break;
      }
      case 8:
        if (rng() % 5 == 0 && cached.SetEndOfFile() != plain.SetEndOfFile()) return where + "cut";
        break;
    }
    const std::int64_t pos = plain.Seek(0, 1);
    if (cached.Seek(0, 1) != pos) return where + "position";
    if (cached.Seek(0, 2) != plain.Seek(0, 2)) return where + "size";
    cached.Seek(pos, 0);
    plain.Seek(pos, 0);
  }
  return {};
}

}  // namespace

// Every valid open: the cache only where the platform lets no other opener write (sharing 0,
// 16, 32; 48 is deny-read, which lets others write). Whatever the open, the first small and
// large reads answer as an uncached handle on a copy does (a write-only handle reads nothing).
TEST_F(ReadCacheReview, OpensTakeTheCacheOnlyWhereNobodyElseMayWrite) {
  const AnsiString plainFile = MakeFile("plain.bin", 3 * kB, {0, kB, 2 * kB});
  for (std::uint32_t access : {0u, 1u, 2u}) {
    for (std::uint32_t sharing : {0u, 16u, 32u, 48u, 64u}) {
      const std::uint32_t mode = access + sharing;
      SCOPED_TRACE(mode);
      const AnsiString file = MakeFile("m" + std::to_string(mode) + ".bin", 3 * kB, {0, kB, 2 * kB});
      TProxyStream cached;
      OpenProxy(cached, file, mode);
      ASSERT_TRUE(cached.IsOpen());
      EXPECT_EQ(cached.ReadCacheActive(), sharing <= 32u);
      const int plain = FileOpen(plainFile, static_cast<int>(access) | 64);
      ASSERT_GT(plain, 0);
      THandleGuard guard(plain);
      for (std::int32_t count : {100, 2000}) {
        std::vector<char> a(2000, 'a'), b(2000, 'b');
        ASSERT_EQ(cached.Seek(kB - 50, 0), FileSeek(plain, kB - 50, 0));
        const int got = cached.Read(a.data(), count);
        ASSERT_EQ(got, FileRead(plain, b.data(), count)) << count;
        if (got > 0) {
          EXPECT_TRUE(std::equal(a.begin(), a.begin() + got, b.begin()));
        }
      }
    }
  }
}

// Why 48 must stay uncached: a write-only handle may open the file beside it and write, and
// the deny-read open reads what it wrote.
TEST_F(ReadCacheReview, ADenyReadOpenSeesAWriteOnlyHandlesBytes) {
  const AnsiString file = MakeFile("dr.bin", 2 * kB, {0, kB});
  TProxyStream reader;
  OpenProxy(reader, file, 48);
  ASSERT_TRUE(reader.IsOpen());
  char before[16];
  ASSERT_EQ(reader.Read(before, 16), 16);
  const int writer = FileOpen(file, 1 | 64);
  ASSERT_GT(writer, 0) << "the platform refuses a writer beside a deny-read open";
  ASSERT_EQ(FileWrite(writer, "NEWBYTES", 8), 8);
  FileClose(writer);
  char after[8];
  reader.Seek(0, 0);
  ASSERT_EQ(reader.Read(after, 8), 8);
  EXPECT_EQ(std::string(after, 8), "NEWBYTES");
}

// Files of every shape, each against an uncached twin: empty, shorter than a block, one block
// exactly, just over, and a sparse file of more blocks than the cache's largest slot table,
// where blocks kMaxSlots apart share a slot.
TEST_F(ReadCacheReview, EveryFileShapeAnswersAsTheFileDoes) {
  const std::int64_t slots = static_cast<std::int64_t>(TProxyReadCache::kMaxSlots);
  const struct {
    const char* name;
    std::int64_t size;
    std::vector<std::int64_t> places;
  } rows[] = {
      {"empty", 0, {0, 1, kB - 1, kB, 3 * kB}},
      {"one byte", 1, {0, 1, 2, kB}},
      {"block less one", kB - 1, {0, kB - 2, kB - 1, kB}},
      {"one block", kB, {0, kB - 1, kB, kB + 1}},
      {"one block and one", kB + 1, {0, kB, kB + 1, 2 * kB}},
      {"beyond the slots",
       (slots + 3) * kB + 11,
       {0, kB, 2 * kB - 3, slots * kB, (slots + 1) * kB - 2, (slots + 2) * kB, (slots + 3) * kB + 11,
        (slots + 3) * kB + 500}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const AnsiString a = MakeFile("a.bin", row.size, row.places);
    const AnsiString b = MakeFile("b.bin", row.size, row.places);
    {
      TProxyStream cached, plain;
      OpenProxy(cached, a, 2 + 16);
      OpenProxy(plain, b, 2 + 64);
      ASSERT_TRUE(cached.ReadCacheActive());
      ASSERT_FALSE(plain.ReadCacheActive());
      EXPECT_EQ(Differ(cached, plain, row.places, 7, 2500), "");
    }
    EXPECT_TRUE(SameFiles(a, b));
  }
}

// A position the file system refuses (ext4 ends files at 16 TiB) is refused by a cached proxy
// as by the file, and what follows answers the same.
TEST_F(ReadCacheReview, PositionsTheFileRefusesAreRefused) {
  const AnsiString a = MakeFile("a.bin", 2 * kB, {0, kB});
  const AnsiString b = MakeFile("b.bin", 2 * kB, {0, kB});
  TProxyStream cached, plain;
  OpenProxy(cached, a, 2 + 16);
  OpenProxy(plain, b, 2 + 64);
  ASSERT_TRUE(cached.ReadCacheActive());
  const struct {
    std::int64_t offset;
    int origin;
  } seeks[] = {{std::int64_t{1} << 45, 0}, {std::int64_t{1} << 50, 0}, {std::int64_t{1} << 62, 0},
               {INT64_MAX - 5, 0},         {std::int64_t{1} << 50, 1}, {std::int64_t{1} << 50, 2}};
  for (const auto& s : seeks) {
    SCOPED_TRACE(std::to_string(s.offset) + " from " + std::to_string(s.origin));
    ASSERT_EQ(cached.Seek(100, 0), plain.Seek(100, 0));
    EXPECT_EQ(cached.Seek(s.offset, s.origin), plain.Seek(s.offset, s.origin));
    EXPECT_EQ(cached.Seek(0, 1), plain.Seek(0, 1));
    char x[8] = {}, y[8] = {};
    EXPECT_EQ(cached.Read(x, 8), plain.Read(y, 8));
    EXPECT_EQ(std::string(x, 8), std::string(y, 8));
    EXPECT_EQ(cached.Write("W", 1), plain.Write("W", 1));
    EXPECT_EQ(cached.Seek(0, 1), plain.Seek(0, 1));
  }
  cached.Close();
  plain.Close();
  EXPECT_TRUE(SameFiles(a, b));
}

// Writes and cuts that fail part way (the file-size limit of a child process stops them), on
// blocks the cache already holds: the proxies answer alike, read back the bytes that did reach
// the file, and a load that fails half way leaves the same readable file.
TEST_F(ReadCacheReview, FailedWritesAndCutsLeaveTheCacheAsTheFile) {
  const std::int64_t limit = 3 * kB + 100;
  const AnsiString a = MakeFile("a.bin", 3 * kB, {0, kB, 2 * kB});
  const AnsiString b = MakeFile("b.bin", 3 * kB, {0, kB, 2 * kB});
  const AnsiString source = MakeFile("source.bin", 5 * kB, {0, kB, 2 * kB, 3 * kB, 4 * kB});
  const int code = qd::test::InChild([&] {
    if (!qd::test::LimitFileSize(limit)) return 90;
    TProxyStream cached, plain;
    OpenProxy(cached, a, 2 + 16);
    OpenProxy(plain, b, 2 + 64);
    if (!cached.ReadCacheActive()) return 91;
    // Every block cached, then a write that crosses the limit: part lands, then it fails.
    char scratch[1024];
    for (std::int64_t at : {std::int64_t{0}, kB, 2 * kB, 3 * kB - 500}) {
      cached.Seek(at, 0);
      cached.Read(scratch, 600);
    }
    const std::string bytes = Pattern(700, 9);
    for (TProxyStream* p : {&cached, &plain}) p->Seek(limit - 300, 0);
    if (cached.Write(bytes.data(), 700) != plain.Write(bytes.data(), 700)) return 1;
    if (cached.Seek(0, 1) != plain.Seek(0, 1)) return 2;
    if (cached.Seek(0, 2) != plain.Seek(0, 2)) return 3;
    std::vector<std::int64_t> places{0, kB, 2 * kB, 3 * kB - 200, limit - 300, limit - 1, limit};
    for (std::int64_t at : places) {
      char x[600], y[600];
      cached.Seek(at, 0);
      plain.Seek(at, 0);
      const int got = cached.Read(x, 600);
      if (got != plain.Read(y, 600)) return 4;
      if (got > 0 && std::string(x, got) != std::string(y, got)) return 5;
    }
    // A cut that would grow the file past the limit fails on both.
    for (TProxyStream* p : {&cached, &plain}) p->Seek(limit + 5000, 0);
    if (cached.SetEndOfFile() != plain.SetEndOfFile()) return 6;
    if (cached.Seek(0, 2) != plain.Seek(0, 2)) return 7;
    if (!Differ(cached, plain, places, 3, 600).empty()) return 8;
    // A load that stops at the limit: the same error, the same file after.
    std::string errors[2];
    TProxyStream* both[2] = {&cached, &plain};
    for (int i = 0; i < 2; ++i) {
      try {
        both[i]->LoadFromFile(source);
      } catch (const Exception& e) {
        errors[i] = typeid(e).name();  // the message names each proxy's own file
      }
    }
    if (errors[0].empty() || errors[0] != errors[1]) return 9;
    if (!cached.ReadCacheActive()) return 10;
    if (!Differ(cached, plain, places, 4, 600).empty()) return 11;
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(SameFiles(a, b));
}

// Closing, opening again and creating afresh drop whatever the cache held: bytes written by
// another handle between two opens are read, and a created file reads as empty.
TEST_F(ReadCacheReview, ReopenedAndRecreatedProxiesReadTheFileAgain) {
  const AnsiString file = MakeFile("r.bin", 2 * kB, {0, kB});
  TProxyStream proxy;
  OpenProxy(proxy, file, 16);
  char x[8];
  ASSERT_EQ(proxy.Read(x, 8), 8);
  proxy.Close();
  {
    const int h = FileOpen(file, 2 | 16);
    ASSERT_GT(h, 0);
    ASSERT_EQ(FileWrite(h, "AFTER---", 8), 8);
    FileClose(h);
  }
  OpenProxy(proxy, file, 16);
  ASSERT_TRUE(proxy.ReadCacheActive());
  ASSERT_EQ(proxy.Read(x, 8), 8);
  EXPECT_EQ(std::string(x, 8), "AFTER---");
  // Open again while open: a new handle, and its cache starts empty as well.
  proxy.Open();
  EXPECT_FALSE(proxy.ReadCacheActive());
  proxy.EnableReadCache();
  EXPECT_EQ(proxy.Seek(0, 2), 2 * kB);
  proxy.CreateProxyStream();
  proxy.EnableReadCache();
  EXPECT_TRUE(proxy.ReadCacheActive());
  EXPECT_EQ(proxy.Seek(0, 2), 0);
  proxy.Seek(0, 0);
  EXPECT_EQ(proxy.Read(x, 8), 0);
  ASSERT_EQ(proxy.Write("ABC", 3), 3);
  proxy.Seek(1, 0);
  ASSERT_EQ(proxy.Read(x, 8), 2);
  EXPECT_EQ(std::string(x, 2), "BC");
}

// A file cut behind the proxy's back (by a program outside the sharing rules): the cache
// may answer from blocks it held, but never more bytes than asked and never out of its
// blocks (run under the sanitizers).
TEST_F(ReadCacheReview, AFileCutBehindTheProxyGivesShortReadsOnly) {
  const AnsiString file = MakeFile("cut.bin", 4 * kB, {0, kB, 2 * kB, 3 * kB});
  TProxyStream proxy;
  OpenProxy(proxy, file, 16);
  ASSERT_TRUE(proxy.ReadCacheActive());
  char x[1024];
  proxy.Seek(kB - 10, 0);
  ASSERT_EQ(proxy.Read(x, 100), 100);
  std::filesystem::resize_file(file, 100);
  for (std::int64_t at : {std::int64_t{0}, std::int64_t{90}, kB - 10, 2 * kB - 5, 3 * kB, 4 * kB - 1}) {
    SCOPED_TRACE(at);
    ASSERT_EQ(proxy.Seek(at, 0), at);
    const int got = proxy.Read(x, 1024);
    EXPECT_GE(got, -1);
    EXPECT_LE(got, 1024);
  }
}
