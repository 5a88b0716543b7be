/*
 * Exercises the file functions on real files in a scratch folder: which opens may stand side by
 * side, which modes and names are refused, how positions and cuts behave, and how names are split
 * and converted. Sharing is tried within one process, from a child process and against a bare
 * flock. Reads and seeks are largely judged by a second source, either a plain descriptor taken
 * through the same steps or the bytes held in memory. The scope of a THandleGuard matters here,
 * because an open's marks last until it is closed and would otherwise refuse a later open.
 */
#include "platform/os/SysFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/TestSupport.h"

namespace {

using qd::test::InChild;
using qd::test::ReadAll;
using qd::test::ScratchFolder;

// A pair of open modes: the first handle stays open while the second open is tried, and
// secondOpens tells whether that one must succeed. For example, read with deny-write holds R and
// DW, so a read-write deny-none open, which marks R and W, meets DW and is refused.
struct ShareCase {
  int first;
  int second;
  bool secondOpens;
};

// Both opens in either order, read against the sharing of the other.
const ShareCase kShareCases[] = {
    {fmOpenRead | fmShareExclusive, fmOpenRead | fmShareExclusive, false},
    {fmOpenRead | fmShareExclusive, fmOpenRead | fmShareDenyNone, false},
    {fmOpenRead | fmShareCompat, fmOpenRead | fmShareDenyNone, false},
    {fmOpenRead | fmShareDenyNone, fmOpenRead | fmShareExclusive, false},
    {fmOpenRead | fmShareDenyWrite, fmOpenRead | fmShareDenyWrite, true},
    {fmOpenRead | fmShareDenyWrite, fmOpenReadWrite | fmShareDenyNone, false},
    {fmOpenRead | fmShareDenyWrite, fmOpenWrite | fmShareDenyNone, false},
    {fmOpenReadWrite | fmShareDenyNone, fmOpenRead | fmShareDenyWrite, false},
    {fmOpenRead | fmShareDenyNone, fmOpenRead | fmShareDenyWrite, true},
    {fmOpenReadWrite | fmShareDenyWrite, fmOpenRead | fmShareDenyNone, true},
    {fmOpenReadWrite | fmShareDenyNone, fmOpenReadWrite | fmShareDenyNone, true},
    {fmOpenWrite | fmShareDenyRead, fmOpenWrite | fmShareDenyNone, true},
    {fmOpenWrite | fmShareDenyRead, fmOpenRead | fmShareDenyNone, false},
    {fmOpenRead | fmShareDenyNone, fmOpenWrite | fmShareDenyRead, false},
    {fmOpenWrite | fmShareDenyNone, fmOpenRead | fmShareDenyNone, true},
    {fmOpenWrite | fmShareDenyNone, fmOpenRead | fmShareDenyWrite, false},
};

// Both guards live for one row only, so the marks of one pair are gone before the next pair is
// tried on the same file.
TEST(SysFileSharing, SecondOpenInTheSameProcess) {
  ScratchFolder dir;
  const std::string name = dir.Put("t.dbf", "abc");
  for (const auto& c : kShareCases) {
    THandleGuard first(FileOpen(name, c.first));
    ASSERT_GT(first.Get(), 2) << "first mode " << c.first;
    THandleGuard second(FileOpen(name, c.second));
    EXPECT_EQ(second.Get() >= 0, c.secondOpens) << "modes " << c.first << " then " << c.second;
  }
}

// Other programs mark their opens with flock, and the kernel tells who conflicts: an open here
// takes an exclusive flock for exclusive sharing and a shared one otherwise, is refused by a
// peer's conflicting flock, and refuses the peer's in turn.
TEST(SysFileSharing, OpensTakeAndRespectThePeersFlock) {
  ScratchFolder dir;
  const std::string name = dir.Put("t.dbf", "abc");
  const struct {
    int mode;
    bool exclusive;
  } rows[] = {{fmOpenReadWrite | fmShareExclusive, true}, {fmOpenRead | fmShareCompat, true},
              {fmOpenReadWrite | fmShareDenyWrite, false}, {fmOpenRead | fmShareDenyRead, false},
              {fmOpenReadWrite | fmShareDenyNone, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.mode);
    for (int peerLock : {LOCK_SH, LOCK_EX}) {
      // flock belongs to the open and not to the process, so this separate open conflicts with
      // FileOpen's handle just as another program's would.
      const int peer = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(peer, 0);
      ASSERT_EQ(::flock(peer, peerLock | LOCK_NB), 0);
      THandleGuard ours(FileOpen(name, r.mode));
      // Of the four combinations only a shared peer lock with a non-exclusive mode can coexist. An
      // exclusive lock on either side refuses the other.
      EXPECT_EQ(ours.Get() >= 0, peerLock == LOCK_SH && !r.exclusive) << "peer " << peerLock;
      if (ours.Get() < 0) {
        EXPECT_EQ(GetLastError(), EBUSY);
      }
      ::close(peer);
    }
    // The order is now reversed: our open comes first and is held while both peer locks are tried.
    // Closing each peer drops its flock, so the shared lock of the first turn cannot be what
    // refuses the exclusive one of the second.
    THandleGuard ours(FileOpen(name, r.mode));
    ASSERT_GE(ours.Get(), 0);
    for (int peerLock : {LOCK_SH, LOCK_EX}) {
      const int peer = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(peer, 0);
      EXPECT_EQ(::flock(peer, peerLock | LOCK_NB) == 0, peerLock == LOCK_SH && !r.exclusive)
          << "peer " << peerLock;
      ::close(peer);
    }
  }
}

// The same table across processes. The child returns without closing its handle, as its marks go
// when the process ends; the parent's first handle stays open until the row is done.
TEST(SysFileSharing, SecondOpenFromAnotherProcess) {
  ScratchFolder dir;
  const std::string name = dir.Put("t.dbf", "abc");
  for (const auto& c : kShareCases) {
    THandleGuard first(FileOpen(name, c.first));
    ASSERT_GE(first.Get(), 0);
    const int opened = InChild([&] {
      const int h = FileOpen(name, c.second);
      return h >= 0 ? 1 : 0;
    });
    EXPECT_EQ(opened, c.secondOpens ? 1 : 0) << "modes " << c.first << " then " << c.second;
  }
}

TEST(SysFileSharing, RefusedOpenReportsBusyAndCloseFreesTheFile) {
  ScratchFolder dir;
  const std::string name = dir.Put("t.dbf", "abc");
  const int first = FileOpen(name, fmOpenRead | fmShareExclusive);
  ASSERT_GE(first, 0);
  EXPECT_EQ(FileOpen(name, fmOpenRead | fmShareExclusive), -1);
  EXPECT_EQ(GetLastError(), EBUSY);
  FileClose(first);
  // This open succeeds only if FileClose dropped the first handle's marks and the refused open in
  // between left none of its own behind.
  THandleGuard again(FileOpen(name, fmOpenRead | fmShareExclusive));
  EXPECT_GE(again.Get(), 0);
}

// A deny-none reader still holds R, which conflicts with the deny-read mark of the exclusive
// create. The content is read after each refusal because a create that emptied the file before
// checking would also return -1.
TEST(SysFileSharing, CreateDoesNotEmptyAFileOpenElsewhere) {
  ScratchFolder dir;
  const std::string name = dir.Put("t.dbf", "keep me");
  {
    THandleGuard reader(FileOpen(name, fmOpenRead | fmShareDenyNone));
    ASSERT_GE(reader.Get(), 0);
    EXPECT_EQ(FileCreate(name), -1);
    EXPECT_EQ(ReadAll(name), "keep me");
    EXPECT_EQ(InChild([&] { return FileCreate(name) >= 0 ? 1 : 0; }), 0);
    EXPECT_EQ(ReadAll(name), "keep me");
  }
  // The reader was closed at the end of the block above, so the same call now succeeds and empties
  // the seven bytes.
  THandleGuard created(FileCreate(name));
  ASSERT_GE(created.Get(), 0);
  EXPECT_EQ(FileSize(created.Get()), 0);
  // The created file is exclusive.
  EXPECT_EQ(FileOpen(name, fmOpenRead | fmShareDenyNone), -1);
}

TEST(SysFileOpen, HandlesAreAboveTheStandardOnesAndNotInherited) {
  ScratchFolder dir;
  const std::string name = dir.Put("t.dbf", "abc");
  // With standard input closed the system would hand out 0, which owners take for "no file".
  EXPECT_EQ(InChild([&] {
              // Done in the child so that the test process keeps its own standard input. The
              // system gives out the lowest free descriptor, so a plain open here would return 0.
              close(0);
              const int h = FileOpen(name, fmOpenRead | fmShareDenyNone);
              return h > 2 ? 1 : 0;
            }),
            1);
  THandleGuard h(FileOpen(name, fmOpenRead | fmShareDenyNone));
  ASSERT_GE(h.Get(), 0);
  EXPECT_NE(fcntl(h.Get(), F_GETFD) & FD_CLOEXEC, 0);
}

// The rows with a bad mode name an existing file, so EINVAL can come from the mode alone; the last
// two rows use a valid mode, so their errors come from the name.
TEST(SysFileOpen, RefusesBadModesAndNonFiles) {
  ScratchFolder dir;
  const std::string name = dir.Put("t.dbf", "abc");
  struct Case {
    std::string name;
    int mode;
    int error;
  };
  const Case cases[] = {
      {name, 3, EINVAL},                        // write and read-write together
      {name, fmOpenRead | 0x50, EINVAL},        // sharing above 64
      {name, fmOpenRead | 0x80, EINVAL},
      {name, fmOpenRead | 0x04, EINVAL},        // bits outside the mode
      {name, fmCreate, EINVAL},                 // a stream mode, not an open mode
      {dir.Path("missing.dbf"), fmOpenRead, ENOENT},
      {dir.Path(), fmOpenRead, EISDIR},
  };
  for (const auto& c : cases) {
    // Clears the error of the previous row, which would otherwise satisfy the check below even if
    // this open set none.
    SetLastError(0);
    EXPECT_EQ(FileOpen(c.name, c.mode), -1) << c.name << " mode " << c.mode;
    EXPECT_EQ(GetLastError(), c.error) << c.name << " mode " << c.mode;
  }
}

TEST(SysFileIo, ReadWriteSeekAndCut) {
  ScratchFolder dir;
  const std::string name = dir.Path("io.bin");
  THandleGuard h(FileCreate(name));
  ASSERT_GE(h.Get(), 0);
  EXPECT_EQ(FileWrite(h.Get(), "hello world", 11), 11);
  // Five back from the end of 11 bytes is position 6. The read asks for 16 and gets the 5 that are
  // left, and the next one gets 0, which means end of file and not failure.
  EXPECT_EQ(FileSeek(h.Get(), -5, 2), 6);
  char buf[16] = {};
  EXPECT_EQ(FileRead(h.Get(), buf, 16), 5);
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(FileRead(h.Get(), buf, 16), 0);
  EXPECT_EQ(FileRead(h.Get(), buf, -1), -1);
  EXPECT_EQ(FileSeek(h.Get(), -1, 0), -1);
  EXPECT_EQ(FileSeek(h.Get(), 0, 7), -1);

  // Positions beyond 4 GiB.
  const std::int64_t far = (std::int64_t{5} << 30) + 3;
  // The position is 5368709123. Cut to 32 bits it would become 1073741827, so a narrow offset
  // anywhere on the way shows in the result or in the size after the write.
  EXPECT_EQ(FileSeek(h.Get(), far, 0), far);
  EXPECT_EQ(FileWrite(h.Get(), "x", 1), 1);
  EXPECT_EQ(FileSize(h.Get()), far + 1);
  EXPECT_EQ(FileSeek(h.Get(), 5, 0), 5);
  // The cut falls at the current position, so the seek to 5 just before decides that "hello"
  // remains.
  EXPECT_TRUE(SetEndOfFile(h.Get()));
  EXPECT_EQ(FileSize(h.Get()), 5);
  EXPECT_EQ(ReadAll(name), "hello");
}

TEST(SysFileIo, ReadOnlyHandleRefusesWrites) {
  ScratchFolder dir;
  const std::string name = dir.Put("r.bin", "abc");
  THandleGuard h(FileOpen(name, fmOpenRead | fmShareDenyWrite));
  ASSERT_GE(h.Get(), 0);
  EXPECT_EQ(FileWrite(h.Get(), "x", 1), -1);
  EXPECT_EQ(GetLastError(), EBADF);
  EXPECT_EQ(ReadAll(name), "abc");
}

TEST(SysFileNames, DeleteRenameExists) {
  ScratchFolder dir;
  const std::string a = dir.Put("a.txt", "A");
  const std::string b = dir.Put("b.txt", "B");
  EXPECT_TRUE(FileExists(a));
  EXPECT_FALSE(FileExists(dir.Path()));
  EXPECT_TRUE(DirectoryExists(dir.Path()));
  // A plain POSIX rename would silently replace b, so both the refusal and b's unchanged content
  // are checked.
  EXPECT_FALSE(RenameFile(a, b));  // an existing name is not replaced
  EXPECT_EQ(ReadAll(b), "B");
  EXPECT_TRUE(RenameFile(a, dir.Path("c.txt")));
  EXPECT_FALSE(FileExists(a));
  EXPECT_EQ(ReadAll(dir.Path("c.txt")), "A");
  EXPECT_TRUE(DeleteFile(b));
  EXPECT_FALSE(DeleteFile(b));
  EXPECT_EQ(GetLastError(), ENOENT);
}

TEST(SysFileNames, AccentedNamesReachTheFileSystemAsUtf8) {
  ScratchFolder dir;
  // The byte F3 is an accented o in Windows-1252 and becomes the two bytes C3 B3 in UTF-8. Each
  // escape ends at the r that follows, which is not a hexadecimal digit; a letter from a to f
  // there would be taken into the escape.
  const AnsiString name = dir.Path() + "relat\xF3rio.txt";
  THandleGuard h(FileCreate(name));
  ASSERT_GE(h.Get(), 0);
  EXPECT_EQ(access(dir.Path("relat\xC3\xB3rio.txt").c_str(), F_OK), 0);
  EXPECT_TRUE(FileExists(name));
}

TEST(SysFileNames, Parts) {
  struct Case {
    const char* name;
    const char* path;
    const char* file;
    const char* ext;
    const char* changed;  // ChangeFileExt(name, ".ntx")
  };
  // Only a dot after the last delimiter starts an extension, and the last such dot counts:
  // "/a.b/c" has none, so the new one is appended, while "x.tar.gz" loses just ".gz".
  const Case cases[] = {
      {"/a/b/c.dbf", "/a/b/", "c.dbf", ".dbf", "/a/b/c.ntx"},
      {"c.dbf", "", "c.dbf", ".dbf", "c.ntx"},
      {"/a.b/c", "/a.b/", "c", "", "/a.b/c.ntx"},
      {"/a/b/", "/a/b/", "", "", "/a/b/.ntx"},
      {"x.tar.gz", "", "x.tar.gz", ".gz", "x.tar.ntx"},
      {"", "", "", "", ".ntx"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractFilePath(c.name), c.path) << c.name;
    EXPECT_EQ(ExtractFileName(c.name), c.file) << c.name;
    EXPECT_EQ(ExtractFileExt(c.name), c.ext) << c.name;
    EXPECT_EQ(ChangeFileExt(c.name, ".ntx"), c.changed) << c.name;
  }
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a/"), "/a/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/a/"), "/a");
  // The root keeps its delimiter, since removing it would leave an empty name.
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/"), "/");
}

TEST(SysFileNames, ProgramFolderHoldsTheRunningProgram) {
  const AnsiString folder = ProgramFolder();
  // An ASSERT, because front and back below need at least one character.
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.front(), '/');
  EXPECT_EQ(folder.back(), '/');
  EXPECT_TRUE(DirectoryExists(folder));
}

