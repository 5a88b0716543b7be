/*
 * Moves bytes at a 64-bit position, either in a vector or through a file handle. The helpers of
 * the base class are built on the virtual Read, Write and Seek, so both kinds of stream share
 * them. The memory stream keeps its own position, while the file stream leaves it to the SysFile
 * calls behind its handle. Loading and saving go through ReadBuffer and WriteBuffer, which turn a
 * short transfer into an exception.
 */
#include "platform/os/Streams.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

// Bounds the buffer of CopyFrom: 150000 bytes go as 61440, 61440 and 27120.
constexpr std::int64_t kCopyChunk = 61440;

[[noreturn]] void RaiseOutOfMemory() {
  throw EStreamError("Out of memory while expanding memory stream");
}

// The position that a seek asks for, or -1 when it lies before the start or overflows.
std::int64_t Target(std::int64_t base, std::int64_t offset) {
  // The limits are compared by subtraction because the sum itself could overflow, which is
  // undefined for signed numbers.
  if ((offset > 0 && base > INT64_MAX - offset) || (offset < 0 && base < INT64_MIN - offset))
    return -1;
  const std::int64_t target = base + offset;
  return target < 0 ? -1 : target;
}

}  // namespace

// TStream

std::int64_t TStream::Position() { return Seek(0, soFromCurrent); }

void TStream::SetPosition(std::int64_t position) { Seek(position, soFromBeginning); }

std::int64_t TStream::Size() {
  // Finds the end by going there and back, so the position is briefly elsewhere for anyone sharing
  // the stream.
  const std::int64_t here = Seek(0, soFromCurrent);
  const std::int64_t end = Seek(0, soFromEnd);
  Seek(here, soFromBeginning);
  return end;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  // A count of 0 never reaches Read, so the buffer may then be null. The -1 of a file stream
  // differs from count and raises as well.
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  if (count < 0) return 0;
  if (count == 0) {
    // The source loses its old position here; Size then comes back to 0, where the copy starts.
    source.SetPosition(0);
    count = source.Size();
  }
  const std::int64_t total = count;
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min(count, kCopyChunk)));
  while (count > 0) {
    const std::int64_t n = std::min(count, kCopyChunk);
    source.ReadBuffer(chunk.data(), n);
    WriteBuffer(chunk.data(), n);
    count -= n;
  }
  return total;
}

// TMemoryStream

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  const auto size = static_cast<std::int64_t>(data_.size());
  // Seek allows positions beyond the end, so this test also keeps size - position_ from going
  // negative. With 6 bytes, position 4 and count 8, the read moves 2.
  if (count <= 0 || position_ >= size) return 0;
  const std::int64_t n = std::min(count, size - position_);
  std::memcpy(buffer, data_.data() + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  if (position_ > INT64_MAX - count) return 0;
  const std::int64_t end = position_ + count;
  if (end > static_cast<std::int64_t>(data_.size())) {
    // A stream that cannot grow moves nothing; WriteBuffer turns that into its error.
    try {
      // New bytes are zeros, which fills a gap between the old end and position_. The position
      // moves only after this succeeds.
      data_.resize(static_cast<std::size_t>(end));
    } catch (const std::bad_alloc&) {
      return 0;
    } catch (const std::length_error&) {
      return 0;
    }
  }
  std::memcpy(data_.data() + position_, buffer, static_cast<std::size_t>(count));
  position_ = end;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, int origin) {
  std::int64_t base;
  switch (origin) {
    case soFromBeginning: base = 0; break;
    case soFromCurrent: base = position_; break;
    case soFromEnd: base = static_cast<std::int64_t>(data_.size()); break;
    default: return -1;
  }
  const std::int64_t target = Target(base, offset);
  // There is no upper limit: a position beyond the end is accepted, and the data grows only when
  // something is written there.
  if (target < 0) return -1;
  position_ = target;
  return position_;
}

void TMemoryStream::SetSize(std::int64_t size) {
  if (size < 0) throw EStreamError("Stream size cannot be negative");
  try {
    data_.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    RaiseOutOfMemory();
  } catch (const std::length_error&) {
    RaiseOutOfMemory();
  }
  if (position_ > size) position_ = size;
}

void TMemoryStream::Clear() {
  data_.clear();
  data_.shrink_to_fit();
  position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  const std::int64_t size = source.Size();
  std::vector<std::uint8_t> loaded;
  try {
    // A negative size gives an empty buffer here and is left for ReadBuffer to refuse.
    loaded.resize(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
  } catch (const std::bad_alloc&) {
    RaiseOutOfMemory();
  } catch (const std::length_error&) {
    RaiseOutOfMemory();
  }
  source.ReadBuffer(loaded.data(), size);
  data_ = std::move(loaded);
  position_ = 0;
}

void TMemoryStream::LoadFromFile(const AnsiString& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TMemoryStream::SaveToStream(TStream& dest) {
  dest.WriteBuffer(data_.data(), static_cast<std::int64_t>(data_.size()));
}

void TMemoryStream::SaveToFile(const AnsiString& fileName) {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

// TFileStream

TFileStream::TFileStream(const AnsiString& fileName, int mode) : fileName_(fileName) {
  // Creating ignores any sharing bits in mode, since FileCreate takes the file exclusively.
  if ((mode & fmCreate) == fmCreate) {
    handle_ = FileCreate(fileName);
    if (handle_ < 0)
      throw EFCreateError("Cannot create file \"" + fileName + "\". " +
                          SysErrorMessage(GetLastError()));
  } else {
    handle_ = FileOpen(fileName, mode);
    if (handle_ < 0)
      throw EFOpenError("Cannot open file \"" + fileName + "\". " +
                        SysErrorMessage(GetLastError()));
  }
}

// FileClose also drops the position record and any companion descriptor kept for the handle.
TFileStream::~TFileStream() { FileClose(handle_); }

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
  // The file calls move at most INT_MAX bytes at a time.
  auto* p = static_cast<char*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    const int n = FileRead(handle_, p + done, static_cast<int>(std::min<std::int64_t>(count - done, INT_MAX)));
    // An error after some progress gives the count so far; -1 means that nothing was moved.
    if (n < 0) return done > 0 ? done : -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
  const auto* p = static_cast<const char*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    // A count of 3000000000 goes as 2147483647 and then 852516353 bytes.
    const int n = FileWrite(handle_, p + done, static_cast<int>(std::min<std::int64_t>(count - done, INT_MAX)));
    if (n < 0) return done > 0 ? done : -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, int origin) {
  // The soFrom constants have the same numbers as FileSeek's origins, so they pass unchanged.
  return FileSeek(handle_, offset, origin);
}

void TFileStream::SetSize(std::int64_t size) {
  // The file ends at the handle's position, so the seek must come first. It leaves the position at
  // the new end, even when the file grows. A negative size fails before any system call, hence the
  // fixed EINVAL.
  if (size < 0 || FileSeek(handle_, size, soFromBeginning) < 0 || !SetEndOfFile(handle_))
    throw EInOutError(SysErrorMessage(size < 0 ? EINVAL : GetLastError()));
}
