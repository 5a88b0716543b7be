/*
 * Pins down how memory and file streams move position, size and bytes, and which exception a
 * refusal raises. The memory cases need no disk until the copy test, which saves, reloads and
 * copies between streams. The file cases read the disk back with ReadAll, so they check what
 * reached the file and not just what the stream reports. Each test builds its own streams, so
 * their order does not matter.
 */
#include "platform/os/Streams.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/testing/TestSupport.h"

namespace {

using qd::test::ReadAll;
using qd::test::ScratchFolder;

TEST(MemoryStream, ReadWriteSeekSize) {
  TMemoryStream s;
  s.WriteBuffer("abcdef", 6);
  EXPECT_EQ(s.Size(), 6);
  EXPECT_EQ(s.Position(), 6);
  EXPECT_EQ(s.Seek(-2, soFromEnd), 4);
  char buf[8] = {};
  // Position 4 of 6 leaves two bytes, so asking for 8 gives a short count, not an error.
  EXPECT_EQ(s.Read(buf, 8), 2);
  EXPECT_EQ(std::string(buf, 2), "ef");
  EXPECT_EQ(s.Read(buf, 8), 0);

  // Seeks before the start or with an unknown origin change nothing.
  EXPECT_EQ(s.Seek(-7, soFromEnd), -1);
  EXPECT_EQ(s.Seek(0, 3), -1);
  EXPECT_EQ(s.Position(), 6);

  // Writing past the end leaves a gap of zeros.
  s.SetPosition(8);
  s.WriteBuffer("z", 1);
  EXPECT_EQ(s.Size(), 9);
  // Compared by count because the text holds zeros: bytes 6 and 7 are the gap before position 8.
  EXPECT_EQ(std::memcmp(s.Memory(), "abcdef\0\0z", 9), 0);

  // Cutting moves a position beyond the new end to it.
  s.SetSize(3);
  EXPECT_EQ(s.Position(), 3);
  EXPECT_EQ(std::memcmp(s.Memory(), "abc", 3), 0);
  s.Clear();
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Position(), 0);
}

TEST(MemoryStream, ShortTransfersRaise) {
  TMemoryStream s;
  s.WriteBuffer("abc", 3);
  s.SetPosition(1);
  char buf[4];
  try {
    s.ReadBuffer(buf, 4);
    FAIL() << "no error";
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
  }
  EXPECT_THROW(s.SetSize(-1), EStreamError);
  // A position no memory can reach.
  s.SetPosition(INT64_MAX - 1);
  try {
    // The write would end at INT64_MAX + 1, beyond a signed 64-bit position.
    s.WriteBuffer("xy", 2);
    FAIL() << "no error";
  } catch (const EWriteError& e) {
    EXPECT_STREQ(e.what(), "Stream write error");
  }
  EXPECT_EQ(s.Size(), 3);
}

TEST(MemoryStream, FilesAndCopies) {
  ScratchFolder dir;
  TMemoryStream s;
  s.WriteBuffer("hello", 5);
  s.SaveToFile(dir.Path("h.bin"));
  EXPECT_EQ(ReadAll(dir.Path("h.bin")), "hello");

  TMemoryStream t;
  t.WriteBuffer("old", 3);
  t.LoadFromFile(dir.Path("h.bin"));
  EXPECT_EQ(t.Size(), 5);
  EXPECT_EQ(t.Position(), 0);
  EXPECT_EQ(std::memcmp(t.Memory(), "hello", 5), 0);

  // A failed load leaves the content as it was.
  EXPECT_THROW(t.LoadFromFile(dir.Path("missing.bin")), EFOpenError);
  EXPECT_EQ(t.Size(), 5);

  TMemoryStream u;
  s.SetPosition(3);
  EXPECT_EQ(u.CopyFrom(s, 0), 5);  // 0: the whole source from its start
  EXPECT_EQ(u.Size(), 5);
  s.SetPosition(1);
  EXPECT_EQ(u.CopyFrom(s, 2), 2);
  // The first copy left u at position 5, so "el", taken from position 1 of s, lands behind
  // "hello".
  EXPECT_EQ(std::memcmp(u.Memory(), "helloel", 7), 0);
  s.SetPosition(4);
  EXPECT_THROW(u.CopyFrom(s, 2), EReadError);
}

TEST(FileStream, OpenAndCreateErrorsCarryTheSystemReason) {
  ScratchFolder dir;
  const std::string missing = dir.Path("missing.dbf");
  try {
    TFileStream f(missing, fmOpenRead | fmShareDenyWrite);
    FAIL() << "opened";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Cannot open file \"" + missing + "\". No such file or directory");
  }
  const std::string nofolder = dir.Path("none/x.txt");
  try {
    // Creating makes the file but not its folder, hence the same system reason as above.
    TFileStream f(nofolder, fmCreate);
    FAIL() << "created";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), "Cannot create file \"" + nofolder + "\". No such file or directory");
  }
  // An exclusive open keeps a second stream out.
  const std::string name = dir.Put("t.dbf", "abc");
  TFileStream first(name, fmOpenRead | fmShareExclusive);
  // The sharing marks belong to each open, so two streams conflict even within one process; here
  // the read meets the first stream's deny-read mark.
  EXPECT_THROW(TFileStream(name, fmOpenRead | fmShareDenyNone), EFOpenError);
}

TEST(FileStream, ReadWriteSeekSize) {
  ScratchFolder dir;
  const std::string name = dir.Path("f.bin");
  {
    // fmCreate opens exclusively, so this block must close the stream before the name is opened
    // again below.
    TFileStream f(name, fmCreate);
    f.WriteBuffer("0123456789", 10);
    EXPECT_EQ(f.Size(), 10);
    EXPECT_EQ(f.Position(), 10);
    f.SetSize(4);
    EXPECT_EQ(f.Size(), 4);
    f.SetPosition(1);
    char buf[8] = {};
    EXPECT_EQ(f.Read(buf, 8), 3);
    EXPECT_EQ(std::string(buf, 3), "123");
    EXPECT_THROW(f.SetSize(-1), EInOutError);
  }
  EXPECT_EQ(ReadAll(name), "0123");
  TFileStream r(name, fmOpenRead | fmShareDenyWrite);
  EXPECT_THROW(r.WriteBuffer("x", 1), EWriteError);
  char buf[8];
  // Four bytes are left in the file, one fewer than asked for.
  EXPECT_THROW(r.ReadBuffer(buf, 5), EReadError);
  EXPECT_EQ(ReadAll(name), "0123");
}

}  // namespace
