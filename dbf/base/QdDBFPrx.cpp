/*
 * Carries each proxy operation to its storage by switching on the type: file work goes to the
 * handle, or through the read cache while one is on, and stream work goes to whatever
 * CurrentStream() returns. Open() or CreateProxyStream() has to come first; EnableReadCache() then
 * judges the handle by the mode recorded at that moment. Calls that may alter the storage take a
 * new stamp through Touch(), while Read and Seek leave it alone. The flag classes at the top only
 * convert between separate booleans and one number.
 */
#include "dbf/base/QdDBFPrx.h"

#include <atomic>
#include <filesystem>
#include <system_error>

#include "dbf/base/QdDBFMemMgr.h"
#include "dbf/base/QdDBFPrx_cache.h"
#include "dbf/base/QdDBFUtil.h"
#include "platform/os/Streams.h"
#include "platform/os/SysFile.h"

// ---- TAccessMode

TAccessMode::TAccessMode() = default;

// Not const, because it also refreshes kept_; the setters alone leave kept_ behind. Each flag has
// its own bit, so the sum cannot carry: read-write with deny-none gives 2 + 64 = 66. OpenRead adds
// nothing.
std::uint32_t TAccessMode::AccessMode() {
  kept_ = (open_write_ ? 1u : 0u) + (open_read_write_ ? 2u : 0u) + (share_exclusive_ ? 16u : 0u) +
          (share_deny_write_ ? 32u : 0u) + (share_deny_none_ ? 64u : 0u);
  return kept_;
}

// Leaves kept_ as it was until AccessMode() is next called. Combined sharing bits survive as they
// are: 48 sets both exclusive and deny-write and reads back as 48, while a bit outside the five,
// such as 4, is lost.
void TAccessMode::SetAccessMode(std::uint32_t Value) {
  open_read_ = true;
  open_write_ = (Value & 1u) != 0;
  open_read_write_ = (Value & 2u) != 0;
  share_exclusive_ = (Value & 16u) != 0;
  share_deny_write_ = (Value & 32u) != 0;
  share_deny_none_ = (Value & 64u) != 0;
}

// ---- TTableFlag, TFieldFlag

std::uint8_t TTableFlag::TableFlag() const {
  return static_cast<std::uint8_t>((has_got_index_ ? 1 : 0) | (has_got_memo_ ? 2 : 0) |
                                   (it_is_database_ ? 4 : 0));
}

// Bits without a flag do not survive a round trip: 11 (8 + 2 + 1) sets index and memo, and
// TableFlag() then gives 3.
void TTableFlag::SetTableFlag(std::uint8_t Value) {
  has_got_index_ = (Value & 1) != 0;
  has_got_memo_ = (Value & 2) != 0;
  it_is_database_ = (Value & 4) != 0;
}

std::uint8_t TFieldFlag::FieldFlag() const {
  return static_cast<std::uint8_t>((system_ ? 1 : 0) | (can_store_null_ ? 2 : 0) |
                                   (binary_column_ ? 4 : 0) | (auto_increment_ ? 8 : 0));
}

// For example, 13 (1 + 4 + 8) sets system, binary and auto-increment and clears the null flag.
void TFieldFlag::SetFieldFlag(std::uint8_t Value) {
  system_ = (Value & 1) != 0;
  can_store_null_ = (Value & 2) != 0;
  binary_column_ = (Value & 4) != 0;
  auto_increment_ = (Value & 8) != 0;
}

// ---- TProxyStream

TProxyStream::TProxyStream()
    : access_mode_(std::make_unique<TAccessMode>()),
      inner_stream_(std::make_unique<TMemoryStream>()) {
  Touch();
}

namespace qd::dbf {
namespace {
std::uint64_t file_reads = 0;
}  // namespace

std::uint64_t FileReadCount() { return file_reads; }

std::int32_t CountedFileRead(int Handle, void* Buffer, std::int32_t Count) {
  // Counted before the call, so a read that fails counts too. The counter is a plain integer,
  // hence the one-thread rule.
  ++file_reads;
  return FileRead(Handle, Buffer, Count);
}
}  // namespace qd::dbf

void TProxyStream::Touch() {
  // Process-wide, so that a proxy made where another one stood never repeats its stamp.
  static std::atomic<std::uint64_t> next{1};
  // Relaxed order is enough: only the uniqueness of the number matters, and no other data is
  // published through it.
  stamp_ = next.fetch_add(1, std::memory_order_relaxed);
}

TProxyStream::~TProxyStream() {
  Close();
  // A handle stays open when the type was changed after the file was opened.
  CloseHandle();
}

TStream* TProxyStream::CurrentStream() const {
  switch (type_) {
    case pstInnerStream:
      return inner_stream_.get();
    case pstOuterStream:
      return outer_stream_;
    default:
      return nullptr;
  }
}

void TProxyStream::CloseHandle() {
  // The cache holds the handle's number without owning it, so it goes first; none may outlive the
  // handle it reads from.
  cache_.reset();
  FileClose(handle_);
  handle_ = -1;
}

