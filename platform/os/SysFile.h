// Operating-system file handles, file names and error texts.
//
// A handle is an int; -1 is invalid, and a valid handle is never 0, 1 or 2, so owners that
// test "handle > 0" stay right. Every handle is opened close-on-exec and must be released with
// FileClose; THandleGuard does that for a scope.
//
// Open modes are the platform's file-open numbers:
//   access  = mode & 3:    0 read, 1 write, 2 read-write, 3 refused;
//   sharing = mode & 0xF0: 0 or 16 exclusive, 32 deny-write (others may read), 48 deny-read
//             (others may write), 64 deny-none, anything above 64 refused.
// Bits outside 0xF3 make the open fail as well.
//
// Sharing between openers (in this process or any other) is emulated with open-file-description
// byte-range locks on four marker bytes far above any 32-bit lock offset (base 2^62):
//   R  (base+0)  held shared by every opener that reads,
//   W  (base+1)  held shared by every opener that writes,
//   DR (base+2)  held shared by every opener that denies reading to others,
//   DW (base+3)  held shared by every opener that denies writing to others.
// An opener first takes its own marks, then fails when another open holds a mark it conflicts
// with: reading against DR, writing against DW, denying read against R, denying write against W.
// Marking before checking means two racing openers can at worst both fail, never both succeed.
// Exclusive marks DR and DW; deny-write marks DW; deny-read marks DR; deny-none marks nothing.
// Every open also takes flock on its handle, as other xBase programs mark their opens: exclusive
// an exclusive flock, any other sharing a shared one, without waiting; a conflicting flock held
// by another open refuses the open like a conflicting mark. flock cannot deny writing alone, so
// a peer's shared open is not kept out by deny-write.
// The marks belong to the open, so they vanish with FileClose or the process. Processes that do
// not use these functions are not held off (the emulation is advisory). Marks are shared locks,
// which need a readable open: a write-only handle keeps them on a read-only companion open of
// the same file, so a write-only open needs read permission as well.
//
// File names are Windows-1252 inside the system; they are handed to the file system as UTF-8
// and names coming back from it are converted to Windows-1252 (characters it cannot hold become
// '?', so such a name cannot be opened again, as with the platform's single-byte calls).
//
// Failures set the calling thread's last error (an errno value), read with GetLastError.
#pragma once

#include <cstdint>

#include "platform/rtl/AnsiString.h"

// File-open numbers.
inline constexpr int fmOpenRead = 0x0000;
inline constexpr int fmOpenWrite = 0x0001;
inline constexpr int fmOpenReadWrite = 0x0002;
inline constexpr int fmShareCompat = 0x0000;
inline constexpr int fmShareExclusive = 0x0010;
inline constexpr int fmShareDenyWrite = 0x0020;
inline constexpr int fmShareDenyRead = 0x0030;
inline constexpr int fmShareDenyNone = 0x0040;
// TFileStream's "create" mode; not a FileOpen mode.
inline constexpr int fmCreate = 0xFF00;

inline constexpr int INVALID_FILE_HANDLE = -1;

// Opens an existing regular file; -1 on failure (a refused sharing gives EBUSY).
int FileOpen(const AnsiString& fileName, int mode);
// Creates the file or empties an existing one, read-write and exclusive. The sharing marks are
// taken before the file is truncated, so a file that another opener holds is left intact.
int FileCreate(const AnsiString& fileName);
// Bytes moved (fewer only at end of file for reads), or -1 on failure or a negative count.
int FileRead(int handle, void* buffer, int count);
int FileWrite(int handle, const void* buffer, int count);
// One piece of a gathered write.
struct FileSlice {
  const void* data;
  int count;
};
// Writes the slices one after another from the handle's position, as FileWrite would write
// each in turn, in as few system calls as the system allows. The bytes written, which the
// position moves by: fewer than the slices hold only when a write failed part way
// (GetLastError tells why), -1 when it failed before the first byte or a slice is invalid (a
// negative count, or no data for a positive one: then nothing is written).
std::int64_t FileWriteGathered(int handle, const FileSlice* slices, int count);
// 64-bit position; origin 0 start, 1 current, 2 end. The new position, or -1 (also for a
// position before the start or an unknown origin).
std::int64_t FileSeek(int handle, std::int64_t offset, int origin);
// Closes the handle and drops its sharing marks and byte-range locks. -1 is ignored.
void FileClose(int handle);
// The access (fmOpenRead, fmOpenWrite or fmOpenReadWrite) that FileOpen or FileCreate opened
// the handle with, kept since the open (an open's access never changes), so asking makes no
// system call; -1 for any other handle.
int FileAccess(int handle);
// Cuts (or extends) the file at its current position.
bool SetEndOfFile(int handle);
// The file's size, or -1.
std::int64_t FileSize(int handle);

// True for an existing file that is not a directory.
bool FileExists(const AnsiString& fileName);
bool DirectoryExists(const AnsiString& name);
// Removes a file (not a directory).
bool DeleteFile(const AnsiString& fileName);
// Renames; fails, like the platform, when the new name already exists.
bool RenameFile(const AnsiString& oldName, const AnsiString& newName);
// Puts a finished file in place of target in one step: source takes the permission bits that
// target has (those of a new file when there is none) and is renamed over it.
bool ReplaceFile(const AnsiString& source, const AnsiString& target);

// The last error of this thread's file calls (an errno value; 0 when none).
int GetLastError();
void SetLastError(int code);
// The system's text for an error code, in Windows-1252.
AnsiString SysErrorMessage(int code);

// File-name parts, with '/' as the path delimiter.
inline constexpr char PathDelim = '/';
AnsiString ExtractFilePath(const AnsiString& fileName);   // with its trailing delimiter
AnsiString ExtractFileName(const AnsiString& fileName);
AnsiString ExtractFileExt(const AnsiString& fileName);    // with its dot; "" when none
AnsiString ChangeFileExt(const AnsiString& fileName, const AnsiString& extension);
AnsiString IncludeTrailingPathDelimiter(const AnsiString& path);
AnsiString ExcludeTrailingPathDelimiter(const AnsiString& path);
// The current directory, with its trailing delimiter ("" when it cannot be read).
AnsiString GetCurrentDir();
// A name made absolute against the current directory (not resolved further).
AnsiString ExpandFileName(const AnsiString& fileName);

// The folder of the running program file, with its trailing delimiter ("" when the system
// cannot tell).
AnsiString ProgramFolder();

// Closes a handle when the scope ends.
class THandleGuard {
 public:
  explicit THandleGuard(int handle = INVALID_FILE_HANDLE) noexcept : handle_(handle) {}
  ~THandleGuard() { FileClose(handle_); }
  THandleGuard(const THandleGuard&) = delete;
  THandleGuard& operator=(const THandleGuard&) = delete;
  int Get() const noexcept { return handle_; }
  int Release() noexcept {
    int h = handle_;
    handle_ = INVALID_FILE_HANDLE;
    return h;
  }

 private:
  int handle_;
};

namespace qd {
// Name conversions at the file-system edge (Windows-1252 <-> UTF-8).
std::string ToSystemName(const AnsiString& name);
AnsiString FromSystemName(const std::string& name);
}  // namespace qd
