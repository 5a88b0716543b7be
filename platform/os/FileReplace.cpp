/*
 * Hands the move to the system's rename and leaves the outcome in the last error, zero on success.
 */
#include "platform/os/FileReplace.h"

#include <cerrno>
#include <cstdio>

#include "platform/os/SysFile.h"

bool ReplaceFileAtomic(const AnsiString& Source, const AnsiString& Target) {
  if (std::rename(qd::ToSystemName(Source).c_str(), qd::ToSystemName(Target).c_str()) == 0) {
    SetLastError(0);
    return true;
  }
  SetLastError(errno);
  return false;
}