void TProxyStream::Open() {
  Touch();
  switch (type_) {
    case pstFile:
      // A second open would otherwise leak the first handle and the locks it holds.
      CloseHandle();
      // Recorded because the access-mode object can be changed while the file is open, and the
      // sharing in force stays that of the open.
      opened_mode_ = static_cast<int>(access_mode_->AccessMode());
      handle_ = FileOpen(file_name_, opened_mode_);
      break;
    case pstInnerStream:
      inner_stream_->SetPosition(0);
      inner_open_ = true;
      break;
    case pstOuterStream:
      if (!outer_stream_) return;
      outer_stream_->SetPosition(0);
      outer_open_ = true;
      break;
  }
}

void TProxyStream::CreateProxyStream() {
  Touch();
  switch (type_) {
    case pstFile:
      CloseHandle();
      // Records the exclusive sharing of a created file whatever AccessMode says, so
      // EnableReadCache() will accept this handle.
      opened_mode_ = fmOpenReadWrite | fmShareExclusive;
      handle_ = FileCreate(file_name_);
      break;
    case pstInnerStream:
      inner_stream_->SetSize(0);
      inner_stream_->SetPosition(0);
      inner_open_ = true;
      break;
    case pstOuterStream:
      if (!outer_stream_) return;
      outer_stream_->SetSize(0);
      outer_stream_->SetPosition(0);
      outer_open_ = true;
      break;
  }
}

bool TProxyStream::IsOpen() const {
  switch (type_) {
    case pstFile:
      return handle_ > 0;
    case pstInnerStream:
      return inner_open_;
    case pstOuterStream:
      return outer_open_;
  }
  return false;
}

void TProxyStream::Close() {
  // Returning here also keeps the stamp, so closing twice does not invalidate what a caller has
  // remembered.
  if (!IsOpen()) return;
  Touch();
  switch (type_) {
    case pstFile:
      CloseHandle();
      break;
    case pstInnerStream:
      inner_open_ = false;
      break;
    case pstOuterStream:
      outer_open_ = false;
      break;
  }
}

void TProxyStream::EnableReadCache() {
  if (type_ != pstFile || handle_ <= 0 || cache_) return;
  // A handle opened with 18 has sharing 16 and gets a cache; one opened with 66 has sharing 64 and
  // stays uncached, since blocks kept in memory could go stale.
  if (!qd::dbf::NobodyElseMayWrite(static_cast<std::uint32_t>(opened_mode_))) return;
  cache_ = std::make_unique<qd::dbf::TProxyReadCache>(handle_);
}

std::int32_t TProxyStream::Read(void* Buffer, std::int32_t Count) {
  if (Count < 0) return -1;
  if (type_ == pstFile)
    return cache_ ? cache_->Read(Buffer, Count) : qd::dbf::CountedFileRead(handle_, Buffer, Count);
  TStream* stream = CurrentStream();
  return stream ? static_cast<std::int32_t>(stream->Read(Buffer, Count)) : -1;
}

std::int32_t TProxyStream::Write(const void* Buffer, std::int32_t Count) {
  if (Count < 0) return -1;
  // Taken before the write and whatever its outcome, because a failed write may already have
  // changed part of the storage.
  Touch();
  if (type_ == pstFile)
    return cache_ ? cache_->Write(Buffer, Count) : FileWrite(handle_, Buffer, Count);
  TStream* stream = CurrentStream();
  return stream ? static_cast<std::int32_t>(stream->Write(Buffer, Count)) : -1;
}

std::int64_t TProxyStream::WriteGathered(const FileSlice* Slices, int Count) {
  if (Count < 0 || (Slices == nullptr && Count > 0)) return -1;
  // All slices are checked before the first byte goes out, so a bad third slice cannot leave the
  // first two written.
  for (int i = 0; i < Count; ++i)
    if (Slices[i].count < 0 || (Slices[i].data == nullptr && Slices[i].count > 0)) return -1;
  Touch();
  // With a cache on, the bytes must pass through its Write, which drops the overlapped blocks and
  // moves the cached position.
  if (type_ == pstFile && !cache_) return FileWriteGathered(handle_, Slices, Count);
  // One Write a slice, stopping at the first that falls short.
  std::int64_t done = 0;
  for (int i = 0; i < Count; ++i) {
    const std::int32_t n = Write(Slices[i].data, Slices[i].count);
    if (n > 0) done += n;
    // With slices of 100, 50 and 30 bytes, a second write that moves only 20 ends the loop with
    // 120; if it fails outright the answer is 100. The -1 is left for a stop before any byte was
    // written.
    if (n != Slices[i].count) return done > 0 ? done : -1;
  }
  return done;
}

std::int64_t TProxyStream::Seek(std::int64_t Offset, int Origin) {
  if (type_ == pstFile)
    return cache_ ? cache_->Seek(Offset, Origin) : FileSeek(handle_, Offset, Origin);
  TStream* stream = CurrentStream();
  return stream ? stream->Seek(Offset, Origin) : -1;
}

