#include "platform/os/FileLock.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/os/SysFile.h"

namespace {

bool SetRange(int handle, short type, std::uint32_t offset, std::uint32_t length) {
  // A zero length would mean "to the end of the file and beyond" to the system.
  if (handle < 0 || length == 0) {
    SetLastError(handle < 0 ? EBADF : EINVAL);
    return false;
  }
  // The empty braces also zero l_pid, which F_OFD_SETLK requires.
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  if (fcntl(handle, F_OFD_SETLK, &fl) != 0) {
    SetLastError(errno);
    return false;
  }
  return true;
}

}  // namespace

bool LockFile(int handle, std::uint32_t offset, std::uint32_t length) {
  // The handles of FileOpen and FileCreate carry their access; only another handle's is asked
  // of the system, which would otherwise cost a call on every lock.
  bool readOnly = false;
  if (const int access = FileAccess(handle); access >= 0) {
    readOnly = access == fmOpenRead;
  } else {
    const int flags = handle < 0 ? -1 : fcntl(handle, F_GETFL);
    if (flags < 0) {
      SetLastError(EBADF);
      return false;
    }
    readOnly = (flags & O_ACCMODE) == O_RDONLY;
  }
  return SetRange(handle, readOnly ? F_RDLCK : F_WRLCK, offset, length);
}

bool UnlockFile(int handle, std::uint32_t offset, std::uint32_t length) {
  return SetRange(handle, F_UNLCK, offset, length);
}
