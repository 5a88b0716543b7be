/*
 * Checks the open-mode number, the table and field flag bytes, and a proxy that offers one set of
 * calls over a disk file, its own inner stream or a caller's outer stream. The usual path is to
 * choose the type, give a file name or an outer stream, set the access mode, and then open or
 * create. A refused open raises nothing, so callers have to ask IsOpen. Afterwards, read, write
 * and seek report failure as -1 and a refused cut as false, while LoadFromFile throws. Results on
 * files are often confirmed from outside the proxy, through a second handle or a plain stream.
 */
#include "dbf/base/QdDBFPrx.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/FileLock.h"
#include "platform/os/Streams.h"
#include "platform/os/SysFile.h"
#include "platform/os/TempFile.h"
#include "platform/rtl/Exceptions.h"

namespace {

// The number is a set of independent bits: 1 and 2 for access, 16, 32 and 64 for sharing. Each
// flag reports its own bit, so 48 shows both exclusive and deny-write.
TEST(TAccessMode, NumberAndFlags) {
  TAccessMode fresh;
  EXPECT_EQ(fresh.AccessMode(), 16u);
  EXPECT_TRUE(fresh.OpenRead());
  EXPECT_TRUE(fresh.ShareExclusive());

  struct Case {
    std::uint32_t written;
    std::uint32_t read;
    bool openWrite, openReadWrite, exclusive, denyWrite, denyNone;
  };
  // The bits kept add up to 1 + 2 + 16 + 32 + 64 = 115, which is what remains of a number with all
  // bits set. The row 128 + 4 + 8 has none of them and reads back as 0.
  const Case cases[] = {
      {0, 0, false, false, false, false, false},
      {1, 1, true, false, false, false, false},
      {2, 2, false, true, false, false, false},
      {3, 3, true, true, false, false, false},
      {16, 16, false, false, true, false, false},
      {32, 32, false, false, false, true, false},
      {48, 48, false, false, true, true, false},
      {64, 64, false, false, false, false, true},
      {66, 66, false, true, false, false, true},
      {128 + 4 + 8, 0, false, false, false, false, false},  // other bits are ignored
      {0xFFFFFFFF, 115, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    TAccessMode mode;
    mode.SetAccessMode(c.written);
    EXPECT_EQ(mode.AccessMode(), c.read) << c.written;
    // Reading has no bit of its own, so this flag is true in every row, even for 1, and has no
    // column in the table.
    EXPECT_TRUE(mode.OpenRead()) << c.written;
    EXPECT_EQ(mode.OpenWrite(), c.openWrite) << c.written;
    EXPECT_EQ(mode.OpenReadWrite(), c.openReadWrite) << c.written;
    EXPECT_EQ(mode.ShareExclusive(), c.exclusive) << c.written;
    EXPECT_EQ(mode.ShareDenyWrite(), c.denyWrite) << c.written;
    EXPECT_EQ(mode.ShareDenyNone(), c.denyNone) << c.written;
  }
}

// KeptAccessMode changes only when AccessMode is called, not when a setter runs. After 66 is set
// the kept number is still 16, until AccessMode reports 66 and stores it. The order of the checks
// therefore matters, because each AccessMode call alters what the next KeptAccessMode answers.
TEST(TAccessMode, KeepsTheNumberAsLastReported) {
  TAccessMode mode;
  EXPECT_EQ(mode.KeptAccessMode(), 16u);
  mode.SetAccessMode(66);
  EXPECT_EQ(mode.KeptAccessMode(), 16u);
  EXPECT_EQ(mode.AccessMode(), 66u);
  EXPECT_EQ(mode.KeptAccessMode(), 66u);
  mode.SetShareDenyNone(false);
  EXPECT_EQ(mode.KeptAccessMode(), 66u);
  // Clearing deny-none takes 64 from 66 and leaves the access part, 2.
  EXPECT_EQ(mode.AccessMode(), 2u);
  EXPECT_EQ(mode.KeptAccessMode(), 2u);
}

// A table flag keeps the low three bits of the byte and a field flag the low four. So 0x08 is
// dropped by the first and kept by the second, and 0xFF becomes 0x07 and 0x0F.
TEST(TTableFlagAndTFieldFlag, Bytes) {
  struct Case {
    std::uint8_t written;
    std::uint8_t tableFlag;
    std::uint8_t fieldFlag;
  };
  const Case cases[] = {
      {0x00, 0x00, 0x00}, {0x01, 0x01, 0x01}, {0x02, 0x02, 0x02}, {0x04, 0x04, 0x04},
      {0x08, 0x00, 0x08}, {0x0F, 0x07, 0x0F}, {0xF0, 0x00, 0x00}, {0xFF, 0x07, 0x0F},
  };
  for (const Case& c : cases) {
    TTableFlag table;
    table.SetTableFlag(c.written);
    // The cast makes a failure print the byte as a number; without it the stream would print a
    // character.
    EXPECT_EQ(table.TableFlag(), c.tableFlag) << int(c.written);
    EXPECT_EQ(table.HasGotIndex(), (c.written & 1) != 0);
    EXPECT_EQ(table.HasGotMemo(), (c.written & 2) != 0);
    EXPECT_EQ(table.ItIsDatabase(), (c.written & 4) != 0);

    TFieldFlag field;
    field.SetFieldFlag(c.written);
    EXPECT_EQ(field.FieldFlag(), c.fieldFlag) << int(c.written);
    EXPECT_EQ(field.System(), (c.written & 1) != 0);
    EXPECT_EQ(field.CanStoreNull(), (c.written & 2) != 0);
    EXPECT_EQ(field.BinaryColumn(), (c.written & 4) != 0);
    EXPECT_EQ(field.AutoIncrement(), (c.written & 8) != 0);
  }
  EXPECT_EQ(TTableFlag().TableFlag(), 0);
  EXPECT_EQ(TFieldFlag().FieldFlag(), 0);
  TFieldFlag field;
  field.SetFieldFlag(0x0F);
  field.SetFieldFlag(0x02);
  EXPECT_EQ(field.FieldFlag(), 0x02);  // a write clears what was set before
}

// A folder of its own per test, with helpers to make and read files there.
class TProxyStreamTest : public ::testing::Test {
 protected:
  // The folder takes its name from the temporary marker, and the marker is removed only once the
  // folder exists.
  void SetUp() override {
    const AnsiString marker = GetTempFileName(GetTempPath(), "QdPrxTest");
    ASSERT_FALSE(marker.empty());
    folder_ = marker + ".d";
    std::filesystem::create_directory(folder_);
    std::filesystem::remove(marker);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  AnsiString PathOf(const std::string& name) const { return folder_ + "/" + name; }
  // The output stream is a temporary, so the file is flushed and closed before the path is
  // returned. No handle is left to get in the way of an exclusive open.
  AnsiString MakeFile(const std::string& name, const std::string& content) const {
    const AnsiString path = PathOf(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Goes through a plain stream and not the proxy, so it shows what is really on disk. Some tests
  // call it while a handle is still open on the file.
  static std::string ReadWhole(const AnsiString& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The factor 7 alone would repeat every 256 bytes; the slow term i / 251 shifts each repeat.
  // Byte 0 is 0 and byte 256 is 1, so blocks copied to the wrong place do not compare equal.
  static std::string Pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
    return s;
  }

  std::string folder_;
};

TEST_F(TProxyStreamTest, NewProxiesAreClosedWhateverTheirType) {
  TMemoryStream outer;
  for (TProxyStreamType type : {pstFile, pstInnerStream, pstOuterStream}) {
    TProxyStream proxy;
    EXPECT_EQ(proxy.ProxyStreamType(), pstFile);
    EXPECT_EQ(proxy.AccessMode()->AccessMode(), 16u);
    EXPECT_EQ(proxy.Handle(), -1);
    proxy.SetProxyStreamType(type);
    proxy.SetOuterStream(&outer);
    EXPECT_FALSE(proxy.IsOpen()) << int(type);
    // Closing a proxy that was never opened has to be harmless.
    proxy.Close();
    EXPECT_FALSE(proxy.IsOpen()) << int(type);
  }
}

TEST_F(TProxyStreamTest, ReadWriteSeekAndCutOnEveryType) {
  TMemoryStream outer;
  const AnsiString file = MakeFile("rw.bin", "");
  // Every type runs the same script and must give the same answers. The file and the outer stream
  // both start empty, so the sizes below hold for each.
  for (TProxyStreamType type : {pstFile, pstInnerStream, pstOuterStream}) {
    TProxyStream proxy;
    proxy.SetProxyStreamType(type);
    proxy.SetFileName(file);
    proxy.SetOuterStream(&outer);
    proxy.AccessMode()->SetAccessMode(2);
    proxy.Open();
    ASSERT_TRUE(proxy.IsOpen()) << int(type);
    EXPECT_EQ(proxy.Write("hello world", 11), 11);
    EXPECT_EQ(proxy.Seek(0, 2), 11);
    // Five back from the end at 11 is 6, where "world" begins.
    EXPECT_EQ(proxy.Seek(-5, 1), 6);
    char buffer[16] = {};
    // Only 5 of the 16 bytes asked for are left, and the answer is that short count, not an error.
    EXPECT_EQ(proxy.Read(buffer, 16), 5);
    EXPECT_EQ(std::string(buffer, 5), "world");
    EXPECT_EQ(proxy.Read(buffer, -1), -1);
    EXPECT_EQ(proxy.Seek(-1, 0), -1);
    EXPECT_EQ(proxy.Seek(0, 7), -1);
    EXPECT_EQ(proxy.Seek(5, 0), 5);
    // The cut falls at the current position, so the seek to 5 just before it decides what is kept.
    EXPECT_TRUE(proxy.SetEndOfFile());
    EXPECT_EQ(proxy.Seek(0, 2), 5);
    // Positions beyond 32 bits are kept whole.
    EXPECT_EQ(proxy.Seek(5'000'000'000LL, 0), 5'000'000'000LL) << int(type);
    // The far seek above must not have grown anything: from the start there are still just 5 bytes
    // to read.
    proxy.Seek(0, 0);
    EXPECT_EQ(proxy.Read(buffer, 16), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    proxy.Close();
    EXPECT_FALSE(proxy.IsOpen());
  }
  EXPECT_EQ(ReadWhole(file), "hello");
}

// Closing an inner stream ends access but keeps its bytes. The read after reopening has no seek
// before it, so it also shows that the position is back at the start and not at 3, where the write
// left it.
TEST_F(TProxyStreamTest, StreamsKeepTheirContentAcrossCloseAndOpen) {
  TProxyStream proxy;
  proxy.SetProxyStreamType(pstInnerStream);
  proxy.CreateProxyStream();
  proxy.Write("abc", 3);
  proxy.Close();
  proxy.Open();
  ASSERT_TRUE(proxy.IsOpen());
  char buffer[4] = {};
  EXPECT_EQ(proxy.Read(buffer, 4), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
}

// With no stream to work on, the open leaves the proxy closed, and each later call answers with
// its failure value instead of throwing.
TEST_F(TProxyStreamTest, AnOuterProxyWithoutStreamFailsSoftly) {
  TProxyStream proxy;
  proxy.SetProxyStreamType(pstOuterStream);
  proxy.Open();
  EXPECT_FALSE(proxy.IsOpen());
  char buffer[4] = {};
  EXPECT_EQ(proxy.Read(buffer, 4), -1);
  EXPECT_EQ(proxy.Write(buffer, 4), -1);
  EXPECT_EQ(proxy.Seek(0, 0), -1);
  EXPECT_FALSE(proxy.SetEndOfFile());
}

TEST_F(TProxyStreamTest, FileOpenFollowsTheAccessMode) {
  const AnsiString file = MakeFile("modes.bin", "data");
  {
    TProxyStream proxy;
    proxy.SetFileName(file);
    // 3 sets the write and the read-write bit together, which is no valid access, so the open is
    // refused.
    proxy.AccessMode()->SetAccessMode(3);
    proxy.Open();
    EXPECT_FALSE(proxy.IsOpen());
  }
  {
    TProxyStream proxy;
    proxy.SetFileName(PathOf("missing.bin"));
    // Open does not create a file that is missing; the proxy simply stays closed.
    proxy.Open();
    EXPECT_FALSE(proxy.IsOpen());
  }
  // 48: reading, others may write but not read.
  TProxyStream proxy;
  proxy.SetFileName(file);
  proxy.AccessMode()->SetAccessMode(48);
  proxy.Open();
  ASSERT_TRUE(proxy.IsOpen());
  {
    // The guards close both extra handles at the end of this block, so neither is in the way of
    // the exclusive open further down.
    THandleGuard writer(FileOpen(file, fmOpenWrite | fmShareDenyNone));
    EXPECT_GT(writer.Get(), 0);
    THandleGuard reader(FileOpen(file, fmOpenRead | fmShareDenyNone));
    EXPECT_EQ(reader.Get(), -1);
  }
  // Opening again does not leave the first handle (and its sharing) behind.
  proxy.AccessMode()->SetAccessMode(16);
  // A new access mode takes effect at the next open, not when it is set.
  proxy.Open();
  ASSERT_TRUE(proxy.IsOpen());
  proxy.Close();
  // If the first handle had stayed open, its deny-read sharing would still refuse this reader
  // after the close.
  THandleGuard after(FileOpen(file, fmOpenRead | fmShareDenyNone));
  EXPECT_GT(after.Get(), 0);
}

TEST_F(TProxyStreamTest, LockReachesTheSystemAtTheHighOffset) {
  const AnsiString file = MakeFile("locks.dbf", std::string(64, ' '));
  TProxyStream proxy;
  proxy.SetFileName(file);
  proxy.AccessMode()->SetAccessMode(66);
  proxy.Open();
  ASSERT_TRUE(proxy.IsOpen());
  // Both openers use 66, read-write with deny-none, so the two handles can be open together and
  // only the byte locks set them against each other.
  THandleGuard other(FileOpen(file, 66));
  ASSERT_GT(other.Get(), 0);

  // This offset is above the signed 32-bit range and far beyond the 64-byte file. It has to reach
  // the system unchanged, and a lock need not lie inside the file.
  constexpr std::uint32_t high = 4026531839u;
  ASSERT_TRUE(proxy.Lock(high, 1));
  EXPECT_FALSE(LockFile(other.Get(), high, 1));
  // Exactly one byte, at exactly that place.
  EXPECT_TRUE(LockFile(other.Get(), high - 1, 1));
  EXPECT_TRUE(LockFile(other.Get(), high + 1, 1));
  // The other handle took this byte just above, so the refusal is tested in both directions.
  EXPECT_FALSE(proxy.Lock(high - 1, 1));
  ASSERT_TRUE(proxy.Unlock(high, 1));
  EXPECT_TRUE(LockFile(other.Get(), high, 1));
}

// Streams have no system lock to ask. Without a handler every lock and unlock succeeds; with one,
// the answer is whatever the handler leaves in its flag.
TEST_F(TProxyStreamTest, StreamLocksAndTheirEvents) {
  TProxyStream inner;
  inner.SetProxyStreamType(pstInnerStream);
  EXPECT_TRUE(inner.Lock(4026531839u, 1));
  EXPECT_TRUE(inner.Unlock(4026531839u, 1));

  TMemoryStream outer;
  TProxyStream proxy;
  proxy.SetProxyStreamType(pstOuterStream);
  proxy.SetOuterStream(&outer);
  EXPECT_TRUE(proxy.Lock(1, 1));
  EXPECT_TRUE(proxy.Unlock(1, 1));

  struct Call {
    TObject* sender;
    TProxyStreamType type;
    TStream* stream;
  };
  std::vector<Call> locks, unlocks;
  bool answer = false;
  // The flag arrives as false, so a handler that does nothing refuses the lock. Capturing answer
  // by reference lets the test switch from refusing to granting without a new handler.
  proxy.OnLockEvent = [&](TObject* s, TProxyStreamType t, TStream* st, bool& ok) {
    EXPECT_FALSE(ok);
    locks.push_back({s, t, st});
    if (answer) ok = true;
  };
  proxy.OnUnlockEvent = [&](TObject* s, TProxyStreamType t, TStream* st, bool& ok) {
    EXPECT_FALSE(ok);
    unlocks.push_back({s, t, st});
    if (answer) ok = true;
  };
  EXPECT_FALSE(proxy.Lock(10, 1));  // the handler left the flag alone
  EXPECT_FALSE(proxy.Unlock(10, 1));
  answer = true;
  EXPECT_TRUE(proxy.Lock(10, 1));
  EXPECT_TRUE(proxy.Unlock(10, 1));
  // The calls made before the handlers were set are not counted, which leaves one refused and one
  // granted call of each kind.
  ASSERT_EQ(locks.size(), 2u);
  ASSERT_EQ(unlocks.size(), 2u);
  // Takes one refused lock and one granted unlock, since the arguments must be the same either
  // way.
  for (const Call& c : {locks[0], unlocks[1]}) {
    EXPECT_EQ(c.sender, &proxy);
    EXPECT_EQ(c.type, pstOuterStream);
    EXPECT_EQ(c.stream, &outer);
  }
}

TEST_F(TProxyStreamTest, CreateEmptiesWhatWasThere) {
  TMemoryStream outer;
  outer.Write("old", 3);
  for (TProxyStreamType type : {pstInnerStream, pstOuterStream}) {
    TProxyStream proxy;
    proxy.SetProxyStreamType(type);
    proxy.SetOuterStream(&outer);
    proxy.Open();
    // Appends at the end, so the outer stream holds 3 + 9 = 12 bytes before the create has to
    // empty it.
    proxy.Seek(0, 2);
    proxy.Write("more data", 9);
    proxy.Close();
    proxy.CreateProxyStream();
    EXPECT_TRUE(proxy.IsOpen()) << int(type);
    EXPECT_EQ(proxy.Seek(0, 1), 0) << int(type);
    EXPECT_EQ(proxy.Seek(0, 2), 0) << int(type);
  }

  const AnsiString file = MakeFile("create.dbf", "full of data");
  TProxyStream proxy;
  proxy.SetFileName(file);
  proxy.CreateProxyStream();
  ASSERT_TRUE(proxy.IsOpen());
  // The file is already empty on disk while the proxy is still open, before any write or close.
  EXPECT_EQ(ReadWhole(file), "");
  // The access mode is still the default 16, which is for reading, yet a created file can be
  // written.
  EXPECT_EQ(proxy.Write("new", 3), 3);
  proxy.Close();
  EXPECT_EQ(ReadWhole(file), "new");
}

// Creating has to respect another opener's sharing before it cuts the content. Emptying the file
// first and finding the conflict afterwards would lose the data.
TEST_F(TProxyStreamTest, CreateLeavesAFileThatSomeoneHoldsIntact) {
  const AnsiString file = MakeFile("held.dbf", "precious");
  THandleGuard holder(FileOpen(file, fmOpenRead | fmShareExclusive));
  ASSERT_GT(holder.Get(), 0);
  TProxyStream proxy;
  proxy.SetFileName(file);
  proxy.CreateProxyStream();
  EXPECT_FALSE(proxy.IsOpen());
  EXPECT_EQ(ReadWhole(file), "precious");
}

TEST_F(TProxyStreamTest, LoadFromFileCopiesEverythingIntoEveryType) {
  // More than one copy chunk, not a multiple of it.
  const std::string content = Pattern(61440 * 2 + 1234);
  const AnsiString source = MakeFile("source.dbf", content);
  const AnsiString target = MakeFile("target.dbf", "old content that is longer than nothing");
  TMemoryStream outer;
  for (TProxyStreamType type : {pstFile, pstInnerStream, pstOuterStream}) {
    TProxyStream proxy;
    proxy.SetProxyStreamType(type);
    proxy.SetFileName(target);
    proxy.SetOuterStream(&outer);
    proxy.AccessMode()->SetAccessMode(2);
    proxy.Open();
    ASSERT_TRUE(proxy.IsOpen());
    // Leaves the position at 4 with foreign bytes in front, so the load has to start from the
    // beginning and replace everything.
    proxy.Write("junk", 4);
    proxy.LoadFromFile(source);
    EXPECT_EQ(proxy.Seek(0, 1), 0) << int(type);
    EXPECT_EQ(proxy.Seek(0, 2), static_cast<std::int64_t>(content.size())) << int(type);
    proxy.Seek(0, 0);
    std::string back(content.size(), '\0');
    EXPECT_EQ(proxy.Read(back.data(), static_cast<std::int32_t>(back.size())),
              static_cast<std::int32_t>(content.size()));
    EXPECT_EQ(back, content) << int(type);
  }
  // All three proxies are destroyed by now, and the target still holds what the file proxy loaded.
  EXPECT_EQ(ReadWhole(target), content);
}

// Nothing is copied here, but the target still has to be cut to zero and the position moved from 3
// back to 0.
TEST_F(TProxyStreamTest, LoadFromFileOfAnEmptyFile) {
  const AnsiString empty = MakeFile("empty.dbf", "");
  const AnsiString target = MakeFile("target.dbf", "some bytes");
  TProxyStream proxy;
  proxy.SetFileName(target);
  proxy.AccessMode()->SetAccessMode(2);
  proxy.Open();
  ASSERT_TRUE(proxy.IsOpen());
  proxy.Seek(3, 0);
  proxy.LoadFromFile(empty);
  EXPECT_EQ(proxy.Seek(0, 1), 0);
  EXPECT_EQ(proxy.Seek(0, 2), 0);
  proxy.Close();
  EXPECT_EQ(ReadWhole(target), "");
}

// Each refusal has to come before the target is cut or written, so its old content is compared
// after each group. An unopenable source raises EFOpenError; a closed proxy or a source that is
// the target itself raises EStreamError.
TEST_F(TProxyStreamTest, LoadFromFileRefusesWithoutChangingAnything) {
  const AnsiString source = MakeFile("source.dbf", "new");
  const AnsiString target = MakeFile("target.dbf", "old");
  {  // the source cannot be opened
    TProxyStream proxy;
    proxy.SetFileName(target);
    proxy.AccessMode()->SetAccessMode(2);
    proxy.Open();
    EXPECT_THROW(proxy.LoadFromFile(PathOf("missing.dbf")), EFOpenError);
  }
  EXPECT_EQ(ReadWhole(target), "old");
  {  // the proxy is not open
    TProxyStream proxy;
    proxy.SetFileName(target);
    EXPECT_THROW(proxy.LoadFromFile(source), EStreamError);
    TProxyStream outerless;
    outerless.SetProxyStreamType(pstOuterStream);
    EXPECT_THROW(outerless.LoadFromFile(source), EStreamError);
  }
  EXPECT_EQ(ReadWhole(target), "old");
  {  // the source is the proxy's own file, by its name or through a link
    std::filesystem::create_symlink(target, PathOf("link.dbf"));
    TProxyStream proxy;
    proxy.SetFileName(target);
    // Deny-none sharing lets the same file be opened a second time, so the sharing rules alone
    // would not stop the load.
    proxy.AccessMode()->SetAccessMode(64);
    proxy.Open();
    ASSERT_TRUE(proxy.IsOpen());
    EXPECT_THROW(proxy.LoadFromFile(target), EStreamError);
    EXPECT_THROW(proxy.LoadFromFile(PathOf("link.dbf")), EStreamError);

    // This stream opens the target beside the proxy above, which its deny-none mode allows. The
    // outer proxy gets no file name, so its file is known only through this stream, while the
    // source is named through the link.
    TFileStream own(target, fmOpenRead | fmShareDenyNone);
    TProxyStream outer;
    outer.SetProxyStreamType(pstOuterStream);
    outer.SetOuterStream(&own);
    outer.Open();
    EXPECT_THROW(outer.LoadFromFile(PathOf("link.dbf")), EStreamError);
  }
  EXPECT_EQ(ReadWhole(target), "old");
}

// Opening for reading succeeds, and the trouble shows only when the load has to write. It must
// then raise, not return as if the content had been copied.
TEST_F(TProxyStreamTest, LoadFromFileIntoAReadOnlyFileRaises) {
  const AnsiString source = MakeFile("source.dbf", "new content");
  const AnsiString target = MakeFile("target.dbf", "");
  TProxyStream proxy;
  proxy.SetFileName(target);
  proxy.AccessMode()->SetAccessMode(0);
  proxy.Open();
  ASSERT_TRUE(proxy.IsOpen());
  EXPECT_THROW(proxy.LoadFromFile(source), EStreamError);
}

}  // namespace
