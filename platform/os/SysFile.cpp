#include "platform/os/SysFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/rtl/AnsiString.h"

namespace qd {

std::string ToSystemName(const AnsiString& name) { return Win1252ToUtf8(name); }
AnsiString FromSystemName(const std::string& name) { return Win1252(name); }

}  // namespace qd

namespace {

thread_local int t_lastError = 0;

int Fail(int code) {
  t_lastError = code;
  return -1;
}

// The sharing marks (see the header). Far above 2^32 so that no 32-bit lock offset meets them.
constexpr off_t kMarkBase = off_t{1} << 62;
enum Mark { kMarkRead = 0, kMarkWrite = 1, kMarkDenyRead = 2, kMarkDenyWrite = 3 };

// Marks are shared locks, which need a readable open; a write-only handle keeps them on a
// read-only companion open of the same file, closed with the handle.
std::mutex g_companionMutex;
std::unordered_map<int, int> g_companions;

// The position of each handle that FileOpen or FileCreate gave out. Reads and writes go to it
// with pread/pwrite, so a seek within the first 2 GiB needs no system call: the record-by-record
// reads of the engines were two calls each. Only the position is kept here, never data: every
// read still reaches the file, so writes through other handles or processes are seen as before.
// Positions from 2 GiB on, and seeks from the end, go through lseek, whose verdict on the
// file system's limits they keep; the kernel's offset is then set to the same place.
struct Position {
  explicit Position(int Access) : access(Access) {}
  std::mutex mutex;  // one operation of the handle at a time, as the kernel's offset has it
  std::int64_t at = 0;
  const int access;  // of the open
};
constexpr std::int64_t kPlainSeekLimit = std::int64_t{1} << 31;
std::mutex g_positionsMutex;
std::unordered_map<int, std::shared_ptr<Position>> g_positions;

std::shared_ptr<Position> PositionOf(int handle) {
  std::lock_guard<std::mutex> lock(g_positionsMutex);
  auto it = g_positions.find(handle);
  return it == g_positions.end() ? nullptr : it->second;
}


bool PlaceMark(int fd, Mark mark) {
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kMarkBase + mark;
  fl.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// True when an open other than fd's holds the mark.
bool OtherHolds(int fd, Mark mark) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kMarkBase + mark;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;  // cannot tell: refuse
  return fl.l_type != F_UNLCK;
}

// Takes the marks of an open with the given access and sharing, then checks the others' marks.
bool ClaimSharing(int markFd, bool reads, bool writes, bool denyRead, bool denyWrite) {
  if (reads && !PlaceMark(markFd, kMarkRead)) return false;
  if (writes && !PlaceMark(markFd, kMarkWrite)) return false;
  if (denyRead && !PlaceMark(markFd, kMarkDenyRead)) return false;
  if (denyWrite && !PlaceMark(markFd, kMarkDenyWrite)) return false;
  if (reads && OtherHolds(markFd, kMarkDenyRead)) return false;
  if (writes && OtherHolds(markFd, kMarkDenyWrite)) return false;
  if (denyRead && OtherHolds(markFd, kMarkRead)) return false;
  if (denyWrite && OtherHolds(markFd, kMarkWrite)) return false;
  return true;
}

void CloseQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

// Moves a descriptor above the standard ones, so that a handle is never 0, 1 or 2.
int AboveStandard(int fd) {
  if (fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int err = errno;
  ::close(fd);
  if (moved < 0) return Fail(err);
  return moved;
}

// Opens without blocking on a FIFO or device, then refuses anything that is not a regular file.
int OpenRegular(const std::string& path, int flags, mode_t perms = 0) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, perms);
  if (fd < 0) return Fail(errno);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return Fail(err);
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return AboveStandard(fd);
}