TEST(SysFileErrors, SystemText) {
  EXPECT_EQ(SysErrorMessage(ENOENT), "No such file or directory");
  // A code the system does not know must still give some text.
  EXPECT_FALSE(SysErrorMessage(123456).empty());
}

}  // namespace

namespace {

// One step of a handle's life: a read, a write, a seek or a cut.
struct IoStep {
  char op;  // 'r' read count, 'w' write text, 's' seek offset/origin, 't' cut at the position
  // The byte count for a read and the distance for a seek. Writes and cuts ignore it: a write
  // takes its length from text, a cut uses the position.
  std::int64_t offset;
  int origin;
  const char* text;
};

// Each step's result and the file's bytes at the end, on a handle of FileOpen (whose position
// is kept beside the handle) and on a plain descriptor moved by the kernel's offset.
TEST(SysFileIo, PositionsFollowTheKernelsRules) {
  // Just above the largest 32-bit signed number, so a position kept in an int would go wrong.
  const std::int64_t far = (std::int64_t{1} << 31) + 7;
  // In the third script, writing "end" at 20 makes 23 bytes, and the read from 5 gives 18: six old
  // ones, nine zeros and "end". In the fourth the refused seeks must leave the position at 0, so
  // the read gives "he". The sixth ends with a cut at 3, which brings both files down from over 2
  // GiB before they are read whole.
  const std::vector<std::vector<IoStep>> scripts = {
      {{'r', 4, 0, ""}, {'r', 100, 0, ""}, {'r', 3, 0, ""}, {'s', 2, 0, ""}, {'r', 3, 0, ""}},
      {{'s', -3, 2, ""}, {'r', 10, 0, ""}, {'s', -2, 1, ""}, {'w', 0, 0, "XY"}, {'s', 0, 1, ""}},
      {{'s', 20, 0, ""}, {'w', 0, 0, "end"}, {'s', 5, 0, ""}, {'r', 30, 0, ""}},  // a hole of zeros
      {{'s', -1, 0, ""}, {'s', -100, 1, ""}, {'s', -100, 2, ""}, {'s', 0, 9, ""}, {'r', 2, 0, ""}},
      {{'s', 4, 0, ""}, {'t', 0, 0, ""}, {'r', 10, 0, ""}, {'s', 0, 2, ""}, {'w', 0, 0, "!"}},
      {{'s', far, 0, ""}, {'w', 0, 0, "z"}, {'s', 0, 1, ""}, {'s', -far, 1, ""}, {'r', 3, 0, ""},
       {'s', 3, 0, ""}, {'t', 0, 0, ""}},
      {{'w', 0, 0, "0123456789"}, {'s', -4, 1, ""}, {'w', 0, 0, "ab"}, {'s', 1, 1, ""}, {'r', 5, 0, ""}},
  };
  ScratchFolder dir;
  for (std::size_t n = 0; n < scripts.size(); ++n) {
    SCOPED_TRACE("script " + std::to_string(n));
    const std::string ours = dir.Put("ours.bin", "hello world");
    const std::string plain = dir.Put("plain.bin", "hello world");
    THandleGuard h(FileOpen(ours, fmOpenReadWrite | fmShareDenyNone));
    ASSERT_GE(h.Get(), 0);
    const int fd = ::open(plain.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (const IoStep& step : scripts[n]) {
      SCOPED_TRACE(std::string(1, step.op) + " " + std::to_string(step.offset));
      char a[64] = {}, b[64] = {};
      switch (step.op) {
        case 'r':
          EXPECT_EQ(FileRead(h.Get(), a, static_cast<int>(step.offset)), ::read(fd, b, static_cast<std::size_t>(step.offset)));
          // Compares the whole zero-filled buffers, so a byte stored beyond the count read would
          // show as well.
          EXPECT_EQ(std::string(a, sizeof a), std::string(b, sizeof b));
          break;
        case 'w':
          EXPECT_EQ(FileWrite(h.Get(), step.text, static_cast<int>(std::strlen(step.text))),
                    ::write(fd, step.text, std::strlen(step.text)));
          break;
        case 's': {
          // An unknown origin is passed on as 99, which lseek refuses, so both sides fail on the
          // same step.
          const int whence = step.origin == 0 ? SEEK_SET : step.origin == 1 ? SEEK_CUR : step.origin == 2 ? SEEK_END : 99;
          const std::int64_t expected = ::lseek(fd, static_cast<off_t>(step.offset), whence);
          // Saved at once, because the calls that follow may change errno before it is compared.
          const int expectedError = errno;
          EXPECT_EQ(FileSeek(h.Get(), step.offset, step.origin), expected);
          if (expected < 0) {
            EXPECT_EQ(GetLastError(), expectedError);
          }
          break;
        }
        case 't':
          // ftruncate takes a length and does not move the offset, so the plain side passes its
          // own position and keeps it, as SetEndOfFile must.
          EXPECT_EQ(SetEndOfFile(h.Get()), ftruncate(fd, ::lseek(fd, 0, SEEK_CUR)) == 0);
          break;
      }
    }
    ::close(fd);
    // Release empties the guard, so its destructor does not close the same number a second time.
    FileClose(h.Release());
    EXPECT_TRUE(ReadAll(ours) == ReadAll(plain));
  }
}

// The position is all that is kept beside a handle: what another handle or another process
// writes is read at once, and a handle's position is its own.
TEST(SysFileIo, ReadsSeeWritesOfOtherHandlesAndProcesses) {
  ScratchFolder dir;
  const std::string name = dir.Put("shared.bin", "aaaaaaaaaa");
  THandleGuard reader(FileOpen(name, fmOpenRead | fmShareDenyNone));
  THandleGuard writer(FileOpen(name, fmOpenReadWrite | fmShareDenyNone));
  ASSERT_GE(reader.Get(), 0);
  ASSERT_GE(writer.Get(), 0);
  char buf[4] = {};
  ASSERT_EQ(FileRead(reader.Get(), buf, 2), 2);
  EXPECT_EQ(FileSeek(writer.Get(), 2, 0), 2);
  ASSERT_EQ(FileWrite(writer.Get(), "bb", 2), 2);
  // The reader stands at 2, where the writer has just put "bb". Had its first read fetched and
  // kept more than two bytes, it would still see "aa" here.
  ASSERT_EQ(FileRead(reader.Get(), buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "bb");
  EXPECT_EQ(FileSeek(reader.Get(), 0, 1), 4);
  EXPECT_EQ(FileSeek(writer.Get(), 0, 1), 4);

  EXPECT_EQ(InChild([&] {
              const int h = FileOpen(name, fmOpenWrite | fmShareDenyNone);
              // An open that failed skips the seek and the write, and FileClose then ignores the
              // -1.
              const bool ok = h >= 0 && FileSeek(h, 4, 0) == 4 && FileWrite(h, "cc", 2) == 2;
              FileClose(h);
              return ok ? 1 : 0;
            }),
            1);
  ASSERT_EQ(FileRead(reader.Get(), buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "cc");
  // A file that grew elsewhere is read to its new end; one cut elsewhere ends early.
  EXPECT_EQ(FileSeek(writer.Get(), 0, 2), 10);
  ASSERT_EQ(FileWrite(writer.Get(), "dd", 2), 2);
  EXPECT_EQ(FileSeek(reader.Get(), 9, 0), 9);
  // The file has grown from 10 to 12 bytes, so 3 of the 4 bytes asked for exist from position 9.
  // After the cut at 5 below, only 2 remain from position 3.
  EXPECT_EQ(FileRead(reader.Get(), buf, 4), 3);
  EXPECT_EQ(FileSeek(writer.Get(), 5, 0), 5);
  ASSERT_TRUE(SetEndOfFile(writer.Get()));
  EXPECT_EQ(FileSeek(reader.Get(), 3, 0), 3);
  EXPECT_EQ(FileRead(reader.Get(), buf, 4), 2);
  EXPECT_EQ(ReadAll(name), "aabbc");
}

}  // namespace

namespace {

// Whatever the mode, a read gives the file's bytes: random seeks and reads of every size, past
// the end too, against the bytes themselves.
TEST(SysFileIo, EveryModeReadsTheFilesBytes) {
  ScratchFolder dir;
  std::string bytes(200000 + 123, '\0');
  // A fixed seed makes each run repeat the same bytes, seeks and sizes, so a failure can be
  // reproduced. The sequence runs on from mode to mode, so each mode gets different steps.
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // Drops the low eight bits, which repeat after short cycles in a generator of this kind and
    // would spoil the small remainders taken below.
    return seed >> 8;
  };
  for (char& c : bytes) c = static_cast<char>(next());
  const std::string name = dir.Put("blocks.bin", bytes);
  for (int mode : {fmOpenRead | fmShareExclusive, fmOpenRead | fmShareDenyWrite, fmOpenRead | fmShareCompat,
                   fmOpenRead | fmShareDenyNone, fmOpenReadWrite | fmShareExclusive}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    THandleGuard h(FileOpen(name, mode));
    ASSERT_GE(h.Get(), 0);
    // The position the handle should have, tracked apart from it and compared after each read.
    std::int64_t at = 0;
    std::vector<char> buf(70000);
    for (int step = 0; step < 3000; ++step) {
      const std::uint32_t r = next();
      if (r % 3 == 0) {
        // Reaches up to 4999 bytes past the end, so some reads start where there is nothing to
        // read.
        at = static_cast<std::int64_t>(next() % (bytes.size() + 5000));
        ASSERT_EQ(FileSeek(h.Get(), at, 0), at);
      }
      const int sizes[] = {0, 1, 48, 4095, 4097, 33000, 65536, 70000};
      const int count = r % 5 == 0 ? sizes[next() % 8] : static_cast<int>(next() % 600);
      // The bytes left from the position, kept between 0 and count. At 200000 a read of 600 gives
      // 123; at 203000 the difference is negative and becomes 0.
      const int expected = static_cast<int>(std::clamp<std::int64_t>(static_cast<std::int64_t>(bytes.size()) - at, 0, count));
      ASSERT_EQ(FileRead(h.Get(), buf.data(), count), expected) << "at " << at;
      // The start is limited to the size because substr throws when it lies beyond the end; at
      // exactly the size it gives an empty string.
      ASSERT_TRUE(std::string(buf.data(), static_cast<std::size_t>(expected)) ==
                  bytes.substr(static_cast<std::size_t>(std::min<std::int64_t>(at, bytes.size())),
                               static_cast<std::size_t>(expected)))
          << "at " << at << " count " << count;
      at += expected;
      ASSERT_EQ(FileSeek(h.Get(), 0, 1), at);
    }
  }
}

// A handle open to writers reads their bytes even where it read before: nothing of the file is
// kept beside a handle.
TEST(SysFileIo, AHandleOpenToWritersReadsTheirBytesAgain) {
  ScratchFolder dir;
  const std::string name = dir.Put("open.bin", std::string(10000, 'a'));
  THandleGuard reader(FileOpen(name, fmOpenRead | fmShareDenyNone));
  ASSERT_GE(reader.Get(), 0);
  char buf[8] = {};
  ASSERT_EQ(FileRead(reader.Get(), buf, 8), 8);
  EXPECT_EQ(InChild([&] {
              const int h = FileOpen(name, fmOpenWrite | fmShareDenyNone);
              const bool ok = h >= 0 && FileSeek(h, 4, 0) == 4 && FileWrite(h, "zz", 2) == 2;
              FileClose(h);
              return ok ? 1 : 0;
            }),
            1);
  // Goes back over bytes this handle has already read, so a copy kept from the first read would
  // give eight times 'a' instead of the child's "zz" at 4 and 5.
  ASSERT_EQ(FileSeek(reader.Get(), 0, 0), 0);
  ASSERT_EQ(FileRead(reader.Get(), buf, 8), 8);
  EXPECT_EQ(std::string(buf, 8), "aaaazzaa");
}

// A finished file takes the place of another in one step, with the permission bits the old one
// had; a refused replace leaves the old file as it was.
TEST(SysFileTest, ReplaceFileMovesOverAnExistingFileOrRefusesLeavingItAsItWas) {
  ScratchFolder dir;
  const std::string fresh = dir.Put("new.tmp", "new");
  const std::string data = dir.Put("data.bin", "old");
  // Sets the target's bits explicitly, so that the check after the replace can tell them from
  // those the source was created with.
  ASSERT_EQ(chmod(data.c_str(), 0640), 0);
  EXPECT_TRUE(ReplaceFile(fresh, data));
  EXPECT_EQ(ReadAll(data), "new");
  EXPECT_FALSE(FileExists(fresh));
  // The word struct is needed, since the function stat has the same name and hides the type.
  struct stat st {};
  ASSERT_EQ(stat(data.c_str(), &st), 0);
  // The mask removes the file type, which st_mode holds along with the permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // With no source there is nothing to rename, and the target must keep the content from the
  // replace above.
  EXPECT_FALSE(ReplaceFile(dir.Path("missing.tmp"), data));
  EXPECT_NE(GetLastError(), 0);
  EXPECT_EQ(ReadAll(data), "new");
}

}  // namespace
