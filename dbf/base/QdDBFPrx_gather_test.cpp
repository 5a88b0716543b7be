// The proxy's gathered write on every kind of storage, and its change stamp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dbf/base/QdDBFPrx.h"
#include "platform/testing/TestSupport.h"
#include "platform/os/Streams.h"
#include "platform/os/SysFile.h"

using qd::test::ReadAll;
using qd::test::ScratchFolder;

namespace {

// A memory stream that takes at most `room` more bytes, then writes short.
class TShortStream : public TMemoryStream {
 public:
  // The count taken is the smaller of n and room, and room shrinks by it. With room at 60, a write
  // of 40 passes whole, the next write of 40 takes 20, and the one after that answers 0. A full
  // stream thus reports a short count and not an error.
  std::int64_t Write(const void* b, std::int64_t n) override {
    const std::int64_t take = std::min(n, room);
    room -= take;
    return take > 0 ? TMemoryStream::Write(b, take) : 0;
  }
  // The start value of 1 GiB is far more than these tests write, so a test that wants short writes
  // sets this field first.
  std::int64_t room = 1 << 30;
};

// Reads back through the proxy itself, so a cached proxy answers from its cache here, not from a
// separate look at the file. The position is left at the end of the content.
std::string Content(TProxyStream& Proxy) {
  const std::int64_t size = Proxy.Seek(0, 2);
  std::string s(static_cast<std::size_t>(size), '\0');
  Proxy.Seek(0, 0);
  Proxy.Read(s.data(), static_cast<std::int32_t>(size));
  return s;
}

}  // namespace

// File (with and without read cache), inner and outer stream: the same bytes and position
// as one Write per slice, and a read afterwards sees them.
TEST(TProxyStreamGather, LeavesWhatWritesInTurnLeave) {
  // The second slice pairs a null pointer with length 0, which has to be accepted and add nothing.
  // The total is 5 + 0 + 3000 + 5 = 3010.
  const std::string a = "first", b(3000, 'b'), c = "third";
  const std::vector<FileSlice> slices = {
      {a.data(), 5}, {nullptr, 0}, {b.data(), 3000}, {c.data(), 5}};
  // The write starts at position 4, so "0123" survives and the six old bytes after it are
  // overwritten.
  const std::string expected = "0123" + a + b + c;
  // Kind 0 is a plain file, 1 a file with the read cache, 2 the inner stream and 3 the outer
  // stream.
  for (int kind = 0; kind < 4; ++kind) {
    SCOPED_TRACE(kind);
    ScratchFolder dir;
    // Declared before the proxy that points to it, so it is destroyed after the proxy.
    TMemoryStream outer;
    TProxyStream proxy;
    proxy.SetProxyStreamType(kind < 2 ? pstFile : kind == 2 ? pstInnerStream : pstOuterStream);
    proxy.SetFileName(dir.Put("g.bin", "0123456789"));
    proxy.SetOuterStream(&outer);
    proxy.AccessMode()->SetAccessMode(2 | 16);
    proxy.Open();
    ASSERT_TRUE(proxy.IsOpen());
    // The streams start empty; this gives them the ten bytes that the file kinds already have on
    // disk.
    if (kind >= 2) proxy.Write("0123456789", 10);
    if (kind == 1) proxy.EnableReadCache();
    EXPECT_EQ(proxy.ReadCacheActive(), kind == 1);
    char early[10] = {};
    proxy.Seek(0, 0);
    ASSERT_EQ(proxy.Read(early, 10), 10);  // a cached block that the write must replace
    ASSERT_EQ(proxy.Seek(4, 0), 4);
    EXPECT_EQ(proxy.WriteGathered(slices.data(), static_cast<int>(slices.size())), 3010);
    EXPECT_EQ(proxy.Seek(0, 1), 4 + 3010);
    EXPECT_EQ(Content(proxy), expected);
    proxy.Close();
    if (kind < 2) {
      // Looks at the disk after the close, so a cache that agreed only with itself would still be
      // caught here.
      EXPECT_EQ(ReadAll(dir.Path("g.bin")), expected);
    }
  }
}