bool TProxyStream::SetEndOfFile() {
  Touch();
  // The leading :: selects the platform function; the bare name would find this member instead.
  if (type_ == pstFile) return cache_ ? cache_->SetEndOfFile() : ::SetEndOfFile(handle_);
  TStream* stream = CurrentStream();
  if (!stream) return false;
  stream->SetSize(stream->Position());
  return true;
}

bool TProxyStream::Lock(std::uint32_t Offset, std::uint32_t Length) {
  switch (type_) {
    case pstFile:
      return LockFileRegion(handle_, Offset, Length);
    case pstInnerStream:
      return true;
    case pstOuterStream:
      // No handler counts as success, but a handler that leaves the flag untouched counts as a
      // refusal.
      if (!OnLockEvent) return true;
      {
        bool success = false;
        OnLockEvent(this, type_, outer_stream_, success);
        return success;
      }
  }
  return false;
}

bool TProxyStream::Unlock(std::uint32_t Offset, std::uint32_t Length) {
  switch (type_) {
    case pstFile:
      return UnlockFileRegion(handle_, Offset, Length);
    case pstInnerStream:
      return true;
    case pstOuterStream:
      if (!OnUnlockEvent) return true;
      {
        bool success = false;
        OnUnlockEvent(this, type_, outer_stream_, success);
        return success;
      }
  }
  return false;
}

bool TProxyStream::IsOwnFile(const AnsiString& SourceName) const {
  AnsiString target;
  if (type_ == pstFile) {
    target = file_name_;
  } else if (type_ == pstOuterStream) {
    // An outer stream may itself be a file stream, and then its file is the one to compare. Any
    // other stream leaves the target empty and cannot match.
    if (auto* fileStream = dynamic_cast<const TFileStream*>(outer_stream_))
      target = fileStream->FileName();
  }
  if (target.empty()) return false;
  // Same device and inode, so links and other spellings of the path are caught as well.
  std::error_code ec;
  // With an error code the call does not throw on a path it cannot resolve; it answers false, so
  // the load goes ahead.
  return std::filesystem::equivalent(qd::ToSystemName(SourceName), qd::ToSystemName(target), ec);
}

// Writes straight to the handle, so the caller must have dropped the cache beforehand.
void TProxyStream::LoadIntoFile(TFileStream& Source) {
  if (FileSeek(handle_, 0, 0) != 0 || !::SetEndOfFile(handle_))
    throw EWriteError("TProxyStream.LoadFromFile: Can not empty " + file_name_);
  constexpr std::int32_t chunk = 61440;
  TQdDBFMemBlock buffer("TProxyStream.LoadFromFile", chunk);
  // Measured before copying as the least that must arrive. A source of 100000 bytes comes as 61440
  // and 38560, and a read of 0 then ends the loop.
  const std::int64_t expected = Source.Size();
  std::int64_t copied = 0;
  std::int64_t got = 0;
  while ((got = Source.Read(buffer.Data(), chunk)) > 0) {
    if (FileWrite(handle_, buffer.Data(), static_cast<int>(got)) != got)
      throw EWriteError("TProxyStream.LoadFromFile: Write error on " + file_name_);
    copied += got;
  }
  // A failed read, or a source that shrank while it was copied, leaves a partial copy.
  if (got < 0 || copied < expected)
    throw EReadError("TProxyStream.LoadFromFile: Read error on " + Source.FileName());
  FileSeek(handle_, 0, 0);
}

void TProxyStream::LoadFromFile(const AnsiString& FileName) {
  Touch();
  TFileStream source(FileName, fmOpenRead | fmShareDenyWrite);
  // The open flag alone does not suffice for an outer stream, which can be set to null after the
  // open.
  if (!IsOpen() || (type_ != pstFile && !CurrentStream()))
    throw EStreamError("TProxyStream.LoadFromFile: Proxy stream is not open");
  // Has to precede the switch: each branch replaces the old content, which here would be the
  // source itself.
  if (IsOwnFile(FileName))
    throw EStreamError("TProxyStream.LoadFromFile: Can not load a file into itself: " + FileName);
  switch (type_) {
    case pstFile: {
      // The copy works on the handle itself: the cache starts again from what it left.
      const bool cached = cache_ != nullptr;
      cache_.reset();
      try {
        LoadIntoFile(source);
      } catch (...) {
        // The caller keeps its caching after a failure as well; the new cache takes position and
        // size from the handle as the broken copy left them.
        if (cached) EnableReadCache();
        throw;
      }
      if (cached) EnableReadCache();
      break;
    }
    case pstInnerStream:
      // From the stream already open, rather than opening the file a second time.
      inner_stream_->LoadFromStream(source);
      break;
    case pstOuterStream:
      outer_stream_->SetSize(0);
      // The count of 0 stands for the whole source, not for no bytes.
      outer_stream_->CopyFrom(source, 0);
      outer_stream_->SetPosition(0);
      break;
  }
}
