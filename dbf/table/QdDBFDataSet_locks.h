// The one-byte locks of a DBF table shared between programs: where each lock protocol places
// the lock of a record, of the file header and of the memo file, and the lock state that a
// table keeps (the records it holds locked, whether it holds its header and its memo file).
//
// Positions are unsigned 32-bit file offsets; a record number that would place its lock
// outside 0 .. 0xFFFFFFFF raises EIntOverflow before anything is locked. A lock is tried up to
// WaitBusyRes times, a millisecond apart; an unlock once. Under exclusive or deny-write access
// (sharing 16 or 32) no lock is placed at all: the share mode of the open already keeps every
// other writer out, and every lock and unlock succeeds without touching the file.
//
// The state is owned by the table and lives from its open to its close; the streams are the
// table's and its memo file's, borrowed per call. The locks are not reentrant counters: a
// record already held is not locked again, and one unlock releases it.
#pragma once

#include <cstdint>
#include <vector>

#include "dbf/base/QdDBFPrx.h"
#include "dbf/index/QdDBFIndex.h"

namespace qd::dbf {

// FoxByRecNo: the answer of the table's LockFoxByRecNo; without it lpFoxLock locks the record's
// own position moved up by 0x40000000.
std::uint32_t RecordLockOffset(LockProtocolType Protocol, std::uint32_t RecNo, bool FoxByRecNo,
                               std::uint32_t HeaderLength, std::uint32_t RecordLength);
std::uint32_t HeaderLockOffset(LockProtocolType Protocol);
std::uint32_t LobLockOffset(LockProtocolType Protocol);

// One byte at Offset, up to Tries attempts one millisecond apart (at least one attempt).
bool LockWithRetries(TProxyStream& Stream, std::uint32_t Offset, int Tries);

struct TDbfLockSettings {
  LockProtocolType Protocol = lpNone;
  LockProtocolType LobProtocol = lpNone;
  int WaitBusyRes = 3000;
  std::uint32_t AccessMode = 16;
  bool FoxByRecNo = true;
  std::uint32_t HeaderLength = 0;
  std::uint32_t RecordLength = 0;
};

class TDbfLockState {
 public:
  void Reset();

  bool LockRecord(TProxyStream& Table, const TDbfLockSettings& S, std::uint32_t RecNo);
  bool UnlockRecord(TProxyStream& Table, const TDbfLockSettings& S, std::uint32_t RecNo);
  bool LockHeader(TProxyStream& Table, const TDbfLockSettings& S);
  bool UnlockHeader(TProxyStream& Table, const TDbfLockSettings& S);
  bool LockLob(TProxyStream& Lob, const TDbfLockSettings& S);
  bool UnlockLob(TProxyStream& Lob, const TDbfLockSettings& S);

  bool RecordLocked(std::uint32_t RecNo) const;
  bool HeaderLocked() const { return header_; }
  bool LobLocked() const { return lob_; }
  const std::vector<std::uint32_t>& LockedRecords() const { return records_; }

 private:
  std::vector<std::uint32_t> records_;
  bool header_ = false;
  bool lob_ = false;
};

}  // namespace qd::dbf
