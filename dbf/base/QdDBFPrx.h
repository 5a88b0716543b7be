// The storage object under every file of the DBF engine (table, memo, index, build temporaries),
// the access-mode setting of a file, and the two published views of DBF flag bytes.
//
// TProxyStream offers one set of operations over three kinds of storage: an operating-system
// file (pstFile), a memory stream that the proxy owns (pstInnerStream) and a stream that the
// proxy's owner supplies and keeps (pstOuterStream). It raises nothing for a file that cannot be
// opened or created: IsOpen() tells, and the owner reports in its own words. Reads, writes and
// seeks that fail answer -1. Positions are 64-bit; the DBF and NTX formats keep their own 32-bit
// fields and lock offsets.
//
// Ownership: the proxy owns its handle, its TAccessMode and its inner stream; the outer stream
// is borrowed and must outlive its use through the proxy. One thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/db/Classes.h"
#include "platform/rtl/AnsiString.h"

class TStream;
class TMemoryStream;
class TFileStream;
struct FileSlice;

namespace qd::dbf {
class TProxyReadCache;

// Whether an open with the file-open Mode (TAccessMode's numbers) lets no other handle write
// the file: exclusive (16), deny-write (32), or the compatibility mode (0), which the
// platform treats as exclusive. Deny-read (48) and deny-none (64) let others write. The one
// rule for every cache that keeps bytes of a file across reads.
constexpr bool NobodyElseMayWrite(std::uint32_t Mode) {
  const std::uint32_t sharing = Mode & 0xF0u;
  return sharing == 0 || sharing == 16u || sharing == 32u;
}
// Whether an open with Mode skips its byte locks and brackets each index change no more: sharing
// exactly exclusive (16) or deny-write (32), which the open enforces against every other opener.
// Deny-read (48) sets both bits but lets others write, and so do 80 and 96. The one rule for the
// table's locks, the index's lock and the update brackets.
constexpr bool LocksSkipped(std::uint32_t Mode) {
  const std::uint32_t sharing = Mode & 0x70u;
  return sharing == 16u || sharing == 32u;
}

// The reads of a file handle that proxies and their read caches have made in this process
// (a read served from a cached block is none): the system's count of reads, for figures of
// reads per operation. One thread, as the proxies.
std::uint64_t FileReadCount();
// A read of a proxy's handle, counted.
std::int32_t CountedFileRead(int Handle, void* Buffer, std::int32_t Count);
}  // namespace qd::dbf

enum TProxyStreamType : std::uint8_t { pstFile = 0, pstInnerStream = 1, pstOuterStream = 2 };

// Lock and unlock of an outer stream are left to the owner: the handler sets the flag, which
// starts false, to report success.
using TLockEvent = std::function<void(TObject* Sender, TProxyStreamType ProxyStreamType,
                                      TStream* Stream, bool& LockSuccess)>;
using TUnlockEvent = std::function<void(TObject* Sender, TProxyStreamType ProxyStreamType,
                                        TStream* Stream, bool& UnlockSuccess)>;

// How a file is opened. The number AccessMode() is the platform's file-open mode: OpenWrite 1,
// OpenReadWrite 2, ShareExclusive 16, ShareDenyWrite 32, ShareDenyNone 64, OpenRead 0.
// A new object is OpenRead + ShareExclusive (16). The object keeps the number as AccessMode()
// last reported it (KeptAccessMode), which the lock routines test; a table's open refreshes it.
class TAccessMode : public TPersistent {
 public:
  TAccessMode();

  bool OpenRead() const { return open_read_; }
  void SetOpenRead(bool Value) { open_read_ = Value; }
  bool OpenWrite() const { return open_write_; }
  void SetOpenWrite(bool Value) { open_write_ = Value; }
  bool OpenReadWrite() const { return open_read_write_; }
  void SetOpenReadWrite(bool Value) { open_read_write_ = Value; }
  bool ShareExclusive() const { return share_exclusive_; }
  void SetShareExclusive(bool Value) { share_exclusive_ = Value; }
  bool ShareDenyWrite() const { return share_deny_write_; }
  void SetShareDenyWrite(bool Value) { share_deny_write_ = Value; }
  bool ShareDenyNone() const { return share_deny_none_; }
  void SetShareDenyNone(bool Value) { share_deny_none_ = Value; }

  // The sum of the flags; also becomes the kept number.
  std::uint32_t AccessMode();
  // Clears every flag, sets OpenRead, then one flag per bit 1, 2, 16, 32, 64 present.
  void SetAccessMode(std::uint32_t Value);
  // The number as AccessMode() last reported it (16 for a new object).
  std::uint32_t KeptAccessMode() const { return kept_; }

 private:
  bool open_read_ = true;
  bool open_write_ = false;
  bool open_read_write_ = false;
  bool share_exclusive_ = true;
  bool share_deny_write_ = false;
  bool share_deny_none_ = false;
  std::uint32_t kept_ = 16;
};

// The table-flag byte of a DBF header: HasGotIndex 1, HasGotMemo 2, ItIsDatabase 4.
class TTableFlag : public TPersistent {
 public:
  bool HasGotIndex() const { return has_got_index_; }
  void SetHasGotIndex(bool Value) { has_got_index_ = Value; }
  bool HasGotMemo() const { return has_got_memo_; }
  void SetHasGotMemo(bool Value) { has_got_memo_ = Value; }
  bool ItIsDatabase() const { return it_is_database_; }
  void SetItIsDatabase(bool Value) { it_is_database_ = Value; }

  std::uint8_t TableFlag() const;
  // Clears every flag, then sets one per bit present; other bits are ignored.
  void SetTableFlag(std::uint8_t Value);

 private:
  bool has_got_index_ = false;
  bool has_got_memo_ = false;
  bool it_is_database_ = false;
};

