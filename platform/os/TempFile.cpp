/*
 * Finds the temporary folder and creates uniquely named files in it. GetTempFileName draws a
 * random name and lets an exclusive open decide whether it is free, so there is no gap between a
 * check and the creation. Names stay AnsiString until the system call, and failures are reported
 * through SetLastError.
 */
#include "platform/os/TempFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "platform/os/SysFile.h"

namespace {

constexpr int kAttempts = 100;
constexpr int kRandomLetters = 8;

AnsiString RandomLetters() {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  thread_local std::mt19937_64 engine{std::random_device{}()};
  // sizeof counts the closing zero, so 37 - 2 = 35 is the index of the last letter.
  std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kAlphabet) - 2);
  AnsiString letters;
  for (int i = 0; i < kRandomLetters; ++i) letters += kAlphabet[pick(engine)];
  return letters;
}

}  // namespace

AnsiString GetTempPath() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') dir = "/tmp";
  return IncludeTrailingPathDelimiter(qd::FromSystemName(dir));
}

AnsiString GetTempFileName(const AnsiString& folder, const AnsiString& prefix) {
  // The prefix names a file, it must not lead elsewhere.
  if (prefix.find(PathDelim) != AnsiString::npos || prefix.find('\0') != AnsiString::npos ||
      folder.find('\0') != AnsiString::npos) {
    SetLastError(EINVAL);
    return AnsiString();
  }
  const AnsiString dir =
      folder.empty() ? GetCurrentDir() : IncludeTrailingPathDelimiter(ExpandFileName(folder));
  if (dir.empty()) return AnsiString();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const AnsiString name = dir + prefix + RandomLetters() + ".tmp";
    const int fd = ::open(qd::ToSystemName(name).c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    // Only a taken name is worth another draw; other errors, such as a missing folder, would
    // repeat on each attempt.
    if (errno != EEXIST) {
      SetLastError(errno);
      return AnsiString();
    }
  }
  SetLastError(EEXIST);
  return AnsiString();
}