TEST(TProxyStreamGather, AShortWriteStopsAndSaysHowFarItGot) {
  const std::string text(100, 'x');
  const std::vector<FileSlice> slices = {{text.data(), 40}, {text.data(), 40}, {text.data(), 20}};
  // With room 60 the first slice goes whole and 20 bytes of the second follow. Room 40 ends
  // exactly between two slices, and the answer is still 40. Only when nothing at all was taken is
  // the answer -1.
  const struct { std::int64_t room, written; } rows[] = {{100, 100}, {60, 60}, {40, 40}, {0, -1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.room);
    TShortStream outer;
    outer.room = row.room;
    TProxyStream proxy;
    proxy.SetProxyStreamType(pstOuterStream);
    proxy.SetOuterStream(&outer);
    proxy.Open();
    EXPECT_EQ(proxy.WriteGathered(slices.data(), 3), row.written);
    EXPECT_EQ(outer.Size(), row.room);
  }
  TProxyStream proxy;
  proxy.SetProxyStreamType(pstInnerStream);
  proxy.Open();
  // The bad length sits in the second slice, so the slices have to be checked before the first one
  // is written.
  const FileSlice bad[] = {{text.data(), 10}, {text.data(), -1}};
  EXPECT_EQ(proxy.WriteGathered(bad, 2), -1);
  EXPECT_EQ(proxy.Seek(0, 2), 0);  // nothing written
  EXPECT_EQ(proxy.WriteGathered(nullptr, 1), -1);
  EXPECT_EQ(proxy.WriteGathered(nullptr, 0), 0);
}

// Every call that may change the storage or which storage it is takes a new stamp; reads,
// seeks and locks keep it. No two proxies ever show the same stamp.
TEST(TProxyStreamGather, TheChangeStampMovesWithEveryChangeOnly) {
  ScratchFolder dir;
  const std::string file = dir.Put("s.bin", "0123456789");
  const std::string other = dir.Put("o.bin", "abc");
  TMemoryStream outer;
  TProxyStream proxy;
  proxy.SetFileName(file);
  proxy.AccessMode()->SetAccessMode(2 | 16);
  proxy.Open();
  char buf[4];
  const FileSlice slice{"zz", 2};
  using Step = std::function<void()>;
  // The rows run in order on one proxy, and each works on the state the previous one left: the
  // second close needs the first, and the open needs the file name set before it. Moving a row can
  // change what it tests.
  const struct {
    const char* what;
    Step step;
    bool changes;
  } rows[] = {
      {"read", [&] { proxy.Read(buf, 4); }, false},
      {"seek", [&] { proxy.Seek(2, 0); }, false},
      {"lock and unlock",
       [&] {
         proxy.Lock(0, 1);
         proxy.Unlock(0, 1);
       },
       false},
      {"read cache on", [&] { proxy.EnableReadCache(); }, false},
      {"write", [&] { proxy.Write("x", 1); }, true},
      {"failed write", [&] { proxy.Write(nullptr, 1); }, true},
      {"gathered write", [&] { proxy.WriteGathered(&slice, 1); }, true},
      {"cut", [&] { proxy.SetEndOfFile(); }, true},
      {"load from a file", [&] { proxy.LoadFromFile(other); }, true},
      {"close", [&] { proxy.Close(); }, true},
      {"close when closed", [&] { proxy.Close(); }, false},
      {"new file name", [&] { proxy.SetFileName(file); }, true},
      {"open", [&] { proxy.Open(); }, true},
      {"create", [&] { proxy.CreateProxyStream(); }, true},
      {"new outer stream", [&] { proxy.SetOuterStream(&outer); }, true},
      {"new type", [&] { proxy.SetProxyStreamType(pstInnerStream); }, true},
  };
  std::set<std::uint64_t> seen{proxy.ChangeStamp()};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::uint64_t before = proxy.ChangeStamp();
    row.step();
    EXPECT_EQ(proxy.ChangeStamp() != before, row.changes);
    if (row.changes) {
      // The insert fails if the stamp was seen at any earlier step, so a stamp that returns to an
      // old value is caught, not just one that stays the same.
      EXPECT_TRUE(seen.insert(proxy.ChangeStamp()).second);
    }
  }
  // Each proxy is destroyed at the end of its turn, so the next may lie at the same address and
  // must still show a new stamp.
  for (int i = 0; i < 3; ++i) {
    TProxyStream another;
    EXPECT_TRUE(seen.insert(another.ChangeStamp()).second);
  }
}