bool SameFile(int a, int b) {
  struct stat sa {}, sb {};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Opens the file of path with the access and sharing; the sharing is claimed before anything
// else happens to the file.
int OpenShared(const std::string& path, int flags, int access, int sharing) {
  const bool reads = access != fmOpenWrite;
  const bool writes = access != fmOpenRead;
  const bool exclusive = sharing == fmShareCompat || sharing == fmShareExclusive;
  const bool denyRead = exclusive || sharing == fmShareDenyRead;
  const bool denyWrite = exclusive || sharing == fmShareDenyWrite;

  const int fd = OpenRegular(path, flags, 0666);
  if (fd < 0) return -1;
  int markFd = fd;
  int companion = -1;
  if (!reads) {
    companion = OpenRegular(path, O_RDONLY);
    if (companion < 0 || !SameFile(fd, companion)) {
      const int err = companion < 0 ? t_lastError : EBUSY;
      CloseQuietly(companion);
      ::close(fd);
      return Fail(err);
    }
    markFd = companion;
  }
  // Other xBase programs mark their opens with flock: exclusive takes it exclusive, every
  // other sharing shared (flock has no "deny write"). A conflict refuses the open as the marks do.
  if (!ClaimSharing(markFd, reads, writes, denyRead, denyWrite) ||
      ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    CloseQuietly(companion);
    ::close(fd);
    return Fail(EBUSY);
  }
  if (companion >= 0) {
    std::lock_guard<std::mutex> lock(g_companionMutex);
    g_companions[fd] = companion;
  }
  {
    std::lock_guard<std::mutex> lock(g_positionsMutex);
    g_positions[fd] = std::make_shared<Position>(access);
  }
  return fd;
}

}  // namespace

int FileOpen(const AnsiString& fileName, int mode) {
  const int access = mode & 3;
  const int sharing = mode & 0xF0;
  if ((mode & ~0xF3) != 0 || access == 3 || sharing > fmShareDenyNone) return Fail(EINVAL);
  const int flags = access == fmOpenRead ? O_RDONLY : access == fmOpenWrite ? O_WRONLY : O_RDWR;
  return OpenShared(qd::ToSystemName(fileName), flags, access, sharing);
}

int FileCreate(const AnsiString& fileName) {
  const int fd =
      OpenShared(qd::ToSystemName(fileName), O_RDWR | O_CREAT, fmOpenReadWrite, fmShareExclusive);
  if (fd < 0) return -1;
  if (ftruncate(fd, 0) != 0) {
    const int err = errno;
    FileClose(fd);
    return Fail(err);
  }
  return fd;
}

int FileRead(int handle, void* buffer, int count) {
  if (count < 0 || (buffer == nullptr && count > 0)) return Fail(EINVAL);
  auto* p = static_cast<char*>(buffer);
  const std::shared_ptr<Position> position = PositionOf(handle);
  std::unique_lock<std::mutex> lock;
  if (position) lock = std::unique_lock<std::mutex>(position->mutex);
  int done = 0;
  while (done < count) {
    const auto want = static_cast<std::size_t>(count - done);
    const ssize_t n = position ? ::pread(handle, p + done, want, static_cast<off_t>(position->at + done))
                               : ::read(handle, p + done, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done > 0) break;
      return Fail(errno);
    }
    if (n == 0) break;
    done += static_cast<int>(n);
  }
  if (position) position->at += done;
  return done;
}

int FileWrite(int handle, const void* buffer, int count) {
  if (count < 0 || (buffer == nullptr && count > 0)) return Fail(EINVAL);
  const auto* p = static_cast<const char*>(buffer);
  const std::shared_ptr<Position> position = PositionOf(handle);
  std::unique_lock<std::mutex> lock;
  if (position) lock = std::unique_lock<std::mutex>(position->mutex);
  int done = 0;
  // What was written before a failure moves the position, as it moves the kernel's offset.
  auto advance = [&] {
    if (position) position->at += done;
  };
  while (done < count) {
    const auto want = static_cast<std::size_t>(count - done);
    const ssize_t n = position ? ::pwrite(handle, p + done, want, static_cast<off_t>(position->at + done))
                               : ::write(handle, p + done, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      advance();
      return Fail(err);
    }
    if (n == 0) {
      advance();
      return Fail(EIO);
    }
    done += static_cast<int>(n);
  }
  advance();
  return done;
}