// The flag byte of a DBF field descriptor: System 1, CanStoreNull 2, BinaryColumn 4,
// AutoIncrement 8.
class TFieldFlag : public TPersistent {
 public:
  bool System() const { return system_; }
  void SetSystem(bool Value) { system_ = Value; }
  bool CanStoreNull() const { return can_store_null_; }
  void SetCanStoreNull(bool Value) { can_store_null_ = Value; }
  bool BinaryColumn() const { return binary_column_; }
  void SetBinaryColumn(bool Value) { binary_column_ = Value; }
  bool AutoIncrement() const { return auto_increment_; }
  void SetAutoIncrement(bool Value) { auto_increment_ = Value; }

  std::uint8_t FieldFlag() const;
  // Clears every flag, then sets one per bit present; other bits are ignored.
  void SetFieldFlag(std::uint8_t Value);

 private:
  bool system_ = false;
  bool can_store_null_ = false;
  bool binary_column_ = false;
  bool auto_increment_ = false;
};

class TProxyStream : public TPersistent {
 public:
  TProxyStream();
  ~TProxyStream() override;
  TProxyStream(const TProxyStream&) = delete;
  TProxyStream& operator=(const TProxyStream&) = delete;

  // pstFile: opens FileName (which must exist) with AccessMode()->AccessMode(); a handle that
  // was still open is closed first. Streams: position 0 and open; the content stays.
  void Open();
  // pstFile: creates FileName, or empties it, read-write and exclusive (the sharing is taken
  // before the file is cut, so a file that someone else holds stays intact); AccessMode is
  // not used. Streams: size 0, position 0, open.
  void CreateProxyStream();
  bool IsOpen() const;
  // Closing a closed proxy does nothing; a stream and its content stay.
  void Close();

  // Bytes moved at the current position, or -1 (failure, a negative Count, no outer stream).
  std::int32_t Read(void* Buffer, std::int32_t Count);
  std::int32_t Write(const void* Buffer, std::int32_t Count);
  // The slices one after another at the current position, leaving the storage as Writes of
  // each in turn would; a file without read cache takes them in as few system calls as the
  // system allows. The bytes written: fewer than the slices hold only when a write failed
  // part way, -1 when it failed before the first byte or a slice is invalid (a negative
  // count, or no data for a positive one: then nothing is written).
  std::int64_t WriteGathered(const FileSlice* Slices, int Count);
  // Origin 0 start, 1 current, 2 end; the new position or -1.
  std::int64_t Seek(std::int64_t Offset, int Origin);
  // Cuts the storage at the current position; false when that fails.
  bool SetEndOfFile();

  // One byte range; offsets are unsigned 32-bit file positions. pstFile: the system's lock;
  // pstInnerStream: true; pstOuterStream: the event's answer, true when no event is set.
  bool Lock(std::uint32_t Offset, std::uint32_t Length);
  bool Unlock(std::uint32_t Offset, std::uint32_t Length);

  // pstFile: keeps blocks of the file in memory from now until the handle closes, when the
  // open's sharing lets nobody else write it (exclusive, deny-write, or the compatibility
  // mode, which the system treats as exclusive); otherwise does nothing. Reads, writes and
  // seeks answer as before; the file always holds every write at once.
  void EnableReadCache();
  bool ReadCacheActive() const { return cache_ != nullptr; }

  // Replaces the whole content by the named file's. Raises, changing nothing, when the source
  // cannot be opened, when the proxy is not open, or when the source is the proxy's own file;
  // raises EReadError or EWriteError when the copy fails part way.
  void LoadFromFile(const AnsiString& FileName);

  // A number, unique in the process, that changes with every call through this proxy that
  // may change what its storage holds or which storage it is (writes, cuts, opens, creates,
  // closes, loads, a new file name, outer stream or type): equal readings mean that no such
  // call came in between. Writes of other handles and processes, or of a stream's owner, are
  // not seen; a cache that trusts it must rule those out itself.
  std::uint64_t ChangeStamp() const { return stamp_; }

  TAccessMode* AccessMode() const { return access_mode_.get(); }
  const AnsiString& FileName() const { return file_name_; }
  void SetFileName(const AnsiString& Value) {
    file_name_ = Value;
    Touch();
  }
  TStream* OuterStream() const { return outer_stream_; }
  void SetOuterStream(TStream* Value) {
    outer_stream_ = Value;
    Touch();
  }
  TProxyStreamType ProxyStreamType() const { return type_; }
  void SetProxyStreamType(TProxyStreamType Value) {
    type_ = Value;
    Touch();
  }
  // The operating-system handle of a pstFile proxy (-1 when none is open).
  int Handle() const { return handle_; }
  // The memory stream of a pstInnerStream proxy; always present.
  TMemoryStream* InnerStream() const { return inner_stream_.get(); }

  TLockEvent OnLockEvent;
  TUnlockEvent OnUnlockEvent;

 private:
  // The stream behind a stream type, or none for pstFile or a missing outer stream.
  TStream* CurrentStream() const;
  void CloseHandle();
  bool IsOwnFile(const AnsiString& SourceName) const;
  void LoadIntoFile(TFileStream& Source);
  // Takes a new change stamp.
  void Touch();

  int handle_ = -1;
  std::unique_ptr<TAccessMode> access_mode_;
  AnsiString file_name_;
  std::unique_ptr<TMemoryStream> inner_stream_;
  bool inner_open_ = false;
  TStream* outer_stream_ = nullptr;
  bool outer_open_ = false;
  TProxyStreamType type_ = pstFile;
  int opened_mode_ = 0;  // the mode the handle was opened with
  std::unique_ptr<qd::dbf::TProxyReadCache> cache_;
  std::uint64_t stamp_ = 0;
};
