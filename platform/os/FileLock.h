// Byte-range locks on an open file handle.
//
// Offsets and lengths are unsigned 32-bit file positions; every position up to 0xFFFFFFFF can be
// locked, also those at or above 0x80000000. The locks are open-file-description locks: they
// belong to the handle's open, not to the process, so a byte locked through one open is refused
// through any other open of the same file, in this process as in any other (a forked child that
// opens the file again included). A lock is released by UnlockFile or when its handle closes.
//
// A handle opened for reading only takes a shared (read) lock, which other read-only handles can
// share; a handle that can write takes an exclusive (write) lock. Locking a byte again through
// the handle that holds it succeeds (the ranges merge), and unlocking a range that is not locked
// succeeds too: callers keep their own record of what they hold. A zero length is refused rather
// than taken as the system's "to the end of the file". Calls never block and never raise: a
// refused or invalid request gives false and sets the thread's last error.
#pragma once

#include <cstdint>

bool LockFile(int handle, std::uint32_t offset, std::uint32_t length);
bool UnlockFile(int handle, std::uint32_t offset, std::uint32_t length);