std::int64_t FileWriteGathered(int handle, const FileSlice* slices, int count) {
  if (count < 0 || (slices == nullptr && count > 0)) return Fail(EINVAL);
  std::int64_t total = 0;
  for (int i = 0; i < count; ++i) {
    if (slices[i].count < 0 || (slices[i].data == nullptr && slices[i].count > 0))
      return Fail(EINVAL);
    total += slices[i].count;
  }
  const std::shared_ptr<Position> position = PositionOf(handle);
  std::unique_lock<std::mutex> lock;
  if (position) lock = std::unique_lock<std::mutex>(position->mutex);
  // The pieces still to go, the first one cut by what a short write left of it.
  std::vector<iovec> rest;
  rest.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    if (slices[i].count > 0)
      rest.push_back(
          {const_cast<void*>(slices[i].data), static_cast<std::size_t>(slices[i].count)});
  std::size_t next = 0;
  std::int64_t done = 0;
  auto advance = [&] {
    if (position) position->at += done;
  };
  while (done < total) {
    const int pieces = static_cast<int>(std::min<std::size_t>(rest.size() - next, IOV_MAX));
    const ssize_t n = position ? ::pwritev(handle, rest.data() + next, pieces,
                                           static_cast<off_t>(position->at + done))
                               : ::writev(handle, rest.data() + next, pieces);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      advance();
      t_lastError = err;
      return done > 0 ? done : -1;
    }
    done += n;
    for (std::size_t left = static_cast<std::size_t>(n); left > 0;) {
      iovec& piece = rest[next];
      if (left < piece.iov_len) {
        piece.iov_base = static_cast<char*>(piece.iov_base) + left;
        piece.iov_len -= left;
        break;
      }
      left -= piece.iov_len;
      ++next;
    }
  }
  advance();
  return done;
}

std::int64_t FileSeek(int handle, std::int64_t offset, int origin) {
  int whence;
  switch (origin) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: return Fail(EINVAL);
  }
  const std::shared_ptr<Position> position = PositionOf(handle);
  if (!position) {
    const off_t pos = ::lseek(handle, static_cast<off_t>(offset), whence);
    if (pos < 0) return Fail(errno);
    return pos;
  }
  std::lock_guard<std::mutex> lock(position->mutex);
  if (whence != SEEK_END) {
    std::int64_t target = offset;
    if (whence == SEEK_CUR && __builtin_add_overflow(position->at, offset, &target)) return Fail(EOVERFLOW);
    if (target < 0) return Fail(EINVAL);
    if (target < kPlainSeekLimit) {
      position->at = target;
      return target;
    }
    offset = target;
    whence = SEEK_SET;
  }
  const off_t pos = ::lseek(handle, static_cast<off_t>(offset), whence);
  if (pos < 0) return Fail(errno);
  position->at = pos;
  return pos;
}

int FileAccess(int handle) {
  const std::shared_ptr<Position> position = PositionOf(handle);
  return position ? position->access : -1;
}

void FileClose(int handle) {
  if (handle < 0) return;
  {
    std::lock_guard<std::mutex> lock(g_positionsMutex);
    g_positions.erase(handle);
  }
  int companion = -1;
  {
    std::lock_guard<std::mutex> lock(g_companionMutex);
    auto it = g_companions.find(handle);
    if (it != g_companions.end()) {
      companion = it->second;
      g_companions.erase(it);
    }
  }
  CloseQuietly(companion);
  ::close(handle);
}

bool SetEndOfFile(int handle) {
  off_t pos;
  if (const std::shared_ptr<Position> position = PositionOf(handle)) {
    std::lock_guard<std::mutex> lock(position->mutex);
    pos = static_cast<off_t>(position->at);
  } else {
    pos = ::lseek(handle, 0, SEEK_CUR);
  }
  if (pos < 0 || ftruncate(handle, pos) != 0) {
    Fail(errno);
    return false;
  }
  return true;
}

std::int64_t FileSize(int handle) {
  struct stat st {};
  if (fstat(handle, &st) != 0) return Fail(errno);
  return st.st_size;
}

bool FileExists(const AnsiString& fileName) {
  struct stat st {};
  return ::stat(qd::ToSystemName(fileName).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const AnsiString& name) {
  struct stat st {};
  return ::stat(qd::ToSystemName(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(const AnsiString& fileName) {
  if (::unlink(qd::ToSystemName(fileName).c_str()) != 0) {
    Fail(errno);
    return false;
  }
  return true;
}

bool ReplaceFile(const AnsiString& source, const AnsiString& target) {
  const std::string from = qd::ToSystemName(source);
  const std::string to = qd::ToSystemName(target);
  struct stat st {};
  mode_t mode = 0;
  if (::stat(to.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::chmod(from.c_str(), mode) != 0 || ::rename(from.c_str(), to.c_str()) != 0) {
    Fail(errno);
    return false;
  }
  return true;
}

bool RenameFile(const AnsiString& oldName, const AnsiString& newName) {
  const std::string from = qd::ToSystemName(oldName);
  const std::string to = qd::ToSystemName(newName);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) {
    Fail(errno);
    return false;
  }
  // File systems without the no-replace rename: a hard link refuses an existing name too.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  Fail(errno);
  return false;
}

int GetLastError() { return t_lastError; }
void SetLastError(int code) { t_lastError = code; }

AnsiString SysErrorMessage(int code) {
  char buffer[256];
  // The GNU form returns the text, which may or may not lie in the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return qd::FromSystemName(text != nullptr ? text : "");
}

AnsiString ExtractFilePath(const AnsiString& fileName) {
  const auto slash = fileName.rfind(PathDelim);
  return slash == AnsiString::npos ? AnsiString() : fileName.substr(0, slash + 1);
}

AnsiString ExtractFileName(const AnsiString& fileName) {
  const auto slash = fileName.rfind(PathDelim);
  return slash == AnsiString::npos ? fileName : fileName.substr(slash + 1);
}

AnsiString ExtractFileExt(const AnsiString& fileName) {
  const auto dot = fileName.rfind('.');
  const auto slash = fileName.rfind(PathDelim);
  if (dot == AnsiString::npos || (slash != AnsiString::npos && dot < slash)) return AnsiString();
  return fileName.substr(dot);
}

AnsiString ChangeFileExt(const AnsiString& fileName, const AnsiString& extension) {
  const AnsiString ext = ExtractFileExt(fileName);
  return fileName.substr(0, fileName.size() - ext.size()) + extension;
}

AnsiString IncludeTrailingPathDelimiter(const AnsiString& path) {
  if (!path.empty() && path.back() == PathDelim) return path;
  return path + PathDelim;
}

AnsiString ExcludeTrailingPathDelimiter(const AnsiString& path) {
  if (path.size() > 1 && path.back() == PathDelim) return path.substr(0, path.size() - 1);
  return path;
}

AnsiString GetCurrentDir() {
  std::string buffer(4096, '\0');
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    Fail(errno);
    return AnsiString();
  }
  buffer.resize(std::strlen(buffer.c_str()));
  return IncludeTrailingPathDelimiter(qd::FromSystemName(buffer));
}

AnsiString ExpandFileName(const AnsiString& fileName) {
  if (!fileName.empty() && fileName.front() == PathDelim) return fileName;
  return GetCurrentDir() + fileName;
}

AnsiString ProgramFolder() {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) {
    Fail(n < 0 ? errno : ENAMETOOLONG);
    return AnsiString();
  }
  buffer.resize(static_cast<std::size_t>(n));
  return ExtractFilePath(qd::FromSystemName(buffer));
}
